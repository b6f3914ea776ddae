/*
 * Supplies the outside processes and system state that the platform tests run against: a
 * child-process runner, a private D-Bus daemon exported as the system bus with a dbusmock systemd
 * on it, an sshd on a free loopback port with its account, fake tools, host key and agent, journal
 * files built from export text, and network namespaces. Most helpers report failure by returning
 * false, often after logging the failing command's stderr, so a test can assert on the result.
 * Several helpers change process environment variables (DBUS_SYSTEM_BUS_ADDRESS,
 * KORVANE_SSH_KNOWN_HOSTS, SSH_AUTH_SOCK), which processes started afterwards inherit.
 */
#include "TestPeers.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <csignal>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace kvtest {

QString FixtureDir()
{
    return QStringLiteral(KV_PLATFORM_FIXTURES);
}

bool Run(const QStringList &argv, QByteArray *out, const QByteArray &input, int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    // argv must not be empty: its first element is the program and the rest are its arguments.
    p.start(argv.first(), argv.mid(1));
    if (!p.waitForStarted(5000))
        return false;
    if (!input.isEmpty())
        p.write(input);
    // The write channel is closed even without input, so a child that reads stdin sees end of file
    // instead of waiting until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        return false;
    }
    // Standard output is handed back even when the exit check below then fails.
    if (out)
        *out = p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    // A crash or any nonzero exit code counts as failure and logs the command line together with
    // its stderr.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(argv.join(' ')), err.constData());
        return false;
    }
    return true;
}

