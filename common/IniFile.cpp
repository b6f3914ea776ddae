/*
 * Reads and edits an INI file without keeping a parsed model: each call reads the whole file,
 * locate finds the section and key by case-insensitive name, and a write changes the raw lines and
 * hands them all to writeRaw. Lines keeps each line's original bytes beside its decoded text, so
 * only a line that is set or inserted is encoded again, as UTF-8. Only the first section of a
 * given name is searched or edited, and only the first matching key in it.
 */
#include "IniFile.h"
#include "PrivateFile.h"
#include "TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

namespace kv {

namespace {

// The name runs from '[' to the first ']' and is trimmed; text after ']' is ignored, so "[Net] x"
// gives "Net". A line without ']' is no header.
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
    // A line that starts with '=' has an empty key and is not a key line.
    if (eq <= 0)
        return false;
    *key = t.left(eq).trimmed();
    // Callers that only need the key pass a null value.
    if (value) {
        QString v = t.mid(eq + 1).trimmed();
        // Quotes are removed only when both ends hold the same quote character, so "'a" and a lone
        // quote stay as written.
        if (v.size() >= 2
            && ((v.startsWith(QLatin1Char('"')) && v.endsWith(QLatin1Char('"')))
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

// lastContent starts at the header and moves only over non-blank lines, so a new key goes after
// the section's last entry and before its trailing blank lines: header at 3, key at 4, blank at 5
// and the next header at 6 give an insertion at 5.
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
        // An empty key, as eraseSection passes, never matches, and later duplicates of a found key
        // are ignored.
        if (p.keyLine < 0 && !key.isEmpty() && keyLine(lines[i], &k, nullptr) && sameName(k, key))
            p.keyLine = i;
    }
    return p;
}

} // namespace

IniFile::IniFile(QString path) : m_path(std::move(path))
{
}

bool IniFile::exists() const
{
    return QFileInfo(m_path).isFile();
}

// The file as it is on disk, line by line: bytes and line ends are kept, so that
// writing one key leaves every other line exactly as it was; each line is read
// as UTF-8 when valid, else as Latin-1.
struct IniFile::Lines {
    QList<QByteArray> raw; // each line with its own line end (the last one may have none)
    QStringList text;      // the same lines decoded, without line ends

    // Follows the first line that has a newline: "\r\n" when that line ends so, else "\n", which
    // is also the result for a file without any newline.
    QByteArray lineEnd() const
    {
        for (const QByteArray &r : raw)
            if (r.endsWith('\n'))
                return r.endsWith("\r\n") ? QByteArray("\r\n") : QByteArray("\n");
        return QByteArray("\n");
    }
    void set(int i, const QString &line)
    {
        const QByteArray &old = raw[i];
        // A replaced line keeps its own line end; a last line that had none gains the file's line
        // end.
        const QByteArray end = old.endsWith("\r\n") ? QByteArray("\r\n") : old.endsWith('\n') ? QByteArray("\n") : lineEnd();
        raw[i] = line.toUtf8() + end;
        text[i] = line;
    }
    void insert(int i, const QString &line)
    {
        // The line before a new last line gets the line end it lacked.
        if (i == raw.size() && !raw.isEmpty() && !raw.last().endsWith('\n'))
            raw.last() += lineEnd();
        raw.insert(i, line.toUtf8() + lineEnd());
        text.insert(i, line);
    }
    void remove(int first, int end)
    {
        raw.erase(raw.begin() + first, raw.begin() + end);
        text.erase(text.begin() + first, text.begin() + end);
    }
};

// A missing or unreadable file reads as no lines, so a write starts from an empty file.
// "a=1\r\nb=2" gives the raw lines "a=1\r\n" and "b=2" and the texts "a=1" and "b=2".
IniFile::Lines IniFile::readRaw() const
{
    Lines lines;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray all = f.readAll();
    qsizetype start = 0;
    while (start < all.size()) {
        qsizetype nl = all.indexOf('\n', start);
        const qsizetype end = nl < 0 ? all.size() : nl + 1;
        const QByteArray line = all.mid(start, end - start);
        QByteArrayView content(line);
        if (content.endsWith('\n'))
            content.chop(1);
        if (content.endsWith('\r'))
            content.chop(1);
        lines.raw << line;
        lines.text << DecodeText(content);
        start = end;
    }
    return lines;
}

QStringList IniFile::readLines() const
{
    return readRaw().text;
}

bool IniFile::writeRaw(const Lines &lines) const
{
    // The file may hold the secret key: a new one is for owner and group only from
    // its first byte on (the rewrite keeps the mode of the file it replaces).
    const bool created = !exists() && CreatePrivateFile(m_path, kSharedFileMode);
    QSaveFile f(m_path);
    QByteArray out;
    for (const QByteArray &l : lines.raw)
        out += l;
    // On failure QSaveFile leaves the old file in place, and a file created just for this write is
    // removed again.
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit()) {
        if (created)
            QFile::remove(m_path);
        return false;
    }
    return true;
}

QString IniFile::readString(const QString &section, const QString &key, const QString &def) const
{
    const QStringList lines = readLines();
    const Place p = locate(lines, section, key);
    // def is returned only for an absent key; a key with an empty value returns an empty string.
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
    // "0x1F" gives 31; "12abc", an out-of-range number or an empty value give def.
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
    // "true" and "false" are accepted besides numbers: "2" is true, "yes" gives def.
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
    // Names that differ only in case are listed once, spelled as first seen.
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
            // Like locate, only the first section of the name is read.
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
    Lines lines = readRaw();
    const Place p = locate(lines.text, section, key);
    const QString entry = key + QLatin1Char('=') + value;
    if (p.keyLine >= 0) {
        // An identical line skips the rewrite; "key = value" differs from the entry and is
        // rewritten as "key=value".
        if (lines.text[p.keyLine] == entry)
            return true;
        lines.set(p.keyLine, entry);
    } else if (p.header >= 0) {
        lines.insert(p.lastContent + 1, entry);
    } else {
        // A new section is appended at the end, after a blank line unless the last line is already
        // blank.
        if (!lines.text.isEmpty() && !lines.text.last().trimmed().isEmpty())
            lines.insert(int(lines.raw.size()), QString());
        lines.insert(int(lines.raw.size()), QLatin1Char('[') + section + QLatin1Char(']'));
        lines.insert(int(lines.raw.size()), entry);
    }
    return writeRaw(lines);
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
    Lines lines = readRaw();
    const Place p = locate(lines.text, section, key);
    // A missing key counts as deleted, without writing.
    if (p.keyLine < 0)
        return true;
    lines.remove(p.keyLine, p.keyLine + 1);
    return writeRaw(lines);
}

bool IniFile::eraseSection(const QString &section)
{
    Lines lines = readRaw();
    const Place p = locate(lines.text, section, QString());
    if (p.header < 0)
        return true;
    // Removes the header and every line up to the next header, comments and blank lines included.
    int end = p.header + 1;
    while (end < lines.text.size()) {
        QString name;
        if (sectionHeader(lines.text[end], &name))
            break;
        ++end;
    }
    lines.remove(p.header, end);
    return writeRaw(lines);
}

} // namespace kv
