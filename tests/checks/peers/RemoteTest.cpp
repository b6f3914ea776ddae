// Checks of another computer: sshd on loopback with a test account whose
// systemctl and journalctl answer from fixture files, files and free space
// over SFTP, and the session each check opens under the monitor's account.
#include "CheckRig.h"
#include "Checks.h"
#include "EventLoop.h"
#include "LoopbackServer.h"
#include "RemoteSession.h"

#include "KorvaneEnv.h"
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kv;
using kvtest::CheckRig;
using kvtest::CheckRoutine;
using kvtest::Expected;
using kvtest::ExportEntry;
using kvtest::T0;

namespace {

// Runs the remote checks against an sshd on loopback whose test account answers systemctl and
// journalctl from fixture files. SshEnvironment sets the host up once for the whole program and
// writes a two-entry journal. RemoteChecks stores the account's user and password as secrets in
// each monitor row and closes any leftover IPC share after each test. Parameterized tables cover
// each check under that account and each check against a closed port; single tests cover this
// computer under its own names, wrong or empty accounts, sessions that die and a host that never
// answers.
const char *const kSinceT0Plus50 = "2023-11-14 22:14:10"; // T0 + 50 s; the tests run in UTC

// The platform trusts the host; its journal holds two entries of source srv.
class SshEnvironment : public kvtest::SshdEnvironment {
public:
    // The journal entries lie at T0 + 100 and T0 + 110, both after the LastCheck used by the
    // event-log cases. They share source srv and EVENT_ID 7 and differ only in PRIORITY, 3 against
    // 4.
    void SetUp() override
    {
        kvtest::SshdEnvironment::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before the host is trusted.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(kvtest::TrustSshd(sshd(), scratchDir()));
        const QByteArray journal =
            ExportEntry(T0 + 100).field("PRIORITY", "3").field("SYSLOG_IDENTIFIER", "srv").field("EVENT_ID", "7").text()
            + ExportEntry(T0 + 110).field("PRIORITY", "4").field("SYSLOG_IDENTIFIER", "srv").field("EVENT_ID", "7").text();
        ASSERT_TRUE(kvtest::MakeJournal(journal, sshd().fixtureDir() + "/journal/system.journal"));
    }
};
// Registered with gtest before main runs; the pointer stays valid for all tests, which reach
// sshd() through it.
SshEnvironment *const ssh = kvtest::AddEnvironment(new SshEnvironment);

const QString kUser = QString::fromLatin1(kvtest::TestAccount::kUser);
const QString kPassword = QString::fromLatin1(kvtest::TestAccount::kPassword);

// Builds a systemctl-show style answer that varies only ActiveState, e.g. Show("inactive") makes a
// unit that CheckService finds stopped.
QByteArray Show(const char *active)
{
    return QByteArray("LoadState=loaded\nActiveState=") + active + "\nSubState=x\nFreezerState=running\n";
}

class RemoteChecks : public ::testing::Test {
protected:
    void SetUp() override { server = ssh->sshd().server(); }
    // Closing the share here keeps a session left by one test from being counted as left by the
    // next.
    void TearDown() override { DisconnectIpcShare(server); }
    // A Server already in fields is kept; otherwise the monitor points at the test sshd. The
    // password argument lets tests store a wrong secret while the user stays valid.
    qint64 addMonitor(QVariantMap fields, const QString &password = kPassword)
    {
        fields.insert("Server", fields.value("Server", server));
        fields.insert("UserName", rig.storedSecret(kUser));
        fields.insert("UserPassword", rig.storedSecret(password));
        return rig.addMonitor(fields);
    }
    // The tests read a true result as a session that was still open and had to be closed.
    bool sessionLeft() { return DisconnectIpcShare(server); }
    QString server;
    CheckRig rig;
};

// ---- the checks through a session under the monitor's account ----------------

struct RemoteCase {
    const char *name;
    CheckRoutine check;
    QVariantMap fields; // SERVER and FIXTURE in Send stand for the host and its fixture directory
    QList<QPair<QString, QByteArray>> hostFiles;
    Expected expected;
};

class RemoteCheck : public RemoteChecks, public ::testing::WithParamInterface<RemoteCase> {};

TEST_P(RemoteCheck, UnderTheMonitorsAccount)
{
    const RemoteCase &c = GetParam();
    for (const auto &[path, content] : c.hostFiles)
        ASSERT_TRUE(kvtest::WriteHostFixture(ssh->sshd(), path, content));
    QVariantMap fields = c.fields;
    const QString fixtureDir = ssh->sshd().fixtureDir();
    // The placeholders are replaced before the row is written, e.g. //SERVERFIXTURE/files/vector
    // becomes // followed by the host and then the fixture directory's path.
    fields["Send"] = fields.value("Send").toString().replace("SERVER", server).replace("FIXTURE", fixtureDir);
    rig.load(addMonitor(fields));
    Expected e = c.expected;
    // Only the status text carries placeholders; the other expected fields are compared as given.
    e.status.replace("SERVER", server).replace("FIXTURE", fixtureDir);
    kvtest::ExpectOutcome(rig, rig.run(c.check), e);
    EXPECT_FALSE(sessionLeft()) << "the check closes its session";
}

// ServiceCounts sees 3 services, the union of web, db and extra from both listings, and 1 active
// (web), which matches Send 3 and Recieve 1. Cases without ErrorCount end with 0 retries.
// FreeSpaceBelowTheLimit therefore fails at once with the mail alert. Both event-log cases count
// from LastCheck T0 + 50. Recieve SRV matches both srv entries, giving 2. The error variant counts
// only one of them, and both warn at level 2.
INSTANTIATE_TEST_SUITE_P(
    Sshd, RemoteCheck,
    ::testing::Values(
        RemoteCase{"ServiceRunning",
                   CheckService,
                   {{"Send", "web"}, {"ErrorCount", 1}},
                   {{"units/web.service", Show("active")}},
                   {1, "Service web running", "", {}, {}, 1}},
        RemoteCase{"ServiceRestarted",
                   CheckService,
                   {{"Send", "stopped"}, {"ReStartService", -1}, {"ErrorCount", 1}},
                   {{"units/stopped.service", Show("inactive")}, {"start/stopped.service", "succeed"}},
                   {1, "Service stopped restarted", "", {"2 Service stopped restarted"}, {}, 1}},
        RemoteCase{"ServiceCounts",
                   CheckServiceCounter,
                   {{"Send", "3"}, {"Recieve", "1"}, {"ErrorCount", 1}},
                   {{"list-units", "web.service loaded active running Web\ndb.service loaded inactive dead Db\n"},
                    {"list-unit-files", "web.service enabled enabled\nextra.service disabled enabled\n"}},
                   {1, "Service count correct", "", {}, {}, 1}},
        RemoteCase{"FreeSpace",
                   CheckDiskFree,
                   {{"Send", "FIXTURE"}, {"Recieve", "0"}, {"ErrorCount", 1}},
                   {},
                   {1, "Disk within limits", "", {}, {}, 1}},
        RemoteCase{"FreeSpaceBelowTheLimit",
                   CheckDiskFree,
                   {{"Send", "FIXTURE"}, {"Recieve", "2000000000"}},
                   {},
                   {-1,
                    "Disk limit exceeded!",
                    "Disk limit still exceeded after 0 checks!",
                    {"3 Disk limit still exceeded after 0 checks!"},
                    {"sound fail.wav", "netsend 3", "downmail UID"},
                    -1}},
        RemoteCase{"FileChecksum",
                   CheckFileIntegrity,
                   {{"Send", "//SERVERFIXTURE/files/vector"}, {"Recieve", "891568579"}},
                   {{"files/vector", "Xabc"}},
                   {1, "File checksum is correct.", "", {}, {}, 0}},
        RemoteCase{"EventLogItem",
                   CheckEventLogItem,
                   {{"Send", "System"}, {"Recieve", "SRV"}, {"Port", 7}, {"LastCheck", kSinceT0Plus50}, {"ErrorCount", 1}},
                   {},
                   {0,
                    "2 monitor events detected!",
                    "2 monitor events found in eventlog!",
                    {"2 2 monitor events detected!"},
                    {"sound warn.wav", "netsend 2"},
                    0}},
        RemoteCase{"EventLogError",
                   CheckEventLogError,
                   {{"Send", "System"}, {"Recieve", "0"}, {"LastCheck", kSinceT0Plus50}, {"ErrorCount", 1}},
                   {},
                   {0,
                    "1 monitor events detected!",
                    "1 monitor events found in eventlog!",
                    {"2 1 monitor events detected!"},
                    {"sound warn.wav", "netsend 2"},
                    0}}),
    [](const auto &info) { return std::string(info.param.name); });

// The low-space text starts with the path as //host followed by the remote path and ends with the
// gigabytes left and the retries.
TEST_F(RemoteChecks, FreeSpaceTextNamesTheRemotePath)
{
    rig.load(addMonitor({{"Send", ssh->sshd().fixtureDir()}, {"Recieve", "2000000000"}, {"ErrorCount", 1}}));
    EXPECT_EQ(rig.run(CheckDiskFree), CheckWarning);
    const QString path = "//" + server + ssh->sshd().fixtureDir();
    EXPECT_TRUE(rig.row.text("LastStatus").startsWith(path + " has only ")) << qPrintable(rig.row.text("LastStatus"));
    EXPECT_TRUE(rig.row.text("LastStatus").endsWith("GB left, Retry(s) left 1"));
}

// ---- this computer under any of its names ----------------------------------------

class ThisComputer : public RemoteChecks, public ::testing::WithParamInterface<const char *> {};

// The wrong password means any logon would fail and write an event. Expecting no events therefore
// shows that each of these names is checked locally without one.
TEST_P(ThisComputer, IsCheckedHereWithoutALogon)
{
    const QString name = QString::fromLatin1(GetParam()).replace("COMPUTER", kv::ComputerName());
    QTemporaryDir dir;
    QFile file(dir.filePath("vector"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("Xabc") == 4);
    file.close();
    // A wrong password: a logon would fail, and say so in an event.
    const QString wrong = "Wrong-Secret-4711";
    rig.load(addMonitor({{"Server", name}, {"Send", dir.path()}, {"Recieve", "0"}, {"ErrorCount", 1}}, wrong));
    kvtest::ExpectOutcome(rig, rig.run(CheckDiskFree), {1, "Disk within limits", "", {}, {}, 1});
    // The file path uses the same name as the server, e.g. //localhost/tmp/.../vector, and is
    // still read locally.
    rig.load(addMonitor({{"Server", name}, {"Send", "//" + name + dir.filePath("vector")}, {"Recieve", "891568579"}}, wrong));
    kvtest::ExpectOutcome(rig, rig.run(CheckFileIntegrity), {1, "File checksum is correct.", "", {}, {}, 0});
    EXPECT_FALSE(HasRemoteSession(name));
}

// Tests are named by index because a name such as ::1 contains characters gtest does not allow in
// test names.
INSTANTIATE_TEST_SUITE_P(Names, ThisComputer, ::testing::Values("localhost", "127.0.0.1", "::1", "COMPUTER"),
                         [](const auto &info) { return std::to_string(info.index); });

// ---- the account's session ---------------------------------------------------

TEST_F(RemoteChecks, WrongPasswordIsLoggedAndTheCheckGoesOnWithOwnRights)
{
    // Verbose=1 makes the service write the trace files read after the check.
    rig.home.writeIni("[Service]\nVerbose=1\n");
    rig.data().PrepareDatabase();
    ASSERT_TRUE(kvtest::WriteHostFixture(ssh->sshd(), "units/web.service", Show("active")));
    const QString wrong = "Wrong-Secret-4711";
    rig.load(addMonitor({{"Send", "web"}, {"ErrorCount", 2}}, wrong));
    // No own key is let in: the remote calls fail on the service's own rights.
    kvtest::ExpectOutcome(rig, rig.run(CheckService),
                          {-1,
                           "Server " + server + " not found!",
                           "Server [" + server + "] and/or service [web] not found!",
                           {"3 SSH logon to " + server + " failed: no such user or wrong password",
                            "3 Server [" + server + "] and/or service [web] not found!"},
                           {"sound fail.wav", "netsend 3", "downmail UID"},
                           0});
    // Both trace files are searched together. The failure must be named there, while the password
    // must appear neither in the traces nor in any event row.
    const QString trace = rig.home.readFile("Korvane-TRACK.log") + rig.home.readFile("Korvane-Cycle.log");
    EXPECT_TRUE(trace.contains("IPC$ connection to " + server + " failed")) << qPrintable(trace);
    EXPECT_FALSE(trace.contains(wrong));
    EXPECT_FALSE(rig.events().join('\n').contains(wrong));
    EXPECT_FALSE(sessionLeft());
}

TEST_F(RemoteChecks, WrongPasswordDoesNotDecideTheOutcome)
{
    // With an own-key agent running, the failed account logon is still written as a level-3 event,
    // but the check then succeeds on the own key and keeps both retries.
    kvtest::OwnKeyAgent agent;
    ASSERT_TRUE(agent.Start(ssh->sshd()));
    ASSERT_TRUE(kvtest::WriteHostFixture(ssh->sshd(), "units/web.service", Show("active")));
    rig.load(addMonitor({{"Send", "web"}, {"ErrorCount", 2}}, "Wrong-Secret-4711"));
    kvtest::ExpectOutcome(
        rig, rig.run(CheckService),
        {1, "Service web running", "", {"3 SSH logon to " + server + " failed: no such user or wrong password"}, {}, 2});
    EXPECT_FALSE(sessionLeft()) << "the own-key session is closed after the check as well";
}

TEST_F(RemoteChecks, EmptyAccountConnectsNothingAndUsesOwnKeys)
{
    kvtest::OwnKeyAgent agent;
    ASSERT_TRUE(agent.Start(ssh->sshd()));
    ASSERT_TRUE(kvtest::WriteHostFixture(ssh->sshd(), "units/web.service", Show("active")));
    // rig.addMonitor is called directly, bypassing the fixture's helper, so the row has no
    // UserName or UserPassword. The check connects with its own key and writes no logon event.
    rig.load(rig.addMonitor({{"Server", server}, {"Send", "web"}, {"ErrorCount", 2}}));
    kvtest::ExpectOutcome(rig, rig.run(CheckService), {1, "Service web running", "", {}, {}, 2});
    EXPECT_FALSE(sessionLeft());
}

TEST_F(RemoteChecks, FileOnAHostNamedOnlyInThePathSurvivesItsSessionDying)
{
    kvtest::OwnKeyAgent agent;
    ASSERT_TRUE(agent.Start(ssh->sshd()));
    ASSERT_TRUE(kvtest::WriteHostFixture(ssh->sshd(), "files/vector", "Xabc"));
    const QString file = "//" + server + ssh->sshd().fixtureDir() + "/files/vector";
    // Server is empty, so the host is known only from the //host/... path in Send.
    rig.load(rig.addMonitor({{"Server", ""}, {"Send", file}, {"Recieve", "891568579"}, {"ErrorCount", 2}}));
    ASSERT_EQ(rig.run(CheckFileIntegrity), CheckSuccess);
    EXPECT_FALSE(HasRemoteSession(server)) << "no session outlives its check";

    // The sshd process of a session ends (a restart of sshd, a killed child); sshd still takes new logins.
    // The next check comes a cycle later, long after the connection ended.
    QString error;
    // Obtains a session for the host so that killing sshd's session processes leaves it dead. The
    // following checks must then succeed despite that dead session and still leave no session
    // behind.
    const RemoteSession *kept = RemoteSessionFor(server, &error);
    ASSERT_NE(kept, nullptr) << qPrintable(error);
    ASSERT_GE(kvtest::KillSshdSessions(ssh->sshd()), 1);
    // Waits up to 5000 ms for the session to notice that its connection ended before the next
    // check runs.
    ASSERT_TRUE(kvtest::PumpUntil([&] { return !kept->IsAlive(); }, 5000));
    EXPECT_EQ(rig.run(CheckFileIntegrity), CheckSuccess);
    EXPECT_EQ(rig.row.text("LastStatus"), "File checksum is correct.");
    EXPECT_EQ(rig.run(CheckFileIntegrity), CheckSuccess);
    EXPECT_FALSE(HasRemoteSession(server));
}

// ---- no route to the host ------------------------------------------------------

struct NoRouteCase {
    const char *name;
    CheckRoutine check;
    QVariantMap fields; // HOST in Send stands for the unreachable host
    int result;
    QStringList events; // after "3 SSH logon to HOST failed: refused or unreachable"
};

class NoRoute : public RemoteChecks, public ::testing::WithParamInterface<NoRouteCase> {};

TEST_P(NoRoute, BadOutcomeWithTheTextsOfTheCheck)
{
    const NoRouteCase &c = GetParam();
    // A port on loopback that nothing listens on, so every logon is refused.
    const QString host = QStringLiteral("127.0.0.1:%1").arg(kvtest::LoopbackServer::closedPort());
    QVariantMap fields = c.fields;
    fields["Server"] = host;
    fields["Send"] = fields.value("Send").toString().replace("HOST", host);
    rig.load(addMonitor(fields));
    EXPECT_EQ(rig.run(c.check), c.result);
    // Every case starts with the same logon event. The check's own events follow, with HOST
    // replaced by host:port.
    QStringList events = {"3 SSH logon to " + host + " failed: refused or unreachable"};
    for (const QString &e : c.events)
        events << QString(e).replace("HOST", host);
    EXPECT_EQ(rig.events(), events);
}

// The outcome differs by check: the service check fails, the counter warns with a count of -1, the
// disk and file checks warn, and both event-log checks fail. The item check's event is level 2 and
// says it will retry, while the error check's event is level 3.
INSTANTIATE_TEST_SUITE_P(
    ClosedPort, NoRoute,
    ::testing::Values(
        NoRouteCase{
            "Service", CheckService, {{"Send", "web"}, {"ErrorCount", 1}}, -1, {"3 Server [HOST] and/or service [web] not found!"}},
        NoRouteCase{"Counter",
                    CheckServiceCounter,
                    {{"Send", "120"}, {"ErrorCount", 1}},
                    0,
                    {"3 -1 Services found, should have been 120", "2 Service count failure, Retry(s) left 1"}},
        NoRouteCase{
            "FreeSpace", CheckDiskFree, {{"Send", "/tmp"}, {"ErrorCount", 1}}, 0, {"2 Unable to check disk at: //HOST/tmp"}},
        NoRouteCase{"File",
                    CheckFileIntegrity,
                    {{"Send", "//HOST/etc/hostname"}, {"Recieve", "5"}, {"ErrorCount", 1}},
                    0,
                    {"2 Unable to check file : //HOST/etc/hostname"}},
        NoRouteCase{"EventLogItem",
                    CheckEventLogItem,
                    {{"Send", "System"}, {"LastCheck", kSinceT0Plus50}},
                    -1,
                    {"2 Unable to access eventlog, retry on next run!"}},
        NoRouteCase{"EventLogError",
                    CheckEventLogError,
                    {{"Send", "System"}, {"LastCheck", kSinceT0Plus50}},
                    -1,
                    {"3 Unable to access eventlog!"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemoteChecks, SilentHostIsBounded)
{
    // The port accepts connections but never answers, so the logon can only end by a time-out.
    kvtest::LoopbackServer silent(kvtest::LoopbackServer::Mode::Silent);
    const QString host = QStringLiteral("127.0.0.1:%1").arg(silent.port());
    rig.load(addMonitor({{"Server", host}, {"Send", "web"}, {"ErrorCount", 0}}));
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(rig.run(CheckService), CheckFailure);
    // Bounds the whole check, including the logon time-out, to under a minute. ErrorCount 0 turns
    // the not-found result into an immediate failure.
    EXPECT_LT(t.elapsed(), 60000);
    EXPECT_EQ(rig.events(),
              QStringList({"3 SSH logon to " + host + " failed: time-out",
                           "3 Server [" + host + "] and/or service [web] not found!"}));
}

} // namespace
