// The KVTray program itself, headless: no notification area exists there.
#include "TrayTestEnv.h"

#include <QProcess>

#include <csignal>

using namespace kvtest;

namespace {

// The notice the headless program prints to stderr; the program test expects it exactly once.
const QByteArray NoTrayNotice = "has no notification area";

class TrayProgram : public TrayTest {
protected:
    void SetUp() override
    {
        TrayTest::SetUp();
        ASSERT_TRUE(service.open());
    }

    void start(QProcess &tray)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform has no notification area, so the program runs without one.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Without a bus systemd cannot be asked: the service counts as not found.
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                   QStringLiteral("unix:path=") + tempPath() + QStringLiteral("/no-bus"));
        // With this removed the program gets no session bus address either.
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        tray.setProcessEnvironment(env);
        // KV_TRAY_EXE is the program's path, known when the tests are built.
        tray.start(QStringLiteral(KV_TRAY_EXE), {});
        ASSERT_TRUE(tray.waitForStarted(5000));
    }

    static void stop(QProcess &tray)
    {
        if (tray.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(tray.processId()), SIGTERM);
        if (!tray.waitForFinished(10000)) {
            tray.kill();
            tray.waitForFinished(5000);
        }
    }

    ServiceStandIn service;
};

TEST_F(TrayProgram, RunsWithoutNotificationAreaAndUnregistersOnTerm)
{
    QProcess tray;
    start(tray);
    ASSERT_TRUE(service.waitFor(1, 10000)) << tray.readAllStandardError().constData();
    EXPECT_EQ(service.received[0].Code, 1);
    EXPECT_EQ(service.received[0].Text1, QStringLiteral("Tray1"));

    // It keeps running and following the service while the icon cannot be shown.
    ASSERT_TRUE(SendToTray(QStringLiteral("Tray1"), 338, 0, QStringLiteral("Service Starting")));
    ASSERT_TRUE(service.waitFor(2, 5000));
    EXPECT_EQ(service.received[1].Code, 1);
    PumpFor(5500); // past one look for a notification area that appeared meanwhile
    EXPECT_EQ(tray.state(), QProcess::Running);

    // The exit code and the unregistration show that SIGTERM ends the program normally.
    stop(tray);
    EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tray.exitCode(), 0);
    // The unregistration comes third, behind the two registrations.
    ASSERT_TRUE(service.waitFor(3));
    EXPECT_EQ(service.received.back().Code, 2);
    EXPECT_EQ(service.received.back().Text1, QStringLiteral("Tray1"));

    const QByteArray err = tray.readAllStandardError();
    // Counting the notice proves the program does not repeat it when its later look finds no
    // notification area.
    EXPECT_EQ(err.count(NoTrayNotice), 1) << err.constData();
}

TEST_F(TrayProgram, InterruptEndsItTheOrdinaryWayToo)
{
    QProcess tray;
    start(tray);
    ASSERT_TRUE(service.waitFor(1, 10000)) << tray.readAllStandardError().constData();
    // SIGINT must end the program as SIGTERM does: exit code 0 and an unregistration.
    ASSERT_EQ(::kill(pid_t(tray.processId()), SIGINT), 0);
    ASSERT_TRUE(tray.waitForFinished(10000));
    EXPECT_EQ(tray.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tray.exitCode(), 0);
    ASSERT_TRUE(service.waitFor(2));
    EXPECT_EQ(service.received.back().Code, 2);
    EXPECT_EQ(service.received.back().Text1, QStringLiteral("Tray1"));
}

TEST_F(TrayProgram, SecondStartHandsOverToTheFirstAndEnds)
{
    QProcess first;
    start(first);
    ASSERT_TRUE(service.waitFor(1, 10000)) << first.readAllStandardError().constData();

    QProcess second;
    start(second);
    // The second copy hands over to the first and ends on its own with exit code 0.
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().constData();
    // Not seeing "does not answer" shows the first copy answered the knock.
    EXPECT_FALSE(second.readAllStandardError().contains("does not answer"));

    PumpFor(300);
    // Only the first copy's registration arrived, and no tray2 file appears in the run directory.
    ASSERT_EQ(service.received.size(), 1u) << "the second start registered a slot of its own";
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/tray2")));
    stop(first);
}

TEST_F(TrayProgram, ReportsWhenNoSlotIsFree)
{
    std::vector<std::unique_ptr<kv::Mailslot>> taken;
    for (int n = 1; n <= kv::TrayAgent::MaxSlotNumber; ++n) {
        taken.push_back(std::make_unique<kv::Mailslot>());
        ASSERT_TRUE(taken.back()->open(QStringLiteral("Tray%1").arg(n)).isEmpty());
    }
    QProcess tray;
    start(tray);
    ASSERT_TRUE(tray.waitForFinished(10000));
    // With every slot taken the program ends with exit code 1, reports it on stderr and registers
    // nothing.
    EXPECT_EQ(tray.exitCode(), 1);
    const QByteArray err = tray.readAllStandardError();
    EXPECT_TRUE(err.contains("no tray slot could be opened")) << err.constData();
    EXPECT_TRUE(service.received.empty());
}

} // namespace
