// Local services through systemd on a private system bus (python3-dbusmock
// with the template in fixtures/systemd_mock.py).
#include "ServiceControl.h"
#include "TestPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kv;

namespace {

// Tests local service control through a systemd mock on a private system bus set up for every test
// here. Each test's SetUp starts the mock, adds eleven units with their active, sub and freezer
// states and how a job on them ends, then five installed unit files. Tests pass an empty or "."
// server to mean this computer and check the state mapping, start and stop waits with their
// bounds, service counts and listing, answers under many threads at once, and the failure values
// when systemd is gone.
[[maybe_unused]] auto *const busEnvironment = ::testing::AddGlobalTestEnvironment(new kvtest::PrivateSystemBusEnvironment);

class Services : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mock.Start()) << "python3-dbusmock did not start";
        struct Unit {
            // The last field sets how a start or stop job on the unit ends: succeed, fail, hang or
            // reject; the others become the unit's description and state properties.
            const char *name, *description, *active, *sub, *freezer, *start;
        } units[] = {
            {"web.service", "Web server", "active", "running", "running", "succeed"},
            {"stopped.service", "Stopped one", "inactive", "dead", "running", "succeed"},
            {"crashed.service", "Crashed one", "failed", "failed", "running", "fail"},
            {"frozen.service", "Frozen one", "active", "running", "frozen", "succeed"},
            {"thawing.service", "Thawing one", "active", "running", "thawing", "succeed"},
            {"starting.service", "Starting one", "activating", "start", "running", "succeed"},
            {"stopping.service", "Stopping one", "deactivating", "stop-sigterm", "running", "succeed"},
            {"hangs.service", "Never finishes starting", "inactive", "dead", "running", "hang"},
            {"refused.service", "Start refused", "inactive", "dead", "running", "reject"},
            {"getty@tty1.service", "Getty on tty1", "active", "running", "running", "succeed"},
            {"cron.socket", "Not a service", "active", "listening", "running", "succeed"},
        };
        // Ten of these units are services and one is a socket; an ASSERT in the loop ends SetUp at
        // the first unit the mock refuses.
        for (const Unit &u : units)
            ASSERT_TRUE(mock.AddService(u.name, u.description, u.active, u.sub, u.freezer, u.start));
        // Installed: two loaded ones again, one not loaded, a template, a socket.
        for (const char *f : {"web.service", "stopped.service", "installed-only.service", "getty@.service", "cron.socket"})
            ASSERT_TRUE(mock.AddUnitFile(f));
    }
    // Started in SetUp; NoSystemdOnTheBus stops it to take systemd off the bus.
    kvtest::SystemdMock mock;
};

// Server is "" or "." for this computer, name goes to QueryServiceState as written, and state is
// the expected result.
struct StateCase {
    const char *server;
    const char *name;
    int state;
};

class ServiceState : public Services, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ServiceState, MapsSystemdStates)
{
    EXPECT_EQ(QueryServiceState(GetParam().server, GetParam().name), GetParam().state);
}

// The bare name and the full web.service name reach the same unit; thawing counts as pending while
// frozen is paused, and a name with a space and a semicolon is rejected as unreachable.
INSTANTIATE_TEST_SUITE_P(Local, ServiceState,
                         ::testing::Values(StateCase{"", "web", ServiceRunning}, StateCase{".", "web.service", ServiceRunning},
                                           StateCase{"", "stopped", ServiceStopped}, StateCase{"", "crashed", ServiceStopped},
                                           StateCase{"", "frozen", ServicePaused}, StateCase{"", "thawing", ServicePending},
                                           StateCase{"", "starting", ServicePending}, StateCase{"", "stopping", ServicePending},
                                           StateCase{"", "getty@tty1", ServiceRunning},
                                           StateCase{"", "missing", ServiceUnreachable},
                                           StateCase{"", "bad name;reboot", ServiceUnreachable}),
                         [](const auto &info) {
                             // Test names allow only letters, digits and underscores, so other
                             // characters become underscores and the "." server adds a Dot_
                             // prefix: "." with web.service gives Dot_web_service, and getty@tty1
                             // gives getty_tty1.
                             std::string n = std::string(info.param.server) == "." ? "Dot_" : "";
                             for (char c : std::string(info.param.name))
                                 n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

TEST_F(Services, StartThatSucceedsReportsRunning)
{
    // The start job of stopped succeeds, so the wait returns true within 20 s and the unit then
    // reads running.
    EXPECT_TRUE(StartServiceAndWait(QString(), QStringLiteral("stopped"), 20000));
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("stopped")), ServiceRunning);
}

