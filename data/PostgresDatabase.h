#pragma once
#include "DatabaseEngine.h"

#include <QHash>
#include <QSqlQuery>
#include <QStringList>
#include <memory>
#include <unordered_map>

class QSqlError;

namespace kv {

// A PostgreSQL server, through Qt SQL's QPSQL driver. Statements are written as
// SQLite runs them and translated by the dialect; a lost connection is opened
// again by Database for the next statement.
class PostgresDatabase final : public DatabaseEngine {
public:
    using DatabaseEngine::DatabaseEngine;
    ~PostgresDatabase() override;

    bool postgres() const override { return true; }
    bool open(bool createIfMissing, bool readOnly) override;
    void close() override;
    bool exec(const QString &sql, const QVariantList &binds, int *rowsAffected = nullptr) override;
    bool each(const QString &sql, const QVariantList &binds, const std::function<bool(const Record &)> &visit) override;
    qint64 insert(const QString &table, const QString &sql, const QVariantList &binds, const Record &row) override;
    qint64 othersCommitMark() override { return -1; }
    bool checkIntegrity() override { return true; }
    bool beginUpgrade() override;
    bool hasRowId(const QString &table) override;
    bool backupTo(const QString &file) override;
    bool compact() override;

private:
    struct Statement {
        std::unique_ptr<QSqlQuery> query;
        QString text;                  // as the engine runs it
        QHash<QString, QString> names; // lower case -> the statement's spelling
    };
    // The prepared statement for sql, executed with binds; null on failure (lastError set).
    Statement *run(const QString &sql, const QVariantList &binds);
    // A transaction statement run as it stands, outside the statement cache.
    bool control(const QString &statement);
    // libpq's keepalives for the connection, unless the URI sets them itself.
    QStringList keepaliveOptions(const QStringList &uriOptions) const;
    QString statementTimeout() const;
    bool inTransaction() const;
    bool connectionBroken() const;
    // After a failure: when the server connection is gone, closes it for the next
    // statement to open again, sets the error and returns true.
    bool noteConnectionLoss(const QSqlError &error);
    void setError(const QSqlError &error);

    std::unordered_map<QString, Statement> m_statements;
    QStringList m_implicitTransactions; // savepoints that had to open a transaction
};

} // namespace kv
