/*
 * Counts the services on the row's Server twice, once over all of them and once over the active
 * ones. Each count is compared with the leading integer of Send (total) or Recieve (active), and
 * the check's retry and failure texts are handed to ApplyOutcome. ServiceCountWork only builds the
 * counting work; CheckServiceCounter runs it through TakeProbeFindings and judges the two counts
 * it returns.
 */
#include "CheckSkeleton.h"
#include "Checks.h"
#include "MonitorShare.h"
#include "ServiceControl.h"

namespace kv {

// The server name is copied into the work, so the work holds no reference to the row. The callback
// argument it receives is ignored.
ProbeRun::Work ServiceCountWork(const Record &row)
{
    const QString server = row.text(QStringLiteral("Server"));
    return [server](const std::function<void()> &) {
        ProbeFindings f;
        // These are two separate CountServices calls, so the total and the active count may be
        // read at slightly different moments.
        f.servicesTotal = CountServices(server, ServiceClass::All);
        f.servicesActive = CountServices(server, ServiceClass::Active);
        return f;
    };
}

int CheckServiceCounter(CheckContext &ctx)
{
    MonitorShareScope share(ctx);
    Record &r = ctx.row;
    const double uid = ctx.uid();
    const QString server = r.text(QStringLiteral("Server"));
    BeginCheck(ctx, QStringLiteral(" Counting services on: ") + server);

    const ProbeFindings found = TakeProbeFindings(ctx, ServiceCountWork(r));
    const int total = found.servicesTotal;
    const int active = found.servicesActive;
    // 0 (also an empty text) leaves a count out of the comparison.
    const int expectedTotal = ReadLeadingInteger(r.text(QStringLiteral("Send")));
    const int expectedActive = ReadLeadingInteger(r.text(QStringLiteral("Recieve")));
    // Example: Send "12" with 11 services found makes totalWrong true. Send "0" or an empty Send
    // never makes it true, whatever the count.
    const bool totalWrong = expectedTotal != 0 && total != expectedTotal;
    const bool activeWrong = expectedActive != 0 && active != expectedActive;

    CheckOutcome o;
    o.good = !totalWrong && !activeWrong;
    // Failure events are written only while ErrorCountLeft is zero or more. A negative value still
    // yields a bad outcome, but it writes no event here.
    if (!o.good && r.integer(QStringLiteral("ErrorCountLeft")) >= 0) {
        if (totalWrong)
            ctx.data.RecordEvent(EventType::Failure, uid,
                                 QString::number(total) + QStringLiteral(" Services found, should have been ")
                                     + QString::number(expectedTotal));
        if (activeWrong)
            ctx.data.RecordEvent(EventType::Failure, uid,
                                 QString::number(active) + QStringLiteral(" Active services found, should have been ")
                                     + QString::number(expectedActive));
    }
    // A wrong total and a wrong active count share the same retry and failure texts; only the
    // events above tell them apart.
    o.recoveryText = QStringLiteral("Service count normalized!");
    o.steadyText = QStringLiteral("Service count correct");
    o.retryText = QStringLiteral("Service count failure, Retry(s) left ");
    o.retryErrorText = QStringLiteral("Service count failure!");
    o.failureDetail = QStringLiteral("Failed after ") + QString::number(r.integer(QStringLiteral("ErrorCount")))
        + QStringLiteral(" attempts!");
    o.failureText = QStringLiteral("Service count failure!");
    return ApplyOutcome(ctx, o);
}

} // namespace kv
