// The service check and the service counter check against systemd on a
// private system bus (python3-dbusmock with the platform tests' template).
#include "CheckRig.h"
#include "Checks.h"
#include "ServiceControl.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::CheckRig;
using kvtest::Expected;
using kvtest::kFailAlerts;
using kvtest::kUpAlerts;
using kvtest::kWarnAlerts;

namespace {

// Runs CheckService and CheckServiceCounter against a mocked systemd on a private system bus that
// is registered once for the whole program; the variable exists only to register it. Each
// LocalSystemd test starts a fresh mock with six services and three unit files, so no state
// carries over between tests. ServiceCheck and CounterCheck are tables of monitor rows with
// Expected outcomes. The single tests follow one monitor over several runs, or cover a start that
// never ends or a bus with no systemd on it.
[[maybe_unused]] auto *const busEnvironment = ::testing::AddGlobalTestEnvironment(new kvtest::PrivateSystemBusEnvironment);

class LocalSystemd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mock.Start()) << "python3-dbusmock did not start";
        // Each unit is given an active state, a freezer state and the way its start request ends:
        // succeed, fail or hang.
        struct Unit {
            const char *name, *active, *freezer, *start;
        } units[] = {
            {"web.service", "active", "running", "succeed"},          {"stopped.service", "inactive", "running", "succeed"},
            {"crashed.service", "failed", "running", "fail"},         {"frozen.service", "active", "frozen", "succeed"},
            {"starting.service", "activating", "running", "succeed"}, {"hangs.service", "inactive", "running", "hang"},
        };
        for (const Unit &u : units)
            ASSERT_TRUE(mock.AddService(u.name, u.name, u.active, "x", u.freezer, u.start));
        // web and stopped have both a service and a unit file, and installed-only has only a unit
        // file. The services listed in the counter section therefore make 7, not 9.
        for (const char *f : {"web.service", "stopped.service", "installed-only.service"})
            ASSERT_TRUE(mock.AddUnitFile(f));
    }
    kvtest::SystemdMock mock;
    CheckRig rig;
};

// ---- CheckService -----------------------------------------------------------

struct ServiceCase {
    const char *name;
    const char *server;
    const char *service;
    // Stored in the row as -1 for true and 0 for false.
    bool restart, notifyRestart;
    int errorCount, left;
    Expected expected;
};

class ServiceCheck : public LocalSystemd, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceCheck, StateTextsEventsAndAlerts)
{
    const ServiceCase &c = GetParam();
    // Both an empty Server and "." mean this computer.
    rig.load(rig.addMonitor({{"Server", c.server},
                             {"Send", c.service},
                             {"ReStartService", c.restart ? -1 : 0},
                             {"NotifyRestart", c.notifyRestart ? -1 : 0},
                             {"ErrorCount", c.errorCount},
                             {"ErrorCountLeft", c.left}}));
    kvtest::ExpectOutcome(rig, rig.run(CheckService), c.expected);
}

