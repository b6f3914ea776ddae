// KVService, the board's rendering and the console's lists on a PostgreSQL server
// that the test starts: the same results as on a SQLite file, a server restart in
// the middle of a run, and the status answered while a cycle waits for a lock.
#include "BoardRenderer.h"
#include "BoardSettings.h"
#include "ConsoleData.h"
#include "CycleQueries.h"
#include "EventLoop.h"
#include "IniFile.h"
#include "KorvaneEnv.h"
#include "LogQuery.h"
#include "LoopbackServer.h"
#include "Mailslot.h"
#include "MonitorPosts.h"
#include "PostgresServer.h"
#include "ServiceFixture.h"
#include "WriteBatch.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <memory>
#include <thread>

#include <gtest/gtest.h>

using kvtest::LoopbackServer;

namespace {

bool isConsole(const kv::SlotMessage &m, int sub)
{
    return m.Code == 513 && m.Value == sub;
}

// One GET to the service's web endpoint on loopback: the status line and the body.
std::pair<QByteArray, QByteArray> HttpGet(int port, const QByteArray &path)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    qsizetype headerEnd = -1, length = -1;
    while (socket.waitForReadyRead(5000)) {
        answer += socket.readAll();
        headerEnd = answer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            continue;
        for (const QByteArray &line : answer.left(headerEnd).split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        if (length >= 0 && answer.size() >= headerEnd + 4 + length)
            break;
    }
    if (headerEnd < 0)
        return {};
    return {answer.left(answer.indexOf("\r\n")), answer.mid(headerEnd + 4)};
}

// Every row of the tables the board and the console read, copied into a SQLite file.
void copyInto(kv::Database &from, const QString &file)
{
    kv::KorvaneData target;
    kv::CreateOrUpgradeDatabase(target.db(), file);
    ASSERT_TRUE(target.db().open(file)) << qPrintable(target.db().lastError());
    for (const char *table : {"Groups", "Monitors", "Eventlog", "Stats", "Settings"}) {
        bool ok = false;
        for (const kv::Record &r : from.select(QLatin1String(table), QString(), {}, &ok)) {
            kv::Record copy;
            for (const QString &f : r.fieldNames())
                copy.set(f, r.value(f));
            ASSERT_GE(target.db().insert(QLatin1String(table), copy), 0) << table << qPrintable(target.db().lastError());
        }
        ASSERT_TRUE(ok) << table;
    }
}

class ServiceOnPostgres : public testing::Test {
protected:
    void SetUp() override
    {
        QString why;
        server = kvtest::PostgresServer::shared(&why);
        ASSERT_NE(server, nullptr) << qPrintable(why);
        location = server->createDatabase(QStringLiteral("service"));
        writeIni();
    }
    void writeIni(const QString &databaseLines = QString())
    {
        home.writeIni(QStringLiteral("[Service]\nVerbose=1\n[Database]\nMDBFile=") + location + QLatin1Char('\n')
                      + databaseLines + QStringLiteral("[Web]\nListen=127.0.0.1:%1\n").arg(webPort));
    }
    kvtest::TestHome home;
    kvtest::PostgresServer *server = nullptr;
    QString location;
    const int webPort = LoopbackServer::closedPort();
};

TEST_F(ServiceOnPostgres, CycleRecordsOnTheServerAndBoardAndConsoleReadAsFromAFile)
{
    LoopbackServer open(LoopbackServer::Mode::Greet);
    const int closed = LoopbackServer::closedPort();
    qint64 up, down;
    {
        Seed seed;
        ASSERT_TRUE(seed.data.LastUpgrade().UpgradeFailures.isEmpty());
        seed.setSettings({});
        kv::Record web, mail;
        web.set("GroupName", "Web");
        web.set("Description", "front");
        mail.set("GroupName", "mail");
        mail.set("Description", "relays");
        const qint64 g1 = seed.data.db().insert("Groups", web);
        const qint64 g2 = seed.data.db().insert("Groups", mail);
        up = seed.addMonitor({{"Port", open.port()}, {"FriendlyName", "Front door"}, {"GroupUID", double(g1)}});
        down = seed.addMonitor({{"Port", closed}, {"Server", "Relay.Example"}, {"GroupUID", double(g2)}});
        seed.addMonitor(
            {{"Port", open.port()}, {"Server", "relay.example"}, {"FriendlyName", "second"}, {"GroupUID", double(g2)}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000)) << qPrintable(service.output());

    Seed check;
    EXPECT_EQ(check.monitor(up).integer("StatusIcon"), 1);
    EXPECT_EQ(check.monitor(up).text("LastStatus"), "Connection is up");
    EXPECT_EQ(check.monitor(down).integer("StatusIcon"), 3);
    EXPECT_EQ(check.events(down), QStringList{"3 Failed after 0 attempts!"});
    EXPECT_EQ(check.stats(up), QList<int>{1});
    EXPECT_EQ(check.stats(down), QList<int>{3});
    // The web endpoint reads the same server.
    const auto health = HttpGet(webPort, "/healthz");
    EXPECT_TRUE(health.first.contains(" 200")) << health.first.constData() << health.second.constData();
    const auto status = HttpGet(webPort, "/api/v1/status");
    EXPECT_TRUE(status.first.contains(" 200")) << status.first.constData();
    EXPECT_TRUE(status.second.contains("\"Front door\"")) << status.second.left(400).constData();
    EXPECT_FALSE(status.second.contains(kvtest::PostgresServer::password().toUtf8()));
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    // The service says which engine, and never the password.
    const QString log = service.output() + home.readFile("Korvane-TRACK.log");
    EXPECT_TRUE(log.contains("(PostgreSQL)")) << qPrintable(log);
    EXPECT_FALSE(log.contains(kvtest::PostgresServer::password()));

    // The board rebuilt from the server, as KVMonitor on any computer does.
    const QString boardPath = kv::BoardDatabasePath(kv::IniFile(kv::KorvaneIniPath()), kv::KorvaneHome());
    EXPECT_EQ(boardPath, location);
    QStringList fromServer;
    kv::BoardRebuilder rebuilder;
    ASSERT_EQ(rebuilder.rebuild(fromServer, kv::BoardLayout(), boardPath).outcome, kv::BoardRebuilder::Outcome::Rebuilt);
    EXPECT_TRUE(fromServer.join('\n').contains("Front door"));

    // The same rows in a file give the same board and the same console lists.
    check.data.EnsureConnected();
    const QString file = home.file("copy.mdb");
    copyInto(check.data.db(), file);
    QStringList fromFile;
    kv::BoardRebuilder fileRebuilder;
    ASSERT_EQ(fileRebuilder.rebuild(fromFile, kv::BoardLayout(), file).outcome, kv::BoardRebuilder::Outcome::Rebuilt);
    EXPECT_EQ(fromServer.join('\n').toStdString(), fromFile.join('\n').toStdString());

    kv::Database fileDb;
    ASSERT_TRUE(fileDb.open(file, false, true));
    kv::Database &serverDb = check.data.db();
    bool ok1 = false, ok2 = false;
    QList<QStringList> groupsServer, groupsFile, eventsServer, eventsFile;
    for (const auto &g : kv::ReadGroupList(serverDb, &ok1))
        groupsServer << g.texts();
    for (const auto &g : kv::ReadGroupList(fileDb, &ok2))
        groupsFile << g.texts();
    ASSERT_TRUE(ok1 && ok2);
    EXPECT_EQ(groupsServer, groupsFile);
    EXPECT_EQ(groupsServer.size(), 2);
    for (const auto &e : kv::ReadEventList(serverDb, 50, &ok1))
        eventsServer << e.texts();
    for (const auto &e : kv::ReadEventList(fileDb, 50, &ok2))
        eventsFile << e.texts();
    ASSERT_TRUE(ok1 && ok2);
    EXPECT_EQ(eventsServer, eventsFile);
    // The log viewer's filter ignores letter case on both.
    kv::LogSearch search;
    search.serverFilter = "RELAY";
    search.messageFilter = "failed";
    const QList<kv::LogEntry> logServer = kv::ReadLog(serverDb, &search, &ok1);
    const QList<kv::LogEntry> logFile = kv::ReadLog(fileDb, &search, &ok2);
    ASSERT_TRUE(ok1 && ok2) << qPrintable(serverDb.lastError());
    QStringList messagesServer, messagesFile;
    for (const kv::LogEntry &e : logServer)
        messagesServer << e.message;
    for (const kv::LogEntry &e : logFile)
        messagesFile << e.message;
    // Both relay monitors failed (the second name does not resolve); "Front door" is not matched.
    EXPECT_EQ(messagesServer, QStringList({"Failed after 0 attempts!", "Failed after 0 attempts!"}));
    EXPECT_EQ(messagesServer, messagesFile);
}

TEST_F(ServiceOnPostgres, RowChangedByAConsoleDuringItsCheckIsNotOverwritten)
{
    LoopbackServer silent(LoopbackServer::Mode::Silent);
    qint64 uid;
    {
        Seed seed;
        seed.setSettings({});
        uid = seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}, {"FriendlyName", "before"}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 81));
    // While the probe waits on the silent server, a console on another connection edits the row.
    ASSERT_TRUE(
        console.waitFor([](const auto &m) { return isConsole(m, 595) && m.Text2.startsWith(" Verifying response from"); }));
    {
        kv::Database consoleDb;
        ASSERT_TRUE(consoleDb.open(location, false));
        ASSERT_TRUE(consoleDb.exec("UPDATE Monitors SET FriendlyName='edited by the console' WHERE UID=?", {uid}))
            << qPrintable(consoleDb.lastError());
    }
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 15000));
    Seed check;
    const kv::Record r = check.monitor(uid);
    EXPECT_EQ(r.text("FriendlyName"), "edited by the console");
    EXPECT_EQ(r.integer("StatusIcon"), 0); // the cycle's changes were cancelled
    EXPECT_TRUE(r.isNull("LastPass"));
    EXPECT_TRUE(check.events(uid).contains("7 Failed to update record, another session has updated it!"))
        << qPrintable(check.events(uid).join('|'));
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// The walk's posts held in a write batch are written before the next other
// statement of the connection: a dependency read sees them, rows another session
// changed after the read are kept and said once each, in the walk's order, before
// an event recorded later, and the batch's commit writes what is still held.
TEST_F(ServiceOnPostgres, PostsHeldInABatchAreWrittenBeforeTheNextStatement)
{
    Seed seed;
    seed.setSettings({});
    const qint64 a = seed.addMonitor({{"FriendlyName", "a"}}), b = seed.addMonitor({{"FriendlyName", "b"}}),
                 c = seed.addMonitor({{"FriendlyName", "c"}}), d = seed.addMonitor({{"FriendlyName", "d"}});
    kv::KorvaneData &data = seed.data;
    data.LoadSettings();
    kv::HeldSlotSends sends;
    QList<qint64> done;
    {
        kv::WriteBatch batch(data, sends);
        batch.open();
        ASSERT_TRUE(batch.isOpen());
        kv::MonitorPosts posts(data, batch, [&done](const kv::Record &r) { done << qint64(r.real("UID")); });
        QList<kv::Record> rows = data.db().select("Monitors", "ORDER BY UID");
        ASSERT_EQ(rows.size(), 4);
        {
            kv::Database consoleDb;
            ASSERT_TRUE(consoleDb.open(location, false));
            ASSERT_TRUE(consoleDb.exec("UPDATE Monitors SET FriendlyName='edited' WHERE UID IN (?,?)", {b, c}))
                << qPrintable(consoleDb.lastError());
        }
        for (kv::Record &r : rows)
            r.set("StatusIcon", 3);
        posts.post(std::move(rows[0]), -1);
        posts.post(std::move(rows[1]), -1);
        EXPECT_TRUE(done.isEmpty());
        EXPECT_EQ(kv::CycleQueries(data).dependencyIcon(double(a)), 3);
        EXPECT_EQ(done, (QList<qint64>{a, b}));
        posts.post(std::move(rows[2]), -1);
        data.RecordEvent(kv::EventType::System, double(c), "recorded after the post");
        EXPECT_EQ(done, (QList<qint64>{a, b, c}));
        posts.post(std::move(rows[3]), -1);
        batch.commit();
        EXPECT_EQ(done, (QList<qint64>{a, b, c, d}));
    }
    Seed check;
    EXPECT_EQ(check.monitor(a).integer("StatusIcon"), 3);
    EXPECT_EQ(check.monitor(d).integer("StatusIcon"), 3);
    for (qint64 kept : {b, c}) {
        EXPECT_EQ(check.monitor(kept).text("FriendlyName"), "edited");
        EXPECT_EQ(check.monitor(kept).integer("StatusIcon"), 0);
    }
    QStringList events;
    for (const kv::Record &r : check.data.db().query("SELECT ServerUID, ErrorType, Message FROM Eventlog ORDER BY UID"))
        events << r.text("ServerUID") + " " + r.text("ErrorType") + " " + r.text("Message");
    const QString failed = " 7 Failed to update record, another session has updated it!";
    EXPECT_EQ(events,
              (QStringList{QString::number(b) + failed, QString::number(c) + failed,
                           QString::number(c) + " 8 recorded after the post"}));
}

