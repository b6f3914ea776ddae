// What KVService tells its administrator: the start line, a line per cycle, a
// database it cannot use (stderr or journal, tray, status answer), monitors it
// cannot check, and where a relative database path leads.
#include "DamagedFile.h"
#include "KorvaneEnv.h"
#include "LoopbackServer.h"
#include "MonitorCycle.h"
#include "ServiceFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstring>
#include <grp.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

using kvtest::LoopbackServer;

namespace {

// Starts KVService as a child process against a temporary home seeded through Seed, drives it with
// slot requests sent by sendToService, and checks what it reports: SlotRecorder slots, its
// captured output, sd_notify datagrams and the database rows left behind. runCycle is the shared
// step. It clears the console record, asks for a cycle and waits for the two console messages that
// close it, so assertions after it see a finished cycle. Each parameterised suite feeds several
// ways of making the database unusable, either before start or while running, into a single test
// body. The last test calls DependencyState directly on a seeded database, without a service.
bool isConsole(const kv::SlotMessage &m, int sub)
{
    // Matches Code 513 messages whose Value is the given sub-code; every console wait in these
    // tests picks its message this way.
    return m.Code == 513 && m.Value == sub;
}

// Runs one cycle on request and waits until its summary has gone out.
bool runCycle(SlotRecorder &console)
{
    // Clearing first means neither wait can be satisfied by a 599 or 514 left over from the start
    // or an earlier cycle.
    console.messages.clear();
    // Sends request 3/81, then waits up to 20 s for 599 and afterwards for a 514 with Param1 0; &&
    // stops at the first step that fails and returns false.
    return sendToService(3, 81) && console.waitFor([](const auto &m) { return isConsole(m, 599); }, 20000)
        && console.waitFor([](const auto &m) { return isConsole(m, 514) && m.Param1 == 0; });
}

// Gives an empty array both for a file that cannot be opened and for an empty one, so callers
// assert non-empty before comparing contents.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ServiceReports, StartLineAndOneLinePerCycle)
{
    kvtest::TestHome home;
    LoopbackServer open(LoopbackServer::Mode::Greet);
    {
        // One monitor on a greeting server and one on a closed port make a cycle of 1 ok and 1
        // failed, which the status and cycle-line patterns below expect.
        Seed seed;
        seed.setSettings({});
        seed.addMonitor({{"Port", open.port()}});
        seed.addMonitor({{"Port", LoopbackServer::closedPort()}});
    }
    SlotRecorder console("QRL_GUI");
    // The service manager's side of sd_notify.
    const QString notifyPath = home.file("notify");
    // Non-blocking, so the recv loop after the service exits stops at an empty queue instead of
    // hanging; the socket is a datagram socket, and each sd_notify message arrives as its own
    // datagram.
    const int notifySocket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-initialised and at most size-1 bytes are copied, so sun_path stays
    // NUL-terminated; a longer path would be cut short.
    std::strncpy(addr.sun_path, qPrintable(notifyPath), sizeof addr.sun_path - 1);
    // Bound before the service starts, so even its first STATUS= datagram has a receiver.
    ASSERT_EQ(::bind(notifySocket, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ServiceProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFY_SOCKET", notifyPath);
    service.process().setProcessEnvironment(env);
    // The service inherits NOTIFY_SOCKET from the environment set above; setProcessEnvironment
    // must come before start to take effect.
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(runCycle(console));
    service.terminate();
    ASSERT_TRUE(service.waitForExit(10000));
    QStringList statuses;
    char buf[4096];
    // Drains everything queued while the service ran; one datagram may hold several
    // newline-separated assignments, and only STATUS= values, with the 7-character prefix removed,
    // are kept in arrival order.
    for (ssize_t n; (n = ::recv(notifySocket, buf, sizeof buf, 0)) > 0;)
        for (const QString &line : QString::fromUtf8(buf, n).split('\n'))
            if (line.startsWith("STATUS="))
                statuses << line.mid(7);
    ::close(notifySocket);
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_EQ(statuses.first(), "Service Starting");
    // Exactly one status must carry the cycle summary, with the duration in seconds to one
    // decimal; joining all statuses into the failure message shows what arrived instead.
    EXPECT_TRUE(statuses
                    .filter(QRegularExpression("^Failures detected!; last cycle 2 monitors, 2 checked: 1 ok, 0 warning, "
                                               "1 failed, [0-9]+\\.[0-9] s$"))
                    .size()
                == 1)
        << qPrintable(statuses.join('\n'));
    const QString out = service.output();
    // The start line is matched whole, up to its trailing newline, so any change to its fields or
    // their order fails here.
    EXPECT_TRUE(out.contains("KVService " + kv::KorvaneVersion() + " started on " + kv::ComputerName() + ": home " + home.path()
                             + ", database " + home.file("Korvane.mdb") + " (SQLite), slots in " + home.runtimeDir()
                             + ", UDP port 7137, first cycle in 3601 s; follow it with: kvctl listen console\n"))
        << qPrintable(out);
    EXPECT_TRUE(out.contains(QRegularExpression("\nCycle: 2 monitors, 2 checked: 1 ok, 0 warning, 1 failed; took [0-9]+\\.[0-9] s\n")))
        << qPrintable(out);
    // No JOURNAL_STREAM is set here, so no priority prefix may appear;
    // UnderTheJournalLinesCarryTheirLevels checks the opposite case.
    EXPECT_FALSE(out.contains("<6>")) << "a terminal gets no journal levels";
}

// Where the database cannot be used, and what prepares it.
struct BrokenDatabase {
    // Also the test-name suffix, through the name generator of the instantiation.
    const char *name;
    // An empty return means preparation failed; the test asserts a non-empty path before going on.
    std::function<QString(const kvtest::TestHome &)> prepare; // returns the database path
    bool unprivileged;                                        // run the service as nobody (root ignores 0444)
};

// 300 monitors with 200-character texts; the Truncated case halves this file, and the read-only
// cases seed it before they lock it.
void writeSeededDatabase()
{
    Seed seed;
    seed.setSettings({});
    for (int i = 0; i < 300; ++i)
        seed.addMonitor({{"FriendlyName", QString(200, 'm')}, {"LastStatus", QString(200, 's')}});
}

// A read-only tmpfs of the test's own, unmounted before its home is removed.
QString g_readOnlyMount;
// A lazy unmount (MNT_DETACH) detaches even a busy mount; clearing the global afterwards keeps a
// later case from unmounting the same path again.
struct UnmountAtEnd {
    ~UnmountAtEnd()
    {
        if (!g_readOnlyMount.isEmpty())
            ::umount2(qPrintable(g_readOnlyMount), MNT_DETACH);
        g_readOnlyMount.clear();
    }
};

class DatabaseUnusable : public ::testing::TestWithParam<BrokenDatabase> {};

TEST_P(DatabaseUnusable, IsSaidOnStderrInTheTrayAndInTheStatusAnswerAndLeftUntouched)
{
    kvtest::TestHome home;
    // Declared after home, so it is destroyed first and unmounts before TestHome removes the
    // directory under it.
    UnmountAtEnd unmount;
    const QString dbPath = GetParam().prepare(home);
    ASSERT_FALSE(dbPath.isEmpty());
    // The bytes before the service runs, compared at the end to prove the file was never written.
    const QByteArray before = readAll(dbPath);
    ASSERT_FALSE(before.isEmpty());
    SlotRecorder console("QRL_GUI");
    SlotRecorder tray("Tray1");
    ServiceProcess service;
    // Only ReadOnlyFile needs this: as root the service could still write a 0444 file.
    if (GetParam().unprivileged) {
        // Home and runtime directory are opened to all so user 65534 can reach the database and
        // the slots.
        for (const QString &p : {home.path(), home.runtimeDir()})
            ::chmod(qPrintable(p), 0777);
        // The two recorder slot sockets must be writable by the dropped user, or the tray and
        // console would hear nothing.
        for (const char *slot : {"qrl_gui", "tray1"})
            ::chmod(qPrintable(home.runtimeDir() + '/' + slot), 0777);
        // The modifier runs in the child between fork and exec; supplementary groups and the gid
        // are dropped before the uid, because after setuid the process can no longer change them.
        service.process().setChildProcessModifier([] {
            const gid_t nogroup = 65534;
            // _exit with 111 stops a child that could not drop privileges from running as root,
            // and skips the parent's exit handlers in the forked copy.
            if (::setgroups(1, &nogroup) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(111);
        });
    }
    ASSERT_TRUE(service.start());

    // The tray: every status the service sends says it, after the usual text.
    ASSERT_TRUE(sendToService(1, 0, "Tray1"));
    // The tray hears 257 statuses only after its registration above; the wait succeeds on the
    // first one that mentions the database.
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257 && m.Text2.contains("cannot be used"); }))
        << qPrintable(service.output());
    const kv::SlotMessage status = tray.having(257).last();
    // Only the prefix is fixed; the reason after the colon differs per case.
    EXPECT_TRUE(status.Text2.startsWith(" - Database " + dbPath + " cannot be used: ")) << qPrintable(status.Text2);

    // The status answer (kvctl status, the console): a failure line before the location.
    ASSERT_TRUE(sendToService(3, 84));
    // 85 ends the status answer, so all of its 595 lines have arrived by then.
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    bool failureSaid = false;
    // |= keeps the result true once any one 595 line matches.
    for (const kv::SlotMessage &m : console.having(513, 595))
        failureSaid |= m.Text1 == "Failure" && m.Text2.startsWith(" Database " + dbPath + " cannot be used: ");
    EXPECT_TRUE(failureSaid);

    // A cycle is skipped; the summary the tray gets is a failure.
    tray.messages.clear();
    ASSERT_TRUE(sendToService(3, 81));
    // A skipped cycle still sends the tray a 257 summary with Value 3; 20 s allows for the cycle
    // to be scheduled.
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257 && m.Value == 3; }, 20000));
    EXPECT_EQ(tray.having(257, 3).last().Text1, "Failures detected!");

    service.terminate();
    ASSERT_TRUE(service.waitForExit(10000));
    const QString out = service.output();
    const QString said = "error: Database " + dbPath + " cannot be used: ";
    EXPECT_EQ(out.count(said), 1) << "said at start, then at most once a minute:\n" << qPrintable(out);
    EXPECT_TRUE(out.contains("Cycle skipped: the database cannot be used")) << qPrintable(out);
    // Whole contents are compared, so even a rewrite with changed bytes would fail.
    EXPECT_EQ(readAll(dbPath), before); // never overwritten
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DatabaseUnusable,
    ::testing::Values(BrokenDatabase{"Truncated",
                                     [](const kvtest::TestHome &h) {
                                         writeSeededDatabase();
                                         QFile f(h.file("Korvane.mdb"));
                                         // Cuts the seeded file to half its size; if the resize
                                         // fails, the empty return makes the test fail at its
                                         // first assertion.
                                         if (!f.resize(f.size() / 2))
                                             return QString();
                                         return h.file("Korvane.mdb");
                                     },
                                     false},
                      BrokenDatabase{"TextFile",
                                     [](const kvtest::TestHome &h) {
                                         QFile f(h.file("Korvane.mdb"));
                                         // The open result is not checked; a file left empty would
                                         // fail the test's non-empty assertion.
                                         f.open(QIODevice::WriteOnly);
                                         f.write(QByteArray("monitors: none\n").repeated(50));
                                         return h.file("Korvane.mdb");
                                     },
                                     false},
                      BrokenDatabase{"ReadOnlyFileSystem",
                                     [](const kvtest::TestHome &h) {
                                         const QString mnt = h.file("ro");
                                         QDir().mkpath(mnt);
                                         // Needs the right to mount; on failure the empty return
                                         // fails the test before the global is set, so
                                         // UnmountAtEnd never touches an unmounted path.
                                         if (::mount("tmpfs", qPrintable(mnt), "tmpfs", 0, "size=4m") != 0)
                                             return QString();
                                         g_readOnlyMount = mnt;
                                         // Written before seeding, so the seeded file is created
                                         // on the mount and not in the home.
                                         h.writeIni("[Database]\nMDBFile=" + mnt + "/Korvane.mdb\n");
                                         writeSeededDatabase();
                                         // The remount comes after seeding, because the file has
                                         // to be written while the mount is still writable.
                                         if (::mount(nullptr, qPrintable(mnt), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                                             return QString();
                                         return mnt + "/Korvane.mdb";
                                     },
                                     false},
                      BrokenDatabase{"ReadOnlyFile",
                                     [](const kvtest::TestHome &h) {
                                         // Made 0444 right after seeding; the unprivileged flag
                                         // below keeps root's override out of the way.
                                         writeSeededDatabase();
                                         ::chmod(qPrintable(h.file("Korvane.mdb")), 0444);
                                         return h.file("Korvane.mdb");
                                     },
                                     true}),
    [](const auto &info) { return std::string(info.param.name); });

// A database damaged under the running service, and how.
struct DamageWhileRunning {
    const char *name;
    // Returns false when the damage could not be applied; the test asserts on it.
    std::function<bool(const QString &)> apply;
};

class DamagedWhileRunning : public ::testing::TestWithParam<DamageWhileRunning> {};

TEST_P(DamagedWhileRunning, IsSaidWithinOneCycleAndTheFileIsLeftAsItIs)
{
    kvtest::TestHome home;
    LoopbackServer open(LoopbackServer::Mode::Greet);
    const QString dbPath = home.file("Korvane.mdb");
    const QString backup = home.file("Korvane.bck");
    {
        Seed seed;
        seed.setSettings({});
        seed.addMonitor({{"Port", open.port()}});
        // 300 switched-off monitors pad the file without adding checks, so each cycle checks only
        // the monitor on the greeting server.
        for (int i = 0; i < 300; ++i)
            seed.addMonitor({{"Monitor", 0}, {"FriendlyName", QString(200, 'm')}});
        // The error under test names this backup path, so it must exist before the service starts.
        ASSERT_TRUE(seed.data.db().backupTo(backup)); // as the maintenance makes it
    }
    SlotRecorder console("QRL_GUI");
    SlotRecorder tray("Tray1");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(1, 0, "Tray1"));
    // One clean cycle first, so the damage hits a database the service has already used.
    ASSERT_TRUE(runCycle(console)) << qPrintable(service.output());

    ASSERT_TRUE(GetParam().apply(dbPath));
    const QByteArray damaged = readAll(dbPath);
    // The modification time proves that nothing was written, even bytes identical to the damaged
    // ones.
    const QDateTime damagedAt = QFileInfo(dbPath).lastModified();
    // Cleared so the wait below sees only the cycle that follows the damage.
    tray.messages.clear();
    ASSERT_TRUE(sendToService(3, 81));
    const QString said = "Database " + dbPath + " cannot be used: it is damaged; restore it from " + backup;
    // Within that cycle: every status the tray gets says it, and the summary is a failure.
    ASSERT_TRUE(tray.waitFor([&](const auto &m) { return m.Code == 257 && m.Value == 3; }, 20000))
        << qPrintable(service.output());
    const kv::SlotMessage summary = tray.having(257, 3).last();
    EXPECT_EQ(summary.Text1, "Failures detected!");
    EXPECT_TRUE(summary.Text2.startsWith(" - " + said)) << qPrintable(summary.Text2);

    // The status answer: a failure line, with the event row kept in memory.
    console.messages.clear();
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    QStringList failures;
    for (const kv::SlotMessage &m : console.having(513, 595))
        if (m.Text1 == "Failure")
            failures << m.Text2;
    ASSERT_EQ(failures.size(), 1) << qPrintable(failures.join('\n'));
    EXPECT_TRUE(failures.first().startsWith(" " + said)) << qPrintable(failures.first());
    // This stricter form includes the first check; the first one gives a clearer message when only
    // the part in parentheses differs.
    EXPECT_TRUE(failures.first().startsWith(" " + said + " (1 event and history rows kept in memory); "))
        << qPrintable(failures.first());

    // The next cycle is skipped and still says it; nothing reaches the file, not even at the stop.
    tray.messages.clear();
    ASSERT_TRUE(sendToService(3, 81));
    ASSERT_TRUE(tray.waitFor([](const auto &m) { return m.Code == 257 && m.Value == 3; }, 20000));
    service.terminate();
    ASSERT_TRUE(service.waitForExit(10000));
    // Bytes and modification time both stay as they were after the damage, through the skipped
    // cycle and the stop.
    EXPECT_EQ(readAll(dbPath), damaged);
    EXPECT_EQ(QFileInfo(dbPath).lastModified(), damagedAt);
    const QString out = service.output();
    // One error line over the damaged cycle, the skipped one and the stop.
    EXPECT_EQ(out.count("error: " + said), 1) << qPrintable(out);
    EXPECT_TRUE(out.contains("Cycle skipped: the database cannot be used")) << qPrintable(out);
    // The single "Cycle:" line is the clean cycle's from before the damage.
    EXPECT_EQ(out.count("\nCycle: "), 1) << "no normal cycle line after the damage:\n" << qPrintable(out);
}

