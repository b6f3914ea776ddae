// The tray agent with the real KVService on the same slot directory. Where
// systemd would be asked, the state follows the service process: running
// while it runs, stopped after it ended.
#include "TrayTestEnv.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QUdpSocket>

using namespace kvtest;
using kv::TrayAgent;

namespace {

const QString InitialWait = QStringLiteral("Holding for initial wait");
const QString Paused = QStringLiteral("Monitors paused");
constexpr int ServiceAnswerMs = 15000;

class TrayWithService : public TrayTest {
protected:
    void SetUp() override
    {
        TrayTest::SetUp();
        // Our own UDP port for KVCORE, so parallel tests do not meet.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::Any, 0));
        QFile ini(home() + QStringLiteral("/Korvane.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Network]\nSlotPort=%1\n").arg(probe.localPort()).toLatin1());
        ini.close();
        probe.close();
        startService();
    }

    void TearDown() override
    {
        stopService();
        TrayTest::TearDown();
    }

    void startService()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No system bus: the service must not talk to the machine's logind.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + tempPath() + QStringLiteral("/no-bus"));
        m_service.setProcessEnvironment(env);
        m_service.setProcessChannelMode(QProcess::MergedChannels);
        m_service.start(QStringLiteral(KV_SERVICE_EXE), {QStringLiteral("--foreground")});
        ASSERT_TRUE(m_service.waitForStarted(5000));
        ASSERT_TRUE(PumpUntil([&] { return QFile::exists(runDir() + QStringLiteral("/kvcore")); }, 10000))
            << "KVService did not open its slot: " << m_service.readAll().constData();
    }

    void stopService()
    {
        if (m_service.state() == QProcess::NotRunning)
            return;
        m_service.terminate();
        if (!m_service.waitForFinished(15000)) {
            m_service.kill();
            m_service.waitForFinished(5000);
        }
    }

    std::unique_ptr<TrayAgent> startAgent(RecordingDesktop &desktop)
    {
        TrayAgent::Options o = options();
        o.queryServiceState = [this] { return m_service.state() == QProcess::NotRunning ? 1 : 3; };
        auto agent = std::make_unique<TrayAgent>(desktop, o);
        QString error;
        EXPECT_TRUE(agent->start(&error)) << qPrintable(error);
        return agent;
    }

    static bool WaitForHint(const TrayAgent &agent, const QString &hint, int timeoutMs = ServiceAnswerMs)
    {
        return PumpUntil([&] { return agent.hint() == hint; }, timeoutMs);
    }

    static void OpenMenu(TrayAgent &agent) { emit agent.menu()->aboutToShow(); }

    QProcess m_service;
};

TEST_F(TrayWithService, FollowsTheServiceAndSendsTheMenuRequests)
{
    RecordingDesktop desktop;
    auto agent = startAgent(desktop);
    ASSERT_EQ(agent->slotName(), QStringLiteral("Tray1"));
    ASSERT_TRUE(WaitForHint(*agent, InitialWait)) << qPrintable(agent->hint());
    EXPECT_EQ(agent->iconIndex(), 0);
    EXPECT_TRUE(desktop.beeps.empty());

    // Pause: the service's broadcast turns to "Monitors paused" with picture 5.
    OpenMenu(*agent);
    ASSERT_FALSE(agent->action(TrayAgent::PauseAll)->isChecked());
    agent->action(TrayAgent::PauseAll)->trigger();
    ASSERT_TRUE(WaitForHint(*agent, Paused));
    EXPECT_EQ(agent->iconIndex(), 5);

    // Run now while paused, answered No: nothing goes out, the service stays paused.
    desktop.answer = false;
    OpenMenu(*agent);
    ASSERT_TRUE(agent->action(TrayAgent::PauseAll)->isChecked());
    ASSERT_TRUE(agent->action(TrayAgent::RunCycleNow)->isEnabled());
    agent->action(TrayAgent::RunCycleNow)->trigger();
    ASSERT_EQ(desktop.questions.size(), 1u);
    PumpFor(2500);
    EXPECT_EQ(agent->hint(), Paused);
    EXPECT_TRUE(agent->action(TrayAgent::RunCycleNow)->isEnabled());

    // Answered Yes: the pause is released and a cycle runs at once, before the initial wait is over.
    desktop.answer = true;
    OpenMenu(*agent);
    agent->action(TrayAgent::RunCycleNow)->trigger();
    EXPECT_EQ(desktop.questions.size(), 2u);
    ASSERT_TRUE(WaitForHint(*agent, QStringLiteral("No monitors running"))) << qPrintable(agent->hint());
    EXPECT_TRUE(desktop.sawIcon(4)) << "the cycle was never shown as running";

    // Resume from a pause set by the menu.
    OpenMenu(*agent);
    agent->action(TrayAgent::PauseAll)->trigger();
    ASSERT_TRUE(WaitForHint(*agent, Paused));
    OpenMenu(*agent);
    agent->action(TrayAgent::PauseAll)->trigger();
    ASSERT_TRUE(WaitForHint(*agent, QStringLiteral("No monitors running")));
    EXPECT_TRUE(desktop.beeps.empty());
}

