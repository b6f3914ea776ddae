// The cycle with probes running at once says and records exactly what the
// one-by-one cycle does: the same fixture, run both ways by the real KVService.
#include "EventLoop.h"
#include "FileChecksum.h"
#include "KorvaneEnv.h"
#include "LoopbackServer.h"
#include "ServiceFixture.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <thread>

using kvtest::LoopbackServer;
using Mode = LoopbackServer::Mode;

namespace {

[[maybe_unused]] auto *const busEnvironment = kvtest::AddEnvironment(new kvtest::PrivateSystemBusEnvironment);

bool isConsole(const kv::SlotMessage &m, int sub)
{
    return m.Code == 513 && m.Value == sub;
}

QString describe(const kv::SlotMessage &m)
{
    return QString("%1/%2/%3/%4/%5/%6").arg(m.Code).arg(m.Value).arg(m.Text1, m.Text2).arg(m.Param1).arg(m.Param2);
}

// One item a line, so that a difference shows as text.
std::string lines(const QStringList &items)
{
    return items.join('\n').toStdString();
}

// The systemd answers of the sshd test host for a unit in an active state.
QByteArray remoteUnit(const char *active)
{
    return QByteArray("LoadState=loaded\nActiveState=") + active + "\nSubState=x\nFreezerState=running\n";
}

// The peers every run shares, so that both runs meet the same ports: loopback
// listeners, a file, a journal with an error and a warning, and sshd on
// loopback (127.0.0.1 with sshd's port is another computer reached through it).
struct Targets {
    LoopbackServer healthy{Mode::Greet, "220 ready\r\n"};
    LoopbackServer silent{Mode::Silent};
    LoopbackServer mismatch{Mode::Echo, "500 nope\r\n"};
    int closed = LoopbackServer::closedPort();
    QTemporaryDir files;
    kvtest::TestSshd sshd;
    QString checkedFile() const { return files.filePath("checked.txt"); }
    QString journalDir() const { return files.filePath("journal"); }
    QString other() const { return "127.0.0.1:" + QString::number(sshd.port()); }
    QString remoteFile() const { return "//" + other() + sshd.fixtureDir() + "/files/vector"; }
    Targets()
    {
        QFile f(checkedFile());
        if (f.open(QIODevice::WriteOnly))
            f.write("what the file checksum monitors read\n");
        EXPECT_TRUE(QDir().mkpath(journalDir()));
        using kvtest::ExportEntry;
        EXPECT_TRUE(kvtest::MakeJournal(
            ExportEntry(kvtest::T0).field("PRIORITY", "3").field("SYSLOG_IDENTIFIER", "srv").field("EVENT_ID", "7").text()
                + ExportEntry(kvtest::T0 + 1).field("PRIORITY", "4").field("SYSLOG_IDENTIFIER", "backupd").text(),
            journalDir() + "/system.journal"));
        qputenv("KORVANE_JOURNAL_DIR", journalDir().toUtf8());
        EXPECT_TRUE(kvtest::TestAccount::Ensure());
        EXPECT_TRUE(sshd.Start()) << "sshd did not start";
        EXPECT_TRUE(kvtest::TrustSshd(sshd, files.path()));
        qputenv("KORVANE_SSH_PORT", QByteArray::number(sshd.port()));
    }
    // What the sshd test host holds at the start of each run (a restart there changes it).
    void resetHost() const
    {
        EXPECT_TRUE(kvtest::WriteHostFixture(sshd, "files/vector", "Xabc"));
        EXPECT_TRUE(kvtest::WriteHostFixture(sshd, "units/remote-web.service", remoteUnit("active")));
        EXPECT_TRUE(kvtest::WriteHostFixture(sshd, "units/remote-down.service", remoteUnit("inactive")));
        EXPECT_TRUE(kvtest::WriteHostFixture(sshd, "start/remote-down.service", "succeed"));
        EXPECT_TRUE(kvtest::WriteHostFixture(sshd, "list-units",
                                             "remote-web.service loaded active running Web\n"
                                             "remote-down.service loaded inactive dead Down\n"));
        EXPECT_TRUE(kvtest::WriteHostFixture(sshd, "list-unit-files", "remote-web.service enabled enabled\n"));
    }
};

const char *const kUnit = "kvtest-web";
const char *const kRunningUnit = "kvtest-db";
// Times and the stored secrets (encoded with each home's own key) differ from
// run to run; only whether they were set is compared.
const QStringList kTimeFields = {"LastCheck", "LastPass", "LastOk", "LastError", "UserName", "UserPassword"};

// What one cycle left behind and said.
struct CycleRecord {
    QStringList events, stats, board, console, monitors;
};

// Seeds the fixture into the current home: healthy, silent, failing and warning
// monitors, a ping, a stopped service that is restarted and checked by a monitor
// before and one after it, a running and a missing service, service counters
// (right and wrong, before and after the restart), file checksums (right,
// wrong, no file), free disk space (within and beyond its limit), event log
// items and errors on a journal, the same kinds on another computer over SSH
// (also with a wrong password and a restart there), a monitor depending on
// each of those, and one depending on a monitor later in the walk.
void seedFixture(const Targets &t)
{
    Seed seed;
    seed.setSettings({});
    const QVariantMap probeHealthy{{"Port", t.healthy.port()}, {"Recieve", "220"}};
    const QString user = kv::EncodeSecret(QString::fromLatin1(kvtest::TestAccount::kUser), seed.data.Now());
    const QString password = kv::EncodeSecret(QString::fromLatin1(kvtest::TestAccount::kPassword), seed.data.Now());
    const auto remote = [&](QVariantMap fields, const QString &secret) {
        fields.insert("Server", t.other());
        fields.insert("UserName", user);
        fields.insert("UserPassword", secret);
        return fields;
    };
    const QString journalSince = "2000-01-01 00:00:00";
    QList<qint64> gates;
    // Before the restarting monitor: both ways it sees the unit stopped.
    gates << seed.addMonitor({{"ServiceType", 1}, {"Server", "."}, {"Send", kUnit}});
    gates << seed.addMonitor({{"ServiceType", 2}, {"Server", ""}, {"Send", "2"}, {"Recieve", "1"}});
    gates << seed.addMonitor(probeHealthy);
    gates << seed.addMonitor({{"Port", t.silent.port()}, {"Recieve", "never"}});
    gates << seed.addMonitor({{"Port", t.silent.port()}, {"Recieve", "never"}, {"ErrorCount", 2}, {"ErrorCountLeft", 2}});
    gates << seed.addMonitor({{"Port", t.closed}, {"ErrorInterval", 2}});
    gates << seed.addMonitor(
        {{"Port", t.mismatch.port()}, {"Send", "HELO x~^"}, {"Recieve", "250"}, {"ErrorCount", 2}, {"ErrorCountLeft", 2}});
    gates << seed.addMonitor({{"ServiceType", 6}, {"Recieve", "1000"}, {"FriendlyName", "loopback ping"}});
    // This computer under other names is the same server to the restart: before it stopped, after it running.
    gates << seed.addMonitor(
        {{"ServiceType", 1}, {"Server", "127.0.0.1"}, {"Send", kUnit}, {"FriendlyName", "loopback before"}});
    gates << seed.addMonitor({{"ServiceType", 1}, {"Server", "."}, {"Send", kUnit}, {"ReStartService", -1}});
    gates << seed.addMonitor(
        {{"ServiceType", 1}, {"Server", "localhost"}, {"Send", kUnit}, {"FriendlyName", "localhost after"}});
    gates << seed.addMonitor({{"ServiceType", 1}, {"Server", "."}, {"Send", kUnit}});
    gates << seed.addMonitor({{"ServiceType", 1}, {"Server", kv::ComputerName()}, {"Send", kRunningUnit}});
    gates << seed.addMonitor(
        {{"ServiceType", 1}, {"Server", "."}, {"Send", "kvtest-missing"}, {"ErrorCount", 1}, {"ErrorCountLeft", 1}});
    gates << seed.addMonitor({{"ServiceType", 2}, {"Server", ""}, {"Send", "2"}, {"Recieve", "2"}});
    gates << seed.addMonitor(
        {{"ServiceType", 2}, {"Server", ""}, {"Send", "5"}, {"Recieve", "1"}, {"ErrorCount", 1}, {"ErrorCountLeft", 1}});
    gates << seed.addMonitor(
        {{"ServiceType", 4}, {"Server", ""}, {"Send", "System"}, {"Recieve", "srv"}, {"Port", 7}, {"LastCheck", journalSince}});
    gates << seed.addMonitor(
        {{"ServiceType", 4}, {"Server", ""}, {"Send", "System"}, {"Recieve", "nosuch"}, {"Port", 7}, {"LastCheck", journalSince}});
    gates << seed.addMonitor({{"ServiceType", 5},
                              {"Server", ""},
                              {"Send", "System"},
                              {"Recieve", "2"},
                              {"LastCheck", journalSince},
                              {"ErrorCount", 1},
                              {"ErrorCountLeft", 1}});
    gates << seed.addMonitor(
        {{"ServiceType", 5}, {"Server", ""}, {"Send", "NoSuchLog"}, {"Recieve", "0"}, {"LastCheck", journalSince}});
    gates << seed.addMonitor({{"ServiceType", 4}, {"Server", ""}, {"Send", "System"}, {"Recieve", "srv"}}); // first run
    // Another computer over SSH.
    gates << seed.addMonitor(remote({{"ServiceType", 1}, {"Send", "remote-web"}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 1}, {"Send", "remote-down"}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 1}, {"Send", "remote-down"}, {"ReStartService", -1}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 1}, {"Send", "remote-down"}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 2}, {"Send", "2"}, {"Recieve", "2"}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 1}, {"Send", "remote-web"}, {"ErrorCount", 2}, {"ErrorCountLeft", 2}},
                                    kv::EncodeSecret("Not-The-Password", seed.data.Now())));
    // Its failure's network message to a user there goes through the check's account session.
    gates << seed.addMonitor(remote({{"ServiceType", 1},
                                     {"Send", "remote-gone"},
                                     {"NetSendFail", -1},
                                     {"NetSendPri", QString::fromLatin1(kvtest::TestAccount::kUser) + "@" + t.other()}},
                                    password));
    gates << seed.addMonitor(remote({{"ServiceType", 3}, {"Send", t.remoteFile()}, {"Recieve", "891568579"}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 3}, {"Send", t.remoteFile() + ".gone"}, {"Recieve", "1"}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 7}, {"Send", t.sshd.fixtureDir()}, {"Recieve", "0"}}, password));
    gates << seed.addMonitor(remote({{"ServiceType", 7}, {"Send", t.sshd.fixtureDir() + "/gone"}, {"Recieve", "0"}}, password));
    const QString checksum = QString::number(kv::FileChecksum(t.checkedFile()));
    gates << seed.addMonitor({{"ServiceType", 3}, {"Send", t.checkedFile()}, {"Recieve", checksum}});
    gates << seed.addMonitor({{"ServiceType", 3}, {"Send", t.checkedFile()}, {"Recieve", "1"}});
    gates << seed.addMonitor({{"ServiceType", 3}, {"Send", t.checkedFile() + ".gone"}, {"Recieve", "1"}});
    gates << seed.addMonitor({{"ServiceType", 7}, {"Server", "."}, {"Send", "/"}, {"Recieve", "0"}});
    gates << seed.addMonitor({{"ServiceType", 7}, {"Server", "."}, {"Send", "/"}, {"Recieve", "99999999"}});
    for (qint64 gate : gates) {
        QVariantMap dependent = probeHealthy;
        dependent["Dependency"] = double(gate);
        seed.addMonitor(dependent);
    }
    // Walked before the monitor it depends on, which sorts by a later dependency.
    const qint64 early = seed.addMonitor(probeHealthy);
    const qint64 late = seed.addMonitor(probeHealthy);
    const qint64 last = seed.addMonitor(probeHealthy);
    seed.data.db().exec("UPDATE Monitors SET Dependency=? WHERE UID=?", {double(late), early});
    seed.data.db().exec("UPDATE Monitors SET Dependency=? WHERE UID=?", {double(last), late});
}

