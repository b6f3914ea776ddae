/*
 * Finds an installed PostgreSQL, creates a cluster in a temporary directory the server account
 * owns, and drives it with pg_ctl; it also keeps another connection's transaction open in a
 * thread. Every server command goes through runAsOwner, which runs it directly when the tests are
 * not root and through runuser under the owner account when they are. start() settles the binary
 * directory, owner, data directory, password file and port, then calls restart(), which builds the
 * server options from m_durable and m_settings, so both setters must come before start. shared()
 * tries this once per program and keeps the server in a function static, whose destructor stops it
 * at exit.
 */
#include "PostgresServer.h"
#include "Database.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kvtest {

namespace {

// The newest PostgreSQL of Debian's versioned installs.
QString serverBinDir()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Versions are compared as numbers, highest first: "9" and "15" order as 15 then 9, the
    // reverse of a text sort.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/") + v + QStringLiteral("/bin");
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    return QString();
}

// The account that owns the server: Debian's "postgres", else one made for the tests.
QString serverOwner()
{
    // An empty owner makes runAsOwner start commands as the current user.
    if (::getuid() != 0)
        return QString(); // run as ourselves
    // An existing account is preferred; useradd runs only when neither name exists.
    for (const char *name : {"postgres", "kvpgtest"})
        if (::getpwnam(name))
            return QString::fromLatin1(name);
    QProcess add;
    add.start(QStringLiteral("useradd"),
              {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
               QStringLiteral("/usr/sbin/nologin"), QStringLiteral("kvpgtest")});
    add.waitForFinished(30000);
    // Success is judged by whether the account exists afterwards, not by useradd's exit.
    return ::getpwnam("kvpgtest") ? QStringLiteral("kvpgtest") : QString();
}

int freeLoopbackPort()
{
    QTcpServer probe;
    // Port 0 yields a free port, and the probe closes it when it goes out of scope, so the server
    // can bind it later.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

PostgresServer *PostgresServer::shared(QString *error)
{
    static std::unique_ptr<PostgresServer> server;
    static QString why;
    static bool tried = false;
    // tried is set before the attempt, so a failed start is never repeated; later calls get null
    // and the same reason.
    if (!tried) {
        tried = true;
        auto s = std::make_unique<PostgresServer>();
        if (s->start(&why))
            server = std::move(s);
    }
    if (error)
        *error = why;
    return server.get();
}

PostgresServer::~PostgresServer()
{
    stop();
}

bool PostgresServer::runAsOwner(const QStringList &command, QString *output, int timeoutMs) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(m_dir->path());
    if (m_owner.isEmpty())
        p.start(command.first(), command.mid(1));
    else
        p.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), m_owner, QStringLiteral("--")} + command);
    // ok needs the command to finish within the limit, exit normally and return 0. The output is
    // read even on failure, so callers can report it.
    const bool ok = p.waitForFinished(timeoutMs) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return ok;
}

