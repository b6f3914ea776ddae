// kvctl's group, monitor, events and status commands through the real program,
// against a real database file and a running KVService.
#include "EventLoop.h"
#include "KorvaneData.h"
#include "KvctlRun.h"
#include "LoopbackServer.h"
#include "ServiceFixture.h"
#include "TestHome.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>

using namespace kv;

namespace {

using kvtest::KvctlRun;
using kvtest::RunKvctl;

QJsonObject Json(const KvctlRun &r)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out.toUtf8(), &error);
    // A parse failure is recorded, with the raw output shown, and an empty object is returned.
    EXPECT_EQ(error.error, QJsonParseError::NoError) << qPrintable(r.out);
    return doc.object();
}

// The number at the end of "... N added".
qint64 AddedUid(const KvctlRun &r)
{
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.err);
    // Takes the second space-separated word. For "group 3 added" that gives 3. Output that is not
    // a number there gives 0, which the callers' ASSERT_GT(…, 0) catches.
    return r.out.section(QLatin1Char(' '), 1, 1).toLongLong();
}

class Kvctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Seed settings are written before PrepareDatabase, so the database the tests use
        // starts with SECONDWAIT and LOGDB set.
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}, {"LOGDB", true}});
        data.PrepareDatabase();
    }
    Record monitor(qint64 uid)
    {
        const QList<Record> rows = data.db().query("SELECT * FROM Monitors WHERE UID=?", {double(uid)});
        // value(0) gives a default Record once the monitor is gone, instead of failing on an empty
        // list.
        return rows.value(0);
    }
    int count(const QString &sql, const QVariantList &binds = {}) { return data.db().scalar(sql, binds).toInt(); }
    // Digests taken before and after show that a command wrote nothing to the file.
    QByteArray databaseDigest() { return kvtest::DatabaseDigest(data.DatabasePath()); }
    // Runs the cycle now and waits until it has passed the monitor.
    bool runCycle(qint64 uid)
    {
        // LastPass is read before the cycle, so only a newer LastPass proves the cycle passed this
        // monitor.
        const QDateTime before = monitor(uid).dateTime("LastPass");
        // Both commands must succeed, or the wait is skipped and false is returned.
        if (RunKvctl({"resume"}).exitCode != 0 || RunKvctl({"run"}).exitCode != 0)
            return false;
        // Waits up to 20 s. The LastPass check accepts a first LastPass when there was none
        // before.
        return kvtest::PumpUntil(
            [&] { return monitor(uid).dateTime("LastPass").isValid() && monitor(uid).dateTime("LastPass") != before; }, 20000);
    }

    kvtest::TestHome home;
    KorvaneData data;
};

