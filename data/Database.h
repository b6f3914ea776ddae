#pragma once
#include "Record.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QSqlError;
class QSqlQuery;

namespace kv {

// One connection to the SQLite database file. Every value reaches SQL as a bound
// parameter; statement text never carries outside input.
class Database {
public:
    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Opens the file (creating it when createIfMissing) and checks that it is a
    // database. readOnly opens it without write access (the board).
    bool open(const QString &path, bool createIfMissing = true, bool readOnly = false);
    void close();
    bool isOpen() const;
    QString path() const { return m_path; }
    QString lastError() const { return m_lastError; }
    // True when the last failure lies in the file or its disk (unreadable, not a
    // database, read-only, full, I/O error), not in the statement or a busy row.
    bool lastErrorIsFileFault() const { return m_lastErrorFileFault; }
    // True when the last failure was a full disk.
    bool lastErrorIsDiskFull() const { return m_lastErrorDiskFull; }
    // Told of every failure that lies in the file or its disk, with its text.
    void setFaultObserver(std::function<void(const QString &)> observer) { m_faultObserver = std::move(observer); }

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
    QList<Record> select(const QString &table, const QString &tail = QString(),
                         const QVariantList &binds = {}, bool *ok = nullptr);
    // Writes the changed fields of a row read by select(). The update only
    // happens when the row still holds the values it was read with; a row that
    // another connection changed or deleted meanwhile fails to post (false).
    bool post(const QString &table, Record &row);
    // Appends a row; returns its rowid (the UID of a table with a counter), or -1.
    qint64 insert(const QString &table, const Record &row);
    bool remove(const QString &table, const Record &row);

    QStringList tables();
    QStringList fields(const QString &table);

private:
    // The prepared statement for sql, executed with binds; null on failure (lastError set).
    QSqlQuery *run(const QString &sql, const QVariantList &binds);

    std::unordered_map<QString, std::unique_ptr<QSqlQuery>> m_statements;
    // The text of recent updates by shape (table, fields, fields changed, fields
    // compared): the cycle posts rows of a few shapes many times.
    struct PostShape {
        QString table;
        QStringList names, changed;
        QVector<bool> compared;
        QString sql;
    };
    const QString &postStatement(const QString &table, const Record &row, const QStringList &changed,
                                 const QVector<bool> &compared);
    std::vector<PostShape> m_postShapes;
    QString m_connectionName;
    QString m_path;
    void setError(const QSqlError &error);
    void setError(const QString &text, bool fileFault = false, bool diskFull = false, const QString &reason = QString());

    QString m_lastError;
    bool m_lastErrorFileFault = false;
    bool m_lastErrorDiskFull = false;
    std::function<void(const QString &)> m_faultObserver;
};

} // namespace kv
