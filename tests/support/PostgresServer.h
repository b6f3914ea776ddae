#pragma once
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace kvtest {

// A real PostgreSQL server in a temporary directory on a loopback port, run by
// an unprivileged account (initdb and the server refuse root). Connections over
// TCP need the password, so URIs carry one as an installation's would.
class PostgresServer {
public:
    // The server of this test program, started on first use and stopped at exit;
    // null when it cannot run here (why in *error).
    static PostgresServer *shared(QString *error = nullptr);
    ~PostgresServer();

    // Before start(): sync to disk as an installation does (tests run without),
    // and more "-c name=value" settings for the server.
    void setDurable(bool durable) { m_durable = durable; }
    void setServerSettings(const QStringList &settings) { m_settings = settings; }

    bool start(QString *error);
    bool stop();
    bool restart(QString *error);
    // A new empty database; its URI with user and password.
    QString createDatabase(const QString &prefix = QStringLiteral("kv"));
    QString uri(const QString &database) const;
    static QString password() { return QStringLiteral("kv-Pg-s3cret"); }
    int port() const { return m_port; }
    // psql on a database, for a test's own statements; its output.
    QString psql(const QString &database, const QString &sql, bool *ok = nullptr) const;

private:
    bool runAsOwner(const QStringList &command, QString *output = nullptr, int timeoutMs = 60000) const;
    QString m_bin, m_owner;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_port = 0;
    bool m_running = false;
    bool m_durable = false;
    QStringList m_settings;
    int m_databases = 0;
};

// Another connection's transaction that holds what its statements locked, as a
// program frozen in the middle of its writes does, until release() or holdMs;
// then it is rolled back. It runs in a thread of its own while the test goes on.
class HeldTransaction {
public:
    // Returns once the statements ran (or one failed: error() says why).
    HeldTransaction(const QString &location, const QStringList &statements, int holdMs);
    ~HeldTransaction();
    QString error() const { return m_error; }
    void release();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ready = false, m_released = false;
    QString m_error;
    std::thread m_thread;
};

} // namespace kvtest
