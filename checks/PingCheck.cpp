#include "CheckSkeleton.h"
#include "Checks.h"
#include "Ping.h"

#include <algorithm>

namespace kv {

namespace {

// A monitor without a time-out (an empty or zero Recieve) gets the one the
// console fills in; a literal 0 ms would report every host as down.
constexpr int kDefaultPingTimeoutMs = 4000;
// Larger echo data cannot go into one IPv4 packet; asking for more gives
// "Packet too big" instead of a buffer of that size.
constexpr int kMaxPingDataBytes = 65508;

} // namespace

int CheckPing(CheckContext &ctx)
{
    Record &r = ctx.row;
    const QString server = r.text(QStringLiteral("Server"));
    BeginCheck(ctx, QStringLiteral(" Sending Ping To: ") + server);

    int timeoutMs = ReadLeadingInteger(r.text(QStringLiteral("Recieve")));
    if (timeoutMs <= 0)
        timeoutMs = kDefaultPingTimeoutMs;
    const int dataSize = std::clamp(ReadLeadingInteger(r.text(QStringLiteral("Send"))), 0, kMaxPingDataBytes);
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
