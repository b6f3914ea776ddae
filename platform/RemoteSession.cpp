/*
 * Turns server names into SSH host and port pairs, decides whether a name means this computer, and
 * keeps logged-on SSH sessions per host for running commands and reading files over SFTP.
 * RemoteSession::Open connects and checks the host key against the known hosts file before
 * offering any credential. It then logs on with a password or with keys. Commands are shell-quoted
 * and streamed back through RunStreaming, and an SFTP session opens on first use. Sessions live in
 * a map keyed by lowercase host:port, shared by the process under a mutex, or private to a thread
 * while a ThreadOwnRemoteSessions object exists on it. RemoteSessionFor reuses a live entry,
 * reopens a dead one under the same account or opens a new one with default options.
 * ConnectIpcShare replaces the entry with one logged on under given credentials.
 */
#include "RemoteSession.h"

#include "KorvaneEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QHostAddress>
#include <QHostInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QSysInfo>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <map>
#include <poll.h>

namespace kv {

// ---- Names ---------------------------------------------------------------

static QString TrimSeparators(QString s)
{
    s = s.trimmed();
    while (s.startsWith(QLatin1Char('\\')) || s.startsWith(QLatin1Char('/')))
        s.remove(0, 1);
    while (s.endsWith(QLatin1Char('\\')) || s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

static int DefaultSshPort()
{
    bool ok = false;
    const int port = qEnvironmentVariableIntValue("KORVANE_SSH_PORT", &ok);
    // KORVANE_SSH_PORT applies only when it parses as 1..65535; otherwise the port is 22.
    return ok && port > 0 && port < 65536 ? port : 22;
}

QString RemoteHost::key() const
{
    // Lowercased so that names differing only in case share one map entry: "Srv" on port 22 gives
    // "srv:22".
    return (host + QLatin1Char(':') + QString::number(port)).toLower();
}

RemoteHost ParseRemoteHost(const QString &server)
{
    RemoteHost r;
    const QString s = TrimSeparators(server);
    QString portText;
    // Bracketed form: "[fe80::1]:2222" gives host fe80::1 and port 2222. Text after the bracket
    // other than a port, or a missing closing bracket, gives an empty RemoteHost.
    if (s.startsWith(QLatin1Char('['))) {
        const qsizetype close = s.indexOf(QLatin1Char(']'));
        if (close < 0)
            return r;
        r.host = s.mid(1, close - 1);
        const QString rest = s.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            portText = rest.mid(1);
        else if (!rest.isEmpty())
            return RemoteHost{};
    } else if (s.count(QLatin1Char(':')) == 1) {
        // Exactly one colon means host:port. "srv:" leaves the port text empty and so takes the
        // default port.
        r.host = s.section(QLatin1Char(':'), 0, 0);
        portText = s.section(QLatin1Char(':'), 1);
    } else {
        r.host = s; // a bare name, or an IPv6 address without a port
    }
    if (portText.isEmpty()) {
        r.port = DefaultSshPort();
    } else {
        bool ok = false;
        // A port that is not a number becomes 0 rather than the default.
        r.port = portText.toInt(&ok);
        if (!ok)
            r.port = 0;
    }
    return r;
}

// Uses the same port rules as ParseRemoteHost, so any name that would yield a port is recognised
// here.
static bool HasExplicitPort(const QString &s)
{
    if (s.startsWith(QLatin1Char('[')))
        return s.contains(QLatin1String("]:"));
    return s.count(QLatin1Char(':')) == 1;
}

static bool IsLocalAddress(const QHostAddress &address)
{
    if (address.isLoopback())
        return true;
    for (const QHostAddress &own : QNetworkInterface::allAddresses())
        if (own.isEqual(address, QHostAddress::TolerantConversion))
            return true;
    return false;
}

bool IsLocalServer(const QString &server)
{
    const QString s = TrimSeparators(server);
    if (s.isEmpty() || s == QLatin1String("."))
        return true;
    // A name with an explicit port always goes over SSH, even "localhost:22".
    if (HasExplicitPort(s))
        return false;
    QString name = s;
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    const QHostAddress address(name);
    // An address literal is local when it is loopback or equal to one of this computer's interface
    // addresses; the tolerant comparison also matches IPv4-mapped IPv6 forms.
    if (!address.isNull())
        return IsLocalAddress(address);
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1); // a fully qualified name written with its root
    const auto same = [&name](const QString &other) {
        return !other.isEmpty() && name.compare(other, Qt::CaseInsensitive) == 0;
    };
    // localhost, any name under .localhost and localhost.localdomain all count as this computer.
    if (IsLocalComputer(name) || same(QStringLiteral("localhost"))
        || name.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive) || same(QStringLiteral("localhost.localdomain")))
        return true;
    const QString host = QSysInfo::machineHostName();
    const QString domain = QHostInfo::localDomainName();
    // Otherwise the machine's host name matches in full or by its first label. It also matches
    // qualified with the local domain, when the host name has no dot of its own.
    return same(host) || same(host.section(QLatin1Char('.'), 0, 0))
        || (!domain.isEmpty() && !host.contains(QLatin1Char('.')) && same(host + QLatin1Char('.') + domain));
}

RemotePath SplitRemotePath(const QString &path)
{
    RemotePath r;
    // Only names starting with two slashes or two backslashes carry a host. Any other path comes
    // back unchanged with an empty host.
    const bool unc = path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"));
    if (!unc) {
        r.path = path;
        return r;
    }
    QString rest = path;
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rest.startsWith(QLatin1Char('/')))
        rest.remove(0, 1);
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    // "\\srv\etc\hosts" gives host "srv" and path "/etc/hosts"; "//srv" alone gives path "/", and
    // "//srv//x" gives "/x".
    r.host = slash < 0 ? rest : rest.left(slash);
    QString p = slash < 0 ? QString() : rest.mid(slash);
    while (p.startsWith(QLatin1String("//")))
        p.remove(0, 1);
    r.path = p.isEmpty() ? QStringLiteral("/") : p;
    return r;
}

