// KVService as a real process: cycles, requests, board and console messages, stop.
#include "EventLoop.h"
#include "KorvaneEnv.h"
#include "LoopbackServer.h"
#include "ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using kvtest::LoopbackServer;
using Mode = LoopbackServer::Mode;

namespace {

// Runs KVService as a real child process over a temporary home and checks its behaviour end to
// end. It checks monitor probes against LoopbackServer peers, the rows, events and stats written,
// and the messages boards, trays and the console receive. It also covers pause, resume, status and
// reload requests, stopping in mid-cycle, start-up handling and dependency loops. Each test seeds
// the database with Seed inside a block that closes it before the service starts. It then drives
// the service with sendToService, waits on SlotRecorder slots and reads results back through a
// fresh Seed. The BadInput suite feeds damaged homes and datagrams into one body and expects the
// service to keep answering and to exit with 0.
bool isConsole(const kv::SlotMessage &m, int sub)
{
    // Matches console messages by sub-code: Code 513 and the given Value.
    return m.Code == 513 && m.Value == sub;
}

QString boardAddress(const SlotRecorder &board)
{
    // Computer name, backslash and slot name: the address a board registration (17) carries in
    // Text2 and that the board list is keyed by.
    return kv::ComputerName() + "\\" + board.name();
}

TEST(Service, CycleOnRequestRecordsStateEventsHistoryAndTellsBoards)
{
    kvtest::TestHome home;
    LoopbackServer open(Mode::Greet);
    // This server sends the given greeting on connect, which the "220" expectation of match finds.
    LoopbackServer greeter(Mode::Greet, "220 mail.example ESMTP\r\n");
    // This one answers with the 500 line and records the request, so the sent bytes can be
    // checked.
    LoopbackServer wrong(Mode::Echo, "500 nope\r\n");
    const int closed = LoopbackServer::closedPort();
    qint64 up, down, match, mismatch, dependent;
    {
        Seed seed;
        seed.setSettings({});
        // MonitorInterval 4 becomes MonitorCount 4 after an ok check, then 3 after the next cycle.
        up = seed.addMonitor({{"Port", open.port()}, {"FriendlyName", "Plain port"}, {"MonitorInterval", 4}});
        // ErrorInterval 2 becomes MonitorCount 2 after the failure, then 1.
        down = seed.addMonitor({{"Port", closed}, {"Server", "127.0.0.1"}, {"ErrorInterval", 2}});
        match = seed.addMonitor({{"Port", greeter.port()}, {"Recieve", "220"}});
        // ErrorCount 2 with 2 left turns a mismatch into a warning: "Retry(s) left 2", then "left
        // 1"; the bytes that arrive are expected to be "HELO x" plus CRLF.
        mismatch = seed.addMonitor(
            {{"Port", wrong.port()}, {"Send", "HELO x~^"}, {"Recieve", "250"}, {"ErrorCount", 2}, {"ErrorCountLeft", 2}});
        // Depends on down, which fails earlier in the same cycle, so this one is not probed.
        dependent = seed.addMonitor({{"Port", open.port()}, {"Dependency", double(down)}});
        seed.addMonitor({{"Port", closed}, {"Monitor", 0}}); // switched off: never checked
    }
    SlotRecorder console("QRL_GUI");
    SlotRecorder board("Monitor1");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // Registers the board; the 32 reply carries the computer name in Text2, and it is cleared away
    // before the cycle so only cycle traffic is compared.
    ASSERT_TRUE(sendToService(17, 0, QString(), boardAddress(board)));
    ASSERT_TRUE(board.waitFor([](const auto &m) { return m.Code == 32; }));
    board.messages.clear();
    console.messages.clear();

    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 20000)) << qPrintable(service.output());
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 514) && m.Param1 == 0; }));

    Seed check;
    kv::Record r = check.monitor(up);
    EXPECT_EQ(r.integer("StatusIcon"), 1);
    EXPECT_EQ(r.text("LastStatus"), "Connection is up");
    EXPECT_TRUE(r.boolean("StateUP"));
    EXPECT_FALSE(r.boolean("StateDOWN"));
    EXPECT_EQ(r.integer("MonitorCount"), 4);
    EXPECT_FALSE(r.isNull("LastOk"));
    EXPECT_FALSE(r.isNull("LastPass"));
    EXPECT_EQ(r.integer("LastIcon"), 1);
    // An ok result adds no event but one stats row of 1.
    EXPECT_TRUE(check.events(up).isEmpty());
    EXPECT_EQ(check.stats(up), QList<int>{1});

    r = check.monitor(down);
    EXPECT_EQ(r.integer("StatusIcon"), 3);
    EXPECT_EQ(r.text("LastStatus"), "Connection went down!");
    EXPECT_EQ(r.text("LastErrStatus"), "Failed after 0 attempts!");
    EXPECT_TRUE(r.boolean("StateDOWN"));
    EXPECT_EQ(r.integer("MonitorCount"), 2);
    EXPECT_EQ(r.integer("ErrorCountLeft"), -1);
    EXPECT_TRUE(r.isNull("LastOk"));
    EXPECT_EQ(check.events(down), QStringList{"3 Failed after 0 attempts!"});
    EXPECT_EQ(check.stats(down), QList<int>{3});

    r = check.monitor(match);
    EXPECT_EQ(r.integer("StatusIcon"), 1);
    EXPECT_EQ(r.text("LastStatus"), "Connection is up");

    r = check.monitor(mismatch);
    EXPECT_EQ(r.integer("StatusIcon"), 2);
    EXPECT_TRUE(r.boolean("StateFAIL"));
    EXPECT_EQ(r.text("LastStatus"), "Response failure, Retry(s) left 2");
    EXPECT_EQ(r.text("LastErrStatus"), "Response mismatch!");
    EXPECT_EQ(r.integer("MonitorCount"), 0);
    EXPECT_EQ(check.events(mismatch), QStringList{"2 Response failure, Retry(s) left 2"});
    // The closing "~^" of Send did not arrive as written; the request ended in CRLF instead.
    EXPECT_EQ(wrong.lastRequest(), QByteArray("HELO x\r\n"));

    r = check.monitor(dependent);
    EXPECT_EQ(r.integer("StatusIcon"), 0);
    EXPECT_EQ(r.text("LastStatus"), "Dependency fail");
    // A monitor held back by its dependency gets no stats row.
    EXPECT_TRUE(check.stats(dependent).isEmpty());

    // Boards: 34 then 33 for the failure and the warning; the new ok monitors are not announced;
    // the monitor behind the failed dependency gets 33 with state 0.
    ASSERT_TRUE(board.waitFor([&](const auto &m) { return m.Code == 33 && m.Text2 == QString::number(dependent); }));
    QStringList seen;
    // Each message as Code/Value/Text1/Text2, in arrival order.
    for (const kv::SlotMessage &m : board.messages)
        seen << QString("%1/%2/%3/%4").arg(m.Code).arg(m.Value).arg(m.Text1, m.Text2);
    EXPECT_EQ(seen,
              QStringList({"32/0//" + kv::ComputerName(), "34/3/127.0.0.1/Connection went down!",
                           "33/3/0/" + QString::number(down), "34/2/127.0.0.1/Response failure, Retry(s) left 2",
                           "33/2/0/" + QString::number(mismatch), "33/0/0/" + QString::number(dependent)}));

    // Console: the wait of 0 seconds, the cycle tick, progress per monitor, the refresh messages.
    QStringList subs;
    // 595 progress lines are left out; their number varies with timing.
    for (const kv::SlotMessage &m : console.messages)
        if (m.Code == 513 && m.Value != 595)
            subs << QString("%1:%2").arg(m.Value).arg(m.Param1);
    // A substring of the joined list, so other sub-codes before or after these don't matter.
    EXPECT_TRUE(subs.join(' ').contains("597:0 514:1 598:0 599:0 514:0")) << qPrintable(subs.join(' '));
    // Running lines with empty Text2 carry position Param2 and total Param1; five monitors are
    // counted, because the switched-off one is not.
    QStringList running;
    for (const kv::SlotMessage &m : console.having(513, 595))
        if (m.Text1 == "Running" && m.Text2.isEmpty())
            running << QString("%1/%2").arg(m.Param2).arg(m.Param1);
    EXPECT_EQ(running, QStringList({"1/5", "2/5", "3/5", "4/5", "5/5"}));
    EXPECT_FALSE(console.having(513, 595).isEmpty());

    // After the cycle the countdown to the next one begins at 59 seconds.
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 596); }, 3000));
    // The countdown's first value, in Param1.
    EXPECT_EQ(console.having(513, 596).first().Param1, 59);

    // The next cycle rests the ok monitor and the failed one, and re-checks the warning.
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 20000));
    Seed again;
    // Worked numbers: MonitorCount 4 becomes 3 and 2 becomes 1, and the retries left fall from 2
    // to 1.
    EXPECT_EQ(again.monitor(up).integer("MonitorCount"), 3);
    EXPECT_EQ(again.monitor(down).integer("MonitorCount"), 1);
    EXPECT_EQ(again.monitor(mismatch).text("LastStatus"), "Response failure, Retry(s) left 1");
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, PauseResumeStatusAndReload)
{
    kvtest::TestHome home;
    {
        Seed seed;
        // A one-hour initial wait keeps the service holding, so trays get the holding status and
        // no cycle runs on its own.
        seed.setSettings({{"SECONDWAIT", 3600}});
    }
    SlotRecorder console("QRL_GUI");
    SlotRecorder tray("Tray1");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(1, 0, "Tray1"));
    // The two registrations differ only in case; the tick count below shows the tray is listed
    // once.
    ASSERT_TRUE(sendToService(1, 0, "tray1")); // the same slot, whatever the case
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257 && m.Text1 == "Holding for initial wait"; }));

    // Pause: the tray gets 257 with Value 5 and the console 515 with Param1 1.
    ASSERT_TRUE(sendToService(3, 82));
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257 && m.Value == 5 && m.Text1 == "Monitors paused"; }));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 515) && m.Param1 == 1; }));

    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    QStringList answer;
    for (const kv::SlotMessage &m : console.messages) {
        if (isConsole(m, 595) && m.Text1 == "Monitors paused")
            continue; // the paused ticks go on meanwhile
        // A 515 ahead of the answer is the pause broadcast arriving late, so it is skipped only
        // while nothing has been collected.
        if (isConsole(m, 515) && answer.isEmpty())
            continue;
        answer << QString("%1:%2:%3:%4").arg(m.Value).arg(m.Param1).arg(m.Text1, m.Text2);
    }
    // The answer's directory part ends in a slash; the file name comes as its own field.
    const QString dbDir = QFileInfo(home.file("Korvane.mdb")).absolutePath() + "/";
    EXPECT_EQ(answer.mid(0, 4),
              QStringList({"595:0:Communication:Waiting for service to respond.",
                           "515:1::", "514:0::", "85:0:Korvane.mdb:" + dbDir}));

    tray.messages.clear();
    // Resume puts the service back into the initial wait it was holding in.
    ASSERT_TRUE(sendToService(3, 83));
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257 && m.Text1 == "Holding for initial wait"; }));
    // Registered twice, listed once: one broadcast per tick.
    pump(2200);
    // Over 2.2 s, 2 to 4 status messages: a tray listed twice would receive two per tick.
    const int ticks = int(tray.having(257).size());
    EXPECT_GE(ticks, 2);
    EXPECT_LE(ticks, 4);

    console.messages.clear();
    // Reload ends with 599, and a 598 must have been sent along the way.
    ASSERT_TRUE(sendToService(3, 86));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }));
    EXPECT_FALSE(console.having(513, 598).isEmpty());

    // Unregistered, the tray hears nothing more.
    ASSERT_TRUE(sendToService(2, 0, "TRAY1"));
    pump(300);
    // The 300 ms pump lets messages already in flight arrive first, so only what comes after the
    // unregistration is judged.
    tray.messages.clear();
    pump(1500);
    EXPECT_TRUE(tray.messages.isEmpty());
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, StopDuringACycleWaitsForTheCurrentMonitor)
{
    kvtest::TestHome home;
    // Never answers, so each probe stays in "Verifying response" until it times out.
    LoopbackServer silent(Mode::Silent);
    qint64 first, second;
    {
        Seed seed;
        seed.setSettings({});
        first = seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}});
        second = seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}});
    }
    SlotRecorder console("QRL_GUI");
    SlotRecorder tray("Tray1");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(1, 0, "Tray1"));
    ASSERT_TRUE(sendToService(3, 81));
    // The stop is requested only once the first probe is under way.
    ASSERT_TRUE(
        console.waitFor([](const auto &m) { return isConsole(m, 595) && m.Text2.startsWith(" Verifying response from"); }));
    service.terminate();
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 595) && m.Text1 == "Shutdown initiated"; }));
    // 15 s leaves room for the current probe to finish before the process exits.
    ASSERT_TRUE(service.waitForExit(15000));
    EXPECT_EQ(service.process().exitCode(), 0);

    Seed check;
    // The monitor that was running is finished and recorded; the second one was never started.
    EXPECT_EQ(check.monitor(first).text("LastStatus"), "Connection went down!");
    EXPECT_FALSE(check.monitor(first).isNull("LastPass"));
    EXPECT_TRUE(check.monitor(second).isNull("LastPass"));
    EXPECT_TRUE(check.monitor(second).isNull("LastCheck"));
    // Service-wide events are stored under uid 0.
    EXPECT_TRUE(check.events(0).contains("3 Korvane monitoring stopped!"));
    // The walk's closing steps ran, then the stop was announced. The last datagrams may still
    // be queued on our slot after the process has gone.
    EXPECT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 2000));
    // The tray hears 337 with Value 3 as the stop, then 258 "Closing!".
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 337 && m.Value == 3 && m.Text1 == "Service stopped!"; }, 2000));
    EXPECT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 258 && m.Text1 == "Closing!"; }, 2000));
}

