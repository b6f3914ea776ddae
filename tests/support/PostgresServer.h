#pragma once
#include <QString>
#include <QTemporaryDir>

#include <memory>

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
    int m_databases = 0;
};

} // namespace kvtest
