// The tray agent against a slot that stands in for the service's KVCORE.
#include "TrayTestEnv.h"

#include "SingleInstance.h"
#include "TrayIcons.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

using namespace kvtest;
using kv::TrayAgent;

namespace {

using Requests = std::vector<std::pair<int, int>>;
// A code the agent itself never sends in these tests; newRequests uses it only as an end marker
// that is dropped again before the list is returned.
constexpr int MarkerCode = 9999;

class TrayAgentTest : public TrayTest {
protected:
    void SetUp() override
    {
        TrayTest::SetUp();
        ASSERT_TRUE(service.open());
    }

    // Starts the agent and takes its first registration off the stand-in.
    void startAgent()
    {
        // The agent reports everything to the fixture's recording desktop, so tests check what it
        // shows through desktop.
        agent = makeAgent(desktop);
        QString error;
        ASSERT_TRUE(agent->start(&error)) << qPrintable(error);
        // The agent sends its registration first; waiting for one message makes sure it has
        // arrived before seen is moved past it.
        ASSERT_TRUE(service.waitFor(1));
        // Moving seen past the registration keeps it out of the first newRequests result.
        seen = service.received.size();
    }

    // Lets the agent react to a 257 and returns when its hint shows the text.
    void status(int value, const QString &text)
    {
        ASSERT_TRUE(SendToTray(agent->slotName(), 257, value, text));
        // The agent handles the slot message asynchronously, so the event loop is pumped until the
        // hint shows the text; this also means every message sent to the agent before it has been
        // handled.
        ASSERT_TRUE(PumpUntil([&] { return agent->hint() == text; }));
    }

    // Every request sent since the last call. A marker sent now lands behind
    // everything the agent has already sent: the slot queues in send order.
    Requests newRequests()
    {
        kv::SlotMessage marker;
        marker.Code = MarkerCode;
        EXPECT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("KVCORE"), marker));
        // Both conditions are needed: the size check makes a marker from an earlier call not
        // count, and the Code check waits for this marker to come last.
        EXPECT_TRUE(PumpUntil([&] { return service.received.size() > seen && service.received.back().Code == MarkerCode; }));
        // For example, with seen 1, two agent requests and the marker, received holds 4 messages,
        // requests(1) gives 3 pairs and pop_back leaves the 2 requests.
        Requests r = service.requests(seen);
        r.pop_back();
        // Moving seen past the marker means the next call starts after it.
        seen = service.received.size();
        return r;
    }

    // Emitting aboutToShow directly runs what the agent does when its menu opens, without showing
    // a menu; the menu tests check the actions' enabled and checked states only after this.
    void openMenu() { emit agent->menu()->aboutToShow(); }

    ServiceStandIn service;
    RecordingDesktop desktop;
    std::unique_ptr<TrayAgent> agent;
    // The index in service.received of the first message that startAgent or newRequests has not
    // yet consumed.
    size_t seen = 0;
};

// ---- slot and registration --------------------------------------------------

TEST_F(TrayAgentTest, RegistersItsSlotWithTheServiceOnStart)
{
    startAgent();
    EXPECT_EQ(agent->slotName(), QStringLiteral("Tray1"));
    // A registration is code 1 with value 0 and the slot name in Text1.
    const kv::SlotMessage &reg = service.received.front();
    EXPECT_EQ(reg.Code, 1);
    EXPECT_EQ(reg.Value, 0);
    EXPECT_EQ(reg.Text1, QStringLiteral("Tray1"));
    EXPECT_EQ(desktop.iconShown, 1);
}

TEST_F(TrayAgentTest, SecondTrayTakesTray2AndRegistersThatName)
{
    startAgent();
    RecordingDesktop otherDesktop;
    // A second agent with its own desktop finds Tray1 held by the first one, so it takes the next
    // number.
    auto second = makeAgent(otherDesktop);
    ASSERT_TRUE(second->start());
    EXPECT_EQ(second->slotName(), QStringLiteral("Tray2"));
    // The second registration arrives behind the first agent's registration, at index 1.
    ASSERT_TRUE(service.waitFor(2));
    EXPECT_EQ(service.received[1].Code, 1);
    EXPECT_EQ(service.received[1].Text1, QStringLiteral("Tray2"));
}