TEST(Service, StartWithoutWaitRunsTheFirstCycleAndResetsHistory)
{
    kvtest::TestHome home;
    LoopbackServer open(Mode::Greet);
    qint64 seen, fresh;
    {
        Seed seed;
        // No initial wait and RUNALL set: the first cycle starts at once and makes every monitor
        // due.
        seed.setSettings({{"SECONDWAIT", 0}, {"RUNALL", -1}});
        // Checked by an earlier run: its state is recorded afresh as 0 at its last pass.
        seen = seed.addMonitor(
            {{"Port", open.port()}, {"StatusIcon", 1}, {"LastIcon", 1}, {"MonitorCount", 5}, {"LastPass", "2026-01-02 03:04:05"}});
        fresh = seed.addMonitor({{"Port", open.port()}, {"MonitorCount", 3}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 15000));
    Seed check;
    // Two stats rows for seen: the 0 of the reset, then 1 from the new check.
    EXPECT_EQ(check.stats(seen), QList<int>({0, 1}));
    EXPECT_EQ(check.data.db().scalar("SELECT EntryDate FROM Stats WHERE ServerUID=? ORDER BY UID LIMIT 1", {seen}).toString(),
              "2026-01-02 03:04:05");
    // RUNALL made both due in the first cycle.
    EXPECT_EQ(check.monitor(seen).integer("StatusIcon"), 1);
    EXPECT_EQ(check.monitor(fresh).integer("StatusIcon"), 1);
    // left(15) compares only the start of the event's text, after its level.
    EXPECT_EQ(check.events(0).value(0).left(15), "1 Korvane start");
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, StartMakesAnIniFileWithTheSecretKeyPrivateAndSaysSo)
{
    kvtest::TestHome home;
    // A SecretKey in the ini, with the file left readable by others below.
    home.writeIni("[Security]\nSecretKey=Start-Check-Key1\n");
    {
        Seed seed;
    }
    const QByteArray ini = QFile::encodeName(home.file("Korvane.ini"));
    ASSERT_EQ(::chmod(ini.constData(), 0644), 0);
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    QString said;
    // Output is gathered into said until the mode change is reported, so the checks below run on
    // everything written up to then.
    EXPECT_TRUE(kvtest::PumpUntil([&] {
        said += service.output();
        return said.contains("mode changed to 0640");
    })) << qPrintable(said);
    EXPECT_TRUE(said.contains("warning: INI file " + home.file("Korvane.ini") + " holds SecretKey of [Security]"))
        << qPrintable(said);
    // The warning names the setting but never prints its value.
    EXPECT_FALSE(said.contains("Start-Check-Key1"));
    struct stat st {};
    ASSERT_EQ(::stat(ini.constData(), &st), 0);
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, AllPausedRunsNothingUntilResumed)
{
    kvtest::TestHome home;
    LoopbackServer open(Mode::Greet);
    qint64 uid;
    {
        Seed seed;
        // Paused from the start, with no initial wait to hide it.
        seed.setSettings({{"SECONDWAIT", 0}, {"ALLPAUSED", -1}});
        uid = seed.addMonitor({{"Port", open.port()}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // Nothing of a cycle may appear within 2.5 s, though the pause broadcast 515 does.
    ASSERT_TRUE(sendToService(3, 81)); // counts, but nothing runs while paused
    pump(2500);
    EXPECT_TRUE(console.having(513, 599).isEmpty());
    EXPECT_FALSE(console.having(513, 515).isEmpty());
    EXPECT_EQ(Seed().monitor(uid).integer("StatusIcon"), 0);
    ASSERT_TRUE(sendToService(3, 83));
    // Resume alone starts the cycle.
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 10000));
    EXPECT_EQ(Seed().monitor(uid).integer("StatusIcon"), 1);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, RowChangedByTheConsoleDuringItsCheckIsNotOverwritten)
{
    kvtest::TestHome home;
    home.writeIni("[Service]\nVerbose=1\n");
    LoopbackServer silent(Mode::Silent);
    qint64 uid;
    {
        Seed seed;
        seed.setSettings({});
        // The silent server holds this check open long enough for the edit below.
        uid = seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}, {"FriendlyName", "before"}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 81));
    // While the probe waits on the silent server, the console edits the same row.
    ASSERT_TRUE(
        console.waitFor([](const auto &m) { return isConsole(m, 595) && m.Text2.startsWith(" Verifying response from"); }));
    {
        // A second connection edits the row while the service is still probing it, and closes at
        // the end of the block.
        kv::Database consoleDb;
        ASSERT_TRUE(consoleDb.open(home.file("Korvane.mdb"), false));
        ASSERT_TRUE(consoleDb.exec("UPDATE Monitors SET FriendlyName='edited by the console' WHERE UID=?", {uid}));
    }
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 15000));
    Seed check;
    const kv::Record r = check.monitor(uid);
    EXPECT_EQ(r.text("FriendlyName"), "edited by the console");
    // The conflicting cycle result is dropped entirely: no state and no LastPass; the event with
    // level 7 records the conflict.
    EXPECT_EQ(r.integer("StatusIcon"), 0); // the cycle's changes were cancelled
    EXPECT_TRUE(r.isNull("LastPass"));
    EXPECT_TRUE(check.events(uid).contains("7 Failed to update record, another session has updated it!"));
    // The cycle trace holds the last cycle, beginning with the pickup line; its closing line
    // is written just after 599 goes out.
    QString trace;
    // The trace is polled until its closing line appears, since that line is written after 599.
    EXPECT_TRUE(kvtest::PumpUntil([&] { return (trace = home.readFile("Korvane-Cycle.log")).contains(":Cycle completed"); }));
    EXPECT_TRUE(trace.section('\n', 0, 0).endsWith(":Pickup Monitors done")) << qPrintable(trace.left(200));
    EXPECT_TRUE(home.readFile("Korvane-TRACK.log").contains("DB EDIT ERROR"));
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST(Service, OverTheNetworkOnlyBoardsRegister)
{
    kvtest::TestHome home;
    // Used here as a free port for the service's UDP side.
    const int port = LoopbackServer::closedPort(); // a free port for this service's UDP side
    home.writeIni(QString("[Network]\nSlotPort=%1\n").arg(port));
    {
        Seed seed;
        seed.setSettings({});
    }
    SlotRecorder tray("Tray1");
    SlotRecorder board("Monitor1");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(1, 0, "Tray1"));
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257; }));

    // Sent to 127.0.0.1 by address, the messages travel over UDP.
    auto overUdp = [](int code, int value, const QString &t1, const QString &t2) {
        kv::SlotMessage m;
        m.Code = code;
        m.Value = value;
        m.Text1 = t1;
        m.Text2 = t2;
        return kv::SendSlotMessage("127.0.0.1", "KVCORE", m);
    };
    // Both writes succeed; the refusals show only in the missing tray reaction below.
    ASSERT_TRUE(overUdp(3, 82, QString(), QString())); // pause: refused
    ASSERT_TRUE(overUdp(1, 0, "Tray2", QString()));    // tray registration: refused
    // A board over UDP is answered with a cookie, and listed once it sends it back.
    ASSERT_TRUE(overUdp(17, 0, QString(), boardAddress(board)));
    ASSERT_TRUE(board.waitFor([](const auto &m) { return m.Code == int(kv::SlotCode::BoardCookie); }));
    const QString cookie = board.having(int(kv::SlotCode::BoardCookie)).value(0).Text1;
    ASSERT_TRUE(overUdp(17, 0, cookie, boardAddress(board)));
    ASSERT_TRUE(board.waitFor([](const auto &m) { return m.Code == 32; }));
    pump(1500);
    // No paused status reached the tray, so the UDP pause was ignored.
    EXPECT_TRUE(tray.having(257, 5).isEmpty()) << "a pause request over the network was obeyed";
    // Request 18 unregisters the board named in Text1.
    ASSERT_TRUE(overUdp(18, 0, boardAddress(board), QString()));
    pump(300);
    board.messages.clear();
    // Registering another board makes the service send board messages; Monitor1, now unlisted,
    // must get none within 500 ms.
    ASSERT_TRUE(sendToService(17, 0, QString(), kv::ComputerName() + "\\Monitor9"));
    pump(500);
    EXPECT_TRUE(board.messages.isEmpty()) << "an unregistered board still hears the service";
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

