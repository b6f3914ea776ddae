// The tray agent's own service-state query: QRL_Korvane through systemd on a
// private system bus, with the systemd mock of the platform tests.
#include "TestPeers.h"
#include "TrayTestEnv.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMenu>

using namespace kvtest;
using kv::TrayAgent;

namespace {

// The unit that the parameterized cases install in the mock and that SetUnit loads by name. The
// expected states below depend on the agent asking systemd about this same unit.
const QString Unit = QStringLiteral("QRL_Korvane.service");

// Registers a gtest global environment during static initialisation, so it is in place before any
// test here runs. gtest owns the object, and [[maybe_unused]] silences the warning about the
// pointer never being read.
[[maybe_unused]] auto *const busEnvironment = AddEnvironment(new PrivateSystemBusEnvironment);

// Unlike TrayTest::options(), this fixture's startAgent leaves queryServiceState unset. The agent
// therefore reaches the service state through its own path and not through the fixture's
// serviceState field.
class TrayWithSystemd : public TrayTest {
protected:
    void SetUp() override
    {
        TrayTest::SetUp();
        // Every test here reads unit state from the mock, so a mock that fails to start ends the
        // test at once.
        ASSERT_TRUE(mock.Start()) << "python3-dbusmock did not start";
        ASSERT_TRUE(service.open());
    }

    void TearDown() override
    {
        // The mock is stopped before the base TearDown clears the KORVANE_* environment variables.
        mock.Stop();
        TrayTest::TearDown();
    }

    // The agent as the program makes it: the state comes from systemd.
    std::unique_ptr<TrayAgent> startAgent(RecordingDesktop &desktop)
    {
        // Default options with only programDir set.
        TrayAgent::Options o;
        o.programDir = programDir();
        auto agent = std::make_unique<TrayAgent>(desktop, o);
        // start() is called without an error string. A failed start is recorded, but the agent is
        // still returned, so the caller's expectations still run against it.
        EXPECT_TRUE(agent->start());
        return agent;
    }

    // Changes the unit as systemd would, property by property.
    static bool SetUnit(const QVariantMap &properties)
    {
        // LoadUnit on the manager object returns the unit's object path. Any answer other than a
        // reply makes SetUnit return false before any property is touched.
        const QDBusMessage load = QDBusConnection::systemBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
                                           QStringLiteral("/org/freedesktop/systemd1"),
                                           QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("LoadUnit"))
            << Unit);
        if (load.type() != QDBusMessage::ReplyMessage)
            return false;
        // The first reply argument carries the unit's object path, which is the target of the
        // property update.
        const QString path = load.arguments().value(0).value<QDBusObjectPath>().path();
        // The mock's UpdateProperties changes every given property of the Unit interface in one
        // call. This lets the frozen-and-active case appear to the agent as a single change.
        const QDBusMessage update = QDBusConnection::systemBus().call(
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"), path,
                                           QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("UpdateProperties"))
            << QStringLiteral("org.freedesktop.systemd1.Unit") << properties);
        return update.type() == QDBusMessage::ReplyMessage;
    }

    SystemdMock mock;
    ServiceStandIn service;
};

// active, sub and freezer are the ActiveState, SubState and FreezerState given to AddService.
// state and icon are the expected lastServiceState() and iconIndex(). PrintTo prints only the
// name, so failure messages name the case.
struct UnitCase {
    const char *name;
    bool installed;
    const char *active, *sub, *freezer;
    int state, icon;
    const char *hint;
    bool polling, closeVisible, balloon;
    friend void PrintTo(const UnitCase &c, std::ostream *os) { *os << c.name; }
};

class UnitStates : public TrayWithSystemd, public testing::WithParamInterface<UnitCase> {};

TEST_P(UnitStates, ShowTheServiceAsSystemdSeesIt)
{
    const UnitCase &c = GetParam();
    // The "Missing" case adds no unit, so the agent finds none under this name.
    if (c.installed) {
        ASSERT_TRUE(mock.AddService(Unit, QStringLiteral("QRL Korvane"), c.active, c.sub, c.freezer));
    }
    RecordingDesktop desktop;
    auto agent = startAgent(desktop);
    // startAgent returns right after start() with no event pumping, so these checks require the
    // state, icon, hint and balloon to be settled during start().
    EXPECT_EQ(agent->lastServiceState(), c.state);
    EXPECT_EQ(agent->iconIndex(), c.icon);
    EXPECT_EQ(agent->hint(), QString::fromLatin1(c.hint));
    EXPECT_EQ(agent->isPolling(), c.polling);
    EXPECT_EQ(agent->action(TrayAgent::Close)->isVisible(), c.closeVisible);
    EXPECT_EQ(desktop.balloons.size(), c.balloon ? 1u : 0u);
    ASSERT_TRUE(service.waitFor(1));
    EXPECT_EQ(service.received[0].Code, 1);
}