TEST_F(TrayAgentTest, ReportsWhenEverySlotUpToTheBoundIsTaken)
{
    std::vector<std::unique_ptr<kv::Mailslot>> taken;
    // These hold every slot from Tray1 through TrayMaxSlotNumber, so the agent has no number left
    // to take.
    for (int n = 1; n <= TrayAgent::MaxSlotNumber; ++n) {
        taken.push_back(std::make_unique<kv::Mailslot>());
        ASSERT_TRUE(taken.back()->open(QStringLiteral("Tray%1").arg(n)).isEmpty());
    }
    agent = makeAgent(desktop);
    QString error;
    EXPECT_FALSE(agent->start(&error));
    // The error names the last number tried, the run directory and the reason the open failed.
    EXPECT_TRUE(error.contains(QStringLiteral("Tray%1").arg(TrayAgent::MaxSlotNumber))) << qPrintable(error);
    EXPECT_TRUE(error.contains(runDir())) << qPrintable(error);
    EXPECT_TRUE(error.contains(QStringLiteral("Mailslot already exists"))) << qPrintable(error);
    // Pumping for a while gives a stray registration time to arrive before the check that none was
    // sent.
    PumpFor(200);
    EXPECT_TRUE(service.received.empty());

    // The last free number is found.
    taken.back()->close();
    // The search runs up to and including MaxSlotNumber, so it finds the one slot freed on the
    // line above.
    EXPECT_TRUE(agent->start(&error));
    EXPECT_EQ(agent->slotName(), QStringLiteral("Tray%1").arg(TrayAgent::MaxSlotNumber));
}

TEST_F(TrayAgentTest, UnregistersOnceOnShutdown)
{
    startAgent();
    agent->shutdown();
    ASSERT_TRUE(service.waitFor(2));
    // An unregistration is code 2 with the slot name in Text1.
    EXPECT_EQ(service.received[1].Code, 2);
    EXPECT_EQ(service.received[1].Text1, QStringLiteral("Tray1"));
    // Destroying the agent after shutdown must not send a second unregistration: the count stays
    // at two.
    agent.reset();
    PumpFor(200);
    EXPECT_EQ(service.received.size(), 2u);
}

TEST_F(TrayAgentTest, FailedSendBeepsOnce)
{
    service.close();
    agent = makeAgent(desktop);
    ASSERT_TRUE(agent->start());
    // The agent still starts when the registration fails, and it beeps once.
    EXPECT_EQ(desktop.beeps.size(), 1u); // the registration found no service

    ASSERT_TRUE(service.open());
    agent->refresh();
    ASSERT_TRUE(service.waitFor(1));
    EXPECT_EQ(desktop.beeps.size(), 1u);
}

// ---- start-up by service state ----------------------------------------------

struct StartCase {
    const char *name;
    // The state the agent's start-up query finds; the tests assign it to the fixture's
    // serviceState before they make or refresh an agent.
    int serviceState;
    int icon;
    const char *hint;
    const char *balloonTitle; // nullptr: no balloon
    const char *balloonText;
    kv::BalloonIcon balloonIcon;
    bool closeVisible;
    // Whether the agent keeps polling the service after start-up.
    bool polling;
    // GoogleTest prints a parameter through this function, so a failure names the case instead of
    // dumping its bytes.
    friend void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }
};

class StartUp : public TrayAgentTest, public testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, ShowsTheStateFoundAndItsBalloon)
{
    const StartCase &c = GetParam();
    // This is set before makeAgent so that the first query the agent makes already finds this
    // state.
    serviceState = c.serviceState;
    service.close(); // no 257 answer, so the refresh's own display stays
    agent = makeAgent(desktop);
    ASSERT_TRUE(agent->start());
    EXPECT_EQ(agent->lastServiceState(), c.serviceState);
    EXPECT_EQ(agent->iconIndex(), c.icon);
    EXPECT_EQ(agent->hint(), QString::fromLatin1(c.hint));
    ASSERT_FALSE(desktop.states.empty());
    EXPECT_EQ(desktop.states.back(), std::make_pair(c.icon, QString::fromLatin1(c.hint)));
    EXPECT_EQ(agent->action(TrayAgent::Close)->isVisible(), c.closeVisible);
    EXPECT_EQ(agent->isPolling(), c.polling);
    if (!c.balloonTitle) {
        EXPECT_TRUE(desktop.balloons.empty());
        return;
    }
    ASSERT_EQ(desktop.balloons.size(), 1u);
    EXPECT_EQ(desktop.balloons[0].title, QString::fromLatin1(c.balloonTitle));
    EXPECT_EQ(desktop.balloons[0].text, QString::fromLatin1(c.balloonText));
    EXPECT_EQ(desktop.balloons[0].icon, c.balloonIcon);
    // Each start-up balloon stays for 30 seconds.
    EXPECT_EQ(desktop.balloons[0].timeoutMs, 30000);
}