TEST_F(ServiceOnPostgres, ServerRestartDuringARunLosesNothingCommittedAndTheNextTicksReconnect)
{
    LoopbackServer open(LoopbackServer::Mode::Greet);
    const int closed = LoopbackServer::closedPort();
    qint64 up, down;
    {
        Seed seed;
        seed.setSettings({});
        up = seed.addMonitor({{"Port", open.port()}});
        down = seed.addMonitor({{"Port", closed}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000)) << qPrintable(service.output());
    {
        Seed check;
        ASSERT_EQ(check.events(down), QStringList{"3 Failed after 0 attempts!"});
    }

    QString why;
    ASSERT_TRUE(server->restart(&why)) << qPrintable(why);
    const QDateTime restarted = QDateTime::currentDateTime().addSecs(-1);
    // The next cycles run on a new connection: the state is written again.
    for (int cycle = 0; cycle < 2; ++cycle) {
        console.messages.clear();
        ASSERT_TRUE(sendToService(3, 81));
        ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000)) << qPrintable(service.output());
    }
    Seed check;
    EXPECT_GE(check.monitor(up).dateTime("LastCheck"), restarted) << qPrintable(service.output());
    EXPECT_GE(check.monitor(down).dateTime("LastCheck"), restarted);
    EXPECT_EQ(check.events(down).first(), "3 Failed after 0 attempts!");
    EXPECT_EQ(check.stats(up), QList<int>{1});
    EXPECT_EQ(check.stats(down), QList<int>{3});
    EXPECT_EQ(service.process().state(), QProcess::Running);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    EXPECT_FALSE(service.output().contains(kvtest::PostgresServer::password()));
}

