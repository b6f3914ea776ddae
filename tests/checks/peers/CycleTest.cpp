// KVService runs the checks in its cycle: the monitor rows and event rows it
// leaves after each cycle, with the platform pointed at the test peers (a
// systemd mock on a private bus, journal files, sshd on loopback, a tmpfs
// volume) through the environment the service process inherits.
#include "CheckRig.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using kvtest::ExportEntry;

namespace {

// Registering the private system bus environment at static initialization makes gtest, which takes
// ownership of it, run its setup before any test in this binary. The variable exists only to force
// the call.
[[maybe_unused]] auto *const busEnvironment = ::testing::AddGlobalTestEnvironment(new kvtest::PrivateSystemBusEnvironment);

// Matches a console message whose Code is 513 and whose Value equals sub. RunCycle uses it to
// recognise the two milestones it waits for.
bool isConsole(const kv::SlotMessage &m, int sub)
{
    return m.Code == 513 && m.Value == sub;
}

// Sets an environment variable until the object goes.
class EnvOverride {
public:
    // qgetenv alone returns an empty array both for an unset variable and for one set to empty.
    // m_had keeps that difference, so the destructor can restore the old value or unset the
    // variable.
    EnvOverride(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    // The overrides are locals, so they unwind in reverse order of creation and each restores
    // exactly what it replaced. An override must exist before ServiceProcess::start, because the
    // service inherits the environment.
    ~EnvOverride()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is stored, not a copy, so the name must outlive the object; string literals
    // do.
    const char *m_name;
    QByteArray m_old;
    bool m_had;
};

// Asks the service for one cycle and waits until the console was told to reload.
bool RunCycle(SlotRecorder &console, ServiceProcess &service)
{
    // Dropping earlier messages means console.having() after the cycle lists only this cycle's
    // messages, which the progress check relies on.
    console.messages.clear();
    // A false return means the request could not be sent; the caller's ASSERT then stops the test.
    if (!sendToService(3, 81))
        return false;
    // The wait is long because one cycle runs every seeded check, including ssh logons and journal
    // reads. On timeout, the service's captured output goes into the failure message.
    const bool done = console.waitFor([](const auto &m) { return isConsole(m, 599); }, 60000);
    if (!done)
        ADD_FAILURE() << qPrintable(service.output());
    // The && short-circuits, so there is no second wait after a timeout. The reload message with
    // Param1 0 is only awaited, with waitFor's default timeout, once the Value 599 message has
    // arrived.
    return done && console.waitFor([](const auto &m) { return isConsole(m, 514) && m.Param1 == 0; });
}

// ASSERT_TRUE inside a void helper returns only from the helper, so a failed open leaves the
// caller running with the old file content.
void WriteFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    // Truncate matters when new content is shorter than the old, or stale bytes would change the
    // checksum.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The QFile closes when it leaves scope, so the bytes are on disk before the service is asked
    // to run.
    f.write(content);
}

// Eleven monitors of the different types run through two cycles of one service process. After each
// cycle the test compares the progress messages, the monitor rows and the event rows.
TEST(CycleChecks, EveryTypeThroughTwoCycles)
{
    kvtest::TestHome home;
    kvtest::SystemdMock systemd;
    ASSERT_TRUE(systemd.Start()) << "python3-dbusmock did not start";
    // web is running and stopped is dead, so only the first is found running and the second is the
    // one NotifyRestart brings back.
    ASSERT_TRUE(systemd.AddService("web.service", "Web", "active", "running"));
    ASSERT_TRUE(systemd.AddService("stopped.service", "Stopped", "inactive", "dead"));
    kvtest::TestSshd sshd;
    ASSERT_TRUE(sshd.Start()) << "sshd did not start";
    ASSERT_TRUE(kvtest::TrustSshd(sshd, home.path()));
    // The fixture has the same bytes as the watched file, so remoteFile is seeded with the same
    // expected checksum 891568579.
    ASSERT_TRUE(kvtest::WriteHostFixture(sshd, "files/vector", "Xabc"));
    EnvOverride sshPort("KORVANE_SSH_PORT", QByteArray::number(sshd.port()));
    // 127.0.0.1 alone is this computer; with sshd's port it is another one.
    const QString other = "127.0.0.1:" + QString::number(sshd.port());
    // The journal directory starts empty. The first cycle is a first run for both event log
    // monitors and does not read it.
    QTemporaryDir journal;
    EnvOverride journalDir("KORVANE_JOURNAL_DIR", journal.path().toUtf8());
    // On a 10g volume, a limit of 9 passes and a limit of 10 warns, because exactly the limit
    // already counts as too little.
    kvtest::SizedVolume volume("10g");
    ASSERT_TRUE(volume.ok()) << "cannot mount a tmpfs";
    const QString watched = home.file("watched.conf");
    WriteFile(watched, "Xabc");

    const QString user = QString::fromLatin1(kvtest::TestAccount::kUser);
    const QString password = QString::fromLatin1(kvtest::TestAccount::kPassword);
    qint64 web, restarted, counter, ping, diskOk, diskLow, file, item, errors, remoteWrong, remoteFile;
    {
        // The block ends the seeding Seed before the service process is started.
        Seed seed;
        seed.setSettings({});
        // Sets the type, keeps an existing Server or sets it to "", and makes ErrorCountLeft
        // default to ErrorCount, or 0 when that is absent. For example, web gets ErrorCountLeft 1,
        // while ping, which has no ErrorCount, gets 0.
        auto add = [&](int type, QVariantMap fields) {
            fields["ServiceType"] = type;
            fields.insert("Server", fields.value("Server", ""));
            if (!fields.contains("ErrorCountLeft"))
                fields["ErrorCountLeft"] = fields.value("ErrorCount", 0);
            return seed.addMonitor(fields);
        };
        web = add(1, {{"Send", "web"}, {"ErrorCount", 1}});
        restarted = add(1, {{"Send", "stopped"}, {"ReStartService", -1}, {"NotifyRestart", -1}, {"ErrorCount", 1}});
        // Expects 5 running services, while only web and the restarted one will be running. With
        // ErrorCount 1 this gives a warning with one retry left.
        counter = add(2, {{"Send", ""}, {"Recieve", "5"}, {"ErrorCount", 1}});
        ping = add(6, {{"Server", "127.0.0.1"}, {"Send", "32"}, {"Recieve", "1000"}});
        diskOk = add(7, {{"Send", volume.path()}, {"Recieve", "9"}});
        // ErrorCount 2 puts "Retry(s) left 2" into the expected status and event.
        diskLow = add(7, {{"Send", volume.path()}, {"Recieve", "10"}, {"ErrorCount", 2}});
        file = add(3, {{"Send", watched}, {"Recieve", "891568579"}, {"ErrorCount", 1}});
        // Source srv with identifier 7 is what the second cycle's error entry carries.
        item = add(4, {{"Send", "System"}, {"Recieve", "srv"}, {"Port", 7}, {"ErrorCount", 1}});
        errors = add(5, {{"Send", "System"}, {"Recieve", "0"}, {"ErrorCount", 1}});
        // Another computer: sshd on loopback.
        remoteWrong = add(1,
                          {{"Server", other},
                           {"Send", "web"},
                           {"ErrorCount", 2},
                           {"UserName", kv::EncodeSecret(user, seed.data.Now())},
                           {"UserPassword", kv::EncodeSecret("Not-The-Password", seed.data.Now())}});
        // The remote file is named as //host:port followed by the fixture path on the sshd side.
        remoteFile = add(3,
                         {{"Server", other},
                          {"Send", "//" + other + sshd.fixtureDir() + "/files/vector"},
                          {"Recieve", "891568579"},
                          {"UserName", kv::EncodeSecret(user, seed.data.Now())},
                          {"UserPassword", kv::EncodeSecret(password, seed.data.Now())}});
    }

    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    // Starts after every override and after seeding, so the process inherits the test's
    // environment and finds the rows.
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(RunCycle(console, service));
    // Progress of the checks: the account's session first where the type opens one.
    QStringList progress;
    // Keeps Code 513, Value 595 messages of the three kinds with non-blank Text2, formatted as
    // "Text1|Text2".
    for (const kv::SlotMessage &m : console.having(513, 595))
        if (QStringList{"Verifying", "Running", "Notify!"}.contains(m.Text1) && !m.Text2.trimmed().isEmpty())
            progress << m.Text1 + "|" + m.Text2;
    const QString session = "Verifying| IPC$ User Account";
    // The entries follow the monitors in the order they were added. Each monitor except ping is
    // preceded by the session line. "Notify!" appears only after the restarted service, whose
    // NotifyRestart is -1, and an empty Server leaves nothing after "on: ".
    EXPECT_EQ(progress,
              QStringList({session,
                           "Running| Checking for service web on: ",
                           session,
                           "Running| Checking for service stopped on: ",
                           "Notify!| Sending mail notification!",
                           session,
                           "Running| Counting services on: ",
                           "Running| Sending Ping To: 127.0.0.1",
                           session,
                           "Running| Checking drive on: ",
                           session,
                           "Running| Checking drive on: ",
                           session,
                           "Running| Checking File " + watched,
                           session,
                           "Running| Checking eventlog on: ",
                           session,
                           "Running| Checking eventlog on: ",
                           session,
                           "Running| Checking for service web on: " + other,
                           session,
                           "Running| Checking File //" + other + sshd.fixtureDir() + "/files/vector"}));

    // A fresh Seed reads the rows as the service left them after the cycle.
    Seed check;
    struct Row {
        qint64 uid;
        int icon;
        QString status;
        QStringList events;
    };
    // Compares the icon, the LastStatus and the full ordered event list of each listed monitor.
    // The uid is streamed so that a failure names the monitor.
    auto expectRows = [&](const QList<Row> &rows) {
        for (const Row &r : rows) {
            const kv::Record m = check.monitor(r.uid);
            EXPECT_EQ(m.integer("StatusIcon"), r.icon) << "monitor " << r.uid;
            EXPECT_EQ(m.text("LastStatus"), r.status) << "monitor " << r.uid;
            EXPECT_EQ(check.events(r.uid), r.events) << "monitor " << r.uid;
        }
    };
    const QString firstRun = "0 Eventlog monitors first run, no check will be performed!";
    const QString logonFailed = "3 SSH logon to " + other + " failed: no such user or wrong password";
    const QString notFound = "3 Server [" + other + "] and/or service [web] not found!";
    // setSettings({}) configured no mail servers. The notification for the restart therefore logs
    // two severity 3 events ahead of the restart event.
    const QString restartEvents[] = {"3 NO Primary SMTP Server has been configured!",
                                     "3 NO Backup SMTP Server has been configured!", "2 Service stopped restarted"};
    // item and errors are on their first run, so LastStatus stays empty and only the first-run
    // event is written. remoteWrong logs the logon failure before the not-found event.
    expectRows({
        {web, 1, "Service web running", {}},
        {restarted, 1, "Service stopped restarted", {restartEvents[0], restartEvents[1], restartEvents[2]}},
        // web and the restarted one are running.
        {counter,
         2,
         "Service count failure, Retry(s) left 1",
         {"3 2 Active services found, should have been 5", "2 Service count failure, Retry(s) left 1"}},
        {ping, 1, "Connection is up", {}},
        {diskOk, 1, "Disk within limits", {}},
        {diskLow,
         2,
         volume.path() + " has only 10.00GB left, Retry(s) left 2",
         {"2 " + volume.path() + " has only 10.00GB left, Retry(s) left 2"}},
        {file, 1, "File checksum is correct.", {}},
        {item, 1, "", {firstRun}},
        {errors, 1, "", {firstRun}},
        {remoteWrong, 3, "Server " + other + " not found!", {logonFailed, notFound}},
        {remoteFile, 1, "File checksum is correct.", {}},
    });
    // A warning also sets LastErrStatus, to the text used on failure.
    EXPECT_EQ(check.monitor(diskLow).text("LastErrStatus"), "Disk limit exceeded!");

    // Between the cycles: the watched file changes, the journal gets an error
    // and a warning of source srv.
    WriteFile(watched, "Xabd");
    // Entries stamped with the current time fall after the LastCheck of the first cycle. The
    // priority 3 srv entry with EVENT_ID 7 matches item, and it is the only error entry for
    // errors, which counts with selector "0"; the priority 4 backupd entry matches neither.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    ASSERT_TRUE(kvtest::MakeJournal(
        ExportEntry(now).field("PRIORITY", "3").field("SYSLOG_IDENTIFIER", "srv").field("EVENT_ID", "7").text()
            + ExportEntry(now).field("PRIORITY", "4").field("SYSLOG_IDENTIFIER", "backupd").text(),
        journal.filePath("system.journal")));
    // The same process runs the second cycle. Only the rows whose outcome changes are checked
    // below.
    ASSERT_TRUE(RunCycle(console, service));

    // restarted now finds its service running and adds no event. remoteWrong repeats both events,
    // giving four in all.
    expectRows({
        {restarted, 1, "Service stopped running", {restartEvents[0], restartEvents[1], restartEvents[2]}},
        {file,
         2,
         watched + " checksum has changed to: 1421814686, Retry(s) left 1",
         {"2 " + watched + " checksum has changed to: 1421814686, Retry(s) left 1"}},
        {item, 2, "1 monitor events detected!", {firstRun, "2 1 monitor events detected!"}},
        {errors, 2, "1 monitor events detected!", {firstRun, "2 1 monitor events detected!"}},
        // The regular failure follows the one raised at once.
        {remoteWrong, 3, "Service web failed!", {logonFailed, notFound, logonFailed, notFound}},
    });
    EXPECT_EQ(check.monitor(errors).text("LastErrStatus"), "1 monitor events found in eventlog!");
    // The process is terminated and given 10000 ms to exit.
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

