/*
 * Holds the steps every check shares: the start, taking the probe findings, the error-budget rules
 * with their alerts, the setup check and the dispatch by ServiceType. ErrorCountLeft is the
 * budget. It returns to ErrorCount on a recovery and drops by one on each bad outcome. Below zero
 * it marks a failed monitor, which raises nothing more until a good outcome. ReadLeadingInteger
 * stands apart as a parser for numbers kept in text fields.
 */
#include "CheckSkeleton.h"
#include "Checks.h"
#include "ProgramNotices.h"
#include "ServiceLog.h"
#include "Trace.h"

#include <QFileInfo>

#include <algorithm>
#include <climits>

namespace kv {

void BeginCheck(CheckContext &ctx, const QString &progressText)
{
    ShowStatus(QStringLiteral("Running"), progressText, ctx.rowNumber, ctx.rowCount);
    // LastCheck is stamped before the outcome is known, so it changes even when the check fails.
    ctx.row.setTime(QStringLiteral("LastCheck"), ctx.data.Now());
}

ProbeFindings TakeProbeFindings(CheckContext &ctx, const ProbeRun::Work &work, const std::function<void()> &exchangeBegins)
{
    // With a probe started ahead, this waits on it while whileWaiting runs; otherwise the work
    // runs here and now.
    return ctx.probe ? ctx.probe->await(exchangeBegins, ctx.whileWaiting) : work(exchangeBegins);
}

namespace {

// Opens a command file when it exists; a failed start leaves its own trace.
void runCommandAlert(CheckContext &ctx, const QString &field)
{
    const QString path = ctx.row.text(field);
    // An empty or missing command path is skipped without any status or event.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    if (!ctx.alerts.RunAlertCommand(path)) {
        const QString msg = QStringLiteral("Failed to launch ") + path;
        ctx.row.set(QStringLiteral("LastErrStatus"), msg);
        ctx.data.RecordEvent(EventType::Failure, ctx.uid(), msg);
    }
}

} // namespace

int ApplyOutcome(CheckContext &ctx, const CheckOutcome &o)
{
    Record &r = ctx.row;
    const int errorCount = r.integer(QStringLiteral("ErrorCount"));
    const int left = r.integer(QStringLiteral("ErrorCountLeft"));
    const double uid = ctx.uid();
    if (o.good) {
        // left below ErrorCount means a bad outcome since the last reset. With ErrorCount 3 and
        // left 1, the row gets the recovery text and an Up event but no alerts, and the budget
        // goes back to 3.
        if (left < errorCount) {
            r.set(QStringLiteral("LastStatus"), o.recoveryText);
            ctx.data.RecordEvent(EventType::Up, uid, o.recoveryText);
            // Recovery alerts fire only after a failure was raised, that is, after the budget went
            // below zero.
            if (left < 0) {
                if (r.boolean(QStringLiteral("SoundSuccess")))
                    ctx.alerts.PlayAlertSound(r.text(QStringLiteral("WaveSuccess")));
                if (r.boolean(QStringLiteral("NetSendSuccess")))
                    ctx.alerts.NotifyNetSend(ctx, 1);
                if (r.boolean(QStringLiteral("NotifyUP")))
                    ctx.alerts.SendUpMail(ctx, uid);
                runCommandAlert(ctx, QStringLiteral("ServerUPcmd"));
            }
            r.set(QStringLiteral("ErrorCountLeft"), errorCount);
        } else {
            r.set(QStringLiteral("LastStatus"), o.steadyText);
        }
        return CheckSuccess;
    }
    // A monitor that has already failed writes nothing and raises no alerts until it recovers.
    if (left < 0)
        return CheckFailure;
    // With ErrorCount 2, left goes 2→1 (a warning with "2"), then 1→0 (a warning with "1"), then
    // 0→-1, which raises the failure on the third bad outcome in a row.
    const int nowLeft = left - 1;
    r.set(QStringLiteral("ErrorCountLeft"), nowLeft);
    if (nowLeft < 0)
        return RaiseFailure(ctx, o);
    // The counted text shows nowLeft+1, the budget before this outcome.
    const QString status = o.retryCounted ? o.retryText + QString::number(nowLeft + 1) : o.retryText;
    r.set(QStringLiteral("LastStatus"), status);
    r.set(QStringLiteral("LastErrStatus"), o.retryErrorText);
    r.setTime(QStringLiteral("LastError"), ctx.data.Now());
    // The flag puts the Warning event either before or after the sound and the network message.
    if (!o.warningEventAfterAlerts)
        ctx.data.RecordEvent(EventType::Warning, uid, status);
    if (r.boolean(QStringLiteral("SoundWarn")))
        ctx.alerts.PlayAlertSound(r.text(QStringLiteral("WaveWarn")));
    if (r.boolean(QStringLiteral("NetSendWarn")))
        ctx.alerts.NotifyNetSend(ctx, 2);
    if (o.warningEventAfterAlerts)
        ctx.data.RecordEvent(EventType::Warning, uid, status);
    return CheckWarning;
}

