#pragma once
#include "DatabaseTarget.h"
#include "Record.h"
#include "SqlDialect.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

namespace kv {

class DatabaseEngine;

// One connection to the database: a SQLite file or a PostgreSQL server (a
// "postgresql://" URI). Every value reaches SQL as a bound parameter; statement
// text never carries outside input. What differs between the engines is asked
// of dialect(), never decided by callers. The connection itself is an engine's
// (SqliteDatabase, PostgresDatabase); this class keeps what both share.
class Database {
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the file (creating it when createIfMissing) and checks that it is a
    // database, or connects to the server a URI names. readOnly opens it without
    // write access (the board).
    bool open(const QString &path, bool createIfMissing = true, bool readOnly = false);
    void close();
    // A connection to a server that was lost is opened again by the next
    // statement (at most once a second), so every reader reconnects on its own.
    bool isOpen() const;
    // Connects again to the database last opened, at most once a second.
    bool reopen() { return reconnect(); }
    QString path() const { return m_path; }
    // The file, or the URI without its password: what traces and messages show.
    QString displayName() const { return m_target.display(); }
    const DatabaseTarget &target() const { return m_target; }
    const SqlDialect &dialect() const { return m_dialect; }
    bool isPostgres() const { return m_dialect.postgres(); }
    // How long a statement on a server may wait for another connection's lock,
    // and how long this connection's transaction may stand idle, before the
    // server ends it: a frozen or vanished computer holds the others no longer.
    // Set before open(); statements run twice as long at most.
    static constexpr int kDefaultServerWaitSeconds = 30;
    void setServerWaitSeconds(int seconds) { m_serverWaitSeconds = seconds > 0 ? seconds : kDefaultServerWaitSeconds; }
    int serverWaitSeconds() const { return m_serverWaitSeconds; }
    // True when the last failure was the server being out of reach (not a statement's fault).
    bool lastErrorIsConnectionLoss() const { return m_lastErrorConnectionLoss; }
    QString lastError() const { return m_lastError; }
    // True when the last failure lies in the file or its disk (unreadable, not a
    // database, read-only, full, I/O error), not in the statement or a busy row;
    // on a server also a lock or statement that outlasted serverWaitSeconds().
    bool lastErrorIsFileFault() const { return m_lastErrorFileFault; }
    // True when the last failure was a statement on a server that waited its
    // bound for another connection (a file fault too: the row is not at fault).
    bool lastErrorIsServerWait() const { return m_lastErrorServerWait; }
    // True when the last failure was a full disk.
    bool lastErrorIsDiskFull() const { return m_lastErrorDiskFull; }
    // True once the file was found damaged: SQLite's corruption or not-a-database
    // error on any statement, or a failed checkIntegrity(). From then on no
    // statement reaches the file and the connection is closed without moving its
    // write-ahead log into it, until checkIntegrity() finds the file whole again.
    bool isDamaged() const { return m_damaged; }
    // What the engine or the check said of the damage.
    const QString &damage() const { return m_damage; }
    // PRAGMA quick_check of the SQLite file on a read-only connection of its own,
    // which sees the file as it lies on disk (this connection's cached pages would
    // hide damage done under it). False when the file is damaged (marked so, and
    // said to the fault observer); true when it is whole, when the check could not
    // run for another reason, and on PostgreSQL.
    bool checkIntegrity();
    // Told of every failure that lies in the file or its disk, with its text.
    void setFaultObserver(std::function<void(const QString &)> observer) { m_faultObserver = std::move(observer); }
    // Runs before every statement of this connection but those it runs itself:
    // writes a caller holds back (MonitorPosts) go first, so that every statement
    // sees them and they keep their order. An empty function ends it.
    void setBeforeStatement(std::function<void()> hook) { m_beforeStatement = std::move(hook); }
    // While one lives, statements run without that hook: for a read that cannot
    // see what the held writes change (rows none of them touches).
    class WithoutBeforeStatement {
    public:
        explicit WithoutBeforeStatement(Database &db) : m_db(db), m_was(db.m_inBeforeStatement)
        {
            m_db.m_inBeforeStatement = true;
        }
        ~WithoutBeforeStatement() { m_db.m_inBeforeStatement = m_was; }
        WithoutBeforeStatement(const WithoutBeforeStatement &) = delete;
        WithoutBeforeStatement &operator=(const WithoutBeforeStatement &) = delete;