// Inactive and failed units both give state 1, with polling and a balloon. Frozen gives 2 and
// still polls. Only active-running gives 3, with icon 1 and no balloon. An activating unit gives
// state 0 but the same "not found" icon 6, hint and visible Close as a missing unit (state 4).
INSTANTIATE_TEST_SUITE_P(
    Systemd, UnitStates,
    testing::Values(UnitCase{"Stopped", true, "inactive", "dead", "running", 1, 0, "Service stopped!", true, false, true},
                    UnitCase{"Failed", true, "failed", "failed", "running", 1, 0, "Service stopped!", true, false, true},
                    UnitCase{"Frozen", true, "active", "running", "frozen", 2, 0, "Service paused", true, false, true},
                    UnitCase{"Running", true, "active", "running", "running", 3, 1, "Service running", false, false, false},
                    UnitCase{"Starting", true, "activating", "start", "running", 0, 6, "Service not found!", false, true, true},
                    UnitCase{"Missing", false, "", "", "", 4, 6, "Service not found!", false, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrayWithSystemd, PollingStopsWhenSystemdReportsTheServiceRunning)
{
    // No freezer state is passed here, unlike the table cases.
    ASSERT_TRUE(mock.AddService(Unit, QStringLiteral("QRL Korvane"), QStringLiteral("inactive"), QStringLiteral("dead")));
    RecordingDesktop desktop;
    auto agent = startAgent(desktop);
    ASSERT_TRUE(agent->isPolling());
    EXPECT_EQ(agent->hint(), QStringLiteral("Service stopped!"));

    // Setting frozen and active together must give "Service paused" while polling goes on. Paused
    // does not count as running.
    ASSERT_TRUE(SetUnit({{QStringLiteral("FreezerState"), QStringLiteral("frozen")},
                         {QStringLiteral("ActiveState"), QStringLiteral("active")}}));
    // No refresh() is called here, so the agent has to notice the change within 5 s on its own.
    ASSERT_TRUE(PumpUntil([&] { return agent->hint() == QLatin1String("Service paused"); }, 5000));
    EXPECT_TRUE(agent->isPolling());

    // The count is taken before the unit runs. The rise checked below shows that reaching running
    // hides the stopped-service balloon.
    const int hidden = desktop.balloonsHidden;
    ASSERT_TRUE(SetUnit({{QStringLiteral("FreezerState"), QStringLiteral("running")}}));
    ASSERT_TRUE(PumpUntil([&] { return !agent->isPolling(); }, 5000));
    // Thawing alone, with ActiveState still active from the previous call, is enough to reach
    // state 3 and end polling.
    EXPECT_EQ(agent->lastServiceState(), 3);
    EXPECT_EQ(agent->hint(), QStringLiteral("Service running"));
    EXPECT_GT(desktop.balloonsHidden, hidden);

    // Once running, the menu offers a cycle.
    emit agent->menu()->aboutToShow();
    // The RunCycleNow action is enabled once the state is 3.
    EXPECT_TRUE(agent->action(TrayAgent::RunCycleNow)->isEnabled());
}

TEST_F(TrayWithSystemd, UnitThatDisappearsShowsNotFoundAndOffersClose)
{
    ASSERT_TRUE(mock.AddService(Unit, QStringLiteral("QRL Korvane"), QStringLiteral("inactive"), QStringLiteral("dead")));
    RecordingDesktop desktop;
    auto agent = startAgent(desktop);
    ASSERT_TRUE(agent->isPolling());
    // Only LoadState changes while ActiveState stays inactive. The not-found load state must win
    // and switch the icon to 6.
    ASSERT_TRUE(SetUnit({{QStringLiteral("LoadState"), QStringLiteral("not-found")}}));
    ASSERT_TRUE(PumpUntil([&] { return agent->iconIndex() == 6; }, 5000));
    EXPECT_EQ(agent->hint(), QStringLiteral("Service not found!"));
    EXPECT_TRUE(agent->action(TrayAgent::Close)->isVisible());
    EXPECT_TRUE(agent->isPolling());

    // systemd itself gone: still "not found".
    mock.Stop();
    // refresh() is called directly, without waiting for a poll. With no systemd on the bus the
    // result must still be state 4, the same as a unit that does not exist.
    agent->refresh();
    EXPECT_EQ(agent->lastServiceState(), 4);
    EXPECT_EQ(agent->iconIndex(), 6);
}

} // namespace
