// Another computer through an SSH session: sshd on loopback with its own
// host key and a test account whose systemctl answers from fixture files.
#include "DiskFree.h"
#include "FileChecksum.h"
#include "RemoteSession.h"
#include "ServiceControl.h"
#include "TestPeers.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

using namespace kv;
using kvtest::TestAccount;

namespace {

// Exercises remote service control, file checksums and free-space queries against a loopback sshd
// from the shared SSH environment, reached under a test account whose systemctl answers from
// fixture files. Each Remote test starts with the sshd's host key recorded in known_hosts and no
// systemctl call log, and ends by dropping any kept session for the server. Tests write fixture
// files on this computer, where the remote commands read them, then call the kv functions with the
// server's address and check the mapped results. Sessions are found per server by
// RemoteSessionFor, opened by ConnectIpcShare or an own-key agent, and opened again after their
// sshd process dies.
kvtest::SshdEnvironment *const ssh = kvtest::AddEnvironment(new kvtest::SshdEnvironment);

const QString kUser = QString::fromLatin1(TestAccount::kUser);
const QString kPassword = QString::fromLatin1(TestAccount::kPassword);

// Writes the known_hosts content into the environment's scratch directory, so a test can make the
// server's key known, unknown or recorded as a different key.
void WriteKnownHosts(const QString &content)
{
    ASSERT_TRUE(kvtest::WriteKnownHosts(ssh->scratchDir(), content));
}

// A file the remote commands read or change.
void WriteFixture(const QString &relative, const QByteArray &content)
{
    ASSERT_TRUE(kvtest::WriteHostFixture(ssh->sshd(), relative, content));
}

// Builds the text systemctl show prints for the four requested properties. SubState is always x,
// so cases built with it differ only in LoadState, ActiveState and FreezerState, which defaults to
// running.
QByteArray Show(const char *load, const char *active, const char *freezer = "running")
{
    return QByteArray("LoadState=") + load + "\nActiveState=" + active + "\nSubState=x\nFreezerState=" + freezer + "\n";
}

// Returns the remote systemctl's call log, one entry per non-empty line: each argument as an arg:
// line, then end. A missing log gives an empty list.
QStringList SystemctlCalls()
{
    QFile f(ssh->sshd().fixtureDir() + QStringLiteral("/systemctl.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

class Remote : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteKnownHosts(ssh->sshd().knownHostsLine());
        // Removing the log makes SystemctlCalls count only the calls of the test that follows.
        QFile::remove(ssh->sshd().fixtureDir() + QStringLiteral("/systemctl.log"));
        server = ssh->sshd().server();
    }
    // Dropping the server's session after each test keeps a kept session from carrying into the
    // next one; the result is ignored because many tests never hold one.
    void TearDown() override { DisconnectIpcShare(server); }
    QString server;
};

TEST_F(Remote, PasswordSessionCarriesTheCallsUntilDisconnected)
{
    WriteFixture(QStringLiteral("units/web.service"), Show("loaded", "active"));
    const IpcResult r = ConnectIpcShare(kUser, kPassword, server);
    ASSERT_TRUE(r.ok) << qPrintable(r.detail);
    // The query runs over the session ConnectIpcShare just opened; the fixture makes web loaded
    // and active.
    EXPECT_EQ(QueryServiceState(server, QStringLiteral("web")), ServiceRunning);
    // the same host written as a UNC name reaches the same session
    EXPECT_EQ(RemoteSessionFor(QStringLiteral("\\\\") + server), RemoteSessionFor(server));
    // The session keeps the account it was opened with.
    EXPECT_EQ(RemoteSessionFor(server)->user(), kUser);
    EXPECT_TRUE(DisconnectIpcShare(server));
    // The first disconnect removed the session, so a second finds nothing and returns false.
    EXPECT_FALSE(DisconnectIpcShare(server));
}

TEST_F(Remote, WrongPasswordFailsWithoutLeakingIt)
{
    // A distinctive password makes any echo of it in the detail text easy to catch.
    const QString wrong = QStringLiteral("Not-The-Password-99");
    const IpcResult r = ConnectIpcShare(kUser, wrong, server);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.detail.isEmpty());
    EXPECT_FALSE(r.detail.contains(wrong));
    // A failed login must keep no session, so there is nothing to disconnect.
    EXPECT_FALSE(DisconnectIpcShare(server)) << "no session may be left behind";
}

TEST_F(Remote, HostKeyMustBeKnownAndUnchanged)
{
    // With no known_hosts entry the connect is refused and the detail says the key is not known.
    WriteKnownHosts(QString());
    IpcResult r = ConnectIpcShare(kUser, kPassword, server);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.detail.contains(QStringLiteral("not known"))) << qPrintable(r.detail);