using kv::BalloonIcon;
// Pending (0) shows the same icon, hint, balloon and Close item as NotFound (4). Only Stopped and
// Paused leave polling on. Running shows no balloon, so its balloonIcon is never checked. The
// lambda names each case after its name field.
INSTANTIATE_TEST_SUITE_P(ByServiceState, StartUp,
                         testing::Values(StartCase{"Stopped", 1, 0, "Service stopped!", "Warning",
                                                   "Korvane service is stopped!", BalloonIcon::Error, false, true},
                                         StartCase{"Paused", 2, 0, "Service paused", "Warning", "Korvane is paused!",
                                                   BalloonIcon::Information, false, true},
                                         StartCase{"Running", 3, 1, "Service running", nullptr, nullptr, BalloonIcon::Error,
                                                   false, false},
                                         StartCase{"NotFound", 4, 6, "Service not found!", "Error!!",
                                                   "Korvane not found on this computer!", BalloonIcon::Error, true, false},
                                         StartCase{"Pending", 0, 6, "Service not found!", "Error!!",
                                                   "Korvane not found on this computer!", BalloonIcon::Error, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- messages from the service ----------------------------------------------

struct StatusCase {
    const char *name;
    int value;
    // The agent joins the two texts into one hint, as in the TextsJoined case.
    const char *text1, *text2;
    // The value the agent gets in the 257 message; the cases show that values 0 through 5 each
    // select the icon of the same number.
    int icon; // -1: the icon stays as it was
    const char *hint;
    friend void PrintTo(const StatusCase &c, std::ostream *os) { *os << c.name; }
};

class StatusMessage : public TrayAgentTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusMessage, SetsIconAndHint)
{
    const StatusCase &c = GetParam();
    startAgent();
    // The warning status leaves icon 2 in place, so a case that does not change the icon can be
    // told apart.
    status(2, QStringLiteral("Warnings detected!")); // a known icon before
    ASSERT_TRUE(SendToTray(agent->slotName(), 257, c.value, QString::fromLatin1(c.text1), QString::fromLatin1(c.text2)));
    // Waiting for the hint also shows that the agent handled the message even when it did not
    // change the icon.
    ASSERT_TRUE(PumpUntil([&] { return agent->hint() == QString::fromLatin1(c.hint); }));
    // A value outside 0 through 5 leaves the icon unchanged: ValueOutOfRange (-1) keeps icon 2
    // while the hint still becomes "Korvane".
    EXPECT_EQ(agent->iconIndex(), c.icon < 0 ? 2 : c.icon);
    // The last state handed to the desktop must match what the agent reports.
    EXPECT_EQ(desktop.states.back(), std::make_pair(agent->iconIndex(), QString::fromLatin1(c.hint)));
}

// Texts are shown unchanged; the two out-of-range values check both ends of the accepted range.
INSTANTIATE_TEST_SUITE_P(ServiceTexts, StatusMessage,
                         testing::Values(StatusCase{"InitialWait", 0, "Holding for initial wait", "", 0,
                                                    "Holding for initial wait"},
                                         StatusCase{"AllOk", 1, "All monitors ok", "", 1, "All monitors ok"},
                                         StatusCase{"Failures", 3, "Failures detected!", "", 3, "Failures detected!"},
                                         StatusCase{"Cycle", 4, "Running cycle", "", 4, "Running cycle"},
                                         StatusCase{"Paused", 5, "Monitors paused", "", 5, "Monitors paused"},
                                         StatusCase{"TextsJoined", 1, "All monitors", " ok", 1, "All monitors ok"},
                                         StatusCase{"ValueOutOfRange", -1, "Korvane", "", -1, "Korvane"},
                                         StatusCase{"ValueTooHigh", 6, "Something new", "", -1, "Something new"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrayAgentTest, ServiceStoppedMessageWarnsAndPollsWithOneBeepPerSecond)
{
    startAgent();
    status(1, QStringLiteral("All monitors ok"));
    ASSERT_FALSE(agent->isPolling());

    // Code 337 makes the agent show icon 0, change the hint, warn with a 30-second balloon and
    // start polling.
    ASSERT_TRUE(SendToTray(agent->slotName(), 337, 3, QStringLiteral("Service stopped!")));
    ASSERT_TRUE(PumpUntil([&] { return !desktop.balloons.empty(); }));
    EXPECT_EQ(agent->iconIndex(), 0);
    EXPECT_EQ(agent->hint(), QStringLiteral("Service stopped!"));
    EXPECT_EQ(desktop.balloons.back().title, QStringLiteral("Warning"));
    EXPECT_EQ(desktop.balloons.back().text, QStringLiteral("Korvane service is stoppped!"));
    EXPECT_EQ(desktop.balloons.back().icon, kv::BalloonIcon::Error);
    EXPECT_EQ(desktop.balloons.back().timeoutMs, 30000);
    EXPECT_TRUE(agent->isPolling());

    // The service is gone: every poll finds it stopped and its registration fails.
    serviceState = 1;
    // From now on each poll finds the service stopped and fails to register, and each failure
    // beeps.
    service.close();
    // Three beeps cover two intervals; 8 seconds leaves room for start-up and timer slack.
    ASSERT_TRUE(PumpUntil([&] { return desktop.beeps.size() >= 3; }, 8000));
    for (size_t i = 1; i < desktop.beeps.size(); ++i)
        EXPECT_GE(desktop.beeps[i] - desktop.beeps[i - 1], 900) << "beeps faster than the polling interval";
    EXPECT_EQ(agent->hint(), QStringLiteral("Service stopped!"));

    // Back again: the next poll registers, finds it running and stops polling.
    serviceState = 3;
    const int hiddenBefore = desktop.balloonsHidden;
    const size_t before = service.received.size();
    ASSERT_TRUE(service.open());
    ASSERT_TRUE(service.waitFor(before + 1, 3000));
    EXPECT_EQ(service.received.back().Code, 1);
    EXPECT_EQ(service.received.back().Text1, QStringLiteral("Tray1"));
    EXPECT_FALSE(agent->isPolling());
    EXPECT_EQ(agent->hint(), QStringLiteral("Service running"));
    // Finding the service running also hides the warning balloon that is still showing.
    EXPECT_GT(desktop.balloonsHidden, hiddenBefore);
    const size_t beeps = desktop.beeps.size();
    // No new beep for 1.5 seconds shows that polling has really stopped.
    PumpFor(1500);
    EXPECT_EQ(desktop.beeps.size(), beeps);
}

TEST_F(TrayAgentTest, ServiceStartedMessageRegistersAgain)
{
    startAgent();
    status(1, QStringLiteral("All monitors ok"));
    // Code 338 makes the agent register again at once, even though it never lost the service.
    ASSERT_TRUE(SendToTray(agent->slotName(), 338, 0, QStringLiteral("Service Starting")));
    ASSERT_TRUE(service.waitFor(seen + 1));
    EXPECT_EQ(service.received.back().Code, 1);
    EXPECT_EQ(service.received.back().Text1, QStringLiteral("Tray1"));
    EXPECT_EQ(agent->iconIndex(), 0);
    // The hint is the agent's own text, not the "Service Starting" text that came with the
    // message.
    EXPECT_EQ(agent->hint(), QStringLiteral("Service started"));
}

TEST_F(TrayAgentTest, IgnoresOtherCodes)
{
    startAgent();
    status(1, QStringLiteral("All monitors ok"));
    const size_t states = desktop.states.size();
    // Each of these codes comes with value 5 and a text, which as a 257 would change icon and
    // hint; the agent must ignore them all, code 0 included.
    for (int code : {258, 32, 33, 34, 513, 0})
        ASSERT_TRUE(SendToTray(agent->slotName(), code, 5, QStringLiteral("Closing!")));
    // This last 257 is sent after all the others, so once its hint shows they have had time to be
    // handled.
    status(1, QStringLiteral("still ok"));
    // Only the final status may add a desktop state; any of the ignored codes would have added
    // another.
    EXPECT_EQ(desktop.states.size(), states + 1);
    EXPECT_TRUE(desktop.balloons.empty());
    EXPECT_FALSE(agent->isPolling());
}

// ---- menu -------------------------------------------------------------------

struct MenuCase {
    const char *name;
    int serviceState;
    int statusValue; // 257 from the service; -1: none
    const char *statusText;
    // Whether makeProgram puts a Korvane or KVMonitor program into the program directory before
    // the agent starts.
    bool consoleThere, boardThere;
    // The expected states of the menu actions once the menu has been opened.
    bool openInterface, openMonitor, runCycle, pauseChecked, closeVisible;
    friend void PrintTo(const MenuCase &c, std::ostream *os) { *os << c.name; }
};

class MenuStates : public TrayAgentTest, public testing::WithParamInterface<MenuCase> {};

TEST_P(MenuStates, FollowTheEnablingRules)
{
    const MenuCase &c = GetParam();
    // This is set before startAgent so that the agent's first query already finds it.
    serviceState = c.serviceState;
    if (c.consoleThere)
        makeProgram(QStringLiteral("Korvane"));
    if (c.boardThere)
        makeProgram(QStringLiteral("KVMonitor"));
    startAgent();
    if (c.statusValue >= 0)
        status(c.statusValue, QString::fromLatin1(c.statusText));
    // The action states are read only after the menu-opening step has updated them.
    openMenu();
    EXPECT_EQ(agent->action(TrayAgent::OpenInterface)->isEnabled(), c.openInterface);
    EXPECT_EQ(agent->action(TrayAgent::OpenMonitor)->isEnabled(), c.openMonitor);
    EXPECT_EQ(agent->action(TrayAgent::RunCycleNow)->isEnabled(), c.runCycle);
    EXPECT_EQ(agent->action(TrayAgent::PauseAll)->isChecked(), c.pauseChecked);
    EXPECT_EQ(agent->action(TrayAgent::Close)->isVisible(), c.closeVisible);
}

// The two Open items follow whether their program is there. Run cycle is on only while the service
// runs and no cycle is running. Pause is checked only in the "Monitors paused" case:
// PausedTextOnly has the same value 5 with another text and stays unchecked. A stopped service
// that still answers keeps Run cycle off. Close shows only when the service is not found.
INSTANTIATE_TEST_SUITE_P(
    Rules, MenuStates,
    testing::Values(MenuCase{"RunningAllOk", 3, 1, "All monitors ok", true, true, true, true, true, false, false},
                    MenuCase{"CycleRunning", 3, 4, "Running cycle", true, true, true, true, false, false, false},
                    MenuCase{"Paused", 3, 5, "Monitors paused", true, false, true, false, true, true, false},
                    MenuCase{"PausedTextOnly", 3, 5, "(Paused)", false, true, false, true, true, false, false},
                    MenuCase{"ServiceStopped", 1, -1, "", false, false, false, false, false, false, false},
                    MenuCase{"StoppedButAnswering", 1, 1, "All monitors ok", true, true, true, true, false, false, false},
                    MenuCase{"NotFound", 4, -1, "", true, true, true, true, false, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TrayAgentTest, ProgramsThatAreNotExecutableStayDisabled)
{
    // An empty file with no execute permission and a directory under the program names must both
    // count as absent.
    QFile f(programDir() + QStringLiteral("/Korvane"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QDir(programDir()).mkdir(QStringLiteral("KVMonitor"));
    startAgent();
    openMenu();
    EXPECT_FALSE(agent->action(TrayAgent::OpenInterface)->isEnabled());
    EXPECT_FALSE(agent->action(TrayAgent::OpenMonitor)->isEnabled());
}

TEST_F(TrayAgentTest, PauseToggleSendsPauseOrResumeThenStatus)
{
    startAgent();
    status(1, QStringLiteral("All monitors ok"));
    openMenu();
    // Not paused: the trigger sends a pause request, then asks for the status.
    agent->action(TrayAgent::PauseAll)->trigger();
    EXPECT_EQ(newRequests(), (Requests{{3, 82}, {3, 84}}));

    // A paused status makes the action checked when the menu next opens, so the same trigger now
    // resumes.
    status(5, QStringLiteral("Monitors paused"));
    openMenu();
    ASSERT_TRUE(agent->action(TrayAgent::PauseAll)->isChecked());
    agent->action(TrayAgent::PauseAll)->trigger();
    EXPECT_EQ(newRequests(), (Requests{{3, 83}, {3, 84}}));
    // Toggling pause never asks the user.
    EXPECT_TRUE(desktop.questions.empty());
}

TEST_F(TrayAgentTest, RunCycleNowReleasesPauseRunsAndAsksForStatus)
{
    startAgent();
    status(1, QStringLiteral("All monitors ok"));
    openMenu();
    QAction *run = agent->action(TrayAgent::RunCycleNow);
    ASSERT_TRUE(run->isEnabled());
    run->trigger();
    // The request that releases a pause is sent even when nothing is paused, before the run and
    // the status request.
    EXPECT_EQ(newRequests(), (Requests{{3, 83}, {3, 81}, {3, 84}}));
    // Run cycle stays disabled after the trigger.
    EXPECT_FALSE(run->isEnabled());
    EXPECT_TRUE(desktop.questions.empty());
}

TEST_F(TrayAgentTest, RunCycleNowWhilePausedAsksFirst)
{
    startAgent();
    status(5, QStringLiteral("Monitors paused"));
    openMenu();
    QAction *run = agent->action(TrayAgent::RunCycleNow);
    ASSERT_TRUE(run->isEnabled());

    // The recording desktop gives this answer to the next question the agent asks.
    desktop.answer = false;
    run->trigger();
    ASSERT_EQ(desktop.questions.size(), 1u);
    EXPECT_EQ(desktop.questions[0], QStringLiteral("Monitors paused, release pause?"));
    // After a "no" nothing is sent and the action stays enabled for another try.
    EXPECT_EQ(newRequests(), Requests{});
    EXPECT_TRUE(run->isEnabled());

    desktop.answer = true;
    run->trigger();
    EXPECT_EQ(desktop.questions.size(), 2u);
    // After a "yes" the same three requests follow as when nothing was paused.
    EXPECT_EQ(newRequests(), (Requests{{3, 83}, {3, 81}, {3, 84}}));
    EXPECT_FALSE(run->isEnabled());
}

TEST_F(TrayAgentTest, StartsConsoleAndBoardByPathBesideItself)
{
    makeProgram(QStringLiteral("Korvane"));
    makeProgram(QStringLiteral("KVMonitor"));
    startAgent();
    openMenu();
    agent->action(TrayAgent::OpenInterface)->trigger();
    agent->action(TrayAgent::OpenMonitor)->trigger();
    // A double click calls openInterface directly; every start uses the full path in the program
    // directory, in the order triggered.
    agent->openInterface(); // double click
    EXPECT_EQ(desktop.started,
              (std::vector<QString>{programDir() + QStringLiteral("/Korvane"), programDir() + QStringLiteral("/KVMonitor"),
                                    programDir() + QStringLiteral("/Korvane")}));
}

TEST_F(TrayAgentTest, DoubleClickWithoutConsoleStartsNothing)
{
    startAgent();
    // With no Korvane program present, a double click starts nothing.
    agent->openInterface();
    EXPECT_TRUE(desktop.started.empty());
}

TEST_F(TrayAgentTest, CloseIsOfferedOnlyWhileTheServiceIsNotFoundAndUnregisters)
{
    serviceState = 4;
    startAgent();
    QAction *close = agent->action(TrayAgent::Close);
    ASSERT_TRUE(close->isVisible());

    serviceState = 3;
    // refresh queries the state again; Close hides while the service runs and shows again once it
    // is not found.
    agent->refresh();
    EXPECT_FALSE(close->isVisible());
    serviceState = 4;
    agent->refresh();
    ASSERT_TRUE(close->isVisible());

    QSignalSpy closing(agent.get(), &TrayAgent::closeRequested);
    const size_t before = service.received.size();
    // Close emits closeRequested once and sends an unregistration for the agent's slot.
    close->trigger();
    EXPECT_EQ(closing.count(), 1);
    ASSERT_TRUE(service.waitFor(before + 1));
    EXPECT_EQ(service.received.back().Code, 2);
    EXPECT_EQ(service.received.back().Text1, QStringLiteral("Tray1"));
}

TEST_F(TrayAgentTest, NotFoundKeepsThePollingAsItWas)
{
    serviceState = 1;
    startAgent();
    // A stopped service turns polling on at start-up.
    ASSERT_TRUE(agent->isPolling());
    serviceState = 4;
    // Not found leaves polling on; running then turns it off, and pending (0) leaves it off.
    agent->refresh();
    EXPECT_TRUE(agent->isPolling());
    serviceState = 3;
    agent->refresh();
    EXPECT_FALSE(agent->isPolling());
    serviceState = 0;
    agent->refresh();
    EXPECT_FALSE(agent->isPolling());
}

TEST_F(TrayAgentTest, ComingForwardShowsTheIconAndTheCurrentHint)
{
    startAgent();
    status(2, QStringLiteral("Warnings detected!"));
    // bringForward shows the icon a second time and puts the current hint into a balloon.
    agent->bringForward();
    EXPECT_EQ(desktop.iconShown, 2);
    ASSERT_FALSE(desktop.balloons.empty());
    EXPECT_EQ(desktop.balloons.back().text, QStringLiteral("Warnings detected!"));
}

// ---- single instance ----------------------------------------------------------

TEST_F(TrayTest, SecondCopyFindsTheFirstAndKnocks)
{
    kv::SingleInstance first(QStringLiteral("KVTray"));
    ASSERT_EQ(first.acquire(), kv::SingleInstance::First);
    // The spy counts how often the first copy is asked to come forward.
    QSignalSpy knocked(&first, &kv::SingleInstance::activationRequested);

    {
        kv::SingleInstance second(QStringLiteral("KVTray"));
        // The same name in the same session is already held, so the second copy only knocks on the
        // first.
        EXPECT_EQ(second.acquire(), kv::SingleInstance::AlreadyRunning);
        EXPECT_TRUE(second.notifyFirst());
        EXPECT_TRUE(PumpUntil([&] { return knocked.count() == 1; }));
    }
    // A different name has a lock of its own, so the first copy's lock does not block it.
    kv::SingleInstance otherProgram(QStringLiteral("KVMonitor"));
    EXPECT_EQ(otherProgram.acquire(), kv::SingleInstance::First);
}

TEST_F(TrayTest, LockIsFreeAgainWhenTheFirstCopyEnds)
{
    auto first = std::make_unique<kv::SingleInstance>(QStringLiteral("KVTray"));
    ASSERT_EQ(first->acquire(), kv::SingleInstance::First);
    // The lock lies directly in the run directory.
    EXPECT_TRUE(first->lockPath().startsWith(runDir() + QLatin1Char('/')));
    first.reset();
    kv::SingleInstance knocker(QStringLiteral("KVTray"));
    // Once the first copy is gone, knocking finds nobody, and the next acquire gets the lock.
    EXPECT_FALSE(knocker.notifyFirst()) << "nobody should answer once the first copy has ended";
    kv::SingleInstance next(QStringLiteral("KVTray"));
    EXPECT_EQ(next.acquire(), kv::SingleInstance::First);
}

TEST_F(TrayTest, SessionsDoNotShareTheInstance)
{
    // Another XDG_SESSION_ID gives another instance, so the same name can be held once in each
    // session.
    qputenv("XDG_SESSION_ID", "7");
    kv::SingleInstance first(QStringLiteral("KVTray"));
    ASSERT_EQ(first.acquire(), kv::SingleInstance::First);
    qputenv("XDG_SESSION_ID", "8");
    kv::SingleInstance otherSession(QStringLiteral("KVTray"));
    EXPECT_EQ(otherSession.acquire(), kv::SingleInstance::First);
    // Unsetting it keeps the value from leaking into later tests.
    qunsetenv("XDG_SESSION_ID");
}

// ---- pictures -----------------------------------------------------------------

TEST(TrayIcons, DifferentOpaquePictures)
{
    for (int size : {16, 32}) {
        std::vector<QImage> images;
        // Every icon index is drawn at both sizes.
        for (int i = 0; i < kv::TrayIconCount; ++i) {
            images.push_back(kv::TrayIconImage(i, size));
            EXPECT_EQ(images.back().size(), QSize(size, size));
            // A point halfway across and three quarters down must be nearly opaque, or the picture
            // counts as empty.
            EXPECT_GT(qAlpha(images.back().pixel(size / 2, size * 3 / 4)), 200) << "picture " << i << " is empty";
        }
        // Each pair is compared once, so two indices that draw the same picture are reported by
        // number.
        for (int a = 0; a < kv::TrayIconCount; ++a)
            for (int b = a + 1; b < kv::TrayIconCount; ++b)
                EXPECT_NE(images[a], images[b]) << "pictures " << a << " and " << b << " look the same at " << size;
    }
}

} // namespace