QString ShellQuote(const QString &arg)
{
    QString q = arg;
    // Each single quote closes the quoting, adds an escaped quote and reopens it. So it's becomes
    // 'it'\''s' and reaches the remote command as one literal argument.
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// ---- The session ---------------------------------------------------------

struct RemoteSession::Handles {
    ssh_session ssh = nullptr;
    sftp_session sftp = nullptr;
    // The SFTP session is freed before the SSH session it runs over is disconnected and freed.
    ~Handles()
    {
        if (sftp)
            sftp_free(sftp);
        if (ssh) {
            ssh_disconnect(ssh);
            ssh_free(ssh);
        }
    }
};

static QString SshError(ssh_session s)
{
    return QString::fromUtf8(ssh_get_error(s));
}

// Keyboard-interactive logins that ask for nothing but the password.
static bool AuthKeyboardInteractive(ssh_session s, const QByteArray &password)
{
    int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    // Every prompt that does not echo gets the password and every echoed one an empty answer, for
    // at most five rounds beyond the first. A failure to set an answer ends the attempt.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 5; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(s);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            ssh_userauth_kbdint_getprompt(s, i, &echo);
            if (ssh_userauth_kbdint_setanswer(s, i, echo ? "" : password.constData()) < 0)
                return false;
        }
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    }
    return rc == SSH_AUTH_SUCCESS;
}

QString LogonFailureText(LogonFailure failure)
{
    switch (failure) {
    case LogonFailure::None: return QString();
    case LogonFailure::InvalidHost: return QStringLiteral("invalid host name");
    case LogonFailure::Unreachable: return QStringLiteral("refused or unreachable");
    case LogonFailure::TimedOut: return QStringLiteral("time-out");
    case LogonFailure::HostKeyUnknown: return QStringLiteral("host key unknown");
    case LogonFailure::HostKeyChanged: return QStringLiteral("host key changed");
    case LogonFailure::BadPassword: return QStringLiteral("no such user or wrong password");
    case LogonFailure::KeyRefused: return QStringLiteral("key refused");
    case LogonFailure::Other: break;
    }
    return QStringLiteral("SSH failure");
}

