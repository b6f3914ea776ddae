/*
 * Checks and converts the settings dialog's typed texts without touching widgets or files: the
 * database location, number boxes, the cleanup time and the service's database path.
 */
#include "SettingsChecks.h"
#include "DatabaseTarget.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace kv {

DatabaseLocation CheckDatabaseLocation(const QString &inUse, const QString &typed, const QString &home)
{
    // This compares the untrimmed text. The same text in another letter case is Unchanged, while
    // the same path with added blanks goes on to the checks.
    if (inUse.compare(typed, Qt::CaseInsensitive) == 0)
        return DatabaseLocation::Unchanged;
    const QString text = typed.trimmed();
    if (text.isEmpty())
        return DatabaseLocation::Invalid;
    if (DatabaseTarget::IsPostgresUri(text))
        return DatabaseLocation::Changed; // libpq judges a server address when it connects
    const QString path = DatabaseTarget::fileInHome(text, home);
    const QFileInfo info(path);
    if (!info.absoluteDir().exists() || info.isDir() || path.endsWith(QLatin1Char('/')))
        return DatabaseLocation::Invalid;
    return DatabaseLocation::Changed;
}

bool NumberBoxValue(const QString &text, int fallback, int *value)
{
    if (text.isEmpty()) {
        *value = fallback;
        return true;
    }
    // Decimal digits only: no sign, blanks or hexadecimal, as the box lets only digits in.
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    // Digits alone can still overflow: "99999999999" fails toInt, so the call returns false and
    // leaves *value as it was.
    const int n = text.toInt(&ok, 10);
    if (ok)
        *value = n;
    return ok;
}

int NumberBoxOrZero(const QString &text)
{
    int n = 0;
    return NumberBoxValue(text.trimmed(), 0, &n) ? n : 0;
}

QTime CleanupTimeFromBox(const QString &text)
{
    static const QRegularExpression hhmm(QStringLiteral("^\\s*([0-9]{1,2}):([0-9]{2})\\s*$"));
    const QRegularExpressionMatch m = hhmm.match(text);
    if (!m.hasMatch())
        return QTime(0, 0);
    // "7:30" gives 07:30, while "25:00" fits the form but is no valid time, so it gives 00:00.
    const QTime t(m.captured(1).toInt(), m.captured(2).toInt());
    return t.isValid() ? t : QTime(0, 0);
}

QString ServiceDatabaseText(const QString &fileName, const QString &directory)
{
    // An empty directory gives the bare file name.
    if (directory.isEmpty() || directory.endsWith(QLatin1Char('/')))
        return directory + fileName;
    return directory + QLatin1Char('/') + fileName;
}

} // namespace kv