TEST_F(Services, StartJobThatFailsEndsTheWaitEarly)
{
    QElapsedTimer t;
    t.start();
    // The job on crashed fails; the 60 s bound lies far above the 30 s checked, so only a wait
    // that ends with the job passes.
    EXPECT_FALSE(StartServiceAndWait(QString(), QStringLiteral("crashed"), 60000));
    EXPECT_LT(t.elapsed(), 30000) << "the wait must end with the job, not at the bound";
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("crashed")), ServiceStopped);
}

TEST_F(Services, StartThatNeverFinishesIsBounded)
{
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(StartServiceAndWait(QString(), QStringLiteral("hangs"), 1500));
    // The job on hangs never finishes, so the call must wait out about the whole 1.5 s bound, with
    // 100 ms of slack, and leave the unit pending.
    EXPECT_GE(t.elapsed(), 1400);
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("hangs")), ServicePending);
}

TEST_F(Services, StartOfMissingRefusedOrInvalidFails)
{
    // Missing has no unit, the job on refused is rejected and "x y" is not a valid name; refused
    // still reads stopped afterwards.
    EXPECT_FALSE(StartServiceAndWait(QString(), QStringLiteral("missing"), 5000));
    EXPECT_FALSE(StartServiceAndWait(QString(), QStringLiteral("refused"), 5000));
    EXPECT_FALSE(StartServiceAndWait(QString(), QStringLiteral("x y"), 5000));
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("refused")), ServiceStopped);
}

TEST_F(Services, StopWaitsUntilStopped)
{
    EXPECT_TRUE(StopServiceAndWait(QString(), QStringLiteral("web"), 20000));
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("web")), ServiceStopped);
}

TEST_F(Services, StopThatNeverFinishesIsBounded)
{
    // Added for this test only, with a stop job that never finishes.
    ASSERT_TRUE(mock.AddService(QStringLiteral("stuck.service"), QStringLiteral("Never stops"), QStringLiteral("active"),
                                QStringLiteral("running"), QStringLiteral("running"), QStringLiteral("hang")));
    QElapsedTimer t;
    t.start();
    // As with hangs, the wait must last about the 1.5 s bound and the unit stays pending.
    EXPECT_FALSE(StopServiceAndWait(QString(), QStringLiteral("stuck"), 1500));
    EXPECT_GE(t.elapsed(), 1400);
    EXPECT_LT(t.elapsed(), 30000);
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("stuck")), ServicePending);
}

TEST_F(Services, StopOfMissingRefusedOrInvalidFails)
{
    EXPECT_FALSE(StopServiceAndWait(QString(), QStringLiteral("missing"), 5000));
    EXPECT_FALSE(StopServiceAndWait(QString(), QStringLiteral("x y"), 5000));
    ASSERT_TRUE(mock.AddService(QStringLiteral("guarded.service"), QStringLiteral("Stop refused"), QStringLiteral("active"),
                                QStringLiteral("running"), QStringLiteral("running"), QStringLiteral("reject")));
    // The stop job on guarded is rejected, so the call fails and the unit still reads running.
    EXPECT_FALSE(StopServiceAndWait(QString(), QStringLiteral("guarded"), 5000));
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("guarded")), ServiceRunning);
}

TEST_F(Services, CountsLoadedAndInstalledServicesOnce)
{
    // Looking up a missing unit leaves a not-found unit behind, as systemd does.
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("ghost")), ServiceUnreachable);
    // Services: web, stopped, crashed, frozen, thawing, starting, stopping,
    // hangs, refused, getty@tty1, installed-only (not the template, socket, ghost).
    EXPECT_EQ(CountServices(QString(), ServiceClass::All), 11);
    // Active: web, frozen, thawing, getty@tty1.
    EXPECT_EQ(CountServices(QString(), ServiceClass::Active), 4);
    // Starting stopped moves it into the active count, from 4 to 5.
    ASSERT_TRUE(StartServiceAndWait(QString(), QStringLiteral("stopped"), 20000));
    EXPECT_EQ(CountServices(QString(), ServiceClass::Active), 5);
}

