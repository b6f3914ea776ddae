/*
 * Turns a version marker found in a program file's bytes into display text. ProgramVersionText
 * maps or reads the file, scans each marker occurrence, and hands the digits and dots after it to
 * VersionText, which checks the four-part form and formats it.
 */
#include "ProgramVersion.h"

#include <QFile>
#include <QRegularExpression>

#include <cctype>

namespace kv {

QString VersionText(const QString &version)
{
    static const QRegularExpression form(QStringLiteral("^(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})\\.(\\d{1,5})$"));
    const QRegularExpressionMatch m = form.match(version);
    if (!m.hasMatch())
        return QStringLiteral("N/A");
    const int build = m.captured(4).toInt();
    return m.captured(1) + QLatin1Char('.') + m.captured(2) + QLatin1Char('.') + m.captured(3) + QStringLiteral(" (Build ")
        + (build < 10 ? QStringLiteral("0") : QString()) + QString::number(build) + QLatin1Char(')');
}

QString ProgramVersionText(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("N/A");
    const qint64 size = f.size();
    // An empty or unmappable file is read instead. fromRawData only wraps the mapped bytes, which
    // are used while f is still open.
    uchar *mapped = size > 0 ? f.map(0, size) : nullptr;
    const QByteArray bytes = mapped ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size) : f.readAll();
    // The search text itself sits in the console's own file: take the first
    // occurrence that a version follows.
    static const QByteArray marker = QByteArrayLiteral("KORVANE_VERSION=");
    for (qsizetype at = bytes.indexOf(marker); at >= 0; at = bytes.indexOf(marker, at + 1)) {
        const qsizetype start = at + marker.size();
        qsizetype end = start;
        while (end < bytes.size() && end - start < 32 && (std::isdigit(uchar(bytes[end])) || bytes[end] == '.'))
            ++end;
        const QString text = VersionText(QString::fromLatin1(bytes.mid(start, end - start)));
        if (text != QStringLiteral("N/A"))
            return text;
    }
    return QStringLiteral("N/A");
}

} // namespace kv
