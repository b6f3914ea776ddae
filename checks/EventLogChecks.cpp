/*
 * Serves two monitor types with one check. The Item kind counts matching entries with
 * CountEventLogItems, and the Error kind collects error lines with CollectEventLogErrors. Both
 * read only entries newer than the row's LastCheck, so the work must be built before BeginCheck
 * moves that time on. A negative count means the log could not be read and ends the check without
 * ApplyOutcome. Zero is good, and any other count is bad. The collected error lines are stored in
 * data.EventLogLines, and trace lines are replayed by the calling side after the work returns.
 */
#include "CheckSkeleton.h"
#include "Checks.h"
#include "EventLog.h"
#include "MonitorShare.h"
#include "RemoteSession.h"
#include "Trace.h"

namespace kv {

namespace {

enum class EventLogKind { Item, Error };

} // namespace

// An empty Work marks the first run, when LastCheck holds no valid time. All inputs are copied
// into the work by value.
ProbeRun::Work EventLogWork(const Record &row, bool errors, bool tracing)
{
    // Only entries generated since the previous check are looked at.
    const QDateTime since = row.dateTime(QStringLiteral("LastCheck"));
    if (!since.isValid())
        return {};
    const QString host = NormalizeUncServer(row.text(QStringLiteral("Server")));
    const QString logName = row.text(QStringLiteral("Send"));
    const QString wanted = row.text(QStringLiteral("Recieve"));
    // The Port field carries the event id. For the Error kind, only the leading integer of Recieve
    // is passed on instead of the whole text.
    const int eventId = row.integer(QStringLiteral("Port"));
    return [=](const std::function<void()> &) {
        ProbeFindings f;
        if (!errors) {
            f.eventsFound = CountEventLogItems(host, logName, eventId, wanted, since);
            return f;
        }
        // Trace lines are gathered into the findings instead of being written at once.
        // CheckEventLog passes them to TraceCycle after TakeProbeFindings returns. The reference
        // to f is used only during this call.
        std::function<void(const QString &)> trace;
        if (tracing)
            trace = [&f](const QString &line) { f.traceLines << line; };
        // CollectEventLogErrors fills f.eventLines, which become data.EventLogLines for the Error
        // kind.
        f.eventsFound = CollectEventLogErrors(ReadLeadingInteger(wanted), host, logName, f.eventLines, since, trace);
        return f;
    };
}

namespace {

int CheckEventLog(CheckContext &ctx, EventLogKind kind)
{
    MonitorShareScope share(ctx);
    Record &r = ctx.row;
    const double uid = ctx.uid();
    const QString server = r.text(QStringLiteral("Server"));
    const bool errors = kind == EventLogKind::Error;
    // Made before BeginCheck sets LastCheck: the read starts at the previous check.
    const ProbeRun::Work read = EventLogWork(r, errors, Tracing());
    BeginCheck(ctx, QStringLiteral(" Checking eventlog on: ") + server);

    if (!read) {
        // Nothing to compare with yet: entries from before this check are never reported.
        ctx.data.RecordEvent(EventType::Notice, uid, QStringLiteral("Eventlog monitors first run, no check will be performed!"));
        return CheckSuccess;
    }

    ProbeFindings findings = TakeProbeFindings(ctx, read);
    // Only the Error kind replaces EventLogLines; an Item check leaves the previous lines in
    // place.
    if (errors)
        ctx.data.EventLogLines = std::move(findings.eventLines);
    for (const QString &line : findings.traceLines)
        TraceCycle(line);
    const int found = findings.eventsFound;
    if (found < 0) {
        // The budget, the texts and the alerts stay as they are.
        if (kind == EventLogKind::Item)
            ctx.data.RecordEvent(EventType::Warning, uid, QStringLiteral("Unable to access eventlog, retry on next run!"));
        else
            ctx.data.RecordEvent(EventType::Failure, uid, QStringLiteral("Unable to access eventlog!"));
        return CheckFailure;
    }

    const QString n = QString::number(found);
    CheckOutcome o;
    // Any found entry is bad. With 3 entries the retry text reads "3 monitor events detected!".
    o.good = found == 0;
    o.recoveryText = QStringLiteral("Event check returned clean");
    o.steadyText = QStringLiteral("Event log is clean");
    o.retryText = n + QStringLiteral(" monitor events detected!");
    // A retry for found entries is marked retryCounted false.
    o.retryCounted = false;
    o.retryErrorText = n + QStringLiteral(" monitor events found in eventlog!");
    o.failureDetail = n + QStringLiteral(" monitor events found in eventlog!");
    o.failureText = n + QStringLiteral(" monitor events detected!");
    return ApplyOutcome(ctx, o);
}

} // namespace

// Both entry points differ only in the kind they pass.
int CheckEventLogItem(CheckContext &ctx)
{
    return CheckEventLog(ctx, EventLogKind::Item);
}

int CheckEventLogError(CheckContext &ctx)
{
    return CheckEventLog(ctx, EventLogKind::Error);
}

} // namespace kv
