#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace kv {

// Where an SSH session goes. The server text of a monitor may carry leading
// backslashes or slashes ("\\host"), a trailing backslash, and ":port" (or
// "[v6addr]:port"). Without a port: $KORVANE_SSH_PORT, else 22.
struct RemoteHost {
    QString host;
    int port = 22;
    bool valid() const { return !host.isEmpty() && port > 0 && port < 65536; }
    QString key() const; // "host:port" in lower case: one session per key
};
RemoteHost ParseRemoteHost(const QString &server);

// Whether a monitor's server text means this computer: empty, ".", "localhost",
// a loopback address (127.0.0.0/8, ::1), an address of one of this computer's
// interfaces, or its name (short or full, any case), also behind backslashes.
// A port written out ("127.0.0.1:2222") asks for SSH to that port and is never
// local. Such servers are served by the local facilities, never through SSH;
// this is the one place that decides it.
bool IsLocalServer(const QString &server);

// A path on another host, written "//host/absolute/path" or "\\host\rest".
// host is empty when the path is a local one.
struct RemotePath {
    QString host; // may carry ":port"
    QString path; // absolute, with forward slashes
    bool isRemote() const { return !host.isEmpty(); }
};
RemotePath SplitRemotePath(const QString &path);

// One argument made safe for the remote user's shell (single-quoted).
QString ShellQuote(const QString &arg);

// An authenticated SSH connection to one host (libssh). Every call is
// bounded in time; nothing throws. Use from one thread at a time.
// Why an SSH logon failed.
enum class LogonFailure {
    None,
    InvalidHost,    // the server text names no host
    Unreachable,    // no such host, no route, or the connection refused
    TimedOut,       // no answer in time (a silent server)
    HostKeyUnknown, // not in the known hosts: never accepted on its own
    HostKeyChanged, // another key is recorded for that host
    BadPassword,    // no such user or wrong password
    KeyRefused,     // no password given: the own keys and agent were refused
    Other,
};
// A few words for events and messages: "host key unknown", "time-out" ...
QString LogonFailureText(LogonFailure failure);

class RemoteSession {
public:
    struct Options {
        QString user;     // empty: the account running this program
        QString password; // empty: the program's own keys and agent
        int connectTimeoutSec = 5;
    };

    // Opens and authenticates. The host key must be known and match the
    // known_hosts file of this account ($KORVANE_SSH_KNOWN_HOSTS overrides
    // the path). On failure returns null, a reason in *error (never the
    // password; for an unknown or changed host key also how to accept the
    // key) and its kind in *failure.
    static std::unique_ptr<RemoteSession> Open(const RemoteHost &host, const Options &options, QString *error,
                                               LogonFailure *failure = nullptr);
    // The known hosts file that Open checks host keys against.
    static QString KnownHostsPath();
    // A new session to the same host with the same account.
    std::unique_ptr<RemoteSession> Reopen(QString *error, LogonFailure *failure = nullptr) const
    {
        return Open(host_, options_, error, failure);
    }
    ~RemoteSession();
    RemoteSession(const RemoteSession &) = delete;
    RemoteSession &operator=(const RemoteSession &) = delete;

    const RemoteHost &host() const { return host_; }
    const QString &user() const { return user_; }
    // False once the peer has closed the connection (its sshd process ended,
    // the host went down and said so): such a session can carry no more calls.
    // Looks only at what has already arrived; never waits.
    bool IsAlive() const;
    // Exit status of the last command that ran to its end; -1 otherwise.
    int lastExitStatus() const { return lastExitStatus_; }

    // Runs argv on the remote host (every argument quoted) and collects its
    // output. ok is false when the channel failed or the time limit passed.
    struct ExecResult {
        bool ok = false;
        int exitStatus = -1;
        QByteArray out;
        QString error;
    };
    ExecResult Run(const QStringList &argv, int timeoutMs = 30000, qint64 maxOutput = 64 << 20);

    // Like Run, but hands stdout over in chunks as it arrives; the sink
    // returns false to stop reading (the channel is then closed). Returns
    // false on a channel failure or when no data came for idleTimeoutMs.
    bool RunStreaming(const QStringList &argv, const std::function<bool(const QByteArray &)> &sink, QString *error,
                      int idleTimeoutMs = 30000);

    // SFTP.
    enum class FileStatus { Ok, NotFound, NoAccess, Failed };
    FileStatus ReadFile(const QString &path, QByteArray *data, qint64 maxBytes = 256 << 20);
    // All free bytes (f_bfree * f_frsize) of the file system holding path,
    // through the statvfs@openssh.com extension. -1 on failure.
    double FreeBytes(const QString &path);
    // Names in a directory (without "." and ".."); false when it cannot be read.
    bool ListDirectory(const QString &path, QStringList *names);

private:
    RemoteSession() = default;
    bool EnsureSftp();
    struct Handles;
    std::unique_ptr<Handles> h_;
    RemoteHost host_;
    Options options_; // to open the session again when it died
    QString user_;
    int lastExitStatus_ = -1;
};

// ---- The IPC$ connection of a check, over SSH ----------------------------
// The sessions below are the process's, shared by its threads, unless the
// calling thread keeps its own (ThreadOwnRemoteSessions).

// While an object of this class lives, the sessions opened, used and closed
// by the functions below on its thread are that thread's own: checks running
// at once on other threads never see or close them. Those still open when it
// goes are closed. Make it on the thread that uses it.
class ThreadOwnRemoteSessions {
public:
    ThreadOwnRemoteSessions();
    ~ThreadOwnRemoteSessions();
    ThreadOwnRemoteSessions(const ThreadOwnRemoteSessions &) = delete;
    ThreadOwnRemoteSessions &operator=(const ThreadOwnRemoteSessions &) = delete;
    struct Sessions;

private:
    std::unique_ptr<Sessions> sessions_;
    Sessions *previous_;
};

// "\\name" for any name longer than two characters: trailing backslashes
// removed, leading ones completed to two. Shorter names come back unchanged.
QString NormalizeUncServer(const QString &name);

struct IpcResult {
    bool ok = false;
    QString detail; // why it failed, for traces and messages; never holds the password
    LogonFailure failure = LogonFailure::None;
    explicit operator bool() const { return ok; }
};

// Opens the session that carries the remote calls of one check on server.
// An empty user succeeds without connecting (the calls then use this
// program's own keys), so does this computer (IsLocalServer: its calls are
// local); an empty server fails. A session already open to the
// same host is replaced.
IpcResult ConnectIpcShare(const QString &user, const QString &password, const QString &server);

// Closes whatever session to server is open (also one opened with this
// program's own keys). Names shorter than 3 characters: false, nothing done.
bool DisconnectIpcShare(const QString &server);

// The session for remote calls to server: the one ConnectIpcShare opened,
// else one opened with this program's own keys and kept until
// DisconnectIpcShare or DisconnectAllRemoteSessions. A kept session whose
// connection has died is opened again with the same account. Null (with a
// reason) when none can be opened.
RemoteSession *RemoteSessionFor(const QString &server, QString *error = nullptr, LogonFailure *failure = nullptr);

// Closes every open session, also those opened with this program's own keys
// for hosts named only in a path ("//host/file"). Ends each check.
void DisconnectAllRemoteSessions();

// Whether a session to server is open now (a check's, or one kept with own keys).
bool HasRemoteSession(const QString &server);

} // namespace kv
