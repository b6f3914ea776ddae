/*
 * Compares the checksum of the file named in Send with the integer in Recieve. A checksum of -1
 * selects texts that treat the file as missing rather than changed.
 */
#include "CheckSkeleton.h"
#include "Checks.h"
#include "FileChecksum.h"
#include "MonitorShare.h"
#include "RemoteSession.h"

namespace kv {

ProbeRun::Work FileChecksumWork(const Record &row)
{
    const QString file = row.text(QStringLiteral("Send"));
    return [file](const std::function<void()> &) {
        ProbeFindings f;
        f.value = FileChecksum(file);
        return f;
    };
}

int CheckFileIntegrity(CheckContext &ctx)
{
    MonitorShareScope share(ctx);
    Record &r = ctx.row;
    const QString file = r.text(QStringLiteral("Send"));
    BeginCheck(ctx, QStringLiteral(" Checking File ") + file);

    const int expected = ReadLeadingInteger(r.text(QStringLiteral("Recieve")));
    // The value is narrowed to qint32 so that it can be compared with the int from Recieve. A
    // result of -1 then selects the missing-file texts below.
    const qint32 value = qint32(TakeProbeFindings(ctx, FileChecksumWork(r)).value);
    const QString errorCount = QString::number(r.integer(QStringLiteral("ErrorCount")));

    // Any difference from the expected number is bad, including a file that could not be read.
    CheckOutcome o;
    o.good = value == expected;
    o.recoveryText = QStringLiteral("File checksum is correct.");
    o.steadyText = QStringLiteral("File checksum is correct.");
    if (value != -1) {
        o.retryText =
            file + QStringLiteral(" checksum has changed to: ") + QString::number(value) + QStringLiteral(", Retry(s) left ");
        o.retryErrorText = QStringLiteral("File checksum is incorrect!");
        o.failureDetail = QStringLiteral("File checksum failed after ") + errorCount + QStringLiteral(" checks!");
        o.failureText = QStringLiteral("File checksum is incorrect!");
    } else {
        o.retryText = QStringLiteral("Unable to check file : ") + file;
        o.retryCounted = false;
        o.retryErrorText = QStringLiteral("File checksum failed!");
        o.failureDetail =
            QStringLiteral("File checksum failure after ") + errorCount + QStringLiteral(" checks, no such file!");
        o.failureText = QStringLiteral("File not found!");
    }
    return ApplyOutcome(ctx, o);
}

} // namespace kv