QString RemoteSession::KnownHostsPath()
{
    const QString path = QString::fromLocal8Bit(qgetenv("KORVANE_SSH_KNOWN_HOSTS"));
    return path.isEmpty() ? QDir::homePath() + QStringLiteral("/.ssh/known_hosts") : path;
}

// libssh says only in words why the connection failed.
static LogonFailure ConnectFailure(const QString &sshError)
{
    // Any message without "timeout" or "timed out" counts as unreachable.
    if (sshError.contains(QLatin1String("timeout"), Qt::CaseInsensitive)
        || sshError.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
        return LogonFailure::TimedOut;
    return LogonFailure::Unreachable;
}

// The host's key as ssh-keygen -l shows it ("SHA256:...").
static QString ServerKeyFingerprint(ssh_session s)
{
    // Empty when libssh cannot give the key. Every buffer libssh allocates here is freed before
    // returning.
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK)
        return QString();
    unsigned char *hash = nullptr;
    size_t length = 0;
    QString text;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) == SSH_OK) {
        char *fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
        text = QString::fromUtf8(fingerprint);
        ssh_string_free_char(fingerprint);
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return text;
}

// How the known hosts file names a host: "name", or "[name]:port" off port 22.
static QString KnownHostsName(const RemoteHost &host)
{
    // Port 2222 on srv gives "[srv]:2222", the form used in the ssh-keygen -R hint.
    return host.port == 22 ? host.host : QStringLiteral("[%1]:%2").arg(host.host).arg(host.port);
}