    private:
        Database &m_db;
        bool m_was;
    };

    // A statement without rows. True on success.
    bool exec(const QString &sql, const QVariantList &binds = {});
    // A query; rows come back in order. ok (when given) tells a failed query from an empty one.
    QList<Record> query(const QString &sql, const QVariantList &binds = {}, bool *ok = nullptr);
    // The same, one row at a time, for results too large to hold; visit returns
    // false to stop early. False when the query failed.
    bool each(const QString &sql, const QVariantList &binds, const std::function<bool(const Record &)> &visit);
    // The first column of the first row, or an invalid QVariant.
    QVariant scalar(const QString &sql, const QVariantList &binds = {}, bool *ok = nullptr);

    // Rows of one table that can be posted back: "SELECT * FROM table <tail>".
    QList<Record> select(const QString &table, const QString &tail = QString(), const QVariantList &binds = {},
                         bool *ok = nullptr);
    // Writes the changed fields of a row read by select(). The update only
    // happens when the row still holds the values it was read with; a row that
    // another connection changed or deleted meanwhile fails to post (false).
    bool post(const QString &table, Record &row);
    // A mark of what other connections have committed to an SQLite file; -1 when
    // not known (PostgreSQL, or the question failed).
    qint64 othersCommitMark();
    // post() for a row read after othersCommitMark() gave mark. When no other
    // connection has committed since, and this connection has not written the row
    // by other means meanwhile (which the caller vouches for), the row still holds
    // what was read, and the update is not made to compare it again.
    bool post(const QString &table, Record &row, qint64 othersMarkAtRead);
    // Appends a row; returns its rowid (the UID of a table with a counter), or -1.
    qint64 insert(const QString &table, const Record &row);
    bool remove(const QString &table, const Record &row);

    // Names as the schema spells them, on both engines.
    QStringList tables();
    QStringList fields(const QString &table);
    QStringList indexes();

    // Begins the transaction of a schema upgrade: of several programs that open
    // the database at once, one upgrades and the others wait for it.
    bool beginUpgrade();
    // Whether the table has the row identity that select() and post() use (a
    // PostgreSQL table made elsewhere may lack it).
    bool hasRowId(const QString &table);
    // An online copy of the open database to file: SQLite writes it itself,
    // PostgreSQL through pg_dump. False with lastError() when no copy was made.
    bool backupTo(const QString &file);
    // Returns space to the system: VACUUM (never FULL on a server others use).
    bool compact();

private:
    friend class SqliteDatabase;
    friend class PostgresDatabase;

    // Whether a statement may reach the database: never a damaged file; a server
    // that was lost is connected again first. lastError() says why not.
    bool ready();
    bool reconnect();
    // The text of recent updates by shape (table, fields, fields changed, fields
    // compared): the cycle posts rows of a few shapes many times.
    struct PostShape {
        QString table;
        QStringList names, changed;
        QVector<bool> compared;
        QString sql;
    };
    bool postRow(const QString &table, Record &row, bool compare);
    const QString &postStatement(const QString &table, const Record &row, const QStringList &changed,
                                 const QVector<bool> &compared);
    std::vector<PostShape> m_postShapes;
    std::unique_ptr<DatabaseEngine> m_engine; // the engine of the target last opened
    QString m_connectionName;
    QString m_path;
    DatabaseTarget m_target;
    SqlDialect m_dialect;
    bool m_readOnly = false;
    int m_serverWaitSeconds = kDefaultServerWaitSeconds;
    bool m_lost = false; // the server connection broke; reopened by the next statement
    qint64 m_lastReconnectMs = -1;
    QString m_selectTable; // the table select() reads, for the spelling of its fields
    void noteDamage(const QString &reason);
    void setError(const QString &text, bool fileFault = false, bool diskFull = false, const QString &reason = QString());

    QString m_lastError;
    bool m_lastErrorFileFault = false;
    bool m_lastErrorDiskFull = false;
    bool m_lastErrorConnectionLoss = false;
    bool m_lastErrorServerWait = false;
    bool m_damaged = false;
    QString m_damage;
    std::function<void(const QString &)> m_faultObserver;
    std::function<void()> m_beforeStatement;
    bool m_inBeforeStatement = false;
};

} // namespace kv