// The system bus address points at a socket that does not exist and the journal directory at a
// path that does not exist; the service inherits both. The test checks what each check type
// reports then.
TEST(CycleChecks, MissingFacilitiesGiveTheBadOutcomes)
{
    kvtest::TestHome home;
    EnvOverride noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + home.file("no-bus").toUtf8());
    EnvOverride noJournal("KORVANE_JOURNAL_DIR", home.file("no-journal").toUtf8());
    qint64 service, counter, item, errors;
    {
        Seed seed;
        seed.setSettings({});
        auto add = [&](int type, QVariantMap fields) {
            fields["ServiceType"] = type;
            fields["Server"] = "";
            // A set LastCheck keeps the event log checks from taking the first-run path, which
            // reads nothing.
            fields["LastCheck"] = "2023-11-14 22:14:10";
            // The full budget of 2 shows up below as "Retry(s) left 2" on the counter.
            fields["ErrorCountLeft"] = fields.value("ErrorCount");
            return seed.addMonitor(fields);
        };
        service = add(1, {{"Send", "web"}, {"ErrorCount", 2}});
        counter = add(2, {{"Send", "120"}, {"ErrorCount", 2}});
        item = add(4, {{"Send", "System"}, {"Recieve", "srv"}, {"ErrorCount", 2}});
        errors = add(5, {{"Send", "System"}, {"Recieve", "0"}, {"ErrorCount", 2}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess process;
    ASSERT_TRUE(process.start());
    ASSERT_TRUE(RunCycle(console, process));

    Seed check;
    kv::Record r = check.monitor(service);
    EXPECT_EQ(r.integer("StatusIcon"), 3);
    // The empty Server leaves two spaces between "Server" and "not".
    EXPECT_EQ(r.text("LastStatus"), "Server  not found!");
    EXPECT_EQ(check.events(service), QStringList{"3 Server [] and/or service [web] not found!"});

    r = check.monitor(counter);
    // Without a bus the count reads -1. That is a count failure, and with budget 2 it is a
    // warning.
    EXPECT_EQ(r.integer("StatusIcon"), 2);
    EXPECT_EQ(r.text("LastStatus"), "Service count failure, Retry(s) left 2");
    EXPECT_EQ(check.events(counter),
              QStringList({"3 -1 Services found, should have been 120", "2 Service count failure, Retry(s) left 2"}));

    // An unreadable journal gives icon 3 and one event, severity 2 for the item check and 3 for
    // the error check, without spending the budget.
    for (auto [uid, event] :
         {std::pair{item, "2 Unable to access eventlog, retry on next run!"}, {errors, "3 Unable to access eventlog!"}}) {
        r = check.monitor(uid);
        EXPECT_EQ(r.integer("StatusIcon"), 3);
        EXPECT_EQ(r.integer("ErrorCountLeft"), 2) << "the budget is not touched";
        EXPECT_EQ(check.events(uid), QStringList{event});
    }
    process.terminate();
    EXPECT_TRUE(process.waitForExit(10000));
}

} // namespace