std::unique_ptr<RemoteSession> RemoteSession::Open(const RemoteHost &host, const Options &options, QString *error,
                                                   LogonFailure *failure)
{
    // kind is set just before each fail call, so the reported LogonFailure matches that failure.
    LogonFailure kind = LogonFailure::Other;
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        if (failure)
            *failure = kind;
        return std::unique_ptr<RemoteSession>();
    };
    // A successful open leaves *failure at None.
    if (failure)
        *failure = LogonFailure::None;
    kind = LogonFailure::InvalidHost;
    if (!host.valid())
        return fail(QStringLiteral("Invalid host name"));
    kind = LogonFailure::Other;

    std::unique_ptr<RemoteSession> session(new RemoteSession);
    session->h_ = std::make_unique<Handles>();
    session->host_ = host;
    session->options_ = options;
    ssh_session s = ssh_new();
    if (!s)
        return fail(QStringLiteral("Out of memory"));
    session->h_->ssh = s;

    const QByteArray hostName = host.host.toUtf8();
    const unsigned int port = unsigned(host.port);
    const long timeout = options.connectTimeoutSec;
    const bool processConfig = false; // every option is set here, predictably
    ssh_options_set(s, SSH_OPTIONS_HOST, hostName.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    // Turning off config processing keeps the user's SSH configuration files from being read.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    if (!options.user.isEmpty())
        ssh_options_set(s, SSH_OPTIONS_USER, options.user.toUtf8().constData());
    const QByteArray knownHosts = qgetenv("KORVANE_SSH_KNOWN_HOSTS");
    // With KORVANE_SSH_KNOWN_HOSTS set, that file alone is consulted, because the system-wide list
    // points at /dev/null.
    if (!knownHosts.isEmpty()) {
        ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
        ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    }
    if (ssh_connect(s) != SSH_OK) {
        const QString why = SshError(s);
        kind = ConnectFailure(why);
        return fail(QStringLiteral("Cannot connect to %1 (%2): %3").arg(host.key(), LogonFailureText(kind), why));
    }
    // Without a user option libssh takes this account's name while connecting.
    char *userName = nullptr;
    if (ssh_options_get(s, SSH_OPTIONS_USER, &userName) == SSH_OK) {
        session->user_ = QString::fromUtf8(userName);
        ssh_string_free_char(userName);
    }

    // An unknown key is never taken on trust: the user compares and adds it.
    const QString knownHostsFile = KnownHostsPath(), name = KnownHostsName(host);
    const QString keyscan = host.port == 22
        ? QStringLiteral("ssh-keyscan %1 >> %2").arg(host.host, knownHostsFile)
        : QStringLiteral("ssh-keyscan -p %1 %2 >> %3").arg(host.port).arg(host.host, knownHostsFile);
    // The host key is checked before authentication, so no password or key is offered to an
    // unverified server. Both failure texts carry the fingerprint and the command the user needs.
    switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK: break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        kind = LogonFailure::HostKeyChanged;
        return fail(QStringLiteral("Host key of %1 has changed (now %2): another computer may answer in its place. "
                                   "If that host was set up again, remove its old key with "
                                   "\"ssh-keygen -R '%3' -f %4\", then accept the new one as an unknown key.")
                        .arg(host.key(), ServerKeyFingerprint(s), name, knownHostsFile));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        kind = LogonFailure::HostKeyUnknown;
        return fail(QStringLiteral("Host key of %1 is not known (%2). To accept it, compare it with the key on that "
                                   "host (\"ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub\") and add it to the "
                                   "known hosts of the account that runs the checks: \"%3\".")
                        .arg(host.key(), ServerKeyFingerprint(s), keyscan));
    default: return fail(QStringLiteral("Cannot verify the host key of %1: %2").arg(host.key(), SshError(s)));
    }

    int rc;
    // A password is tried first as password authentication, then as keyboard-interactive answers.
    // Without a password, libssh's automatic public key logon is used.
    if (!options.password.isEmpty()) {
        const QByteArray password = options.password.toUtf8();
        rc = ssh_userauth_password(s, nullptr, password.constData());
        if (rc != SSH_AUTH_SUCCESS && AuthKeyboardInteractive(s, password))
            rc = SSH_AUTH_SUCCESS;
    } else {
        rc = ssh_userauth_publickey_auto(s, nullptr, nullptr);
    }
    if (rc != SSH_AUTH_SUCCESS) {
        // A dropped connection is reported as a connect failure rather than as refused
        // credentials.
        if (!ssh_is_connected(s)) {
            const QString why = SshError(s);
            kind = ConnectFailure(why);
            return fail(
                QStringLiteral("Connection to %1 lost during the logon (%2): %3").arg(host.key(), LogonFailureText(kind), why));
        }
        kind = options.password.isEmpty() ? LogonFailure::KeyRefused : LogonFailure::BadPassword;
        return fail(
            QStringLiteral("Authentication of %1 on %2 failed: %3").arg(session->user_, host.key(), LogonFailureText(kind)));
    }
    return session;
}

RemoteSession::~RemoteSession() = default;