    // Another key recorded for this host and port.
    WriteKnownHosts(QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 "
                                   "AAAAC3NzaC1lZDI1NTE5AAAAIMLiemZaqRPzRsBgXdi+yYM+hZgeh7pkKNeHasqsH7Fk\n")
                        .arg(ssh->sshd().port()));
    // The key recorded for the bracketed host and port differs from the sshd's own, so the connect
    // fails and the detail calls the key changed.
    r = ConnectIpcShare(kUser, kPassword, server);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.detail.contains(QStringLiteral("changed"))) << qPrintable(r.detail);
}

TEST_F(Remote, EmptyAccountAndEmptyServer)
{
    // An empty account reports success yet opens no session, as the next line checks; an empty
    // server fails outright, and "." has no session to drop.
    EXPECT_TRUE(ConnectIpcShare(QString(), QString(), server).ok);
    EXPECT_FALSE(DisconnectIpcShare(server)) << "an empty account does not connect";
    EXPECT_FALSE(ConnectIpcShare(kUser, kPassword, QString()).ok);
    EXPECT_FALSE(DisconnectIpcShare(QStringLiteral(".")));
}

TEST_F(Remote, SilentServerTimesOut)
{
    QTcpServer silent; // the kernel accepts; nobody ever sends a banner
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ConnectIpcShare(kUser, kPassword, address).ok);
    // Connect must give up on its own when no banner ever comes; 30 s is only the ceiling checked
    // here.
    EXPECT_LT(t.elapsed(), 30000);
}

TEST_F(Remote, OwnKeysThroughTheAgent)
{
    // With the agent holding an own key, no ConnectIpcShare call is made: the session behind
    // QueryServiceState is opened with the key, as root.
    kvtest::OwnKeyAgent agent;
    ASSERT_TRUE(agent.Start(ssh->sshd()));

    WriteFixture(QStringLiteral("units/web.service"), Show("loaded", "active"));
    EXPECT_EQ(QueryServiceState(server, QStringLiteral("web")), ServiceRunning);
    ASSERT_NE(RemoteSessionFor(server), nullptr);
    EXPECT_EQ(RemoteSessionFor(server)->user(), QStringLiteral("root"));
    EXPECT_TRUE(DisconnectIpcShare(server)) << "the own-key session is dropped as well";
}

TEST_F(Remote, KeptSessionWhoseSshdDiedIsOpenedAgain)
{
    kvtest::OwnKeyAgent agent;
    ASSERT_TRUE(agent.Start(ssh->sshd()));
    RemoteSession *first = RemoteSessionFor(server);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->Run({QStringLiteral("true")}).ok);
    EXPECT_TRUE(first->IsAlive());

    // Ending the server-side sshd processes leaves the client session without a peer; the loop
    // below polls IsAlive every 20 ms for at most 5 s until it notices.
    ASSERT_GE(kvtest::KillSshdSessions(ssh->sshd()), 1);
    QDeadlineTimer wait(5000);
    while (first->IsAlive() && !wait.hasExpired())
        QThread::msleep(20);
    EXPECT_FALSE(first->IsAlive()) << "a session whose sshd process ended is dead";

    // RemoteSessionFor finds the dead session and opens another with the same own key, so echo
    // back returns "back\n" and the user is still root.
    RemoteSession *again = RemoteSessionFor(server);
    ASSERT_NE(again, nullptr);
    const RemoteSession::ExecResult r = again->Run({QStringLiteral("echo"), QStringLiteral("back")});
    EXPECT_TRUE(r.ok) << qPrintable(r.error);
    EXPECT_EQ(r.out, QByteArray("back\n"));
    EXPECT_EQ(again->user(), QStringLiteral("root"));
}

TEST_F(Remote, AccountSessionWhoseSshdDiedIsOpenedAgainUnderTheAccount)
{
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok);
    const RemoteSession *first = RemoteSessionFor(server);
    ASSERT_NE(first, nullptr);
    ASSERT_GE(kvtest::KillSshdSessions(ssh->sshd()), 1);
    QDeadlineTimer wait(5000);
    while (first->IsAlive() && !wait.hasExpired())
        QThread::msleep(20);
    ASSERT_FALSE(first->IsAlive());
    // Opened again after the sshd died, the session logs in with the account given to
    // ConnectIpcShare, not as root.
    RemoteSession *again = RemoteSessionFor(server);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->user(), kUser);
    EXPECT_TRUE(again->Run({QStringLiteral("true")}).ok);
}