// frozen counts as paused and warns. activating warns but writes "not found" as the error text. A
// row with ErrorCountLeft -1 gets only a new status, with no events or alerts. An unknown or
// refused name fails at once with ErrorCountLeft 0 and the status "Server  not found!". The double
// space is the empty server. Only when no budget is left does it take the regular failure path to
// -1. With restarts allowed, the failure text quotes ErrorCount (2) as the attempts. crashed fails
// to start, so it fails with budget 0 and warns with budget 1.
INSTANTIATE_TEST_SUITE_P(
    Local, ServiceCheck,
    ::testing::Values(
        ServiceCase{"RunningHealthy", "", "web", false, false, 2, 2, {1, "Service web running", "", {}, {}, 2}},
        ServiceCase{"DotIsThisComputer", ".", "web", false, false, 2, 2, {1, "Service web running", "", {}, {}, 2}},
        ServiceCase{"RunningAfterWarningsRecoversQuietly",
                    "",
                    "web",
                    false,
                    false,
                    2,
                    0,
                    {1, "Service web went up", "", {"1 Service web went up"}, {}, 2}},
        ServiceCase{"RunningAfterFailureRecoversWithAlerts",
                    "",
                    "web",
                    false,
                    false,
                    2,
                    -1,
                    {1, "Service web went up", "", {"1 Service web went up"}, kUpAlerts, 2}},
        ServiceCase{"PausedWarns",
                    "",
                    "frozen",
                    false,
                    false,
                    2,
                    2,
                    {0,
                     "Service frozen is stopped, checks until failure: 2",
                     "Service frozen paused",
                     {"2 Service frozen is stopped, checks until failure: 2"},
                     kWarnAlerts,
                     1}},
        ServiceCase{"PendingReadsAsNotFound",
                    "",
                    "starting",
                    false,
                    false,
                    1,
                    1,
                    {0,
                     "Service starting is stopped, checks until failure: 1",
                     "Service starting not found!",
                     {"2 Service starting is stopped, checks until failure: 1"},
                     kWarnAlerts,
                     0}},
        ServiceCase{"StoppedWithoutRestartFails",
                    "",
                    "stopped",
                    false,
                    false,
                    0,
                    0,
                    {-1, "Service stopped failed!", "Service stopped stopped!", {"3 Service stopped stopped!"}, kFailAlerts, -1}},
        ServiceCase{
            "FailedMonitorOnlyGetsTheStateText", "", "stopped", false, false, 1, -1, {-1, "Service stopped stopped!", "", {}, {}, -1}},
        ServiceCase{"RestartedWithMail",
                    "",
                    "stopped",
                    true,
                    true,
                    2,
                    2,
                    {1, "Service stopped restarted", "", {"2 Service stopped restarted"}, {"restartmail UID"}, 2}},
        ServiceCase{"RestartedWithoutMail",
                    "",
                    "stopped",
                    true,
                    false,
                    2,
                    2,
                    {1, "Service stopped restarted", "", {"2 Service stopped restarted"}, {}, 2}},
        ServiceCase{
            "RestartRecoversFailedMonitor",
            "",
            "stopped",
            true,
            false,
            1,
            -1,
            {1, "Service stopped went up", "", {"2 Service stopped restarted", "1 Service stopped went up"}, kUpAlerts, 1}},
        ServiceCase{"RestartFailsWithoutBudget",
                    "",
                    "crashed",
                    true,
                    true,
                    0,
                    0,
                    {-1,
                     "Service crashed failed!",
                     "Failed to restart crashed service with 0 attempts",
                     {"3 Failed to start service: crashed!", "3 Failed to restart crashed service with 0 attempts"},
                     kFailAlerts,
                     -1}},
        ServiceCase{"RestartFailsWithBudget",
                    "",
                    "crashed",
                    true,
                    false,
                    1,
                    1,
                    {0,
                     "Service crashed is stopped, checks until failure: 1",
                     "Failed to start service: crashed!",
                     {"3 Failed to start service: crashed!", "2 Service crashed is stopped, checks until failure: 1"},
                     kWarnAlerts,
                     0}},
        ServiceCase{"UnknownServiceFailsAtOnce",
                    "",
                    "missing",
                    false,
                    false,
                    2,
                    2,
                    {-1,
                     "Server  not found!",
                     "Server [] and/or service [missing] not found!",
                     {"3 Server [] and/or service [missing] not found!"},
                     kFailAlerts,
                     0}},
        ServiceCase{"UnknownServiceWithoutBudgetIsTheRegularFailure",
                    "",
                    "missing",
                    false,
                    false,
                    2,
                    0,
                    {-1,
                     "Service missing failed!",
                     "Server [] and/or service [missing] not found!",
                     {"3 Server [] and/or service [missing] not found!"},
                     kFailAlerts,
                     -1}},
        ServiceCase{"UnknownServiceWithRestartsAllowed",
                    "",
                    "missing",
                    true,
                    false,
                    2,
                    0,
                    {-1,
                     "Service missing failed!",
                     "Failed to restart missing service with 2 attempts",
                     {"3 Failed to restart missing service with 2 attempts"},
                     kFailAlerts,
                     -1}},
        ServiceCase{"NameSystemdRefuses",
                    "",
                    "a;b",
                    false,
                    false,
                    3,
                    3,
                    {-1,
                     "Server  not found!",
                     "Server [] and/or service [a;b] not found!",
                     {"3 Server [] and/or service [a;b] not found!"},
                     kFailAlerts,
                     0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LocalSystemd, RestartLeavesTheServiceRunning)
{
    // The restart succeeds, so the first run already returns success.
    rig.load(rig.addMonitor({{"Send", "stopped"}, {"ReStartService", -1}, {"ErrorCount", 1}}));
    ASSERT_EQ(rig.run(CheckService), CheckSuccess);
    rig.alerts.calls.clear();
    // The mock keeps the unit started, so the second run reports it running and writes no further
    // event.
    EXPECT_EQ(rig.run(CheckService), CheckSuccess);
    EXPECT_EQ(rig.row.text("LastStatus"), "Service stopped running");
    EXPECT_EQ(rig.events(), QStringList{"2 Service stopped restarted"}) << "the second check finds it running";
}

TEST_F(LocalSystemd, UnreachableFailsAtOnceThenRegularlyThenQuietly)
{
    // An unknown service with ErrorCount 2 does not spend its retries: the first failure sets
    // ErrorCountLeft to 0, not 1.
    rig.load(rig.addMonitor({{"Send", "missing"}, {"ErrorCount", 2}}));
    EXPECT_EQ(rig.run(CheckService), CheckFailure);
    EXPECT_EQ(rig.row.integer("ErrorCountLeft"), 0);
    EXPECT_EQ(rig.row.text("LastStatus"), "Server  not found!");
    EXPECT_FALSE(rig.row.isNull("LastError"));

    // The second run finds no budget left, takes the regular failure path and marks the monitor
    // failed with -1.
    EXPECT_EQ(rig.run(CheckService), CheckFailure);
    EXPECT_EQ(rig.row.integer("ErrorCountLeft"), -1);
    EXPECT_EQ(rig.row.text("LastStatus"), "Service missing failed!");

    // Once failed, the third run only updates the status to the error text and writes no event.
    EXPECT_EQ(rig.run(CheckService), CheckFailure);
    EXPECT_EQ(rig.row.text("LastStatus"), "Server [] and/or service [missing] not found!");
    const QString event = "3 Server [] and/or service [missing] not found!";
    EXPECT_EQ(rig.events(), QStringList({event, event}));
    // Only the first two runs send failure alerts; the third sends none.
    EXPECT_EQ(rig.alerts.calls.size(), 6) << "the failure alerts twice, then nothing";
}

TEST_F(LocalSystemd, RestartThatNeverFinishesIsBounded)
{
    // The hangs unit never finishes starting. With ErrorCount 0 the start failure is final.
    rig.load(rig.addMonitor({{"Send", "hangs"}, {"ReStartService", -1}, {"ErrorCount", 0}}));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(rig.run(CheckService), CheckFailure);
    // The start must be given up, so the whole check ends well under this limit.
    EXPECT_LT(t.elapsed(), 90000);
    EXPECT_EQ(rig.row.text("LastErrStatus"), "Failed to restart hangs service with 0 attempts");
    EXPECT_EQ(rig.events(),
              QStringList({"3 Failed to start service: hangs!", "3 Failed to restart hangs service with 0 attempts"}));
}

TEST_F(LocalSystemd, NoSystemdOnTheBus)
{
    // With the mock stopped, nothing answers on the bus.
    mock.Stop();
    rig.load(rig.addMonitor({{"Send", "web"}, {"ErrorCount", 1}}));
    EXPECT_EQ(rig.run(CheckService), CheckFailure);
    EXPECT_EQ(rig.row.text("LastErrStatus"), "Server [] and/or service [web] not found!");
    EXPECT_EQ(rig.row.text("LastStatus"), "Server  not found!");

    // The counter reads the unreachable bus as -1 services. It warns with one retry instead of
    // failing at once.
    rig.load(rig.addMonitor({{"Send", "120"}, {"ErrorCount", 1}}));
    EXPECT_EQ(rig.run(CheckServiceCounter), CheckWarning);
    EXPECT_EQ(rig.events(),
              QStringList({"3 -1 Services found, should have been 120", "2 Service count failure, Retry(s) left 1"}));
}

// ---- CheckServiceCounter ----------------------------------------------------

// Services of the mock: web, stopped, crashed, frozen, starting, hangs and the
// installed-only unit file make 7; web and frozen are active.
struct CounterCase {
    const char *name;
    const char *send, *recieve;
    int errorCount, left;
    Expected expected;
};

class CounterCheck : public LocalSystemd, public ::testing::WithParamInterface<CounterCase> {};

// Send is the expected number of all services and Recieve the number of active ones. In the cases
// a value of 0 or empty is left uncompared.
TEST_P(CounterCheck, ComparesTheCounts)
{
    const CounterCase &c = GetParam();
    rig.load(
        rig.addMonitor({{"Send", c.send}, {"Recieve", c.recieve}, {"ErrorCount", c.errorCount}, {"ErrorCountLeft", c.left}}));
    kvtest::ExpectOutcome(rig, rig.run(CheckServiceCounter), c.expected);
}

// The mock gives 7 services and 2 active. " 7 services" and "$2" still read as 7 and 2.
// ActiveWrong writes a level-3 detail event before the level-2 warning. BothWrongFails writes one
// detail per wrong count and then fails, since ErrorCount is 0. A failed monitor writes no counts
// and no status. A monitor at ErrorCountLeft 0 whose counts are right is "normalized" and gets its
// 2 retries back.
INSTANTIATE_TEST_SUITE_P(
    Local, CounterCheck,
    ::testing::Values(
        CounterCase{"NothingCompared", "0", "0", 1, 1, {1, "Service count correct", "", {}, {}, 1}},
        CounterCase{"BothRight", "7", "2", 1, 1, {1, "Service count correct", "", {}, {}, 1}},
        CounterCase{"OnlyActiveCompared", "", "2", 1, 1, {1, "Service count correct", "", {}, {}, 1}},
        CounterCase{"NumbersReadByTheRule", " 7 services", "$2", 1, 1, {1, "Service count correct", "", {}, {}, 1}},
        CounterCase{"ActiveWrong",
                    "",
                    "3",
                    1,
                    1,
                    {0,
                     "Service count failure, Retry(s) left 1",
                     "Service count failure!",
                     {"3 2 Active services found, should have been 3", "2 Service count failure, Retry(s) left 1"},
                     kWarnAlerts,
                     0}},
        CounterCase{"BothWrongFails",
                    "8",
                    "3",
                    0,
                    0,
                    {-1,
                     "Service count failure!",
                     "Failed after 0 attempts!",
                     {"3 7 Services found, should have been 8", "3 2 Active services found, should have been 3",
                      "3 Failed after 0 attempts!"},
                     kFailAlerts,
                     -1}},
        CounterCase{"FailedMonitorWritesNoCounts", "8", "0", 1, -1, {-1, "", "", {}, {}, -1}},
        CounterCase{"Normalized", "7", "0", 2, 0, {1, "Service count normalized!", "", {"1 Service count normalized!"}, {}, 2}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