CycleRecord runCycle(const Targets &targets, const QString &ini)
{
    kvtest::TestHome home;
    home.writeIni(ini);
    kvtest::SystemdMock systemd;
    EXPECT_TRUE(systemd.Start());
    EXPECT_TRUE(systemd.AddService(QString(kUnit) + ".service", "web", "inactive", "dead"));
    EXPECT_TRUE(systemd.AddService(QString(kRunningUnit) + ".service", "db", "active", "running"));
    targets.resetHost();
    seedFixture(targets);

    SlotRecorder console("QRL_GUI");
    SlotRecorder board("Monitor1");
    ServiceProcess service;
    EXPECT_TRUE(service.start());
    EXPECT_TRUE(sendToService(17, 0, QString(), kv::ComputerName() + "\\" + board.name()));
    EXPECT_TRUE(board.waitFor([](const auto &m) { return m.Code == 32; }));
    board.messages.clear();
    console.messages.clear();
    EXPECT_TRUE(sendToService(3, 81));
    EXPECT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 514) && m.Param1 == 0; }, 60000))
        << qPrintable(service.output());
    pump(300); // the board's datagrams travel on their own socket

    CycleRecord out;
    bool inCycle = false;
    for (const kv::SlotMessage &m : console.messages) {
        if (isConsole(m, 514))
            inCycle = m.Param1 == 1;
        else if (inCycle)
            out.console << describe(m);
    }
    for (const kv::SlotMessage &m : board.messages)
        out.board << describe(m);
    Seed check;
    for (const kv::Record &r :
         check.data.db().query("SELECT ServerUID, ErrorType, Message FROM Eventlog WHERE ServerUID<>0 ORDER BY UID"))
        out.events << QString("%1 %2 %3").arg(r.integer("ServerUID")).arg(r.integer("ErrorType")).arg(r.text("Message"));
    for (const kv::Record &r : check.data.db().query("SELECT ServerUID, State FROM Stats ORDER BY UID"))
        out.stats << QString("%1 %2").arg(r.integer("ServerUID")).arg(r.integer("State"));
    for (kv::Record r : check.data.db().select("Monitors", "ORDER BY UID")) {
        QStringList fields;
        for (const QString &name : r.fieldNames())
            fields << name + "=" + (kTimeFields.contains(name) ? QString(r.isNull(name) ? "null" : "set") : r.text(name));
        out.monitors << fields.join(' ');
    }
    service.terminate();
    EXPECT_TRUE(service.waitForExit(20000));
    return out;
}

