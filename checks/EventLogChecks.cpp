#include "CheckSkeleton.h"
#include "Checks.h"
#include "EventLog.h"
#include "MonitorShare.h"
#include "RemoteSession.h"

namespace kv {

namespace {

enum class EventLogKind { Item, Error };

int CheckEventLog(CheckContext &ctx, EventLogKind kind)
{
    MonitorShareScope share(ctx);
    Record &r = ctx.row;
    const double uid = ctx.uid();
    const QString server = r.text(QStringLiteral("Server"));
    // Only entries generated since the previous check are looked at.
    const QDateTime since = r.dateTime(QStringLiteral("LastCheck"));
    BeginCheck(ctx, QStringLiteral(" Checking eventlog on: ") + server);

    if (!since.isValid()) {
        // Nothing to compare with yet: entries from before this check are never reported.
        ctx.data.RecordEvent(0, uid, QStringLiteral("Eventlog monitors first run, no check will be performed!"));
        return CheckSuccess;
    }

    const QString host = NormalizeUncServer(server);
    const QString logName = r.text(QStringLiteral("Send"));
    int found;
    if (kind == EventLogKind::Item) {
        found = CountEventLogItems(host, logName, r.integer(QStringLiteral("Port")), r.text(QStringLiteral("Recieve")),
                                   since);
    } else {
        std::function<void(const QString &)> trace;
        if (ctx.data.Tracing())
            trace = [&ctx](const QString &line) { ctx.data.TraceCycle(line); };
        found = CollectEventLogErrors(ReadLeadingInteger(r.text(QStringLiteral("Recieve"))), host, logName,
                                      ctx.data.EventLogLines, since, trace);
    }
    if (found < 0) {
        // The budget, the texts and the alerts stay as they are.
        if (kind == EventLogKind::Item)
            ctx.data.RecordEvent(2, uid, QStringLiteral("Unable to access eventlog, retry on next run!"));
        else
            ctx.data.RecordEvent(3, uid, QStringLiteral("Unable to access eventlog!"));
        return CheckFailure;
    }

    const QString n = QString::number(found);
    CheckOutcome o;
    o.good = found == 0;
    o.recoveryText = QStringLiteral("Event check returned clean");
    o.steadyText = QStringLiteral("Event log is clean");
    o.retryText = n + QStringLiteral(" monitor events detected!");
    o.retryCounted = false;
    o.retryErrorText = n + QStringLiteral(" monitor events found in eventlog!");
    o.failureDetail = n + QStringLiteral(" monitor events found in eventlog!");
    o.failureText = n + QStringLiteral(" monitor events detected!");
    return ApplyOutcome(ctx, o);
}

} // namespace

int CheckEventLogItem(CheckContext &ctx)
{
    return CheckEventLog(ctx, EventLogKind::Item);
}

int CheckEventLogError(CheckContext &ctx)
{
    return CheckEventLog(ctx, EventLogKind::Error);
}

} // namespace kv