struct BadHomeCase {
    const char *name;
    std::function<void(const kvtest::TestHome &)> prepare;
    // Compared with the 85 status answer, joined from its directory and file name.
    QString expectedDatabase; // relative to the home
};

class BadInput : public ::testing::TestWithParam<BadHomeCase> {};

TEST_P(BadInput, ServiceKeepsRunningAndAnswers)
{
    kvtest::TestHome home;
    GetParam().prepare(home);
    // Read only when a file exists, so cases without one skip the contents check.
    QByteArray junkBefore;
    {
        QFile f(home.file("Korvane.mdb"));
        if (f.open(QIODevice::ReadOnly))
            junkBefore = f.readAll();
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // A datagram of a foreign length and a damaged one do not disturb the slot.
    {
        QFile sock(kv::SlotDirectory() + "/kvcore");
        // Send results are ignored; what counts is that the status request afterwards is still
        // answered.
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, qPrintable(sock.fileName()), sizeof a.sun_path - 1);
        // 5000 bytes, a length other than the service's message size.
        const QByteArray big(5000, 'x');
        ::sendto(fd, big.constData(), big.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        // 272 zero bytes with only the first one set.
        QByteArray damaged = QByteArray(272, '\0');
        damaged[0] = 1;
        ::sendto(fd, damaged.constData(), damaged.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::close(fd);
    }
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); })) << qPrintable(service.output());
    const kv::SlotMessage answer = console.having(513, 85).first();
    EXPECT_EQ(answer.Text2 + answer.Text1, home.file(GetParam().expectedDatabase));
    if (!junkBefore.isEmpty()) {
        QFile f(home.file("Korvane.mdb"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), junkBefore); // never overwritten
    }
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    // A home or datagram the service can't use still ends in a clean exit 0.
    EXPECT_EQ(service.process().exitCode(), 0);
}

