#pragma once
// Real peers for the platform tests: a private bus with a systemd mock, an
// sshd on loopback with a test account, journal files, network namespaces.
#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kvtest {

// Registers a test environment (GoogleTest owns it from then on) and hands it back.
template <class Environment>
Environment *AddEnvironment(Environment *environment)
{
    ::testing::AddGlobalTestEnvironment(environment);
    return environment;
}

QString FixtureDir(); // tests/platform/fixtures in the source tree

// Runs argv to its end (at most timeoutMs); true when it exited with 0.
bool Run(const QStringList &argv, QByteArray *out = nullptr, const QByteArray &input = {}, int timeoutMs = 30000);

int FreeLoopbackPort();

// A process that is killed when the object goes.
class Peer {
public:
    ~Peer();
    bool Start(const QStringList &argv, const QStringList &extraEnv = {});
    QProcess &process() { return proc_; }
    void Stop();

private:
    QProcess proc_;
};

// dbus-daemon on a socket in a temporary directory; DBUS_SYSTEM_BUS_ADDRESS
// points at it. Start it before the first use of the system bus.
class PrivateSystemBus {
public:
    bool Start();
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    Peer daemon_;
    QString address_;
};

// A private system bus for the whole test program, up before the first test.
class PrivateSystemBusEnvironment : public ::testing::Environment {
public:
    void SetUp() override;

private:
    PrivateSystemBus bus_;
};

// python3-dbusmock with our systemd template on the private bus.
class SystemdMock {
public:
    bool Start();
    void Stop() { mock_.Stop(); }
    // start: "succeed", "hang", "fail" or "reject"
    bool AddService(const QString &name, const QString &description, const QString &activeState, const QString &subState,
                    const QString &freezerState = QStringLiteral("running"),
                    const QString &start = QStringLiteral("succeed"), const QString &loadState = QStringLiteral("loaded"));
    bool AddUnitFile(const QString &name, const QString &state = QStringLiteral("enabled"));

private:
    bool MockCall(const QString &method, const QVariantList &args);
    Peer mock_;
};

// An account that sshd lets in with a password; created once per machine.
struct TestAccount {
    static constexpr const char *kUser = "kvplattest";
    static constexpr const char *kPassword = "Kv-Plat-Test-5731";
    static bool Ensure();
};

// sshd on 127.0.0.1, own host key and configuration. Commands run by the
// test account find the fake systemctl and journalctl of the fixtures first
// on PATH; they answer from data in fixtureDir() (KV_FIXTURE).
class TestSshd {
public:
    bool Start();
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    int port() const { return port_; }
    QString knownHostsLine() const { return knownHostsLine_; }
    QString fixtureDir() const { return fixture_.path(); }
    QString dir() const { return dir_.path(); }
    // Lets root in with this public key (for the "own keys" path).
    bool AuthorizeRootKey(const QByteArray &publicKey);

private:
    QTemporaryDir dir_;
    QTemporaryDir fixture_;
    Peer sshd_;
    int port_ = 0;
    QString knownHostsLine_;
};

// sshd on loopback for the whole test program, and a scratch directory that
// lives as long. Subclasses add their own setup after SetUp().
class SshdEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    TestSshd &sshd() { return *sshd_; }
    QString scratchDir() const { return scratch_->path(); }

private:
    std::unique_ptr<QTemporaryDir> scratch_;
    std::unique_ptr<TestSshd> sshd_;
};

// Writes a file of the sshd test host's fixtures (read by its fake systemctl
// and journalctl, or over SFTP), readable and writable by the test account.
bool WriteHostFixture(const TestSshd &sshd, const QString &relative, const QByteArray &content);

// Kills (SIGKILL) the sshd processes that serve the established connections
// to sshd, as when a session's sshd child dies; the listening sshd stays.
// Returns how many processes were killed.
int KillSshdSessions(const TestSshd &sshd);

// Writes dir/known_hosts and points KORVANE_SSH_KNOWN_HOSTS at it.
bool WriteKnownHosts(const QString &dir, const QString &content);
// The known_hosts file (in dir) that lets the platform in to sshd.
bool TrustSshd(const TestSshd &sshd, const QString &dir);

// This program's own SSH key, held by an ssh-agent (SSH_AUTH_SOCK points at it
// while the object lives) and let in as root by the test sshd.
class OwnKeyAgent {
public:
    ~OwnKeyAgent();
    bool Start(TestSshd &sshd);

private:
    QTemporaryDir dir_;
    Peer agent_;
    QByteArray oldSocket_;
    bool started_ = false;
};

// Times of the test journals' entries: seconds after T0 (2023-11-14 22:13:20 UTC).
constexpr qint64 T0 = 1700000000;
QDateTime At(qint64 secondsAfterT0);

// A journal file made by systemd-journal-remote from export text.
bool MakeJournal(const QByteArray &exportText, const QString &journalFile);

// The directory of a journal namespace below a journal root ("<machine id>.<namespace>").
QString NamespaceJournalDir(const QString &root, const QString &nameSpace);

// Export text builder: one entry at a time.
class ExportEntry {
public:
    explicit ExportEntry(qint64 realtimeSecs);
    ExportEntry &field(const QByteArray &name, const QByteArray &value);
    ExportEntry &binary(const QByteArray &name, const QByteArray &value);
    QByteArray text() const { return text_ + '\n'; }

private:
    QByteArray text_;
};

// A network namespace of the test's own, removed again when the object goes.
class NetNamespace {
public:
    explicit NetNamespace(const QString &tag);
    ~NetNamespace();
    bool ok() const { return ok_; }
    QString name() const { return name_; }
    bool Ip(const QStringList &args); // "ip -n NAME args..."
    bool Sysctl(const QString &key, const QString &value);
    // Runs fn on a thread that has entered the namespace.
    bool RunInside(const std::function<void()> &fn);

private:
    QString name_;
    bool ok_ = false;
};

} // namespace kvtest
