#pragma once
#include "Record.h"

#include <QString>
#include <QVariantList>
#include <functional>

namespace kv {

class Database;

// What one engine does its own way behind Database: the connection, running
// statements, what its errors mean, the row identity of an insert, locking for
// an upgrade, backups and compaction. Database checks that a statement may run
// at all (ready()) before it asks the engine; the engine keeps its errors in
// the Database it serves.
class DatabaseEngine {
public:
    explicit DatabaseEngine(Database &db) : m_db(db) {}
    virtual ~DatabaseEngine() = default;
    DatabaseEngine(const DatabaseEngine &) = delete;
    DatabaseEngine &operator=(const DatabaseEngine &) = delete;

    virtual bool postgres() const = 0;
    // Opens the connection of Database::path() under Database's connection name.
    virtual bool open(bool createIfMissing, bool readOnly) = 0;
    // Ends the engine's statements before Database removes the connection.
    virtual void close() = 0;
    // A statement; rowsAffected (when given) gets the rows it changed.
    virtual bool exec(const QString &sql, const QVariantList &binds, int *rowsAffected = nullptr) = 0;
    virtual bool each(const QString &sql, const QVariantList &binds, const std::function<bool(const Record &)> &visit) = 0;
    // Runs the INSERT sql of a row into table; returns its rowid, or -1.
    virtual qint64 insert(const QString &table, const QString &sql, const QVariantList &binds, const Record &row) = 0;
    virtual qint64 othersCommitMark() = 0;
    virtual bool checkIntegrity() = 0;
    virtual bool beginUpgrade() = 0;
    virtual bool hasRowId(const QString &table) = 0;
    virtual bool backupTo(const QString &file) = 0;
    virtual bool compact() = 0;

protected:
    Database &m_db;
};

} // namespace kv