// Checks on several threads at once, each keeping its own sessions: one thread's
// account session is never the one another thread gets, and closing all of a
// thread's sessions leaves the others' standing. The process's sessions (the
// walk's) are apart from all of them.
TEST_F(Remote, ThreadsKeepingTheirOwnSessionsNeverShareOrCloseEachOthers)
{
    constexpr int kThreads = 6;
    // The barrier holds all six threads twice: until every thread has connected, then until thread
    // 0 has closed its sessions, so the checks after it see a finished close.
    std::barrier step(kThreads);
    std::vector<RemoteSession *> sessions(kThreads, nullptr);
    std::vector<QString> failures(kThreads);
    // Counts threads other than 0 whose view of the server changed after thread 0 closed its own
    // sessions; it must stay 0.
    std::atomic<int> closedByOthers{0};
    // Opened before any thread starts and outside every ThreadOwnRemoteSessions, so it is the
    // process's session, which no thread may get or close.
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok); // the process's own session
    const RemoteSession *shared = RemoteSessionFor(server);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Declared first in the thread, it gives the calls below the thread's own set of
            // sessions, which DisconnectAllRemoteSessions then empties for thread 0 only.
            ThreadOwnRemoteSessions own;
            // Odd threads log in with a wrong password: they hold no session.
            const bool good = i % 2 == 0;
            // Threads 0, 2 and 4 use the right password and hold a session; 1, 3 and 5 fail and
            // must see none for the server, although the process holds one.
            const IpcResult r = ConnectIpcShare(kUser, good ? kPassword : QStringLiteral("Wrong-Secret-4711"), server);
            if (r.ok != good)
                failures[i] += QStringLiteral("connect gave %1; ").arg(r.ok);
            if (HasRemoteSession(server) != good)
                failures[i] += QStringLiteral("session seen: %1; ").arg(!good);
            if (good)
                sessions[i] = RemoteSessionFor(server);
            step.arrive_and_wait();
            if (i == 0)
                DisconnectAllRemoteSessions(); // thread 0 ends its check while the others work on
            step.arrive_and_wait();
            // Each other thread must still see what it had before thread 0's close: a session if
            // even, none if odd.
            if (i != 0 && HasRemoteSession(server) != good)
                ++closedByOthers;
            if (good && i != 0) {
                // Only threads 2 and 4 run here; thread 0's session is already closed.
                const RemoteSession::ExecResult run = sessions[i]->Run({QStringLiteral("echo"), QString::number(i)});
                if (!run.ok || run.out != QByteArray::number(i) + '\n')
                    failures[i] += QStringLiteral("run: %1 %2; ").arg(run.error, QString::fromUtf8(run.out));
            }
            // Thread 0 must see no session once it has closed all of its own.
            if (i == 0 && HasRemoteSession(server))
                failures[i] += QStringLiteral("closed session still there; ");
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_TRUE(failures[i].isEmpty()) << "thread " << i << ": " << qPrintable(failures[i]);
    EXPECT_EQ(closedByOthers, 0);
    // Compared as pointers only: sessions 0, 2 and 4 are each set, differ from the process's
    // session and from one another; session 0 is closed by now and is not used.
    for (int i = 0; i < kThreads; i += 2) {
        EXPECT_NE(sessions[i], nullptr) << i;
        EXPECT_NE(sessions[i], shared) << i;
        for (int k = i + 2; k < kThreads; k += 2)
            EXPECT_NE(sessions[i], sessions[k]) << i << " " << k;
    }
    // The process's session stood through it all.
    EXPECT_EQ(RemoteSessionFor(server), shared);
    EXPECT_TRUE(RemoteSessionFor(server)->Run({QStringLiteral("true")}).ok);
}

// One systemctl show case: name is the unit's base name and the generated test name, state the
// value QueryServiceState must return.
struct RemoteStateCase {
    const char *name;
    QByteArray show; // empty: no fixture, the unit is not found
    int state;
};

class RemoteState : public Remote, public ::testing::WithParamInterface<RemoteStateCase> {};

