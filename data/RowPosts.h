#pragma once
#include "Record.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

namespace kv {

class Database;

// Rows of one table posted together: on a server, up to kMaxRows rows by one
// statement, each row still updated only when it holds every value it was read
// with, as Database::post() does it one row at a time. A round trip to the
// server costs more than the update itself, and the cycle posts every monitor.
// On SQLite each row is posted by Database::post() (in-process, nothing to save).
class RowPosts {
public:
    // More rows a statement turned the server from the rowid index to reading the
    // whole table: 64 rows took ten times as long as 32.
    static constexpr int kMaxRows = 32;

    RowPosts(Database &db, const QString &table) : m_db(db), m_table(table) {}

    struct Outcome {
        bool posted = true; // its values are then the read ones
        QString error;      // why not, as Database::lastError() says it
    };
    // Posts the rows; the outcome of each one in order. A row that no longer holds
    // what was read fails with "the row was changed or deleted by another
    // session", as Database::post() says it. When the statement itself fails (a value the column
    // cannot take, say), nothing of it is written and the rows are posted one by
    // one, each with its own outcome; when the server cannot be used (lost, a
    // lock held too long) every row fails with that reason.
    std::vector<Outcome> post(const std::vector<Record *> &rows);

private:
    // Rows that one statement can post: the same fields, compared alike.
    struct Shape {
        QStringList names;
        QVector<bool> compared;
        QStringList changed;   // the union of the rows' changed fields
        std::vector<int> rows; // positions in the caller's list
    };
    void postTogether(const std::vector<Record *> &rows, const Shape &shape, std::vector<Outcome> &outcome);
    QString statement(const Shape &shape, int count);
    // The server's type of every column, by lower-case name, read once.
    bool readTypes();

    Database &m_db;
    QString m_table;
    QHash<QString, QString> m_types;
    // The text of recent statements: the cycle posts rows of a few shapes, and a
    // statement of many rows is long to write.
    struct Written {
        QStringList names, changed;
        QVector<bool> compared;
        int count;
        QString sql;
    };
    std::vector<Written> m_written;
};

} // namespace kv