TEST_F(Services, ListForThePicker)
{
    QList<ServiceInfo> list;
    ASSERT_TRUE(ListServices(QString(), &list));
    // Eleven, the same services CountServices counts, so the listing also holds each loaded or
    // installed service once.
    ASSERT_EQ(list.size(), 11);
    // Returns a default ServiceInfo for a name not in the list, so a missing entry fails the
    // checks below instead of crashing.
    auto find = [&](const QString &name) {
        for (const ServiceInfo &s : list)
            if (s.name == name)
                return s;
        return ServiceInfo{};
    };
    EXPECT_EQ(find(QStringLiteral("web.service")).displayName, QStringLiteral("Web server"));
    EXPECT_EQ(find(QStringLiteral("web.service")).state, ServiceRunning);
    EXPECT_EQ(find(QStringLiteral("crashed.service")).state, ServiceStopped);
    // Installed-only is not loaded, so its display name falls back to its unit name and its state
    // reads stopped.
    EXPECT_EQ(find(QStringLiteral("installed-only.service")).displayName, QStringLiteral("installed-only.service"));
    EXPECT_EQ(find(QStringLiteral("installed-only.service")).state, ServiceStopped);
    // The list must come back ordered by unit name.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(),
                               [](const ServiceInfo &a, const ServiceInfo &b) { return a.name < b.name; }));
}

// Checks ahead of the cycle's walk ask systemd from plain threads, many at once:
// every blocking call there gets its own answer.
TEST_F(Services, BlockingCallsFromManyThreadsAtOnceGetTheirOwnAnswers)
{
    const std::vector<std::pair<QString, int>> asked = {{"web", ServiceRunning},
                                                        {"stopped", ServiceStopped},
                                                        {"frozen", ServicePaused},
                                                        {"starting", ServicePending},
                                                        {"nosuch", ServiceUnreachable}};
    // Taken once on this thread; no thread starts or stops a unit, so both counts must hold
    // throughout.
    const int total = CountServices(QString(), ServiceClass::All);
    const int active = CountServices(QString(), ServiceClass::Active);
    ASSERT_GT(total, 0);
    constexpr int kThreads = 12, kRounds = 25;
    std::atomic<int> wrong{0}, answered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Thread t in round r asks asked[(t + r) % 5], so every thread asks each of the
                // five names five times, the unknown one included.
                const auto &[name, state] = asked[(t + round) % asked.size()];
                if (QueryServiceState(QString(), name) != state)
                    ++wrong;
                // Rounds 0, 5, 10, 15 and 20 also count all and active services.
                if (round % 5 == 0
                    && (CountServices(QString(), ServiceClass::All) != total
                        || CountServices(QString(), ServiceClass::Active) != active))
                    ++wrong;
                ++answered;
            }
        });
    }
    // The mock logs every call to its output, which is read here.
    while (answered < kThreads * kRounds)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    // The walk's thread still asks as before.
    EXPECT_EQ(QueryServiceState(QString(), "web"), ServiceRunning);
}

TEST_F(Services, NoSystemdOnTheBus)
{
    // With the mock stopped nothing answers for systemd; each call gives its failure value:
    // unreachable, false, -1 for both counts, false for the list.
    mock.Stop();
    EXPECT_EQ(QueryServiceState(QString(), QStringLiteral("web")), ServiceUnreachable);
    EXPECT_FALSE(StartServiceAndWait(QString(), QStringLiteral("web"), 2000));
    EXPECT_EQ(CountServices(QString(), ServiceClass::All), -1);
    EXPECT_EQ(CountServices(QString(), ServiceClass::Active), -1);
    QList<ServiceInfo> list;
    EXPECT_FALSE(ListServices(QString(), &list));
}

} // namespace