INSTANTIATE_TEST_SUITE_P(Homes, BadInput,
                         ::testing::Values(BadHomeCase{"NoIniFile", [](const kvtest::TestHome &) {}, "Korvane.mdb"},
                                           BadHomeCase{"IniFileUnreadable",
                                                       [](const kvtest::TestHome &h) { QDir(h.path()).mkdir("Korvane.ini"); },
                                                       "Korvane.mdb"},
                                           BadHomeCase{"DatabaseDirectoryMissing",
                                                       [](const kvtest::TestHome &h) {
                                                           // An absolute path into a missing directory; the
                                                           // service falls back to the home's default file.
                                                           h.writeIni("[Database]\nMDBFile=" + h.file("gone/x.mdb") + "\n");
                                                       },
                                                       "Korvane.mdb"},
                                           BadHomeCase{"DatabaseFileIsNoDatabase",
                                                       [](const kvtest::TestHome &h) {
                                                           QFile f(h.file("Korvane.mdb"));
                                                           f.open(QIODevice::WriteOnly);
                                                           // Junk under the database's name must be left byte
                                                           // for byte.
                                                           f.write(QByteArray("not a database\n").repeated(100));
                                                       },
                                                       "Korvane.mdb"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A loop of dependencies written into the database past the editors: each member
// is a setup problem that says so once; what lies outside the loop runs as before.
TEST(Service, DependencyLoopInTheDatabaseFailsEachMemberWithOneEvent)
{
    kvtest::TestHome home;
    LoopbackServer open(Mode::Greet);
    qint64 web, db, app, plain;
    {
        Seed seed;
        seed.setSettings({});
        // As an older program left them: both waiting for the other.
        web = seed.addMonitor({{"Port", open.port()}, {"FriendlyName", "web1"}, {"LastStatus", "Dependency fail"}});
        db = seed.addMonitor({{"Port", open.port()}, {"FriendlyName", "db1"}, {"LastStatus", "Dependency fail"}});
        app = seed.addMonitor({{"Port", open.port()}, {"FriendlyName", "app"}, {"Dependency", double(web)}});
        plain = seed.addMonitor({{"Port", open.port()}, {"FriendlyName", "plain"}});
        // web depends on db, and db on web.
        seed.data.db().exec("UPDATE Monitors SET Dependency=? WHERE UID=?", {double(db), double(web)});
        seed.data.db().exec("UPDATE Monitors SET Dependency=? WHERE UID=?", {double(web), double(db)});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // Two cycles, to show the loop is reported by one event and not by one per cycle.
    for (int cycle = 1; cycle <= 2; ++cycle) {
        console.messages.clear();
        ASSERT_TRUE(sendToService(3, 81));
        ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 20000))
            << "cycle " << cycle << qPrintable(service.output());
    }

    Seed check;
    // Each loop text starts and ends with the monitor's own name.
    const QString webLoop = "Dependency loop: web1 -> db1 -> web1", dbLoop = "Dependency loop: db1 -> web1 -> db1";
    for (const auto &[uid, loop] : {std::pair{web, webLoop}, std::pair{db, dbLoop}}) {
        const kv::Record r = check.monitor(uid);
        EXPECT_EQ(r.integer("StatusIcon"), 3) << uid;
        EXPECT_EQ(r.text("LastStatus").toStdString(), loop.toStdString());
        EXPECT_EQ(check.events(uid).join('|').toStdString(), ("3 " + loop).toStdString()) << "one event over two cycles";
    }
    // app depends on web, which failed, so it waits as a dependency failure, not as part of the
    // loop.
    EXPECT_EQ(check.monitor(app).text("LastStatus").toStdString(), "Dependency fail") << "it waits for a monitor that failed";
    // A monitor outside the loop is checked as usual.
    EXPECT_EQ(check.monitor(plain).integer("StatusIcon"), 1);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

} // namespace
