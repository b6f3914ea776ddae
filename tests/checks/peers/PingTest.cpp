// The ping check: ICMP echo to loopback, and inside a network namespace of
// the test's own where echo requests go unanswered, names do not resolve and
// (for a thread without CAP_NET_RAW) no ICMP socket can be had.
#include "CheckRig.h"
#include "Checks.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::CheckRig;
using kvtest::Expected;
using kvtest::kFailAlerts;
using kvtest::kUpAlerts;
using kvtest::kWarnAlerts;

namespace {

struct PingCase {
    const char *name;
    const char *server, *send, *recieve;
    int errorCount, left;
    Expected expected;
};

class PingHere : public ::testing::TestWithParam<PingCase> {
protected:
    CheckRig rig;
};

// Only the monitor row differs between cases; ErrorCountLeft is written as well, so a case can
// start from a pending warning (0) or from an earlier failure (-1).
TEST_P(PingHere, Loopback)
{
    const PingCase &c = GetParam();
    rig.load(rig.addMonitor(
        {{"Server", c.server}, {"Send", c.send}, {"Recieve", c.recieve}, {"ErrorCount", c.errorCount}, {"ErrorCountLeft", c.left}}));
    kvtest::ExpectOutcome(rig, rig.run(CheckPing), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, PingHere,
    ::testing::Values(
        PingCase{"Answers", "127.0.0.1", "32", "2000", 1, 1, {1, "Connection is up", "", {}, {}, 1}},
        PingCase{"LeadingBackslashes", "\\\\127.0.0.1", "32", "2000", 1, 1, {1, "Connection is up", "", {}, {}, 1}},
        PingCase{"NoDataAndNoTimeOut", "127.0.0.1", "", "", 1, 1, {1, "Connection is up", "", {}, {}, 1}},
        PingCase{
            "RecoversAfterWarning", "127.0.0.1", "32", "2000", 1, 0, {1, "Connection went up", "", {"1 Connection went up"}, {}, 1}},
        PingCase{"RecoversAfterFailure",
                 "127.0.0.1",
                 "32",
                 "2000",
                 1,
                 -1,
                 {1, "Connection went up", "", {"1 Connection went up"}, kUpAlerts, 1}},
        PingCase{
            "DataBeyondOnePacket",
            "127.0.0.1",
            "2147483647",
            "2000",
            1,
            1,
            {0, "Packet too big, Retry(s) left 1", "Connection is down!", {"2 Packet too big, Retry(s) left 1"}, kWarnAlerts, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

// Alerts that note how many event rows the monitor had when each one fired.
class OrderedAlerts : public RecordingAlerts {
public:
    // Holds a reference to the rig, so the rig must outlive this object; each recorded call
    // carries the event count read at the moment of the call.
    explicit OrderedAlerts(CheckRig &rig) : m_rig(rig) {}
    // The wave name is ignored; only the point in time, measured in event rows, is recorded.
    void PlayAlertSound(const QString &wave) override { calls << QString("sound after %1 events").arg(count()); }
    void NotifyNetSend(CheckContext &, int kind) override
    {
        calls << QString("netsend %1 after %2 events").arg(kind).arg(count());
    }

private:
    // Reads the rig's event rows afresh on every call, so the number reflects rows written before
    // this alert.
    int count() { return int(m_rig.events().size()); }
    CheckRig &m_rig;
};

class PingInNamespace : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Created once per suite and kept in the static ns, so every test shares the same
        // namespace and its sysctl settings until TearDownTestSuite deletes it.
        ns = new kvtest::NetNamespace(QStringLiteral("chkping"));
        ASSERT_TRUE(ns->ok()) << "cannot create a network namespace";
        // Echo requests go unanswered; no datagram ICMP sockets for anyone.
        ASSERT_TRUE(ns->Sysctl(QStringLiteral("net.ipv4.icmp_echo_ignore_all"), QStringLiteral("1")));
        ASSERT_TRUE(ns->Sysctl(QStringLiteral("net.ipv4.ping_group_range"), QStringLiteral("1 0")));
    }
    static void TearDownTestSuite() { delete ns; }
    // Uses EXPECT rather than ASSERT because a function that returns a value cannot use gtest's
    // fatal assertions. The check runs while the InNamespace guard is in scope.
    int runInside()
    {
        kvtest::InNamespace inside(*ns);
        EXPECT_TRUE(inside.ok());
        return rig.run(CheckPing);
    }
    static inline kvtest::NetNamespace *ns = nullptr;
    CheckRig rig;
};

TEST_F(PingInNamespace, SilentHostWarnsThenFails)
{
    // ErrorCount 1 leaves one retry. Recieve 300 keeps each unanswered echo short.
    rig.load(rig.addMonitor({{"Server", "127.0.0.1"}, {"Send", "32"}, {"Recieve", "300"}, {"ErrorCount", 1}}));
    // First run: the echo is ignored, so the retry is spent. The result is a warning,
    // ErrorCountLeft goes from 1 to 0 and LastError is stamped.
    kvtest::ExpectOutcome(
        rig, runInside(),
        {0, "Request timed out, Retry(s) left 1", "Connection is down!", {"2 Request timed out, Retry(s) left 1"}, kWarnAlerts, 0});
    EXPECT_FALSE(rig.row.isNull("LastError"));
    // Alerts are cleared between runs so each expectation sees only that run's calls. Event rows
    // are kept and accumulate instead.
    rig.alerts.calls.clear();
    // Second run with no retries left: the monitor fails, ErrorCountLeft becomes -1 and the
    // failure event joins the earlier warning.
    kvtest::ExpectOutcome(rig, runInside(),
                          {-1,
                           "Request timed out",
                           "Failed after 1 attempts!",
                           {"2 Request timed out, Retry(s) left 1", "3 Failed after 1 attempts!"},
                           kFailAlerts,
                           -1});
    rig.alerts.calls.clear();
    // A monitor that has already failed fails again without alerting or writing a third event row.
    EXPECT_EQ(runInside(), CheckFailure);
    EXPECT_TRUE(rig.alerts.calls.isEmpty());
    EXPECT_EQ(rig.events().size(), 2);
}

TEST_F(PingInNamespace, WarningEventFollowsItsAlerts)
{
    OrderedAlerts ordered(rig);
    // ErrorCount 2 and no Send: the warning text reports 2 retries left.
    rig.load(rig.addMonitor({{"Server", "127.0.0.1"}, {"Recieve", "200"}, {"ErrorCount", 2}}));
    kvtest::InNamespace inside(*ns);
    ASSERT_TRUE(inside.ok());
    // The context is built by hand so the check reports to ordered instead of rig.alerts.
    CheckContext ctx{rig.data(), rig.row, ordered, 1, 1};
    EXPECT_EQ(CheckPing(ctx), CheckWarning);
    // Both alerts record 0 events, and the single row appears only afterwards, so alerts come
    // before the warning event is written.
    EXPECT_EQ(ordered.calls, QStringList({"sound after 0 events", "netsend 2 after 0 events"}));
    EXPECT_EQ(rig.events(), QStringList{"2 Request timed out, Retry(s) left 2"});
}

TEST_F(PingInNamespace, EmptyTimeOutWaitsTheDefault)
{
    rig.load(rig.addMonitor({{"Server", "127.0.0.1"}, {"Recieve", ""}, {"ErrorCount", 1}}));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(runInside(), CheckWarning);
    // The elapsed floor shows that an empty Recieve falls back to a wait of its own rather than 0
    // ms.
    EXPECT_GE(t.elapsed(), 3500) << "an empty time-out is not taken as 0 ms";
    EXPECT_EQ(rig.row.text("LastStatus"), "Request timed out, Retry(s) left 1");
}

TEST_F(PingInNamespace, UnresolvableName)
{
    // Names under .invalid never resolve. ErrorCount 0 then means the first run fails with no
    // warning in between.
    rig.load(rig.addMonitor({{"Server", "no-such-host.invalid"}, {"Recieve", "300"}, {"ErrorCount", 0}}));
    kvtest::ExpectOutcome(rig, runInside(),
                          {-1, "Bad Destination", "Failed after 0 attempts!", {"3 Failed after 0 attempts!"}, kFailAlerts, -1});
}

TEST_F(PingInNamespace, NoIcmpFacility)
{
    rig.load(rig.addMonitor({{"Server", "127.0.0.1"}, {"Recieve", "300"}, {"ErrorCount", 1}}));
    // WithoutRawSockets removes the raw-socket route. Together with the namespace's
    // ping_group_range this leaves the check no ICMP socket, so it reports "Ping failed!" instead
    // of a time-out. It warns first and fails on the next run.
    kvtest::WithoutRawSockets noRaw;
    ASSERT_TRUE(noRaw.ok());
    kvtest::ExpectOutcome(
        rig, runInside(),
        {0, "Ping failed!, Retry(s) left 1", "Connection is down!", {"2 Ping failed!, Retry(s) left 1"}, kWarnAlerts, 0});
    rig.alerts.calls.clear();
    kvtest::ExpectOutcome(rig, runInside(),
                          {-1,
                           "Ping failed!",
                           "Failed after 1 attempts!",
                           {"2 Ping failed!, Retry(s) left 1", "3 Failed after 1 attempts!"},
                           kFailAlerts,
                           -1});
}

} // namespace