TEST_F(ServiceOnPostgres, StatusIsAnsweredWhileTheCycleWaitsForALockedTable)
{
    LoopbackServer open(LoopbackServer::Mode::Greet);
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}});
        seed.addMonitor({{"Port", open.port()}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    const QStringList idle = AskServiceStatus(console);
    ASSERT_EQ(idle.value(2), "514:0::") << qPrintable(idle.join('|'));

    // A console's long transaction holds the monitors' table: the cycle waits for it.
    kv::Database holder, watcher;
    ASSERT_TRUE(holder.open(location, false) && watcher.open(location, false)) << qPrintable(holder.lastError());
    ASSERT_TRUE(holder.exec("BEGIN"));
    ASSERT_TRUE(holder.exec("LOCK TABLE monitors IN ACCESS EXCLUSIVE MODE")) << qPrintable(holder.lastError());
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(kvtest::PumpUntil(
        [&] { return watcher.scalar("SELECT count(*) FROM pg_locks WHERE NOT granted").toInt() > 0; }, 15000))
        << "the cycle did not wait for the table";
    double ms = -1;
    const QStringList during = AskServiceStatus(console, 3000, &ms);
    EXPECT_TRUE(console.having(513, 599).isEmpty()) << "the cycle ended before the answer came";
    QStringList expected = idle;
    expected.replaceInStrings("514:0::", "514:1::");
    EXPECT_EQ(during.join('\n').toStdString(), expected.join('\n').toStdString()) << "answered after " << ms << " ms";

    ASSERT_TRUE(holder.exec("ROLLBACK"));
    EXPECT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000)) << "the cycle went on";
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// A program frozen in the middle of its writes holds a monitor's row and the
// history table: the service's post of that row fails within the bound, the
// history row waits in memory, the problem is said once, the other monitors are
// checked, and what was kept is written once the lock is gone.
TEST_F(ServiceOnPostgres, PeerFrozenHoldingLocksHoldsTheCycleOnlyForTheBound)
{
    writeIni(QStringLiteral("ServerWaitSeconds=2\n"));
    LoopbackServer open(LoopbackServer::Mode::Greet);
    auto goingDown = std::make_unique<LoopbackServer>(LoopbackServer::Mode::Greet);
    qint64 held, other;
    {
        Seed seed;
        seed.setSettings({});
        held = seed.addMonitor({{"Port", open.port()}, {"FriendlyName", "held"}});
        other = seed.addMonitor({{"Port", goingDown->port()}, {"FriendlyName", "other"}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000)) << qPrintable(service.output());
    ASSERT_EQ(Seed().stats(other), QList<int>{1});

    goingDown->stop(); // the next check of "other" fails: a history row to write
    QDateTime released;
    {
        // Held longer than the test waits: without a bound the cycle would wait all of it.
        kvtest::HeldTransaction frozen(location,
                                       {QStringLiteral("UPDATE Monitors SET FriendlyName='frozen' WHERE UID=%1").arg(held),
                                        QStringLiteral("LOCK TABLE Stats IN EXCLUSIVE MODE")},
                                       25000);
        ASSERT_TRUE(frozen.error().isEmpty()) << qPrintable(frozen.error());
        console.messages.clear();
        QElapsedTimer cycle;
        cycle.start();
        ASSERT_TRUE(sendToService(3, 81));
        ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 20000)) << qPrintable(service.output());
        EXPECT_LT(cycle.elapsed(), 20000);
        Seed check;
        EXPECT_EQ(check.monitor(other).integer("StatusIcon"), 3); // checked and posted after the held row
        EXPECT_EQ(check.stats(other), QList<int>{1});             // its new state still in memory
        released = QDateTime::currentDateTime().addSecs(-1);
    }
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 599); }, 30000)) << qPrintable(service.output());
    Seed check;
    EXPECT_EQ(check.stats(other), (QList<int>{1, 3}));
    EXPECT_EQ(check.monitor(held).text("FriendlyName"), "held");
    EXPECT_GE(check.monitor(held).dateTime("LastCheck"), released);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
    const QString output = service.output();
    EXPECT_EQ(output.count("held by another connection"), 1) << qPrintable(output);
    EXPECT_TRUE(output.contains("kept event and history rows to the database")) << qPrintable(output);
}

