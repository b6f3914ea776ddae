#pragma once
#include "DatabaseEngine.h"

#include <memory>
#include <unordered_map>

class QSqlError;
struct sqlite3;
struct sqlite3_stmt;

namespace kv {

// A SQLite file. Statements run on SQLite's own handle: Qt's binding and row
// cache cost the cycle more than the statements themselves. Values go in and
// come out as Qt's SQLite driver gives them.
class SqliteDatabase final : public DatabaseEngine {
public:
    using DatabaseEngine::DatabaseEngine;
    ~SqliteDatabase() override;

    bool postgres() const override { return false; }
    bool open(bool createIfMissing, bool readOnly) override;
    void close() override;
    bool exec(const QString &sql, const QVariantList &binds, int *rowsAffected = nullptr) override;
    bool each(const QString &sql, const QVariantList &binds, const std::function<bool(const Record &)> &visit) override;
    qint64 insert(const QString &table, const QString &sql, const QVariantList &binds, const Record &row) override;
    qint64 othersCommitMark() override;
    bool checkIntegrity() override;
    bool beginUpgrade() override;
    bool hasRowId(const QString &) override { return true; }
    bool backupTo(const QString &file) override;
    bool compact() override;

private:
    struct Finalize {
        void operator()(sqlite3_stmt *statement) const;
    };
    struct Statement {
        std::unique_ptr<sqlite3_stmt, Finalize> handle;
        bool row = false; // a row stepped to and not read yet
    };
    // The prepared statement for sql, executed with binds; null on failure (lastError set).
    Statement *run(const QString &sql, const QVariantList &binds);
    // Ends a statement run by run(): it holds no read lock afterwards.
    void finish(Statement &st);
    void setError(const QSqlError &error);

    std::unordered_map<QString, Statement> m_statements;
    sqlite3 *m_handle = nullptr; // SQLite's handle of the open connection
    // othersCommitMark() taken while this connection held the write lock, which it
    // still holds; -1 when none.
    qint64 m_markInWrite = -1;
};

} // namespace kv