TEST(ParallelCycle, RecordsAndSaysWhatTheOneByOneCycleDoes)
{
    Targets targets;
    const CycleRecord oneByOne = runCycle(targets, "[Service]\nMaxParallelChecks=1\n");
    const int silentAfterFirst = targets.silent.connections();
    const CycleRecord parallel = runCycle(targets, "");
    ASSERT_FALSE(HasFailure());

    // The fixture did what it is for: each kind of outcome is there.
    EXPECT_EQ(silentAfterFirst, 2);
    const QString events = oneByOne.events.join('\n');
    for (const QString &text : QStringList{
             "Failed after 0 attempts!", "Response failure, Retry(s) left 2", "Service kvtest-web restarted",
             "File checksum failed after", "checks, no such file!", "Disk limit still exceeded after",
             "1 3 Service kvtest-web stopped!", "Server [.] and/or service [kvtest-missing] not found!",
             "2 Services found, should have been 5", "2 Active services found, should have been 1",
             "1 monitor events found in eventlog!", "2 monitor events detected!", "Unable to access eventlog!",
             "Eventlog monitors first run", "Service remote-down restarted", "Service remote-down stopped!",
             "SSH logon to " + targets.other() + " failed: no such user or wrong password",
             "Server [" + targets.other() + "] and/or service [remote-web] not found!", "Unable to check disk limit after"})
        EXPECT_TRUE(events.contains(text)) << qPrintable(text) << "\n" << qPrintable(events);
    EXPECT_TRUE(oneByOne.board.join(' ').contains("33/0/0/")); // a dependent behind a failed gate
    const QString monitors = oneByOne.monitors.join('\n');
    for (const char *text :
         {"LastStatus=Service kvtest-web running", "LastStatus=Service kvtest-db running",
          "Send=2 Recieve=1 Port= ServiceType=2 LastCheck=set LastOk=set LastStatus=Service count correct",
          "Send=2 Recieve=2 Port= ServiceType=2 LastCheck=set LastOk=set LastStatus=Service count correct",
          "LastStatus=Event log is clean", "LastStatus=Service remote-web running", "LastStatus=Service remote-down running"})
        EXPECT_TRUE(monitors.contains(text)) << text << "\n" << qPrintable(monitors);
    for (const QString &line : oneByOne.monitors) {
        if (line.contains("FriendlyName=loopback before ")) {
            EXPECT_TRUE(line.contains("LastStatus=Service kvtest-web ")) << qPrintable(line);
            EXPECT_FALSE(line.contains("LastStatus=Service kvtest-web running")) << qPrintable(line);
        }
        if (line.contains("FriendlyName=localhost after "))
            EXPECT_TRUE(line.contains("LastStatus=Service kvtest-web running")) << qPrintable(line);
    }
    EXPECT_EQ(oneByOne.monitors.filter("FriendlyName=loopback before ").size(), 1);
    EXPECT_EQ(oneByOne.monitors.filter("FriendlyName=localhost after ").size(), 1);

    EXPECT_EQ(lines(parallel.events), lines(oneByOne.events));
    EXPECT_EQ(lines(parallel.stats), lines(oneByOne.stats));
    EXPECT_EQ(lines(parallel.board), lines(oneByOne.board));
    EXPECT_EQ(lines(parallel.console), lines(oneByOne.console));
    EXPECT_EQ(lines(parallel.monitors), lines(oneByOne.monitors));
}