// The start takes the last state of every enabled monitor checked before into
// the history as 0 at its last pass, and as 0 from then on; monitors never
// checked, and disabled ones, are left as they are.
TEST_F(ServiceOnPostgres, StartResetsTheLastStateOfEveryCheckedMonitor)
{
    std::vector<qint64> checked;
    qint64 never, disabled;
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}}); // no cycle while the test looks
        for (int i = 1; i <= 3; ++i)
            checked.push_back(seed.addMonitor(
                {{"StatusIcon", i}, {"LastIcon", i}, {"LastPass", QStringLiteral("2026-01-0%1 03:04:05").arg(i)}}));
        never = seed.addMonitor({{"StatusIcon", 3}, {"LastIcon", 3}});
        disabled = seed.addMonitor({{"Monitor", 0}, {"StatusIcon", 2}, {"LastIcon", 2}, {"LastPass", "2026-01-09 00:00:00"}});
    }
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    Seed check;
    QElapsedTimer waited;
    waited.start();
    while (check.stats(checked.back()).isEmpty() && waited.elapsed() < 15000)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int i = 0; i < 3; ++i) {
        const kv::Record r = check.monitor(checked[i]);
        EXPECT_EQ(r.integer("LastIcon"), 0) << i;
        EXPECT_EQ(r.integer("StatusIcon"), i + 1) << i;
        EXPECT_EQ(r.text("LastPass"), QStringLiteral("2026-01-0%1 03:04:05").arg(i + 1)) << i;
        EXPECT_EQ(check.stats(checked[i]), QList<int>{0}) << i;
        EXPECT_EQ(check.data.db().scalar("SELECT EntryDate FROM Stats WHERE ServerUID=?", {checked[i]}).toString(),
                  QStringLiteral("2026-01-0%1 03:04:05").arg(i + 1));
    }
    // History rows in the monitors' order.
    QList<qint64> servers;
    for (const kv::Record &r : check.data.db().query("SELECT ServerUID FROM Stats ORDER BY UID"))
        servers << qint64(r.real("ServerUID"));
    EXPECT_EQ(servers, QList<qint64>(checked.begin(), checked.end()));
    EXPECT_EQ(check.monitor(never).integer("LastIcon"), 3);
    EXPECT_EQ(check.monitor(disabled).integer("LastIcon"), 2);
    EXPECT_TRUE(check.stats(never).isEmpty());
    EXPECT_TRUE(check.stats(disabled).isEmpty());
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

} // namespace
