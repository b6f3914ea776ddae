/*
 * Reads the free space of the volume named in the row's Send, either on this computer or as
 * "//server/path" on another one. The space is converted to binary gigabytes and compared with the
 * whole-number limit in Recieve. DiskFreeWork builds the path once and reads the space inside the
 * work. CheckDiskFree builds the same path again for its messages, then picks one set of texts for
 * a volume that was read and another for one that could not be read.
 */
#include "CheckSkeleton.h"
#include "Checks.h"
#include "DiskFree.h"
#include "MonitorShare.h"
#include "RemoteSession.h"

#include <QLocale>

namespace kv {

namespace {

// This is 1024 to the third power, so 5368709120 free bytes become 5.00 GB.
constexpr double kBytesPerGB = 1073741824.0;

// Strips every leading and trailing slash or backslash, of either kind, and leaves inner
// separators alone. For example "\\fs01\" becomes "fs01".
QString withoutSeparators(QString s)
{
    while (s.startsWith(QLatin1Char('\\')) || s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('\\')) || s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// The place whose free space is read: the path in Send on this computer, or
// "//server/path" on another one (read over its session).
QString diskPath(const QString &server, const QString &share)
{
    // A local server gets Send unchanged, even when Send is empty.
    if (IsLocalServer(server))
        return share;
    // Example: server " \\fs01 " with Send "\data" gives "//fs01/data". A remote result is never
    // empty, so the empty-path case in DiskFreeWork only arises for a local server with an empty
    // Send.
    QString path = share;
    while (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        path.remove(0, 1);
    return QStringLiteral("//") + withoutSeparators(server.trimmed()) + QLatin1Char('/') + path;
}

} // namespace

ProbeRun::Work DiskFreeWork(const Record &row)
{
    const QString path = diskPath(row.text(QStringLiteral("Server")), row.text(QStringLiteral("Send")));
    return [path](const std::function<void()> &) {
        ProbeFindings f;
        // Any negative value counts as unreadable in CheckDiskFree.
        f.value = path.isEmpty() ? -1 : GetDiskFreeBytes(path);
        return f;
    };
}

int CheckDiskFree(CheckContext &ctx)
{
    MonitorShareScope share(ctx);
    Record &r = ctx.row;
    const QString server = r.text(QStringLiteral("Server"));
    BeginCheck(ctx, QStringLiteral(" Checking drive on: ") + server);

    const int limit = ReadLeadingInteger(r.text(QStringLiteral("Recieve")));
    const QString path = diskPath(server, r.text(QStringLiteral("Send")));
    const double freeBytes = TakeProbeFindings(ctx, DiskFreeWork(r)).value;
    const bool read = freeBytes >= 0;
    // freeGB is -1 when the read failed; it is only printed when the read succeeded.
    const double freeGB = read ? freeBytes / kBytesPerGB : -1;
    const QString errorCount = QString::number(r.integer(QStringLiteral("ErrorCount")));

    // The comparison is strict: with Recieve "10" and exactly 10.00 GB free, the disk is not
    // within limits.
    CheckOutcome o;
    // A volume that cannot be read is never within limits, whatever the limit.
    o.good = read && limit < freeGB;
    o.recoveryText = QStringLiteral("Disk within limits");
    o.steadyText = QStringLiteral("Disk within limits");
    if (read) {
        // The number is formatted in the default locale without group separators, so 1234.5 GB
        // prints as "1234.50" in an English locale; the decimal mark follows the locale.
        QLocale locale;
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        o.retryText =
            path + QStringLiteral(" has only ") + locale.toString(freeGB, 'f', 2) + QStringLiteral("GB left, Retry(s) left ");
        o.retryErrorText = QStringLiteral("Disk limit exceeded!");
        o.failureDetail = QStringLiteral("Disk limit still exceeded after ") + errorCount + QStringLiteral(" checks!");
        o.failureText = QStringLiteral("Disk limit exceeded!");
    } else {
        o.retryText = QStringLiteral("Unable to check disk at: ") + path;
        // An unreadable volume is marked retryCounted false, unlike an exceeded limit, which keeps
        // the default.
        o.retryCounted = false;
        o.retryErrorText = QStringLiteral("Disk check failed!");
        o.failureDetail = QStringLiteral("Unable to check disk limit after ") + errorCount + QStringLiteral(" checks!");
        o.failureText = QStringLiteral("Disk limit check failed!");
    }
    return ApplyOutcome(ctx, o);
}

} // namespace kv