TEST_F(Kvctl, AddEditCopyDeleteWithTheService)
{
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // Greet mode sends the banner when a client connects, so a Connection check against this port
    // should come up.
    kvtest::LoopbackServer server(kvtest::LoopbackServer::Mode::Greet, "220 ready\r\n");
    const qint64 group = AddedUid(RunKvctl({"group", "add", "GroupName=Web", "Monitor=yes", "MonitorInterval=0"}));
    ASSERT_GT(group, 0);
    const qint64 uid = AddedUid(RunKvctl({"monitor", "add", "group=Web", "ServiceType=Connection", "Server=127.0.0.1",
                                          "Port=" + QString::number(server.port()), "FriendlyName=Front", "ErrorInterval=0"}));
    ASSERT_GT(uid, 0);
    EXPECT_EQ(monitor(uid).text("FriendlyName"), "Front");

    // The edit waits in Monitors_ until the service's next cycle takes it over.
    const KvctlRun edit = RunKvctl({"monitor", "edit", QString::number(uid), "friendlyname=Front door"});
    ASSERT_EQ(edit.exitCode, 0) << qPrintable(edit.err);
    // After the edit the live row still holds the old name.
    EXPECT_EQ(monitor(uid).text("FriendlyName"), "Front");
    // The list shows the staged name and marks the monitor as staged, while the table still holds
    // the old one.
    const QJsonObject listed = Json(RunKvctl({"monitor", "list", "--json"})).value("monitors").toArray().first().toObject();
    EXPECT_TRUE(listed.value("staged").toBool());
    EXPECT_EQ(listed.value("name").toString(), "Front door");
    ASSERT_TRUE(runCycle(uid));
    EXPECT_EQ(monitor(uid).text("FriendlyName"), "Front door");
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors_"), 0);
    // The monitor is up against the greeting server. LastStatus is printed to explain a failure.
    EXPECT_EQ(monitor(uid).integer("StatusIcon"), 1) << qPrintable(monitor(uid).text("LastStatus"));

    // A group edit likewise.
    ASSERT_EQ(RunKvctl({"group", "edit", "Web", "Description=Front ends"}).exitCode, 0);
    EXPECT_EQ(Json(RunKvctl({"group", "show", "Web", "--json"})).value("group").toObject().value("staged").toBool(), true);
    // reload has the service take over the staged group edit. The test pumps for up to 10 s until
    // the new Description is live.
    ASSERT_EQ(RunKvctl({"reload"}).exitCode, 0);
    EXPECT_TRUE(kvtest::PumpUntil(
        [&] {
            return data.db().scalar("SELECT Description FROM Groups WHERE UID=?", {double(group)}).toString() == "Front ends";
        },
        10000));

    // The copy gets the same live port and a larger UID than the original.
    const qint64 copy = AddedUid(RunKvctl({"monitor", "copy", QString::number(uid), "Port=" + QString::number(server.port())}));
    ASSERT_GT(copy, uid);
    EXPECT_EQ(monitor(copy).text("FriendlyName"), "Copy of Front door");

    // An event for the monitor, so the delete can be seen to remove it.
    data.RecordEvent(EventType::Up, double(uid), "Connection went up");
    const KvctlRun removed = RunKvctl({"monitor", "delete", QString::number(uid)});
    ASSERT_EQ(removed.exitCode, 0) << qPrintable(removed.err);
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors WHERE UID=?", {double(uid)}), 0);
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=?", {double(uid)}), 0);
    EXPECT_EQ(count("SELECT Count(*) FROM Eventlog WHERE ServerUID=?", {double(uid)}), 0);
    // Deleting writes the system event named after the edited name "Front door".
    EXPECT_EQ(count("SELECT Count(*) FROM Eventlog WHERE ServerUID=0 AND ErrorType=8 AND Message=?",
                    {QString("Monitor UID#%1 \"Front door\" deleted!").arg(uid)}),
              1);
    ASSERT_EQ(RunKvctl({"group", "delete", QString::number(group)}).exitCode, 0);
    // Deleting the group also took the copy, the last monitor left.
    EXPECT_EQ(count("SELECT Count(*) FROM Monitors"), 0);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST_F(Kvctl, EnableDisableAndPending)
{
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Web", "Monitor=yes"}).exitCode, 0);
    const qint64 uid =
        AddedUid(RunKvctl({"monitor", "add", "Group=Web", "Port=" + QString::number(kvtest::LoopbackServer::closedPort())}));
    // Preset values, so the resets on disable and pending can be seen.
    data.db().exec("UPDATE Monitors SET StatusIcon=3, MonitorCount=4 WHERE UID=?", {double(uid)});

    const KvctlRun off = RunKvctl({"monitor", "disable", QString::number(uid)});
    ASSERT_EQ(off.exitCode, 0) << qPrintable(off.err);
    EXPECT_FALSE(monitor(uid).boolean("Monitor"));
    EXPECT_EQ(monitor(uid).integer("StatusIcon"), 0);
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=? AND State=0", {double(uid)}), 1);
    // A second disable is answered with a message. Its exit code is not checked.
    EXPECT_EQ(RunKvctl({"monitor", "disable", QString::number(uid)}).out.trimmed(),
              QString("monitor %1 is already disabled").arg(uid));
    // The JSON view reports Monitor as false.
    EXPECT_EQ(Json(RunKvctl({"monitor", "show", QString::number(uid), "--json"}))
                  .value("monitor")
                  .toObject()
                  .value("fields")
                  .toObject()
                  .value("Monitor"),
              QJsonValue(false));
    ASSERT_EQ(RunKvctl({"monitor", "enable", QString::number(uid)}).exitCode, 0);
    EXPECT_TRUE(monitor(uid).boolean("Monitor"));
    EXPECT_EQ(count("SELECT Count(*) FROM Stats WHERE ServerUID=?", {double(uid)}), 1);

    // Enabling does not touch MonitorCount. Only pending resets it.
    EXPECT_EQ(monitor(uid).integer("MonitorCount"), 4);
    ASSERT_EQ(RunKvctl({"monitor", "pending", QString::number(uid)}).exitCode, 0);
    EXPECT_EQ(monitor(uid).integer("MonitorCount"), 0);
    // Pending: the next cycle checks it (and finds the port closed).
    ASSERT_TRUE(runCycle(uid));
    // The cycle checked the monitor and stamped LastCheck even though the port is closed.
    EXPECT_TRUE(monitor(uid).dateTime("LastCheck").isValid());
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST_F(Kvctl, TestRunsTheCheckOnceAndStoresNothing)
{
    kvtest::LoopbackServer server(kvtest::LoopbackServer::Mode::Echo, "HELLO there\r\n");
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Web"}).exitCode, 0);
    const qint64 uid = AddedUid(RunKvctl({"monitor", "add", "Group=Web", "Server=127.0.0.1",
                                          "Port=" + QString::number(server.port()), "Send=PING~^", "Recieve=HELLO"}));
    // The digest is taken with the database closed. Testing a stored monitor must leave the file
    // as it was.
    data.CloseAll();
    const QByteArray before = databaseDigest();

    const KvctlRun up = RunKvctl({"monitor", "test", QString::number(uid)});
    EXPECT_EQ(up.exitCode, 0) << qPrintable(up.out + up.err);
    EXPECT_TRUE(up.out.startsWith("confirmation: Connection is up")) << qPrintable(up.out);
    // The server's reply is echoed under "Server response:" and compared ignoring case.
    EXPECT_TRUE(up.out.contains("Server response:\n  hello there", Qt::CaseInsensitive)) << qPrintable(up.out);
    // This is what reached the server after Send was translated, not the Send text as stored.
    EXPECT_EQ(server.lastRequest(), "PING\r\n");

    // A test with no stored monitor: the type and fields come from the command line. A failed
    // check exits with 1 and reports outcome "error".
    const KvctlRun down = RunKvctl({"monitor", "test", "--type", "connection", "Server=127.0.0.1",
                                    "Port=" + QString::number(kvtest::LoopbackServer::closedPort()), "--json"});
    EXPECT_EQ(down.exitCode, 1);
    const QJsonObject test = Json(down).value("test").toObject();
    EXPECT_EQ(test.value("outcome").toString(), "error");
    EXPECT_EQ(test.value("text").toString(), "Connection failed!");
    EXPECT_FALSE(test.value("success").toBool());

    // A zero port is refused with the message on stdout. The exit code is not checked.
    const KvctlRun noPort = RunKvctl({"monitor", "test", "--type", "Connection", "Server=127.0.0.1", "Port=0"});
    EXPECT_EQ(noPort.out.trimmed(), "error: Please supply a valid port number!");
    EXPECT_EQ(databaseDigest(), before);
}

TEST_F(Kvctl, EventsByMonitorGroupDateTextAndLimit)
{
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Web"}).exitCode, 0);
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Mail"}).exitCode, 0);
    const qint64 web = AddedUid(RunKvctl({"monitor", "add", "Group=Web", "FriendlyName=Front"}));
    const qint64 mail = AddedUid(RunKvctl({"monitor", "add", "Group=Mail", "FriendlyName=Relay"}));
    const QDateTime old = QDateTime::currentDateTime().addDays(-3);
    // Only the next event is stamped three days back. SetClock({}) then returns to the real clock.
    data.SetClock([old] { return old; });
    data.RecordEvent(EventType::Failure, double(web), "Failed after 2 attempts!");
    data.SetClock({});
    data.RecordEvent(EventType::Up, double(web), "Connection went up");
    data.RecordEvent(EventType::Warning, double(mail), "Connection failure, Retry(s) left 1");
    data.RecordEvent(EventType::System, 0, "Database Cleanup Ended!");

    // Events come oldest first, and a system event's server shows as "[SYSTEM]".
    const QJsonArray all = Json(RunKvctl({"events", "--json"})).value("events").toArray();
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all.first().toObject().value("message").toString(), "Failed after 2 attempts!"); // oldest first
    EXPECT_EQ(all.last().toObject().value("server").toString(), "[SYSTEM]");

    struct Case {
        QStringList args;
        QStringList messages;
    } cases[] = {
        {{"--monitor", QString::number(web)}, {"Failed after 2 attempts!", "Connection went up"}},
        {{"--group", "Mail"}, {"Connection failure, Retry(s) left 1"}},
        {{"--monitor", "0"}, {"Database Cleanup Ended!"}},
        {{"--since", QDate::currentDate().addDays(-1).toString("yyyy-MM-dd")},
         {"Connection went up", "Connection failure, Retry(s) left 1", "Database Cleanup Ended!"}},
        {{"--grep", "CONNECTION"}, {"Connection went up", "Connection failure, Retry(s) left 1"}},
        {{"--grep", "relay"}, {"Connection failure, Retry(s) left 1"}},
        {{"--grep", "%"}, {}},
        {{"--limit", "1"}, {"Database Cleanup Ended!"}},
    };
    // Each filter is run alone. --monitor 0 picks the system events, and --since yesterday drops
    // the old failure. --grep ignores case and also matches the monitor's name ("relay" finds the
    // Relay event). "%" matches nothing, so it is taken literally. --limit 1 keeps the newest.
    for (const Case &c : cases) {
        const KvctlRun r = RunKvctl(QStringList{"events", "--json"} + c.args);
        ASSERT_EQ(r.exitCode, 0) << qPrintable(c.args.join(' ') + ": " + r.err);
        QStringList messages;
        for (const QJsonValue &e : Json(r).value("events").toArray())
            messages << e.toObject().value("message").toString();
        EXPECT_EQ(messages, c.messages) << qPrintable(c.args.join(' '));
    }
    const KvctlRun text = RunKvctl({"events", "--monitor", QString::number(mail)});
    // The text form is tab-separated: type, group name, monitor name, message.
    EXPECT_TRUE(text.out.contains("\twarning\tMail\tRelay\tConnection failure, Retry(s) left 1")) << qPrintable(text.out);

    // --follow prints what comes after, as it comes.
    QProcess follow;
    // --follow does not exit on its own, so it runs under QProcess. With --limit 1 it first prints
    // the latest existing event.
    follow.start(QStringLiteral(KV_KVCTL_BINARY), {"events", "--follow", "--json", "--limit", "1"});
    ASSERT_TRUE(follow.waitForStarted());
    QByteArray out;
    ASSERT_TRUE(kvtest::PumpUntil(
        [&] {
            // Output is gathered across pump rounds, since a line may arrive in pieces.
            out += follow.readAllStandardOutput();
            return out.contains("Cleanup Ended");
        },
        10000));
    // The delete writes a new system event, which the running follower must print.
    ASSERT_EQ(RunKvctl({"monitor", "delete", QString::number(web)}).exitCode, 0);
    EXPECT_TRUE(kvtest::PumpUntil(
        [&] {
            out += follow.readAllStandardOutput();
            return out.contains("deleted!");
        },
        10000))
        << out.constData();
    // The last line printed is the delete event, parsed as one JSON object per line.
    const QList<QByteArray> lines = out.trimmed().split('\n');
    EXPECT_EQ(QJsonDocument::fromJson(lines.last()).object().value("message").toString(),
              QString("Monitor UID#%1 \"Front\" deleted!").arg(web));
    ::kill(pid_t(follow.processId()), SIGTERM);
    // The follower must end within 5 s of SIGTERM and report exit code 0.
    EXPECT_TRUE(follow.waitForFinished(5000));
    EXPECT_EQ(follow.exitCode(), 0);
}

TEST_F(Kvctl, StatusCountsPerGroupAndTheServicesAnswer)
{
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Web", "Monitor=yes"}).exitCode, 0);
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Empty"}).exitCode, 0);
    QList<qint64> uids;
    for (int i = 0; i < 4; ++i)
        uids << AddedUid(RunKvctl({"monitor", "add", "Group=Web"}));
    // One up, one failed, one warning, one switched off.
    data.db().exec("UPDATE Monitors SET StateUP=-1, StatusIcon=1 WHERE UID=?", {double(uids[0])});
    data.db().exec("UPDATE Monitors SET StateDOWN=-1, StatusIcon=3 WHERE UID=?", {double(uids[1])});
    data.db().exec("UPDATE Monitors SET StateFAIL=-1, StatusIcon=2 WHERE UID=?", {double(uids[2])});
    // Disabled through kvctl, so this monitor also gets its not-monitored mark.
    ASSERT_EQ(RunKvctl({"monitor", "disable", QString::number(uids[3])}).exitCode, 0);

    const KvctlRun alone = RunKvctl({"status"});
    // Without a service, status exits with 1 and says so on stderr. It still prints the counts,
    // where "3/4" matches three enabled of four monitors.
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_TRUE(alone.err.contains("KVService is not listening")) << qPrintable(alone.err);
    EXPECT_TRUE(alone.out.contains("3/4")) << qPrintable(alone.out);

    ServiceProcess service;
    ASSERT_TRUE(service.start());
    const KvctlRun r = RunKvctl({"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.err);
    const QJsonObject status = Json(r);
    const QJsonObject answer = status.value("service").toObject();
    EXPECT_TRUE(answer.value("answered").toBool());
    EXPECT_TRUE(answer.value("paused").isBool());
    EXPECT_TRUE(answer.value("database").toString().endsWith(QFileInfo(data.DatabasePath()).fileName()));
    const QJsonArray groups = status.value("groups").toArray();
    ASSERT_EQ(groups.size(), 2);
    QJsonObject web, empty;
    for (const QJsonValue &g : groups)
        (g.toObject().value("name").toString() == "Web" ? web : empty) = g.toObject();
    EXPECT_EQ(web.value("monitors").toInt(), 4);
    EXPECT_EQ(web.value("enabled").toInt(), 3);
    EXPECT_EQ(web.value("up").toInt(), 1);
    EXPECT_EQ(web.value("down").toInt(), 1);
    EXPECT_EQ(web.value("warnings").toInt(), 1);
    // One monitor down is enough for the group's state to read "failure".
    EXPECT_EQ(web.value("state").toString(), "failure");
    EXPECT_EQ(empty.value("monitors").toInt(), 0);
    EXPECT_EQ(status.value("totals").toObject().value("groups").toInt(), 2);

    const KvctlRun text = RunKvctl({"status"});
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_TRUE(text.out.startsWith("Service: answering")) << qPrintable(text.out);
    EXPECT_TRUE(text.out.contains("1/(1)")) << qPrintable(text.out);
    // The old form: the service's messages, one per line.
    const KvctlRun raw = RunKvctl({"status", "--messages"});
    EXPECT_TRUE(raw.out.contains("513\t85\t")) << qPrintable(raw.out);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST_F(Kvctl, DependencyLoopIsRefusedWithItsMonitorsNamedAndLeavesTheDatabaseAsItWas)
{
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Core"}).exitCode, 0);
    QStringList uids;
    for (const char *name : {"web1", "db1", "cache1"})
        uids << QString::number(AddedUid(RunKvctl({"monitor", "add", "Group=Core", QString("FriendlyName=") + name})));
    // web1 waits for db1 (staged, not yet picked up), db1 for cache1.
    ASSERT_EQ(RunKvctl({"monitor", "edit", uids[0], "Dependency=" + uids[1]}).exitCode, 0);
    ASSERT_EQ(RunKvctl({"monitor", "edit", uids[1], "Dependency=" + uids[2]}).exitCode, 0);
    // The database is closed before the digest, so the refused edits can be shown to write
    // nothing.
    data.CloseAll();
    const QByteArray before = databaseDigest();
    const struct {
        QString monitor, dependency, says;
    } cases[] = {
        {uids[1], uids[0], "Dependency loop: db1 -> web1 -> db1"},
        {uids[2], uids[0], "Dependency loop: cache1 -> web1 -> db1 -> cache1"},
        {uids[2], uids[2], "cannot depend on itself"},
    };
    // Each refused edit exits with 2 and names the monitors in the loop, in order, from the edited
    // one back to itself.
    for (const auto &c : cases) {
        const KvctlRun r = RunKvctl({"monitor", "edit", c.monitor, "Dependency=" + c.dependency});
        EXPECT_EQ(r.exitCode, 2) << qPrintable(r.out + r.err);
        EXPECT_TRUE(r.err.contains(c.says)) << qPrintable(r.err);
    }
    EXPECT_EQ(databaseDigest(), before);
}

TEST_F(Kvctl, BadInputIsRefusedAndLeavesTheDatabaseAsItWas)
{
    // Quotes and a semicolon in a group name, used again below as a lookup key.
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Web \"front\"; ends"}).exitCode, 0);
    const qint64 uid = AddedUid(
        RunKvctl({"monitor", "add", "Group=Web \"front\"; ends", "FriendlyName=It's \"quoted\"; DROP TABLE Monitors"}));
    EXPECT_EQ(monitor(uid).text("FriendlyName"), "It's \"quoted\"; DROP TABLE Monitors");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // One second of pumping lets the service's start-up writes land before the digest is taken.
    pump(1000); // what the service writes at its start is written
    data.CloseAll();
    const QByteArray before = databaseDigest();
    const QString m = QString::number(uid);
    struct Case {
        QStringList args;
        QString says;
    } cases[] = {
        {{"monitor", "add", "Group=Web \"front\"; ends", "Colour=red"}, "unknown monitor field \"Colour\""},
        {{"monitor", "add", "Group=Web \"front\"; ends", "ServiceType=Pong"}, "unknown monitor type \"Pong\""},
        {{"monitor", "add", "Group=Web \"front\"; ends", "Port=8o"}, "Port \"8o\" is not a number"},
        {{"monitor", "add", "Group=Web \"front\"; ends", "Port=99999"}, "out of range"},
        {{"monitor", "add", "Group=Web'; DROP TABLE Monitors;--", "Server=x"}, "unknown group \"Web'; DROP TABLE Monitors;--\""},
        {{"monitor", "add", "Server=x"}, "a new monitor needs its group"},
        {{"monitor", "edit", m, "Monitor=perhaps"}, "neither yes nor no"},
        {{"monitor", "edit", m, "ServiceType=Ping", "Send=big"}, "Send \"big\" is not a number"},
        {{"monitor", "edit", "99", "Server=x"}, "no monitor with UID 99"},
        {{"monitor", "edit", "1;DROP", "Server=x"}, "is not a number"},
        {{"monitor", "enable", "\"1\""}, "is not a number"},
        {{"monitor", "delete", "99"}, "no monitor with UID 99"},
        {{"monitor", "copy", m, "Dependency=77"}, "unknown monitor UID 77"},
        {{"group", "add", "GroupName=New", "MonitorInterval=ten"}, "MonitorInterval \"ten\" is not a number"},
        {{"group", "add", "Description=no name"}, "a new group needs its name"},
        {{"group", "edit", "No\"such;group", "Description=x"}, "unknown group \"No\"such;group\""},
        {{"group", "delete", "Web"}, "unknown group \"Web\""},
        {{"events", "--since", "yesterday"}, "is not a date"},
        {{"events", "--limit", "-4"}, "is not a number of events"},
        {{"events", "--group", "Nope"}, "unknown group \"Nope\""},
        {{"status", "--seconds", "soon"}, "is not a number of seconds"},
        {{"monitor", "frobnicate", m}, "usage: kvctl monitor"},
    };
    // Every case must exit with 2, print an error starting "kvctl: " on stderr, and print nothing
    // on stdout.
    for (const Case &c : cases) {
        const KvctlRun r = RunKvctl(c.args);
        EXPECT_EQ(r.exitCode, 2) << qPrintable(c.args.join(' ') + " -> " + r.out + r.err);
        EXPECT_TRUE(r.err.startsWith("kvctl: ") && r.err.contains(c.says)) << qPrintable(c.args.join(' ') + " -> " + r.err);
        EXPECT_TRUE(r.out.isEmpty()) << qPrintable(r.out);
    }
    // None of the refused commands changed the file, even with the service running.
    EXPECT_EQ(databaseDigest(), before);
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

TEST_F(Kvctl, ShowHidesASetPasswordAndListsParseAsJson)
{
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Web", "UserName=ops", "UserPassword=s3cret"}).exitCode, 0);
    const qint64 uid = AddedUid(RunKvctl({"monitor", "add", "Group=Web", "ServiceType=Service", "Send=sshd"}));
    const KvctlRun show = RunKvctl({"monitor", "show", QString::number(uid)});
    // A set password shows as "****". The user name, also stored encoded, is shown decoded. Both
    // come from the group.
    EXPECT_TRUE(show.out.contains("UserPassword:    ****")) << qPrintable(show.out);
    EXPECT_TRUE(show.out.contains("UserName:        ops")) << qPrintable(show.out);
    EXPECT_FALSE(show.out.contains("s3cret"));
    const QJsonObject fields =
        Json(RunKvctl({"monitor", "show", QString::number(uid), "--json"})).value("monitor").toObject().value("fields").toObject();
    // The JSON view hides the password the same way and gives the type and group by name.
    EXPECT_EQ(fields.value("UserPassword").toString(), "****");
    EXPECT_EQ(fields.value("ServiceType").toString(), "Service");
    EXPECT_EQ(fields.value("Group").toString(), "Web");
    // The group's own JSON shows no password either.
    EXPECT_FALSE(RunKvctl({"group", "show", "Web", "--json"}).out.contains("s3cret"));
    // The stored form is encoded.
    EXPECT_NE(monitor(uid).text("UserPassword"), "s3cret");
    EXPECT_EQ(kv::DecodeSecret(monitor(uid).text("UserPassword")), "s3cret");

    const QJsonArray groups = Json(RunKvctl({"group", "list", "--json"})).value("groups").toArray();
    ASSERT_EQ(groups.size(), 1);
    // The group list counts the group's monitors.
    EXPECT_EQ(groups.first().toObject().value("monitors").toInt(), 1);
    const QJsonArray monitors = Json(RunKvctl({"monitor", "list", "--group", "Web", "--json"})).value("monitors").toArray();
    ASSERT_EQ(monitors.size(), 1);
    EXPECT_EQ(monitors.first().toObject().value("type").toString(), "Service");
    EXPECT_EQ(monitors.first().toObject().value("uid").toInteger(), uid);
}

TEST_F(Kvctl, NotificationsWithoutSmtpAreKeptWithAWarning)
{
    ASSERT_EQ(RunKvctl({"group", "add", "GroupName=Web"}).exitCode, 0);
    const KvctlRun quiet = RunKvctl({"monitor", "add", "Group=Web"});
    // With no notification switched on, the add prints nothing on stderr.
    EXPECT_EQ(quiet.err, "");
    const KvctlRun warned = RunKvctl({"monitor", "add", "Group=Web", "NotifyDOWN=yes"});
    ASSERT_EQ(warned.exitCode, 0);
    // Notifications without an SMTP server are still stored. The add only prints a warning.
    EXPECT_TRUE(warned.err.startsWith("kvctl: warning: mail notifications are switched on, but no SMTP server is set"))
        << qPrintable(warned.err);
    EXPECT_TRUE(monitor(AddedUid(warned)).boolean("NotifyDOWN"));

    // Only SMTPHOST2 is set, and that is enough for the edit below to switch on NotifyUP without a
    // warning.
    data.db().exec("UPDATE Settings SET SMTPHOST2='127.0.0.1'");
    const KvctlRun edited = RunKvctl({"monitor", "edit", QString::number(AddedUid(quiet)), "NotifyUP=yes"});
    EXPECT_EQ(edited.exitCode, 0);
    EXPECT_EQ(edited.err, "");
}

} // namespace