TEST_P(RemoteState, FromSystemctlShow)
{
    // The fixture is written under the full unit name while the query passes the bare name, so the
    // .service suffix is added on the way to systemctl.
    const QString unit = QString::fromLatin1(GetParam().name) + QStringLiteral(".service");
    if (!GetParam().show.isEmpty())
        WriteFixture(QStringLiteral("units/") + unit, GetParam().show);
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok);
    EXPECT_EQ(QueryServiceState(server, QString::fromLatin1(GetParam().name)), GetParam().state);
}

// Active maps to running, inactive and failed to stopped, a frozen freezer state to paused,
// activating and reloading to pending, and a unit with no fixture to unreachable.
INSTANTIATE_TEST_SUITE_P(Systemctl, RemoteState,
                         ::testing::Values(RemoteStateCase{"running", Show("loaded", "active"), ServiceRunning},
                                           RemoteStateCase{"stopped", Show("loaded", "inactive"), ServiceStopped},
                                           RemoteStateCase{"crashed", Show("loaded", "failed"), ServiceStopped},
                                           RemoteStateCase{"frozen", Show("loaded", "active", "frozen"), ServicePaused},
                                           RemoteStateCase{"starting", Show("loaded", "activating"), ServicePending},
                                           RemoteStateCase{"reloading", Show("loaded", "reloading"), ServicePending},
                                           RemoteStateCase{"missing", QByteArray(), ServiceUnreachable}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Remote, UnitNameReachesSystemctlAsOneArgument)
{
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok);
    // The backslash sequence is part of an escaped unit name and must reach systemctl unchanged.
    const QString escaped = QStringLiteral("dev-x\\x2dy");
    WriteFixture(QStringLiteral("units/") + escaped + QStringLiteral(".service"), Show("loaded", "active"));
    EXPECT_EQ(QueryServiceState(server, escaped), ServiceRunning);
    // One query logs six lines: show, -p, the property list, the -- that ends the options, the
    // unit name as a single argument, and end.
    EXPECT_EQ(SystemctlCalls(),
              (QStringList{"arg:show", "arg:-p", "arg:LoadState,ActiveState,SubState,FreezerState", "arg:--",
                           "arg:dev-x\\x2dy.service", "end"}));
    // names the shell would act on never leave this computer
    for (const char *bad : {"x';touch /tmp/kv-pwned;'", "$(id)", "a b", "x\ny"})
        EXPECT_EQ(QueryServiceState(server, QString::fromLatin1(bad)), ServiceUnreachable);
    // The rejected names add no calls, so the log still holds only the six lines of the first
    // query.
    EXPECT_EQ(SystemctlCalls().size(), 6);
}

TEST_F(Remote, StartAndWait)
{
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok);
    WriteFixture(QStringLiteral("units/good.service"), Show("loaded", "inactive"));
    // The start fixture sets how the remote start job ends: succeed, fail or hang.
    WriteFixture(QStringLiteral("start/good.service"), "succeed");
    // Good starts within 20 s and afterwards reads running, not the inactive state written first.
    EXPECT_TRUE(StartServiceAndWait(server, QStringLiteral("good"), 20000));
    EXPECT_EQ(QueryServiceState(server, QStringLiteral("good")), ServiceRunning);

    WriteFixture(QStringLiteral("units/bad.service"), Show("loaded", "inactive"));
    WriteFixture(QStringLiteral("start/bad.service"), "fail");
    EXPECT_FALSE(StartServiceAndWait(server, QStringLiteral("bad"), 20000));

    WriteFixture(QStringLiteral("units/slow.service"), Show("loaded", "activating"));
    WriteFixture(QStringLiteral("start/slow.service"), "hang");
    QElapsedTimer t;
    t.start();
    // Slow stays activating and its start hangs, so the wait ends false at the 1.5 s bound; 30 s
    // is only the ceiling checked.
    EXPECT_FALSE(StartServiceAndWait(server, QStringLiteral("slow"), 1500));
    EXPECT_LT(t.elapsed(), 30000);
}

