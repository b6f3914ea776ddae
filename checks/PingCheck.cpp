#include "CheckSkeleton.h"
#include "Checks.h"
#include "Ping.h"

namespace kv {

namespace {

// A monitor without a time-out (an empty or zero Recieve) gets the one the
// console fills in; a literal 0 ms would report every host as down.
constexpr int kDefaultPingTimeoutMs = 4000;

} // namespace

ProbeRun::Work PingWork(const Record &row)
{
    const QString server = row.text(QStringLiteral("Server"));
    int timeoutMs = ReadLeadingInteger(row.text(QStringLiteral("Recieve")));
    if (timeoutMs <= 0)
        timeoutMs = kDefaultPingTimeoutMs;
    const int dataSize = ReadLeadingInteger(row.text(QStringLiteral("Send")));
    return [=](const std::function<void()> &) {
        ProbeFindings f;
        f.text = PingHost(server, timeoutMs, dataSize).text;
        return f;
    };
}

int CheckPing(CheckContext &ctx)
{
    Record &r = ctx.row;
    const QString server = r.text(QStringLiteral("Server"));
    BeginCheck(ctx, QStringLiteral(" Sending Ping To: ") + server);
    const QString status = TakeProbeFindings(ctx, PingWork(r)).text;

    CheckOutcome o;
    o.good = status.toUpper() == QLatin1String("NO ERROR");
    o.recoveryText = QStringLiteral("Connection went up");
    o.steadyText = QStringLiteral("Connection is up");
    o.retryText = status + QStringLiteral(", Retry(s) left ");
    o.retryErrorText = QStringLiteral("Connection is down!");
    o.failureDetail = QStringLiteral("Failed after ") + QString::number(r.integer(QStringLiteral("ErrorCount")))
        + QStringLiteral(" attempts!");
    o.failureText = status;

    o.warningEventAfterAlerts = true;
    return ApplyOutcome(ctx, o);
}

} // namespace kv
