#include "CheckSkeleton.h"
#include "Checks.h"
#include "Ping.h"

namespace kv {

namespace {

// A monitor without a time-out (an empty or zero Recieve) gets the one the
// console fills in; a literal 0 ms would report every host as down.
constexpr int kDefaultPingTimeoutMs = 4000;

} // namespace

int CheckPing(CheckContext &ctx)
{
    Record &r = ctx.row;
    const QString server = r.text(QStringLiteral("Server"));
    BeginCheck(ctx, QStringLiteral(" Sending Ping To: ") + server);

    int timeoutMs = ReadLeadingInteger(r.text(QStringLiteral("Recieve")));
    if (timeoutMs <= 0)
        timeoutMs = kDefaultPingTimeoutMs;
    const int dataSize = ReadLeadingInteger(r.text(QStringLiteral("Send")));
    const QString status = PingHost(server, timeoutMs, dataSize).text;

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