int RaiseFailure(CheckContext &ctx, const CheckOutcome &o)
{
    Record &r = ctx.row;
    const double uid = ctx.uid();
    // ErrorCountLeft is left as it is here; ApplyOutcome has already set it below zero before
    // calling.
    r.set(QStringLiteral("LastErrStatus"), o.failureDetail);
    r.set(QStringLiteral("LastStatus"), o.failureText);
    ctx.data.RecordEvent(EventType::Failure, uid, o.failureDetail);
    r.setTime(QStringLiteral("LastError"), ctx.data.Now());
    if (r.boolean(QStringLiteral("SoundFail")))
        ctx.alerts.PlayAlertSound(r.text(QStringLiteral("WaveFail")));
    if (r.boolean(QStringLiteral("NetSendFail")))
        ctx.alerts.NotifyNetSend(ctx, 3);
    if (r.boolean(QStringLiteral("NotifyDOWN")))
        ctx.alerts.SendDownMail(ctx, uid);
    runCommandAlert(ctx, QStringLiteral("ServerDOWNcmd"));
    return CheckFailure;
}

int ReadLeadingInteger(const QString &text)
{
    int i = 0;
    const int n = int(text.size());
    // The steps are: skip blanks, then one sign, then one hex marker, then digits up to the first
    // other character.
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    // "$1F", "x1F" and "0x1F" all read 31, and "0" followed by a digit reads as decimal.
    if (i < n && (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    qint64 value = 0;
    for (; i < n; ++i) {
        const char c = text[i].toLatin1();
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Capping at 2^32 keeps value*16+15 within 64 bits and still above INT_MAX, so
        // "99999999999" reads as INT_MAX.
        value = std::min<qint64>(value * base + digit, qint64(1) << 32); // anything this big saturates below
    }
    // Negated in 64 bits: "-2147483648" stays in range without overflow.
    return int(std::clamp<qint64>(negative ? -value : value, INT_MIN, INT_MAX));
}

QString MonitorSetupProblem(const Record &row)
{
    const int type = row.integer(QStringLiteral("ServiceType"));
    if (!IsMonitorType(type))
        return QStringLiteral("Unknown monitor type ") + QString::number(type) + QLatin1Char('!');
    // The first interval out of range is reported, for example "MonitorInterval -1 is out of range
    // (0 to 525600 cycles)!".
    for (const char *field : {"MonitorInterval", "ErrorInterval"}) {
        const int cycles = row.integer(QLatin1String(field));
        if (cycles < 0 || cycles > kMaxIntervalCycles)
            return QLatin1String(field) + QLatin1Char(' ') + QString::number(cycles) + QStringLiteral(" is out of range (0 to ")
                + QString::number(kMaxIntervalCycles) + QStringLiteral(" cycles)!");
    }
    return QString();
}

int RejectMonitorSetup(CheckContext &ctx, const QString &problem)
{
    Record &r = ctx.row;
    // The comparison comes before LastErrStatus is overwritten, so the same problem on later
    // cycles only refreshes LastCheck and the texts, with no new LastError, event or log line.
    const bool alreadySaid = r.text(QStringLiteral("LastErrStatus")) == problem;
    r.setTime(QStringLiteral("LastCheck"), ctx.data.Now());
    r.set(QStringLiteral("LastStatus"), problem);
    r.set(QStringLiteral("LastErrStatus"), problem);
    if (!alreadySaid) {
        r.setTime(QStringLiteral("LastError"), ctx.data.Now());
        ctx.data.RecordEvent(EventType::Failure, ctx.uid(), problem);
        ServiceLog::warning(QStringLiteral("Monitor UID#") + ctx.uidText() + QStringLiteral(" cannot be checked: ") + problem);
    }
    return CheckFailure;
}

int RunCheck(CheckContext &ctx, double uid, int serviceType)
{
    // The type is checked before the trace, so an invalid type leaves no trace line.
    if (!IsMonitorType(serviceType))
        return CheckFailure;
    TraceCycle(QStringLiteral("Checking state of: ") + MonitorTypeName(serviceType) + QStringLiteral(" for UID#")
               + QString::number(qint64(uid)));
    switch (MonitorType(serviceType)) {
    case MonitorType::Connection: return CheckConnection(ctx);
    case MonitorType::Service: return CheckService(ctx);
    case MonitorType::ServiceCounter: return CheckServiceCounter(ctx);
    case MonitorType::FileIntegrity: return CheckFileIntegrity(ctx);
    case MonitorType::EventLogItem: return CheckEventLogItem(ctx);
    case MonitorType::EventLogError: return CheckEventLogError(ctx);
    case MonitorType::Ping: return CheckPing(ctx);
    case MonitorType::DiskFree: return CheckDiskFree(ctx);
    }
    // This return covers a value the switch does not list.
    return CheckFailure;
}

} // namespace kv