TEST_F(Remote, CountsAndListsServices)
{
    WriteFixture(QStringLiteral("list-units"),
                 "web.service loaded active running Web server\n"
                 "db.service loaded inactive dead Database\n"
                 "crashed.service loaded failed failed Crashed one\n"
                 "ghost.service not-found inactive dead ghost.service\n"
                 "getty@tty1.service loaded active running Getty on tty1\n");
    WriteFixture(QStringLiteral("list-unit-files"),
                 "web.service enabled enabled\n"
                 "db.service disabled enabled\n"
                 "extra.service disabled enabled\n"
                 "getty@.service enabled enabled\n");
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok);
    // Ghost is not-found and getty@.service is a template, so neither counts; web and db appear in
    // both lists and count once. Only web and getty@tty1 are active, giving 2.
    EXPECT_EQ(CountServices(server, ServiceClass::All), 5); // web db crashed getty@tty1 extra
    EXPECT_EQ(CountServices(server, ServiceClass::Active), 2);
    QList<ServiceInfo> list;
    ASSERT_TRUE(ListServices(server, &list));
    // Ordered by name the five are crashed, db, extra, getty@tty1 and web, so crashed is at index
    // 0 and web at index 4.
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].name, QStringLiteral("crashed.service"));
    EXPECT_EQ(list[0].displayName, QStringLiteral("Crashed one"));
    EXPECT_EQ(list[0].state, ServiceStopped);
    EXPECT_EQ(list[4].name, QStringLiteral("web.service"));
    EXPECT_EQ(list[4].displayName, QStringLiteral("Web server"));
    EXPECT_EQ(list[4].state, ServiceRunning);
}

TEST_F(Remote, FileChecksumOverSftp)
{
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok);
    // Both files hold the same bytes; secret is then made readable by its owner only.
    WriteFixture(QStringLiteral("files/vector"), "Xabc");
    WriteFixture(QStringLiteral("files/secret"), "Xabc");
    QFile::setPermissions(ssh->sshd().fixtureDir() + QStringLiteral("/files/secret"), QFile::ReadOwner);
    // Two slashes, the server and the absolute fixture path name the file on the remote; the
    // backslash form built below must give the same checksum.
    const QString base = QStringLiteral("//") + server + ssh->sshd().fixtureDir() + QStringLiteral("/files/");
    EXPECT_EQ(FileChecksum(base + QStringLiteral("vector")), 891568579);
    // A missing file gives -1 and an existing but unreadable one 0, so the two cases stay apart.
    EXPECT_EQ(FileChecksum(base + QStringLiteral("missing")), -1);
    EXPECT_EQ(FileChecksum(base + QStringLiteral("secret")), 0) << "exists, but the account may not read it";
    QString unc = base + QStringLiteral("vector");
    unc.replace('/', '\\');
    EXPECT_EQ(FileChecksum(unc), 891568579);
}

TEST_F(Remote, FreeSpaceAndMountPointsOverSftp)
{
    ASSERT_TRUE(ConnectIpcShare(kUser, kPassword, server).ok);
    const QString dir = ssh->sshd().fixtureDir();
    const double local = GetDiskFreeBytes(dir);
    ASSERT_GT(local, 0);
    // The sshd runs on this computer, so the remote free space of the same directory must match
    // the local figure within 64 MiB.
    EXPECT_NEAR(GetDiskFreeBytes(server, dir), local, 64.0 * 1024 * 1024);
    // The //server/path form reaches the same answer without a separate server argument.
    EXPECT_NEAR(GetDiskFreeBytes(QStringLiteral("//") + server + dir), local, 64.0 * 1024 * 1024);
    // A directory that does not exist gives -1.
    EXPECT_EQ(GetDiskFreeBytes(server, QStringLiteral("/no/such/korvane/dir")), -1);
    EXPECT_TRUE(ListMountPoints(server).contains(QStringLiteral("/")));
}

TEST_F(Remote, UnreachableHost)
{
    // A loopback port with no listener; each call must report its own failure value: false,
    // ServiceUnreachable, -1 or an empty list.
    const QString closed = QStringLiteral("127.0.0.1:%1").arg(kvtest::FreeLoopbackPort());
    EXPECT_FALSE(ConnectIpcShare(kUser, kPassword, closed).ok);
    EXPECT_EQ(QueryServiceState(closed, QStringLiteral("web")), ServiceUnreachable);
    EXPECT_FALSE(StartServiceAndWait(closed, QStringLiteral("web"), 2000));
    EXPECT_EQ(CountServices(closed, ServiceClass::All), -1);
    EXPECT_EQ(FileChecksum(QStringLiteral("//") + closed + QStringLiteral("/etc/hostname")), -1);
    EXPECT_EQ(GetDiskFreeBytes(closed, QStringLiteral("/")), -1);
    EXPECT_TRUE(ListMountPoints(closed).isEmpty());
}

} // namespace