bool RemoteSession::IsAlive() const
{
    if (!ssh_is_connected(h_->ssh))
        return false;
    const int fd = ssh_get_fd(h_->ssh);
    if (fd < 0)
        return false;
    // The peer's end of the connection closed: unread packets (a host-key notice
    // the server sent after the login) may still wait before it, so the end is
    // asked for itself (POLLRDHUP) rather than read for.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // Nothing pending means the connection is idle and is taken as alive; readable data alone
    // still counts as alive.
    if (::poll(&p, 1, 0) <= 0)
        return true;
    return !(p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

RemoteSession::ExecResult RemoteSession::Run(const QStringList &argv, int timeoutMs, qint64 maxOutput)
{
    ExecResult r;
    // timeoutMs bounds the whole run here. Passed on, it also bounds the idle time between chunks
    // in RunStreaming.
    QDeadlineTimer deadline(timeoutMs);
    QString error;
    bool overflow = false;
    const bool ok = RunStreaming(
        argv,
        [&](const QByteArray &chunk) {
            r.out += chunk;
            // The chunk is appended before the check, so out may hold up to one chunk beyond
            // maxOutput.
            if (r.out.size() > maxOutput) {
                overflow = true;
                return false;
            }
            return !deadline.hasExpired();
        },
        &error, timeoutMs);
    if (!ok) {
        r.error = error;
        return r;
    }
    // A sink returning false makes RunStreaming report success, so overflow and expiry are told
    // apart here, after it returns.
    if (overflow || deadline.hasExpired()) {
        r.error = overflow ? QStringLiteral("Too much output") : QStringLiteral("Timed out");
        return r;
    }
    r.ok = true;
    // exitStatus is set only when the command ran to its end of file.
    r.exitStatus = lastExitStatus_;
    return r;
}

bool RemoteSession::RunStreaming(const QStringList &argv, const std::function<bool(const QByteArray &)> &sink,
                                 QString *error, int idleTimeoutMs)
{
    lastExitStatus_ = -1;
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QStringList quoted;
    // Each argument is quoted on its own, then all are joined with spaces into one remote shell
    // command.
    for (const QString &a : argv)
        quoted << ShellQuote(a);
    const QByteArray command = quoted.join(QLatin1Char(' ')).toUtf8();

    ssh_channel ch = ssh_channel_new(h_->ssh);
    if (!ch)
        return fail(SshError(h_->ssh));
    // Closes and frees the channel on every return, early stops included.
    struct Closer {
        ssh_channel ch;
        ~Closer()
        {
            ssh_channel_close(ch);
            ssh_channel_free(ch);
        }
    } closer{ch};
    if (ssh_channel_open_session(ch) != SSH_OK || ssh_channel_request_exec(ch, command.constData()) != SSH_OK)
        return fail(SshError(h_->ssh));

    char buf[16384];
    QDeadlineTimer idle(idleTimeoutMs);
    for (;;) {
        // Waits at most 100 ms for stdout, so stderr draining and the idle check run regularly.
        const int n = ssh_channel_read_timeout(ch, buf, sizeof buf, 0, 100);
        if (n == SSH_ERROR)
            return fail(SshError(h_->ssh));
        if (n > 0) {
            // Any output resets the idle timer, so a command that keeps writing may run past
            // idleTimeoutMs in total.
            idle.setRemainingTime(idleTimeoutMs);
            if (!sink(QByteArray(buf, n)))
                return true; // the caller has what it wants
        }
        // stderr is read and dropped so that it never fills the window
        const int e = ssh_channel_read_nonblocking(ch, buf, sizeof buf, 1);
        if (e == SSH_ERROR)
            return fail(SshError(h_->ssh));
        if (e > 0)
            idle.setRemainingTime(idleTimeoutMs);
        // The run ends only once neither stream gave data and the channel has reached end of file.
        if (n == 0 && e <= 0 && ssh_channel_is_eof(ch))
            break;
        if (idle.hasExpired())
            return fail(QStringLiteral("Timed out"));
    }
    // Read only after end of file; any early return leaves lastExitStatus_ at -1.
    lastExitStatus_ = ssh_channel_get_exit_status(ch);
    return true;
}

bool RemoteSession::EnsureSftp()
{
    // Created once on first use and kept in Handles for later file calls. A failed init stores
    // nothing, so the next call tries again.
    if (h_->sftp)
        return true;
    sftp_session sftp = sftp_new(h_->ssh);
    if (!sftp)
        return false;
    if (sftp_init(sftp) != SSH_OK) {
        sftp_free(sftp);
        return false;
    }
    h_->sftp = sftp;
    return true;
}

RemoteSession::FileStatus RemoteSession::ReadFile(const QString &path, QByteArray *data, qint64 maxBytes)
{
    data->clear();
    if (!EnsureSftp())
        return FileStatus::Failed;
    sftp_file f = sftp_open(h_->sftp, path.toUtf8().constData(), O_RDONLY, 0);
    if (!f) {
        // A missing file or path gives NotFound, a denied one NoAccess, and any other error
        // Failed.
        switch (sftp_get_error(h_->sftp)) {
        case SSH_FX_NO_SUCH_FILE:
        case SSH_FX_NO_SUCH_PATH: return FileStatus::NotFound;
        case SSH_FX_PERMISSION_DENIED: return FileStatus::NoAccess;
        default: return FileStatus::Failed;
        }
    }
    char buf[32768];
    FileStatus status = FileStatus::Ok;
    for (;;) {
        const ssize_t n = sftp_read(f, buf, sizeof buf);
        if (n < 0) {
            status = FileStatus::NoAccess; // e.g. a directory: exists, not readable
            break;
        }
        if (n == 0)
            break;
        data->append(buf, qsizetype(n));
        // Exceeding maxBytes counts as Failed, and data is cleared for every status but Ok.
        if (data->size() > maxBytes) {
            status = FileStatus::Failed;
            break;
        }
    }
    sftp_close(f);
    if (status != FileStatus::Ok)
        data->clear();
    return status;
}

double RemoteSession::FreeBytes(const QString &path)
{
    if (!EnsureSftp())
        return -1;
    sftp_statvfs_t st = sftp_statvfs(h_->sftp, path.toUtf8().constData());
    if (!st)
        return -1;
    // Free blocks times fragment size, reserved blocks included: 1000 free blocks of 4096 bytes
    // give 4096000.
    const double free = double(st->f_bfree) * double(st->f_frsize);
    sftp_statvfs_free(st);
    return free;
}

bool RemoteSession::ListDirectory(const QString &path, QStringList *names)
{
    names->clear();
    if (!EnsureSftp())
        return false;
    sftp_dir dir = sftp_opendir(h_->sftp, path.toUtf8().constData());
    if (!dir)
        return false;
    // The . and .. entries are skipped, and each attribute record is freed after its name is
    // copied.
    while (sftp_attributes a = sftp_readdir(h_->sftp, dir)) {
        const QString name = QString::fromUtf8(a->name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names->append(name);
        sftp_attributes_free(a);
    }
    // False when reading stopped before the end of the directory, even though names then holds
    // what was read.
    const bool complete = sftp_dir_eof(dir);
    sftp_closedir(dir);
    return complete;
}

// ---- Sessions of the current check ---------------------------------------

using SessionMap = std::map<QString, std::unique_ptr<RemoteSession>>;

struct ThreadOwnRemoteSessions::Sessions {
    SessionMap map;
};

namespace {
QMutex sharedLock;
SessionMap &SharedSessions()
{
    static SessionMap sessions;
    return sessions;
}
// Non-null while a ThreadOwnRemoteSessions object on this thread is alive; each thread has its own
// pointer.
thread_local ThreadOwnRemoteSessions::Sessions *t_ownSessions = nullptr;

// The calling thread's sessions: its own while it keeps them apart, else the
// process's, whose lock is held as long as the object lives.
class Registry {
public:
    // The shared mutex is taken only when the thread has no sessions of its own. A Registry used
    // as a temporary holds it until the end of its statement.
    Registry() : lock_(t_ownSessions ? nullptr : &sharedLock) {}
    SessionMap &map() { return t_ownSessions ? t_ownSessions->map : SharedSessions(); }

private:
    QMutexLocker<QMutex> lock_;
};
} // namespace

// Keeps the thread's previous private map, so nested objects restore it in reverse order.
ThreadOwnRemoteSessions::ThreadOwnRemoteSessions() : sessions_(std::make_unique<Sessions>()), previous_(t_ownSessions)
{
    t_ownSessions = sessions_.get();
}

ThreadOwnRemoteSessions::~ThreadOwnRemoteSessions()
{
    // Restores the outer map. This object's sessions are destroyed with sessions_ after this body
    // runs.
    t_ownSessions = previous_;
}

QString NormalizeUncServer(const QString &name)
{
    // Names of up to two characters are returned unchanged. Otherwise trailing backslashes go and
    // leading ones are padded to at least two: "srv\" and "\srv" both give "\\srv".
    if (name.size() <= 2)
        return name;
    QString s = name;
    while (s.endsWith(QLatin1Char('\\')))
        s.chop(1);
    if (s.isEmpty())
        return s;
    if (s.at(0) != QLatin1Char('\\'))
        s.prepend(QLatin1Char('\\'));
    if (s.size() < 2 || s.at(1) != QLatin1Char('\\'))
        s.prepend(QLatin1Char('\\'));
    return s;
}

IpcResult ConnectIpcShare(const QString &user, const QString &password, const QString &server)
{
    IpcResult r;
    // Without a user nothing is opened and the call succeeds. A later RemoteSessionFor then opens
    // with default options.
    if (user.isEmpty()) {
        r.ok = true;
        return r;
    }
    if (server.isEmpty()) {
        r.detail = QStringLiteral("No server");
        r.failure = LogonFailure::InvalidHost;
        return r;
    }
    if (IsLocalServer(server)) {
        r.ok = true; // this computer's calls are local: no logon
        return r;
    }
    QString name = server;
    while (name.endsWith(QLatin1Char('\\')))
        name.chop(1);
    const RemoteHost host = ParseRemoteHost(NormalizeUncServer(name));
    // The old session is dropped before the new logon, so a failed logon leaves no session for the
    // host. Each Registry here is a temporary, so the shared lock is not held during Open.
    Registry().map().erase(host.key());
    RemoteSession::Options options;
    options.user = user;
    options.password = password;
    auto session = RemoteSession::Open(host, options, &r.detail, &r.failure);
    if (!session)
        return r;
    Registry().map()[host.key()] = std::move(session);
    r.ok = true;
    return r;
}

bool DisconnectIpcShare(const QString &server)
{
    // Names shorter than three characters are refused. The result is true only when a session for
    // the host was removed.
    if (server.size() < 3)
        return false;
    QString name = NormalizeUncServer(server);
    while (name.endsWith(QLatin1Char('\\')))
        name.chop(1);
    return Registry().map().erase(ParseRemoteHost(name).key()) > 0;
}

void DisconnectAllRemoteSessions()
{
    Registry().map().clear();
}

bool HasRemoteSession(const QString &server)
{
    const RemoteHost host = ParseRemoteHost(server);
    if (!host.valid())
        return false;
    // Counts a session even if its connection has since dropped.
    return Registry().map().count(host.key()) > 0;
}

RemoteSession *RemoteSessionFor(const QString &server, QString *error, LogonFailure *failure)
{
    const RemoteHost host = ParseRemoteHost(server);
    if (!host.valid()) {
        if (error)
            *error = QStringLiteral("Invalid host name");
        if (failure)
            *failure = LogonFailure::InvalidHost;
        return nullptr;
    }
    // The registry, and with it the shared lock, stays held through any reopen or open below, so
    // other threads wait for this logon.
    Registry registry;
    auto it = registry.map().find(host.key());
    if (it != registry.map().end() && it->second->IsAlive())
        return it->second.get();
    std::unique_ptr<RemoteSession> session;
    if (it != registry.map().end()) {
        // The host's sshd ended this session: open it again, under the same account.
        session = it->second->Reopen(error, failure);
        registry.map().erase(it);
    } else {
        session = RemoteSession::Open(host, RemoteSession::Options{}, error, failure);
    }
    if (!session)
        return nullptr;
    // The map keeps ownership. The pointer stays valid until the entry is erased or replaced, or
    // the map is cleared.
    RemoteSession *raw = session.get();
    registry.map()[host.key()] = std::move(session);
    return raw;
}

} // namespace kv
