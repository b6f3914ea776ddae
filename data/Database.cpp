#include "Database.h"
#include "PrivateFile.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kv {

namespace {
QAtomicInt g_connectionCounter;

// SQLite's primary result codes that say the file or its disk is at fault.
enum : int { SqliteReadOnly = 8, SqliteIoError = 10, SqliteCorrupt = 11, SqliteFull = 13, SqliteCantOpen = 14,
             SqliteNotADatabase = 26 };

// How long a statement waits for a lock that another connection holds.
constexpr int kBusyTimeoutMs = 5000;

// SQLite's own wait for a lock sleeps the longer the longer it waits, up to
// 100 ms between tries, so a waiter rarely finds the short moment between two
// transactions of a connection that writes in a steady stream (the service's
// cycle): it could be kept out for its whole time-out. Trying every
// millisecond finds that moment.
int retryEveryMillisecond(void *, int tries)
{
    if (tries >= kBusyTimeoutMs)
        return 0;
    ::usleep(1000);
    return 1;
}

QString quoteIdentifier(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + n + QLatin1Char('"');
}
} // namespace

Database::Database()
    : m_connectionName(QStringLiteral("kv_db_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

Database::~Database()
{
    close();
}

bool Database::open(const QString &path, bool createIfMissing, bool readOnly)
{
    close();
    m_path = path;
    if (!createIfMissing && !QFileInfo(path).isFile()) {
        setError(QStringLiteral("no database file at ") + path, true);
        return false;
    }
    // The file holds the stored passwords: a new one is made for owner and group
    // only, and SQLite gives its -wal and -shm files the mode of the database.
    if (createIfMissing && !readOnly && !QFileInfo::exists(path))
        CreatePrivateFile(path, kSharedFileMode);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(path);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
        if (readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (!db.open()) {
            setError(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            return false;
        }
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            if (sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData()))
                sqlite3_busy_handler(connection, retryEveryMillisecond, nullptr);
    }
    // SQLite opens any file lazily: a first read tells whether it is a database.
    bool ok = false;
    scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, &ok);
    if (ok && !readOnly) {
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // In WAL mode NORMAL keeps the file consistent after a crash without a sync per row.
        exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
    }
    if (ok && !readOnly && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        // SQLite would open it for reading only and fail at the first write.
        setError(QStringLiteral("cannot write to ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)), true);
        ok = false;
    }
    if (!ok) {
        close(); // keeps the error of the failed step
        return false;
    }
    setError(QString());
    return true;
}

void Database::close()
{
    m_statements.clear();
    if (QSqlDatabase::contains(m_connectionName)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_connectionName);
    }
}

bool Database::isOpen() const
{
    return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
}

QSqlQuery *Database::run(const QString &sql, const QVariantList &binds)
{
    if (!isOpen()) {
        setError(QStringLiteral("database not open"));
        return nullptr;
    }
    // Statements are prepared once and kept: the cycle runs the same few shapes for every monitor.
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        if (m_statements.size() >= 128)
            m_statements.clear();
        auto q = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
        q->setForwardOnly(true);
        if (!q->prepare(sql)) {
            setError(q->lastError());
            return nullptr;
        }
        it = m_statements.emplace(sql, std::move(q)).first;
    }
    QSqlQuery *q = it->second.get();
    for (int i = 0; i < binds.size(); ++i)
        q->bindValue(i, binds[i]);
    if (!q->exec()) {
        setError(q->lastError());
        q->finish();
        m_statements.erase(it); // prepared again next time, in case the schema changed
        return nullptr;
    }
    return q;
}

bool Database::exec(const QString &sql, const QVariantList &binds)
{
    QSqlQuery *q = run(sql, binds);
    if (q)
        q->finish();
    return q != nullptr;
}

QList<Record> Database::query(const QString &sql, const QVariantList &binds, bool *ok)
{
    QList<Record> rows;
    const bool good = each(sql, binds, [&rows](const Record &row) {
        rows << row;
        return true;
    });
    if (ok)
        *ok = good;
    return rows;
}

bool Database::each(const QString &sql, const QVariantList &binds, const std::function<bool(const Record &)> &visit)
{
    QSqlQuery *qp = run(sql, binds);
    if (!qp)
        return false;
    QSqlQuery &q = *qp;
    const QSqlRecord rec = q.record();
    QStringList names;
    int rowIdColumn = -1;
    for (int i = 0; i < rec.count(); ++i) {
        if (rec.fieldName(i) == QLatin1String("kv_rowid"))
            rowIdColumn = i;
        else
            names << rec.fieldName(i);
    }
    while (q.next()) {
        QVector<QVariant> values;
        values.reserve(names.size());
        qint64 rowId = -1;
        for (int i = 0; i < rec.count(); ++i) {
            if (i == rowIdColumn)
                rowId = q.value(i).toLongLong();
            else
                values << q.value(i);
        }
        if (!visit(Record(names, values, rowId)))
            break;
    }
    const bool failed = q.lastError().isValid();
    if (failed)
        setError(q.lastError());
    q.finish(); // a finished statement holds no read lock
    return !failed;
}

QVariant Database::scalar(const QString &sql, const QVariantList &binds, bool *ok)
{
    bool good = false;
    const QList<Record> rows = query(sql, binds, &good);
    if (ok)
        *ok = good;
    if (!good || rows.isEmpty() || rows.first().fieldNames().isEmpty())
        return {};
    return rows.first().value(rows.first().fieldNames().first());
}

QList<Record> Database::select(const QString &table, const QString &tail, const QVariantList &binds, bool *ok)
{
    return query(QStringLiteral("SELECT rowid AS kv_rowid, * FROM ") + quoteIdentifier(table)
                     + (tail.isEmpty() ? QString() : QLatin1Char(' ') + tail),
                 binds, ok);
}

const QString &Database::postStatement(const QString &table, const Record &row, const QStringList &changed,
                                       const QVector<bool> &compared)
{
    const QStringList &names = row.fieldNames();
    for (const PostShape &shape : m_postShapes)
        if (shape.compared == compared && shape.changed == changed && shape.table == table && shape.names == names)
            return shape.sql;
    QStringList sets;
    for (const QString &f : changed)
        sets << quoteIdentifier(f) + QStringLiteral("=?");
    QString where = QStringLiteral("rowid=?");
    for (int i = 0; i < names.size(); ++i)
        if (compared[i])
            where += QStringLiteral(" AND ") + quoteIdentifier(names[i]) + QStringLiteral(" IS ?");
    if (m_postShapes.size() >= 16)
        m_postShapes.erase(m_postShapes.begin());
    m_postShapes.push_back({table, names, changed, compared,
                            QStringLiteral("UPDATE ") + quoteIdentifier(table) + QStringLiteral(" SET ")
                                + sets.join(QLatin1Char(',')) + QStringLiteral(" WHERE ") + where});
    return m_postShapes.back().sql;
}

bool Database::post(const QString &table, Record &row)
{
    const QStringList changed = row.modifiedFields();
    if (changed.isEmpty())
        return true;
    if (row.rowId() < 0) {
        setError(QStringLiteral("row was not read for editing"));
        return false;
    }
    QVariantList binds;
    for (const QString &f : changed)
        binds << row.value(f);
    binds << row.rowId();
    // The row must still hold every value it was read with.
    const int count = int(row.fieldNames().size());
    QVector<bool> compared(count);
    for (int i = 0; i < count; ++i) {
        const QVariant was = row.originalValue(i);
        compared[i] = was.isValid(); // not when added after the read
        if (compared[i])
            binds << was;
    }
    QSqlQuery *q = run(postStatement(table, row, changed, compared), binds);
    if (!q)
        return false;
    const int affected = q->numRowsAffected();
    q->finish();
    if (affected != 1) {
        setError(QStringLiteral("the row was changed or deleted by another session"));
        return false;
    }
    row.acceptPosted();
    return true;
}

qint64 Database::insert(const QString &table, const Record &row)
{
    QStringList cols, marks;
    QVariantList binds;
    for (const QString &f : row.fieldNames()) {
        const QVariant v = row.value(f);
        if (!v.isValid() || v.isNull())
            continue;
        cols << quoteIdentifier(f);
        marks << QStringLiteral("?");
        binds << v;
    }
    const QString sql = cols.isEmpty()
        ? QStringLiteral("INSERT INTO ") + quoteIdentifier(table) + QStringLiteral(" DEFAULT VALUES")
        : QStringLiteral("INSERT INTO ") + quoteIdentifier(table) + QStringLiteral(" (") + cols.join(QLatin1Char(','))
            + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    QSqlQuery *q = run(sql, binds);
    if (!q)
        return -1;
    const qint64 id = q->lastInsertId().toLongLong();
    q->finish();
    return id;
}

bool Database::remove(const QString &table, const Record &row)
{
    if (row.rowId() < 0)
        return false;
    return exec(QStringLiteral("DELETE FROM ") + quoteIdentifier(table) + QStringLiteral(" WHERE rowid=?"), {row.rowId()});
}

void Database::setError(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt() & 0xff; // extended codes carry the primary one in the low byte
    const bool fileFault = code == SqliteReadOnly || code == SqliteIoError || code == SqliteCorrupt || code == SqliteFull
        || code == SqliteCantOpen || code == SqliteNotADatabase;
    // The observer hears SQLite's own words, without the driver's "Unable to ..." behind them.
    setError(error.text(), fileFault, code == SqliteFull, error.databaseText().isEmpty() ? error.text() : error.databaseText());
}

void Database::setError(const QString &text, bool fileFault, bool diskFull, const QString &reason)
{
    m_lastError = text;
    m_lastErrorFileFault = fileFault;
    m_lastErrorDiskFull = diskFull;
    if (fileFault && m_faultObserver)
        m_faultObserver(reason.isEmpty() ? text : reason);
}

QStringList Database::tables()
{
    QStringList out;
    for (const Record &r : query(QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")))
        out << r.text(QStringLiteral("name"));
    return out;
}

QStringList Database::fields(const QString &table)
{
    QStringList out;
    for (const Record &r : query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        out << r.text(QStringLiteral("name"));
    return out;
}

} // namespace kv
