#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace kv {

namespace {

bool sectionHeader(const QString &line, QString *name)
{
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return false;
    const int close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return false;
    *name = t.mid(1, close - 1).trimmed();
    return true;
}

// A key line is "key=value"; comment lines (";" or "#") and lines without "=" are not keys.
bool keyLine(const QString &line, QString *key, QString *value)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || t.startsWith(QLatin1Char(';')) || t.startsWith(QLatin1Char('#')))
        return false;
    const int eq = t.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return false;
    *key = t.left(eq).trimmed();
    if (value) {
        QString v = t.mid(eq + 1).trimmed();
        if (v.size() >= 2 && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
                              || (v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\'')))))
            v = v.mid(1, v.size() - 2);
        *value = v;
    }
    return true;
}

bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Position of a key in a section: the section's header line, the key's line and
// the last line that belongs to the section (the insertion point for a new key).
struct Place {
    int header = -1;
    int keyLine = -1;
    int lastContent = -1;
};

Place locate(const QStringList &lines, const QString &section, const QString &key)
{
    Place p;
    bool inSection = false;
    for (int i = 0; i < lines.size(); ++i) {
        QString name;
        if (sectionHeader(lines[i], &name)) {
            if (inSection)
                break; // the first section of that name counts
            inSection = sameName(name, section);
            if (inSection) {
                p.header = i;
                p.lastContent = i;
            }
            continue;
        }
        if (!inSection)
            continue;
        if (!lines[i].trimmed().isEmpty())
            p.lastContent = i;
        QString k;
        if (p.keyLine < 0 && !key.isEmpty() && keyLine(lines[i], &k, nullptr) && sameName(k, key))
            p.keyLine = i;
    }
    return p;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path)) {}

bool IniFile::exists() const
{
    return QFileInfo(m_path).isFile();
}

QStringList IniFile::readLines() const
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

bool IniFile::writeLines(const QStringList &lines) const
{
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out;
    for (const QString &l : lines) {
        out += l.toUtf8();
        out += '\n';
    }
    if (f.write(out) != out.size())
        return false;
    return f.commit();
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const QStringList lines = readLines();
    const Place p = locate(lines, section, key);
    if (p.keyLine < 0)
        return def;
    QString k, v;
    keyLine(lines[p.keyLine], &k, &v);
    return v;
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    return locate(readLines(), section, key).keyLine >= 0;
}

int IniFile::readInteger(const QString &section, const QString &key, int def) const
{
    const QString v = readString(section, key).trimmed();
    if (v.isEmpty())
        return def;
    bool ok = false;
    int n = 0;
    if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        n = v.mid(2).toInt(&ok, 16);
    else
        n = v.toInt(&ok, 10);
    return ok ? n : def;
}

bool IniFile::readBool(const QString &section, const QString &key, bool def) const
{
    const QString v = readString(section, key).trimmed();
    if (v.isEmpty())
        return def;
    if (v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (v.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    bool ok = false;
    const int n = v.toInt(&ok);
    return ok ? n != 0 : def;
}

QStringList IniFile::sections() const
{
    QStringList out;
    for (const QString &l : readLines()) {
        QString name;
        if (sectionHeader(l, &name) && !out.contains(name, Qt::CaseInsensitive))
            out << name;
    }
    return out;
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList out;
    bool inSection = false;
    for (const QString &l : readLines()) {
        QString name;
        if (sectionHeader(l, &name)) {
            if (inSection)
                break;
            inSection = sameName(name, section);
            continue;
        }
        QString k;
        if (inSection && keyLine(l, &k, nullptr) && !out.contains(k, Qt::CaseInsensitive))
            out << k;
    }
    return out;
}

bool IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    QStringList lines = readLines();
    const Place p = locate(lines, section, key);
    const QString entry = key + QLatin1Char('=') + value;
    if (p.keyLine >= 0) {
        if (lines[p.keyLine] == entry)
            return true;
        lines[p.keyLine] = entry;
    } else if (p.header >= 0) {
        lines.insert(p.lastContent + 1, entry);
    } else {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
    }
    return writeLines(lines);
}

bool IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    return writeString(section, key, QString::number(value));
}

bool IniFile::writeBool(const QString &section, const QString &key, bool value)
{
    return writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool IniFile::deleteKey(const QString &section, const QString &key)
{
    QStringList lines = readLines();
    const Place p = locate(lines, section, key);
    if (p.keyLine < 0)
        return true;
    lines.removeAt(p.keyLine);
    return writeLines(lines);
}

bool IniFile::eraseSection(const QString &section)
{
    QStringList lines = readLines();
    const Place p = locate(lines, section, QString());
    if (p.header < 0)
        return true;
    int end = p.header + 1;
    while (end < lines.size()) {
        QString name;
        if (sectionHeader(lines[end], &name))
            break;
        ++end;
    }
    lines.erase(lines.begin() + p.header, lines.begin() + end);
    return writeLines(lines);
}

} // namespace kv