bool PostgresServer::start(QString *error)
{
    m_bin = serverBinDir();
    if (m_bin.isEmpty()) {
        *error = QStringLiteral("no PostgreSQL server under /usr/lib/postgresql (package postgresql-15)");
        return false;
    }
    m_owner = serverOwner();
    if (::getuid() == 0 && m_owner.isEmpty()) {
        *error = QStringLiteral("no account to run the PostgreSQL server as");
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/kv-pg-XXXXXX"));
    // The server account must own the directory because initdb writes the data directory inside
    // it.
    if (!m_owner.isEmpty()) {
        const passwd *pw = ::getpwnam(m_owner.toLocal8Bit().constData());
        if (!pw || ::chown(QFile::encodeName(m_dir->path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            *error = QStringLiteral("cannot give ") + m_dir->path() + QStringLiteral(" to ") + m_owner;
            return false;
        }
    }
    const QString pwfile = m_dir->path() + QStringLiteral("/pw");
    {
        QFile f(pwfile);
        f.open(QIODevice::WriteOnly);
        // initdb takes the korvane role's password from this file.
        f.write(password().toUtf8() + '\n');
    }
    if (!m_owner.isEmpty()) {
        const passwd *pw = ::getpwnam(m_owner.toLocal8Bit().constData());
        if (::chown(QFile::encodeName(pwfile).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            *error = QStringLiteral("cannot give the password file to ") + m_owner;
            return false;
        }
    }
    QString out;
    // Local socket connections need no password, while TCP connections must give one.
    if (!runAsOwner({m_bin + QStringLiteral("/initdb"), QStringLiteral("-D"), m_dir->path() + QStringLiteral("/data"),
                     QStringLiteral("-U"), QStringLiteral("korvane"), QStringLiteral("--pwfile=") + pwfile,
                     QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"),
                     QStringLiteral("UTF8"), QStringLiteral("--locale=C.UTF-8")},
                    &out, 120000)) {
        *error = QStringLiteral("initdb failed: ") + out;
        return false;
    }
    m_port = freeLoopbackPort();
    // Because m_running is already true, restart() asks pg_ctl for "restart"; if that fails,
    // restart() falls back to a plain start. Resetting m_running on failure makes stop() do
    // nothing.
    m_running = true;
    if (!restart(error)) {
        m_running = false;
        return false;
    }
    return true;
}

bool PostgresServer::restart(QString *error)
{
    if (!m_dir)
        return false;
    // Loopback only; the socket in the temporary directory; no sync to disk unless durable.
    QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1").arg(m_port).arg(m_dir->path());
    if (!m_durable)
        options += QStringLiteral(" -c fsync=off -c full_page_writes=off -c synchronous_commit=off");
    // Each extra setting becomes its own -c option, after the built-in ones.
    for (const QString &setting : m_settings)
        options += QStringLiteral(" -c ") + setting;
    QString out;
    const bool ok = runAsOwner({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                m_dir->path() + QStringLiteral("/data"), QStringLiteral("-o"), options, QStringLiteral("-l"),
                                m_dir->path() + QStringLiteral("/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                                QStringLiteral("60"), m_running ? QStringLiteral("restart") : QStringLiteral("start")},
                               &out, 90000);
    // The fallback start uses pg_ctl's default wait limit instead of -t.
    if (!ok) {
        // A stopped server is started again.
        if (runAsOwner({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir->path() + QStringLiteral("/data"),
                        QStringLiteral("-o"), options, QStringLiteral("-l"), m_dir->path() + QStringLiteral("/server.log"),
                        QStringLiteral("-w"), QStringLiteral("start")},
                       &out, 90000))
            return true;
        if (error)
            *error = QStringLiteral("pg_ctl failed: ") + out;
        return false;
    }
    return true;
}

bool PostgresServer::stop()
{
    // A server that was never started, or is already stopped, counts as stopped.
    if (!m_dir || !m_running)
        return true;
    const bool ok =
        runAsOwner({m_bin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"), m_dir->path() + QStringLiteral("/data"),
                    QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    // A failed stop leaves m_running true, so a later stop() or the destructor tries again.
    m_running = !ok;
    return ok;
}

QString PostgresServer::uri(const QString &database) const
{
    return QStringLiteral("postgresql://korvane:%1@127.0.0.1:%2/%3").arg(password()).arg(m_port).arg(database);
}

QString PostgresServer::psql(const QString &database, const QString &sql, bool *ok) const
{
    QString out;
    const bool good =
        runAsOwner({m_bin + QStringLiteral("/psql"), QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                    QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"),
                    m_dir->path(), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-U"),
                    QStringLiteral("korvane"), QStringLiteral("-d"), database, QStringLiteral("-c"), sql},
                   &out);
    if (ok)
        *ok = good;
    return out.trimmed();
}

QString PostgresServer::createDatabase(const QString &prefix)
{
    // Example: prefix "KV", process 4242 and a third database give "kv_4242_3". The name is
    // lower-cased so the unquoted CREATE DATABASE and the URI name the same database.
    const QString name = QStringLiteral("%1_%2_%3").arg(prefix.toLower()).arg(::getpid()).arg(++m_databases);
    bool ok = false;
    psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE ") + name, &ok);
    // An empty string means the database could not be created.
    return ok ? uri(name) : QString();
}

HeldTransaction::HeldTransaction(const QString &location, const QStringList &statements, int holdMs)
{
    m_thread = std::thread([this, location, statements, holdMs] {
        // The connection is opened inside the worker thread, where all of its statements run.
        kv::Database db; // a connection belongs to the thread that opened it
        QString error;
        // If opening or BEGIN fails, the error is recorded and every statement is skipped.
        if (!db.open(location, false) || !db.exec(QStringLiteral("BEGIN")))
            error = db.lastError();
        // The first failing statement stops the rest, and the error names it.
        for (const QString &sql : statements)
            if (error.isEmpty() && !db.exec(sql))
                error = sql + QStringLiteral(": ") + db.lastError();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_error = error;
        // m_ready is set and announced even after a failure, so the waiting constructor always
        // returns.
        m_ready = true;
        m_changed.notify_all();
        // The wait ends on release() or after holdMs. The lock is dropped before ROLLBACK so
        // release() never waits on the database.
        m_changed.wait_for(lock, std::chrono::milliseconds(holdMs), [this] { return m_released; });
        lock.unlock();
        db.exec(QStringLiteral("ROLLBACK"));
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_ready; });
}

HeldTransaction::~HeldTransaction()
{
    // release() comes before join, so the thread stops waiting at once instead of after holdMs.
    release();
    m_thread.join();
}

void HeldTransaction::release()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

} // namespace kvtest