// A stop while many silent probes are in flight: those not started stay so,
// those running end within their own bound, and the service ends.
TEST(ParallelCycle, StopWithSilentProbesInFlightEndsWithinTheBound)
{
    kvtest::TestHome home;
    home.writeIni("[Service]\nMaxParallelChecks=4\n");
    LoopbackServer silent(Mode::Silent);
    QList<qint64> uids;
    {
        Seed seed;
        seed.setSettings({});
        for (int i = 0; i < 12; ++i)
            uids << seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(
        console.waitFor([](const auto &m) { return isConsole(m, 595) && m.Text2.startsWith(" Verifying response from"); }));
    EXPECT_TRUE(kvtest::PumpUntil([&] { return silent.connections() == 4; }));
    service.terminate();
    // Each silent probe gives up after its 5 s wait for a reply.
    ASSERT_TRUE(service.waitForExit(12000));
    EXPECT_EQ(service.process().exitCode(), 0);
    EXPECT_EQ(silent.connections(), 4);

    // As one by one: the monitor at which the walk stood is posted, no other one.
    Seed check;
    EXPECT_FALSE(check.monitor(uids[0]).isNull("LastPass"));
    for (int i = 1; i < uids.size(); ++i) {
        EXPECT_TRUE(check.monitor(uids[i]).isNull("LastPass")) << i;
        EXPECT_TRUE(check.monitor(uids[i]).isNull("LastCheck")) << i;
    }
}

// The cycle's writes go in batches: an event row is in the database, for any
// other connection to read, before the board message that tells of it arrives,
// and a write of another connection (the console's) is never held for long,
// neither while the walk goes over many monitors nor while it waits for a probe.
// The console's progress messages, sent several at a time, are not held over a wait either.
TEST(ParallelCycle, BatchedWritesAreCommittedBeforeTheyAreToldAndNeverHeldLong)
{
    kvtest::TestHome home;
    LoopbackServer healthy(Mode::Greet, "220 ready\r\n");
    LoopbackServer silent(Mode::Silent);
    qint64 failing = 0;
    {
        Seed seed;
        seed.setSettings({});
        seed.data.db().exec("BEGIN");
        // Enough monitors before the silent one that the walk over them outlasts a batch many times.
        for (int i = 0; i < 10000; ++i)
            seed.addMonitor({{"Port", healthy.port()}});
        seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}}); // the walk waits 5 s here
        failing = seed.addMonitor({{"Port", LoopbackServer::closedPort()}, {"ErrorInterval", 2}, {"FriendlyName", "failing"}});
        for (int i = 0; i < 1000; ++i)
            seed.addMonitor({{"Port", healthy.port()}});
        seed.data.db().exec("COMMIT");
    }
    const QString databasePath = Seed().data.db().path();

    // The board reads the failing monitor's events the moment its message arrives.
    kv::Mailslot board;
    ASSERT_TRUE(board.open("Monitor1").isEmpty());
    kv::Database reader;
    ASSERT_TRUE(reader.open(databasePath, false, true));
    int eventsWhenTold = -1;
    bool registered = false;
    QObject::connect(&board, &kv::Mailslot::messageReceived, [&](const kv::SlotMessage &m) {
        registered = registered || m.Code == 32;
        if (m.Code == 34 && m.Value == 3 && m.Text1 == "failing" && eventsWhenTold < 0)
            eventsWhenTold = reader.scalar("SELECT COUNT(*) FROM Eventlog WHERE ServerUID=?", {double(failing)}).toInt();
    });

    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(17, 0, QString(), kv::ComputerName() + "\\" + board.name()));
    ASSERT_TRUE(kvtest::PumpUntil([&] { return registered; }));
    console.messages.clear();

    // The console's writes while the cycle runs: each takes the write lock and lets it go.
    std::atomic<bool> stop{false};
    std::atomic<qint64> longestWaitMs{0};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        kv::Database console;
        if (!console.open(databasePath, false, false))
            return;
        while (!stop) {
            QElapsedTimer t;
            t.start();
            if (console.exec("BEGIN IMMEDIATE") && console.exec("COMMIT"))
                ++writes;
            longestWaitMs = std::max<qint64>(longestWaitMs, t.elapsed());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    QElapsedTimer cycle;
    cycle.start();
    ASSERT_TRUE(sendToService(3, 81));
    // The progress of the check that waits for its silent probe is said before the wait, not after it.
    const bool heard = console.waitFor(
        [](const auto &m) {
            return isConsole(m, 595) && m.Param2 == 10001 && m.Text2.startsWith(" Checking connection to: ");
        },
        60000);
    const qint64 heardMs = cycle.elapsed();
    const bool ended = console.waitFor([](const auto &m) { return isConsole(m, 514) && m.Param1 == 0; }, 60000);
    const qint64 cycleMs = cycle.elapsed();
    stop = true;
    writer.join();
    ASSERT_TRUE(ended) << qPrintable(service.output());

    Seed check;
    const int events = check.data.db().scalar("SELECT COUNT(*) FROM Eventlog WHERE ServerUID=?", {double(failing)}).toInt();
    EXPECT_GT(events, 0);
    EXPECT_EQ(eventsWhenTold, events) << "the failure's events were not all committed when the board heard of it";
    // A batch is held for at most 50 ms; the rest is room for a busy machine (two shared cores). A batch
    // held over the wait for the silent probe, or for the whole walk, holds for seconds.
    EXPECT_GT(cycleMs, 5000);
    EXPECT_TRUE(heard);
    EXPECT_GT(cycleMs - heardMs, 2000) << "the console heard what was checked only when the wait was over";
    EXPECT_GT(writes, 20);
    EXPECT_LE(longestWaitMs, 400);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(20000));
}

} // namespace