int FreeLoopbackPort()
{
    // Port 0 lets the kernel pick a free port; the listener closes when s goes out of scope,
    // leaving the port for the caller to bind.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

static bool WaitForPort(int port, int timeoutMs)
{
    // Each attempt waits up to 200 ms to connect and then 50 ms before the next, until timeoutMs
    // runs out.
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        QTcpSocket sock;
        sock.connectToHost(QHostAddress::LocalHost, quint16(port));
        if (sock.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

// ---- Peer ------------------------------------------------------------------

Peer::~Peer()
{
    Stop();
}

bool Peer::Start(const QStringList &argv, const QStringList &extraEnv)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Each entry is NAME=value split at the first '=', so "A=b=c" sets A to "b=c"; entries
    // override the inherited environment.
    for (const QString &kv : extraEnv)
        env.insert(kv.section('=', 0, 0), kv.section('=', 1));
    proc_.setProcessEnvironment(env);
    proc_.setProcessChannelMode(QProcess::SeparateChannels);
    proc_.start(argv.first(), argv.mid(1));
    return proc_.waitForStarted(5000);
}

void Peer::Stop()
{
    // Sends SIGTERM and allows three seconds to exit, then SIGKILL; a peer that is not running
    // returns at once.
    if (proc_.state() == QProcess::NotRunning)
        return;
    proc_.terminate();
    if (!proc_.waitForFinished(3000)) {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
}

// ---- Bus and systemd mock --------------------------------------------------

bool PrivateSystemBus::Start()
{
    if (!dir_.isValid())
        return false;
    // The daemon listens on a socket in its own temporary directory, so no bus already on the
    // machine is involved.
    const QString address = QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("bus"));
    if (!daemon_.Start({QStringLiteral("/usr/bin/dbus-daemon"), QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--address=") + address, QStringLiteral("--print-address=1")}))
        return false;
    QDeadlineTimer deadline(10000);
    // --print-address=1 makes the daemon write its address as the first line on stdout; the loop
    // waits up to ten seconds for that line.
    while (!daemon_.process().canReadLine() && !deadline.hasExpired())
        daemon_.process().waitForReadyRead(200);
    if (!daemon_.process().canReadLine())
        return false;
    address_ = QString::fromUtf8(daemon_.process().readLine()).trimmed();
    // System-bus connections made after this, by this process or by children that inherit the
    // environment, reach the private daemon.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    return true;
}

void PrivateSystemBusEnvironment::SetUp()
{
    ASSERT_TRUE(bus_.Start()) << "dbus-daemon did not start";
}

bool SystemdMock::Start()
{
    // dbusmock with the fixture template claims org.freedesktop.systemd1 on the system bus named
    // by DBUS_SYSTEM_BUS_ADDRESS.
    if (!mock_.Start({QStringLiteral("/usr/bin/python3"), QStringLiteral("-m"), QStringLiteral("dbusmock"),
                      QStringLiteral("--system"), QStringLiteral("--template"),
                      FixtureDir() + QStringLiteral("/systemd_mock.py")}))
        return false;
    QDeadlineTimer deadline(15000);
    // Polls every 50 ms for up to 15 seconds until the name is registered; a mock that exits early
    // ends the wait so its stderr is logged at once.
    while (!deadline.hasExpired()) {
        if (QDBusConnection::systemBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.systemd1")))
            return true;
        if (mock_.process().state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    qWarning("systemd mock did not come up: %s", mock_.process().readAllStandardError().constData());
    return false;
}

bool SystemdMock::MockCall(const QString &method, const QVariantList &args)
{
    // Methods of the mock's control interface are called on the systemd manager object; an error
    // reply is logged and returns false.
    QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
                                                      QStringLiteral("/org/freedesktop/systemd1"),
                                                      QStringLiteral("org.freedesktop.DBus.Mock"), method);
    msg.setArguments(args);
    const QDBusMessage reply = QDBusConnection::systemBus().call(msg);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning("%s: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

bool SystemdMock::AddService(const QString &name, const QString &description, const QString &activeState,
                             const QString &subState, const QString &freezerState, const QString &start,
                             const QString &loadState)
{
    // The mock method takes the load state third, before the active state, unlike this function's
    // parameter order.
    return MockCall(QStringLiteral("AddMockService"),
                    {name, description, loadState, activeState, subState, freezerState, start});
}

bool SystemdMock::AddUnitFile(const QString &name, const QString &state)
{
    return MockCall(QStringLiteral("AddMockUnitFile"), {name, state});
}

// ---- sshd ------------------------------------------------------------------

bool TestAccount::Ensure()
{
    // Test processes run in parallel; the account files take one writer.
    const int lock = ::open("/tmp/korvane-test-account.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // The exclusive lock is held until close, across both the account check and the password
    // change.
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        return false;
    // id succeeds when the account exists; only otherwise is a system account without a home
    // created.
    bool ok = Run({QStringLiteral("/usr/bin/id"), QString::fromLatin1(kUser)})
        || Run({QStringLiteral("/usr/sbin/useradd"), QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                QStringLiteral("--home-dir"), QStringLiteral("/nonexistent"), QStringLiteral("--shell"),
                QStringLiteral("/bin/sh"), QString::fromLatin1(kUser)});
    // The password is set on every call, through chpasswd's stdin as "user:password", whether or
    // not the account was just made.
    ok = ok && Run({QStringLiteral("/usr/sbin/chpasswd")}, nullptr, QByteArray(kUser) + ':' + QByteArray(kPassword) + '\n');
    ::close(lock);
    return ok;
}

static bool WriteFile(const QString &path, const QByteArray &data, QFile::Permissions perms)
{
    QFile f(path);
    // A short write counts as failure, and permissions are applied only after the file is closed.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    return f.setPermissions(perms);
}

// Owner rwx, group and others r-x: mode 0755.
static const QFile::Permissions kOpenDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

bool TestSshd::AuthorizeRootKey(const QByteArray &publicKey)
{
    // Found through the config's AuthorizedKeysFile, where %u becomes root; the mode gives the
    // owner read-write and others read.
    return WriteFile(dir_.filePath(QStringLiteral("authorized_keys_root")), publicKey,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
}

bool TestSshd::Start()
{
    // The password account is ensured first because the config allows password login.
    if (!dir_.isValid() || !fixture_.isValid() || !TestAccount::Ensure())
        return false;
    QFile::setPermissions(dir_.path(), kOpenDir);
    // The fake commands write their call log and change unit states here.
    QFile::setPermissions(fixture_.path(), kOpenDir | QFile::WriteGroup | QFile::WriteOther);
    // sshd expects this directory to exist when it starts.
    QDir().mkpath(QStringLiteral("/run/sshd"));

    const QString bin = dir_.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    QFile::setPermissions(bin, kOpenDir);
    // Copies of the fake systemctl and journalctl go into bin, which the SetEnv line puts first on
    // PATH, so sessions run them instead of the system's tools.
    for (const QString &tool : {QStringLiteral("systemctl"), QStringLiteral("journalctl")}) {
        QFile src(FixtureDir() + QStringLiteral("/bin/") + tool);
        if (!src.open(QIODevice::ReadOnly) || !WriteFile(bin + '/' + tool, src.readAll(), kOpenDir))
            return false;
    }
    const QString hostKey = dir_.filePath(QStringLiteral("hostkey"));
    // An ed25519 host key without a passphrase; the empty QString is the -N argument.
    if (!Run({QStringLiteral("/usr/bin/ssh-keygen"), QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
              QStringLiteral("-N"), QString(), QStringLiteral("-f"), hostKey}))
        return false;
    QFile pub(hostKey + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly))
        return false;
    // The .pub line is "type key comment", and its first two parts feed the known_hosts line.
    const QList<QByteArray> keyParts = pub.readAll().trimmed().split(' ');

    port_ = FreeLoopbackPort();
    // The first arg() fills %1 with the port and the second fills %2 to %5 in order. Root may log
    // in only by key and the test account by password, while StrictModes no skips sshd's ownership
    // and mode checks on the key files.
    const QString config = QStringLiteral("Port %1\n"
                                          "ListenAddress 127.0.0.1\n"
                                          "HostKey %2\n"
                                          "PidFile none\n"
                                          "UsePAM no\n"
                                          "StrictModes no\n"
                                          "PasswordAuthentication yes\n"
                                          "KbdInteractiveAuthentication no\n"
                                          "PermitRootLogin prohibit-password\n"
                                          "AuthorizedKeysFile %3/authorized_keys_%u\n"
                                          "SetEnv PATH=%4:/usr/bin:/bin KV_FIXTURE=%5\n"
                                          "Subsystem sftp internal-sftp\n"
                                          "MaxStartups 50\n"
                                          "LogLevel ERROR\n")
                               .arg(port_)
                               .arg(hostKey, dir_.path(), bin, fixture_.path());
    const QString configFile = dir_.filePath(QStringLiteral("sshd_config"));
    if (!WriteFile(configFile, config.toUtf8(), QFile::ReadOwner | QFile::WriteOwner))
        return false;
    // -D keeps sshd in the foreground as the peer's child, and -e sends its log to stderr, which
    // is printed when it fails to listen.
    if (!sshd_.Start({QStringLiteral("/usr/sbin/sshd"), QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                      configFile}))
        return false;
    if (!WaitForPort(port_, 10000)) {
        qWarning("sshd did not listen: %s", sshd_.process().readAllStandardError().constData());
        return false;
    }
    // The bracketed host with its port is the known_hosts form for a server on a non-default port.
    knownHostsLine_ = QStringLiteral("[127.0.0.1]:%1 %2 %3\n")
                          .arg(port_)
                          .arg(QString::fromLatin1(keyParts.value(0)), QString::fromLatin1(keyParts.value(1)));
    return true;
}

void SshdEnvironment::SetUp()
{
    // The scratch directory is made before the server, and TearDown releases them in reverse
    // order.
    scratch_ = std::make_unique<QTemporaryDir>();
    sshd_ = std::make_unique<TestSshd>();
    ASSERT_TRUE(sshd_->Start()) << "sshd did not start";
}

void SshdEnvironment::TearDown()
{
    sshd_.reset();
    scratch_.reset();
}

bool WriteHostFixture(const TestSshd &sshd, const QString &relative, const QByteArray &content)
{
    // relative may include subdirectories: all of them are created, but only the innermost one
    // gets the open mode.
    const QString path = sshd.fixtureDir() + '/' + relative;
    const QString dir = QFileInfo(path).path();
    QDir().mkpath(dir);
    // The flags 0x7777 and 0x6666 give everyone read, write and execute on the directory and read
    // and write on the file, so commands run over ssh as another user can use them.
    QFile::setPermissions(dir, QFile::Permissions(0x7777));
    return WriteFile(path, content, QFile::Permissions(0x6666));
}

namespace {

// Kills every process that holds the server side of an established connection to
// the sshd port; returns how many.
int KillSshdSessionHolders(const TestSshd &sshd)
{
    // Sockets of established connections whose local end is the sshd port: the
    // server side of each session (the client side has the port as its remote end).
    std::set<QString> inodes;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    // /proc/net/tcp writes the local address as hex IP, a colon and four uppercase hex digits of
    // port, so port 2222 becomes ":08AE".
    const QString localPort = QStringLiteral(":%1").arg(sshd.port(), 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QStringList f = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        // Field 1 is the local address, field 3 the state (01 is established) and field 9 the
        // socket inode; this table lists IPv4 sockets only.
        if (f.size() > 9 && f[1].endsWith(localPort) && f[3] == QLatin1String("01"))
            inodes.insert(QStringLiteral("socket:[%1]").arg(f[9]));
    }
    int killed = 0;
    // Every numeric /proc entry is a process; one whose descriptor links to a collected socket,
    // shown as "socket:[inode]", gets SIGKILL.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const int n = pid.toInt(&numeric);
        if (!numeric)
            continue;
        const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
        for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[64] = {0};
            // readlink does not terminate the string, so len bounds the comparison; descriptors
            // that cannot be read give len <= 0 and are skipped.
            const ssize_t len = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
            if (len > 0 && inodes.count(QString::fromLatin1(target, len)) && ::kill(n, SIGKILL) == 0) {
                ++killed;
                // One kill per process is enough, so the scan of its descriptors stops.
                break;
            }
        }
    }
    return killed;
}

} // namespace

int KillSshdSessions(const TestSshd &sshd)
{
    // Right after a login sshd may still be forking the session's child, which would
    // inherit the connection after a single pass: pass again until none is left.
    int killed = 0;
    // At most 40 passes 50 ms apart, about two seconds. The loop ends early only at the first
    // empty pass after something was killed, so with no sessions it runs all 40.
    for (int pass = 0; pass < 40; ++pass) {
        const int now = KillSshdSessionHolders(sshd);
        if (now == 0 && killed > 0)
            break;
        killed += now;
        QThread::msleep(50);
    }
    return killed;
}

bool WriteKnownHosts(const QString &dir, const QString &content)
{
    const QString path = dir + QStringLiteral("/known_hosts");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content.toUtf8());
    // Set in this process's environment, so later code and child processes that read
    // KORVANE_SSH_KNOWN_HOSTS use this file.
    qputenv("KORVANE_SSH_KNOWN_HOSTS", path.toUtf8());
    return true;
}

bool TrustSshd(const TestSshd &sshd, const QString &dir)
{
    return WriteKnownHosts(dir, sshd.knownHostsLine());
}

OwnKeyAgent::~OwnKeyAgent()
{
    // Only an agent that got as far as changing SSH_AUTH_SOCK puts the saved value back.
    if (started_)
        qputenv("SSH_AUTH_SOCK", oldSocket_);
}

bool OwnKeyAgent::Start(TestSshd &sshd)
{
    const QString key = dir_.filePath(QStringLiteral("id"));
    const QString socket = dir_.filePath(QStringLiteral("agent"));
    if (!Run({QStringLiteral("/usr/bin/ssh-keygen"), QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
              QStringLiteral("-N"), QString(), QStringLiteral("-f"), key}))
        return false;
    QFile pub(key + QStringLiteral(".pub"));
    if (!pub.open(QIODevice::ReadOnly) || !sshd.AuthorizeRootKey(pub.readAll()))
        return false;
    if (!agent_.Start({QStringLiteral("/usr/bin/ssh-agent"), QStringLiteral("-D"), QStringLiteral("-a"), socket}))
        return false;
    // ssh-agent creates the socket after it starts; the loop waits up to five seconds (100 × 50
    // ms) for it, and goes on even if it never appears.
    for (int i = 0; i < 100 && !QFile::exists(socket); ++i)
        QThread::msleep(50);
    oldSocket_ = qgetenv("SSH_AUTH_SOCK");
    // started_ is set before ssh-add runs, so the destructor restores SSH_AUTH_SOCK even when
    // adding the key fails.
    started_ = true;
    qputenv("SSH_AUTH_SOCK", socket.toUtf8());
    return Run({QStringLiteral("/usr/bin/ssh-add"), QStringLiteral("-q"), key});
}

// ---- Journal files ---------------------------------------------------------

QDateTime At(qint64 secondsAfterT0)
{
    // T0 is in seconds since the epoch, so At(60) is one minute after it.
    return QDateTime::fromSecsSinceEpoch(T0 + secondsAfterT0);
}

QString NamespaceJournalDir(const QString &root, const QString &nameSpace)
{
    // The journal directory for a namespace under root: a fixed id, a dot and the namespace name.
    return root + QStringLiteral("/0123456789abcdef0123456789abcdef.") + nameSpace;
}

bool MakeJournal(const QByteArray &exportText, const QString &journalFile)
{
    const QFileInfo info(journalFile);
    QDir().mkpath(info.path());
    QFile::setPermissions(info.path(), kOpenDir);
    const QString input = journalFile + QStringLiteral(".export");
    if (!WriteFile(input, exportText, QFile::ReadOwner | QFile::WriteOwner))
        return false;
    // systemd-journal-remote converts the export-format input into the journal file, and the input
    // is removed whether or not that succeeded.
    const bool ok =
        Run({QStringLiteral("/lib/systemd/systemd-journal-remote"), QStringLiteral("--output=") + journalFile, input});
    QFile::remove(input);
    return ok && QFile::setPermissions(journalFile, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
}

ExportEntry::ExportEntry(qint64 realtimeSecs)
{
    // A counter shared by every entry in the process and advanced before use, so the first entry
    // gets 2000 and each later one 1000 more, keeping monotonic times rising under the one fixed
    // boot id.
    static qint64 monotonic = 1000;
    monotonic += 1000;
    // The realtime timestamp is in microseconds: realtimeSecs 5 gives 5000000.
    text_ = "__REALTIME_TIMESTAMP=" + QByteArray::number(realtimeSecs * 1000000)
        + "\n__MONOTONIC_TIMESTAMP=" + QByteArray::number(monotonic) + "\n_BOOT_ID=0123456789abcdef0123456789abcdef\n";
}

ExportEntry &ExportEntry::field(const QByteArray &name, const QByteArray &value)
{
    // A plain field is one NAME=value line, so its value must not contain a newline; binary()
    // covers such values.
    text_ += name + '=' + value + '\n';
    return *this;
}

ExportEntry &ExportEntry::binary(const QByteArray &name, const QByteArray &value)
{
    char size[8];
    qToLittleEndian<quint64>(quint64(value.size()), size);
    // The export format's binary form: the name alone on a line, the value's length as a 64-bit
    // little-endian number, the raw bytes, then a newline; a 3-byte value gets length bytes 03 00
    // 00 00 00 00 00 00.
    text_ += name + '\n' + QByteArray(size, 8) + value + '\n';
    return *this;
}

// ---- Network namespaces ----------------------------------------------------

NetNamespace::NetNamespace(const QString &tag) : name_(QStringLiteral("kvplat-%1-%2").arg(tag).arg(getpid()))
{
    if (QFile::exists(QStringLiteral("/run/netns/") + name_)) // left by a crashed run
        Run({QStringLiteral("/usr/sbin/ip"), QStringLiteral("netns"), QStringLiteral("del"), name_});
    // The process id in the name keeps parallel test programs apart, and loopback is brought up
    // because a new namespace starts with it down.
    ok_ = Run({QStringLiteral("/usr/sbin/ip"), QStringLiteral("netns"), QStringLiteral("add"), name_})
        && Ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")});
}

NetNamespace::~NetNamespace()
{
    Run({QStringLiteral("/usr/sbin/ip"), QStringLiteral("netns"), QStringLiteral("del"), name_});
}

bool NetNamespace::Ip(const QStringList &args)
{
    return Run(QStringList{QStringLiteral("/usr/sbin/ip"), QStringLiteral("-n"), name_} + args);
}

bool NetNamespace::Sysctl(const QString &key, const QString &value)
{
    // sysctl runs through ip netns exec, so the network key is set inside this namespace only.
    return Run({QStringLiteral("/usr/sbin/ip"), QStringLiteral("netns"), QStringLiteral("exec"), name_,
                QStringLiteral("/usr/sbin/sysctl"), QStringLiteral("-qw"), key + '=' + value});
}

bool NetNamespace::RunInside(const std::function<void()> &fn)
{
    bool entered = false;
    // setns changes only the calling thread's namespace, so a fresh thread enters it and runs fn
    // while the caller stays where it was; fn is skipped when the namespace cannot be opened or
    // entered.
    std::thread t([&] {
        const int fd = ::open(QByteArray("/run/netns/" + name_.toUtf8()).constData(), O_RDONLY | O_CLOEXEC);
        entered = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        if (entered)
            fn();
    });
    // join makes the call synchronous, so fn's effects and entered are settled when RunInside
    // returns.
    t.join();
    return entered;
}

} // namespace kvtest