TEST_F(TrayWithService, StoppedServiceIsPolledWithABeepEachSecondUntilItReturns)
{
    RecordingDesktop desktop;
    auto agent = startAgent(desktop);
    ASSERT_TRUE(WaitForHint(*agent, InitialWait));
    ASSERT_FALSE(agent->isPolling());

    m_service.terminate();
    ASSERT_TRUE(PumpUntil([&] { return !desktop.balloons.empty(); }, ServiceAnswerMs));
    EXPECT_EQ(desktop.balloons.back().title, QStringLiteral("Warning"));
    EXPECT_EQ(desktop.balloons.back().text, QStringLiteral("Korvane service is stoppped!"));
    EXPECT_TRUE(agent->isPolling());
    // Its end may have been seen already while the tray's balloon was waited for.
    ASSERT_TRUE(ProcessEnds(m_service, 15000));

    ASSERT_TRUE(PumpUntil([&] { return desktop.beeps.size() >= 3; }, 8000));
    for (size_t i = 1; i < desktop.beeps.size(); ++i)
        EXPECT_GE(desktop.beeps[i] - desktop.beeps[i - 1], 900);
    EXPECT_EQ(agent->hint(), QStringLiteral("Service stopped!"));
    EXPECT_EQ(agent->iconIndex(), 0);

    // The new service knows no clients; the next poll registers the tray again.
    startService();
    ASSERT_TRUE(PumpUntil([&] { return !agent->isPolling(); }, ServiceAnswerMs));
    ASSERT_TRUE(WaitForHint(*agent, InitialWait)) << qPrintable(agent->hint());
    const size_t beeps = desktop.beeps.size();
    PumpFor(1500);
    EXPECT_EQ(desktop.beeps.size(), beeps);
}

TEST_F(TrayWithService, SecondTrayTakesTray2AndAnEndedTrayGetsNoMore)
{
    RecordingDesktop firstDesktop, secondDesktop;
    auto first = startAgent(firstDesktop);
    auto second = startAgent(secondDesktop);
    ASSERT_EQ(first->slotName(), QStringLiteral("Tray1"));
    ASSERT_EQ(second->slotName(), QStringLiteral("Tray2"));
    ASSERT_TRUE(WaitForHint(*first, InitialWait));
    ASSERT_TRUE(WaitForHint(*second, InitialWait));

    // The first ends and unregisters; whoever takes its slot name hears nothing from the service.
    first->shutdown();
    kv::Mailslot formerSlot;
    ASSERT_TRUE(formerSlot.open(QStringLiteral("Tray1")).isEmpty());
    int heard = 0;
    QObject::connect(&formerSlot, &kv::Mailslot::messageReceived, [&heard](const kv::SlotMessage &, bool) { ++heard; });

    OpenMenu(*second);
    second->action(TrayAgent::PauseAll)->trigger();
    ASSERT_TRUE(WaitForHint(*second, Paused));
    PumpFor(1500);
    EXPECT_EQ(heard, 0);
}

} // namespace