// OverwriteMiddlePage is wrapped in a lambda, and TruncateToHalf is passed directly as the
// function<bool(const QString &)>.
INSTANTIATE_TEST_SUITE_P(Kinds, DamagedWhileRunning,
                         ::testing::Values(DamageWhileRunning{"MiddlePageOverwritten",
                                                              [](const QString &p) { return kvtest::OverwriteMiddlePage(p); }},
                                           DamageWhileRunning{"TruncatedToHalf", kvtest::TruncateToHalf}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ServiceReports, UnderTheJournalLinesCarryTheirLevels)
{
    kvtest::TestHome home;
    {
        // A file that is no database, so the run produces an error line whose level can be
        // checked.
        QFile f(home.file("Korvane.mdb"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a database\n");
    }
    // The journal's stream is the file the service's stderr goes to.
    const QString log = home.file("journal.txt");
    {
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Device and inode of the log, written as dev:ino in JOURNAL_STREAM, the form systemd uses for
    // a journal-connected stream.
    struct stat st {};
    ASSERT_EQ(::stat(qPrintable(log), &st), 0);
    ServiceProcess service;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("JOURNAL_STREAM", QString("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)));
    service.process().setProcessEnvironment(env);
    // Append keeps the file, which is the one the device and inode above describe.
    service.process().setStandardOutputFile(log, QIODevice::Append);
    ASSERT_TRUE(service.start());
    service.terminate();
    ASSERT_TRUE(service.waitForExit(10000));
    const QString out = QString::fromUtf8(readAll(log));
    // The start line is either the first line of the file or follows a newline; <6> and <3> are
    // the syslog info and error priorities.
    EXPECT_TRUE(out.contains("\n<6>KVService " + kv::KorvaneVersion() + " started") || out.startsWith("<6>KVService "))
        << qPrintable(out);
    EXPECT_TRUE(out.contains("<3>Database " + home.file("Korvane.mdb") + " cannot be used: ")) << qPrintable(out);
    // With levels in use, the plain "error: " prefix is not written.
    EXPECT_FALSE(out.contains("error: ")) << qPrintable(out);
}

TEST(ServiceReports, MonitorsThatCannotBeCheckedSayWhyOnce)
{
    kvtest::TestHome home;
    LoopbackServer open(LoopbackServer::Mode::Greet);
    // Five monitors, each set up with a value the service must reject or limit.
    qint64 type99, typeNegative, negativeInterval, hugeInterval, hugeBudget;
    {
        Seed seed;
        seed.setSettings({});
        type99 = seed.addMonitor({{"ServiceType", 99}});
        typeNegative = seed.addMonitor({{"ServiceType", -1}});
        negativeInterval = seed.addMonitor({{"Port", open.port()}, {"MonitorInterval", -5}});
        hugeInterval = seed.addMonitor({{"Port", open.port()}, {"ErrorInterval", 2000000000}});
        // "1e10" is text and beyond 32 bits; the last checks expect it held at the largest value
        // instead of wrapping.
        hugeBudget =
            seed.addMonitor({{"Port", LoopbackServer::closedPort()}, {"ErrorCount", "1e10"}, {"ErrorCountLeft", "1e10"}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    // Two cycles, so the one-event rule below is tested across a repeat.
    ASSERT_TRUE(runCycle(console));
    ASSERT_TRUE(runCycle(console));
    service.terminate();
    ASSERT_TRUE(service.waitForExit(10000));

    // Reopened after the service has exited, so all of its writes are in the file.
    Seed check;
    const QList<QPair<qint64, QString>> expected = {
        {type99, "Unknown monitor type 99!"},
        {typeNegative, "Unknown monitor type -1!"},
        {negativeInterval, "MonitorInterval -5 is out of range (0 to 525600 cycles)!"},
        {hugeInterval, "ErrorInterval 2000000000 is out of range (0 to 525600 cycles)!"},
    };
    const QString out = service.output();
    // Each unusable monitor gets one warning line, state 3, its reason as status, MonitorCount 0
    // and a single event over both cycles.
    for (const auto &[uid, text] : expected) {
        EXPECT_EQ(out.count("warning: Monitor UID#" + QString::number(uid) + " cannot be checked: " + text + "\n"), 1)
            << qPrintable(out);
        const kv::Record r = check.monitor(uid);
        EXPECT_EQ(r.integer("StatusIcon"), 3) << qPrintable(text);
        EXPECT_EQ(r.text("LastStatus"), text);
        EXPECT_EQ(r.integer("MonitorCount"), 0) << qPrintable(text);
        EXPECT_EQ(check.events(uid), QStringList{"3 " + text}) << "one event over two cycles";
    }
    // A budget typed as "1e10" is the largest 32-bit number, not a wrapped one.
    const kv::Record r = check.monitor(hugeBudget);
    EXPECT_EQ(r.integer("StatusIcon"), 2);
    // 2147483646 is one below the 32-bit maximum 2147483647, so the budget was limited to that
    // maximum and then counted down, not wrapped to a small or negative value.
    EXPECT_TRUE(r.text("LastStatus").endsWith("2147483646")) << qPrintable(r.text("LastStatus"));
}

TEST(ServiceReports, RelativeDatabasePathIsInTheHomeWhateverTheWorkingDirectory)
{
    kvtest::TestHome home;
    // The "db" directory exists in the home, so the relative setting resolves there without any
    // fallback.
    QDir(home.path()).mkpath("db");
    home.writeIni("[Database]\nMDBFile=db/Korvane.mdb\n");
    QTemporaryDir elsewhere; // with a "db" folder of its own, where the file must not go
    QDir(elsewhere.path()).mkpath("db");
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    // The working directory holds its own "db", so a path resolved against it would land there
    // instead.
    service.process().setWorkingDirectory(elsewhere.path());
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    const kv::SlotMessage answer = console.having(513, 85).first();
    // The 85 answer splits the location into a directory with trailing slash in Text2 and a file
    // name in Text1; joined, they give the full path.
    EXPECT_EQ(answer.Text2 + answer.Text1, home.file("db/Korvane.mdb"));
    service.terminate();
    ASSERT_TRUE(service.waitForExit(10000));
    // The file exists only in the home's db folder: not beside the working directory and not at
    // the home's default name.
    EXPECT_TRUE(QFileInfo(home.file("db/Korvane.mdb")).isFile());
    EXPECT_FALSE(QFile::exists(elsewhere.path() + "/db/Korvane.mdb"));
    EXPECT_FALSE(QFile::exists(home.file("Korvane.mdb")));
    EXPECT_TRUE(home.readFile("Korvane.ini").contains("MDBFile=db/Korvane.mdb\n")) << "the setting stays as written";
}

TEST(ServiceReports, FallbackForAMissingDirectoryIsSaid)
{
    kvtest::TestHome home;
    // "gone" is never created, so the absolute path resolved from the setting points into a
    // missing directory.
    home.writeIni("[Service]\nVerbose=1\n[Database]\nMDBFile=gone/Korvane.mdb\n");
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(sendToService(3, 84));
    ASSERT_TRUE(console.waitFor([](const auto &m) { return isConsole(m, 85); }));
    service.terminate();
    ASSERT_TRUE(service.waitForExit(10000));
    // The warning quotes the setting as written, then its resolved path, then the file used
    // instead.
    const QString warning = "Database location \"gone/Korvane.mdb\" (" + home.file("gone/Korvane.mdb")
        + ") is in a directory that does not exist; using " + home.file("Korvane.mdb");
    EXPECT_TRUE(service.output().contains("warning: " + warning)) << qPrintable(service.output());
    // The same text reaches Korvane-TRACK.log under an upper-case prefix.
    EXPECT_TRUE(home.readFile("Korvane-TRACK.log").contains("WARNING: " + warning));
}

// DependencyState: the state of the monitor depended on; 1 only when it is ok or absent.
TEST(DependencyState, FailedQueryIsNotOk)
{
    kvtest::TestHome home;
    Seed seed;
    const qint64 warning = seed.addMonitor({{"StatusIcon", 2}});
    const qint64 ok = seed.addMonitor({{"StatusIcon", 1}});
    // A monitor's StatusIcon is passed through: 2 stays 2 and 1 stays 1.
    EXPECT_EQ(kv::DependencyState(seed.data, double(warning)), 2);
    EXPECT_EQ(kv::DependencyState(seed.data, double(ok)), 1);
    // A uid with no row counts as ok.
    EXPECT_EQ(kv::DependencyState(seed.data, 999.0), 1); // no such monitor
    // The query fails (here: the table is gone); the answer is not "ok, check it".
    ASSERT_TRUE(seed.data.db().exec("ALTER TABLE Monitors RENAME TO MonitorsAway"));
    // Once the query fails, the answer is 0, not the 1 that would let the dependent be checked.
    EXPECT_EQ(kv::DependencyState(seed.data, double(ok)), 0);
}

} // namespace
