/*
 * Keeps what the SQLite and PostgreSQL engines share: the connection's name and target, the error
 * flags, the damage mark and a cache of update statements. It hands each statement to the engine
 * chosen at open(). Every statement passes ready(), which runs the before-statement hook, refuses
 * a damaged file and reconnects a lost server at most once a second. query() and scalar() are
 * built on each(). select() reads rows with their rowid, and post() writes back only the changed
 * fields, comparing the values read unless the other connections' commit mark shows nothing
 * changed.
 */
#include "Database.h"
#include "PostgresDatabase.h"
#include "SqliteDatabase.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QSqlDatabase>

namespace kv {

namespace {
// Numbers connections across every Database in the process; the atomic add keeps names unique when
// objects are made on several threads.
QAtomicInt g_connectionCounter;
} // namespace

// Starts on the SQLite engine until open() reads the target. The name, such as kv_db_0 and then
// kv_db_1, keeps each object's QSqlDatabase connection apart, since Qt keys connections by name.
Database::Database()
    : m_engine(std::make_unique<SqliteDatabase>(*this)),
      m_connectionName(QStringLiteral("kv_db_%1").arg(g_connectionCounter.fetchAndAddRelaxed(1)))
{
}

Database::~Database()
{
    close();
}

bool Database::open(const QString &path, bool createIfMissing, bool readOnly)
{
    // Any earlier connection ends first, so open() also serves to connect again.
    close();
    // The damage mark belongs to a path: opening the same path again keeps it, so the integrity
    // check below must pass first.
    if (path != m_path) {
        m_damaged = false;
        m_damage.clear();
    }
    m_path = path;
    m_target = DatabaseTarget::parse(path);
    m_dialect = SqlDialect(m_target.postgres);
    // Kept while the engine stays the same: a connection opened again from inside
    // one of its statements must not end the object that runs it.
    if (m_engine->postgres() != m_target.postgres) {
        if (m_target.postgres)
            m_engine = std::make_unique<PostgresDatabase>(*this);
        else
            m_engine = std::make_unique<SqliteDatabase>(*this);
    }
    m_readOnly = readOnly;
    m_lost = false;
    // A file found damaged is opened again only once a check finds it whole.
    if (m_damaged && !checkIntegrity())
        return false;
    const bool ok = m_engine->open(createIfMissing, readOnly);
    // A success clears the text and flags of any earlier failure.
    if (ok)
        setError(QString());
    return ok;
}

bool Database::reconnect()
{
    // A server found out of reach is tried again at most once a second.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // -1 means no try yet. Example: a try at 5000 ms and a statement at 5600 ms give 600 < 1000,
    // so no connection is tried and the error is marked as connection loss.
    if (m_lost && m_lastReconnectMs >= 0 && now - m_lastReconnectMs < 1000) {
        m_lastErrorConnectionLoss = true;
        return false;
    }
    m_lastReconnectMs = now;
    return open(m_path, false, m_readOnly);
}

void Database::close()
{
    m_engine->close(); // its statements end before their connection
    if (QSqlDatabase::contains(m_connectionName)) {
        {
            // The handle lives only in this block, so no copy of it remains when removeDatabase
            // runs; Qt warns of a connection still in use otherwise.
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

bool Database::ready()
{
    // The hook is skipped while it runs itself or while a WithoutBeforeStatement lives, since both
    // set the same flag.
    if (m_beforeStatement && !m_inBeforeStatement) {
        // Sets the flag for the hook's run and clears it on every way out, so the statements the
        // hook itself runs do not call it again.
        struct Inside {
            bool &flag;
            explicit Inside(bool &f) : flag(f) { flag = true; }
            ~Inside() { flag = false; }
        } inside(m_inBeforeStatement);
        const std::function<void()> hook = m_beforeStatement; // may be replaced while it runs
        hook();
    }
    if (m_damaged) {
        // Nothing more reaches a damaged file; its open transaction ends unwritten.
        if (isOpen())
            close();
        setError(QStringLiteral("the file is damaged: ") + m_damage, true, false, m_damage);
        return false;
    }
    // A closed connection is opened again only when it was lost; otherwise the caller must call
    // open().
    if (!isOpen() && !(m_lost && reconnect())) {
        if (!m_lost)
            setError(QStringLiteral("database not open"));
        return false; // else lastError() says why the server is out of reach
    }
    return true;
}

bool Database::exec(const QString &sql, const QVariantList &binds)
{
    return ready() && m_engine->exec(sql, binds);
}

QList<Record> Database::query(const QString &sql, const QVariantList &binds, bool *ok)
{
    QList<Record> rows;
    // The visitor keeps every row and never stops early, so the list holds the whole result.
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
    return ready() && m_engine->each(sql, binds, visit);
}

QVariant Database::scalar(const QString &sql, const QVariantList &binds, bool *ok)
{
    bool good = false;
    const QList<Record> rows = query(sql, binds, &good);
    if (ok)
        *ok = good;
    // An invalid QVariant covers a failed query, no rows and a row without fields; ok tells the
    // first case apart.
    if (!good || rows.isEmpty() || rows.first().fieldNames().isEmpty())
        return {};
    return rows.first().value(rows.first().fieldNames().first());
}

QList<Record> Database::select(const QString &table, const QString &tail, const QVariantList &binds, bool *ok)
{
    // Set only for this query, so the engine can spell the table's field names.
    m_selectTable = table;
    QList<Record> rows = query(QStringLiteral("SELECT rowid AS kv_rowid, * FROM ") + m_dialect.quote(table)
                                   + (tail.isEmpty() ? QString() : QLatin1Char(' ') + tail),
                               binds, ok);
    m_selectTable.clear();
    return rows;
}

const QString &Database::postStatement(const QString &table, const Record &row, const QStringList &changed,
                                       const QVector<bool> &compared)
{
    const QStringList &names = row.fieldNames();
    for (const PostShape &shape : m_postShapes)
        if (shape.compared == compared && shape.changed == changed && shape.table == table && shape.names == names)
            return shape.sql;
    // Example: fields X and Y, with Y changed and both compared, give UPDATE t SET Y=? WHERE
    // rowid=? AND X and Y each with the dialect's null-safe equality, bound as new Y, rowid, old
    // X, old Y.
    QStringList sets;
    for (const QString &f : changed)
        sets << m_dialect.quote(f) + QStringLiteral("=?");
    // The order of the WHERE must match postRow's binds: changed values, then rowid, then the
    // compared originals in field order.
    QString where = QStringLiteral("rowid=?");
    for (int i = 0; i < names.size(); ++i)
        if (compared[i])
            where += QStringLiteral(" AND ") + m_dialect.quote(names[i]) + m_dialect.nullSafeEquals();
    // At most 16 shapes are kept; the oldest is dropped first.
    if (m_postShapes.size() >= 16)
        m_postShapes.erase(m_postShapes.begin());
    m_postShapes.push_back({table, names, changed, compared,
                            QStringLiteral("UPDATE ") + m_dialect.quote(table) + QStringLiteral(" SET ")
                                + sets.join(QLatin1Char(',')) + QStringLiteral(" WHERE ") + where});
    // The reference holds only until the next shape is added, so callers use it at once.
    return m_postShapes.back().sql;
}

bool Database::post(const QString &table, Record &row)
{
    // Always compares every value read, having no mark to trust.
    return postRow(table, row, true);
}

qint64 Database::othersCommitMark()
{
    return m_engine->othersCommitMark();
}

bool Database::post(const QString &table, Record &row, qint64 othersMarkAtRead)
{
    // A mark of -1 on either side counts as unknown and forces the compare; only equal known marks
    // skip it.
    const bool unchangedElsewhere = othersMarkAtRead >= 0 && othersCommitMark() == othersMarkAtRead;
    return postRow(table, row, !unchangedElsewhere);
}

bool Database::postRow(const QString &table, Record &row, bool compare)
{
    const QStringList changed = row.modifiedFields();
    // Nothing changed: true without a statement.
    if (changed.isEmpty())
        return true;
    // A negative rowid means the row did not come from select(), so there is no row to update.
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
    // With compare false every entry stays false and only the rowid limits the update.
    for (int i = 0; compare && i < count; ++i) {
        const QVariant was = row.originalValue(i);
        compared[i] = was.isValid(); // not when added after the read
        if (compared[i])
            binds << was;
    }
    int affected = 0;
    if (!ready() || !m_engine->exec(postStatement(table, row, changed, compared), binds, &affected))
        return false;
    // No row affected means a compared value differed or the row is gone.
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
        // Null and invalid values are left out so the column takes its default; with none left the
        // statement uses DEFAULT VALUES.
        if (!v.isValid() || v.isNull())
            continue;
        cols << m_dialect.quote(f);
        marks << QStringLiteral("?");
        binds << v;
    }
    const QString sql = cols.isEmpty()
        ? QStringLiteral("INSERT INTO ") + m_dialect.quote(table) + QStringLiteral(" DEFAULT VALUES")
        : QStringLiteral("INSERT INTO ") + m_dialect.quote(table) + QStringLiteral(" (") + cols.join(QLatin1Char(','))
            + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    if (!ready())
        return -1;
    return m_engine->insert(table, sql, binds, row);
}

bool Database::remove(const QString &table, const Record &row)
{
    // A row not read by select() has no rowid to delete by; false, without setting an error.
    if (row.rowId() < 0)
        return false;
    return exec(QStringLiteral("DELETE FROM ") + m_dialect.quote(table) + QStringLiteral(" WHERE rowid=?"), {row.rowId()});
}

void Database::noteDamage(const QString &reason)
{
    // From here ready() refuses every statement until open() finds the file whole again.
    m_damaged = true;
    m_damage = reason;
    setError(QStringLiteral("the file is damaged: ") + reason, true, false, reason);
}

bool Database::checkIntegrity()
{
    return m_engine->checkIntegrity();
}

void Database::setError(const QString &text, bool fileFault, bool diskFull, const QString &reason)
{
    m_lastError = text;
    m_lastErrorConnectionLoss = false; // set again by the caller that found the connection gone
    m_lastErrorServerWait = false;
    m_lastErrorFileFault = fileFault;
    m_lastErrorDiskFull = diskFull;
    // The observer gets the reason when one is given, else the whole text.
    if (fileFault && m_faultObserver)
        m_faultObserver(reason.isEmpty() ? text : reason);
}

QStringList Database::tables()
{
    QStringList out;
    // A failed query yields an empty list, the same as a database without tables.
    for (const Record &r : query(m_dialect.tablesQuery()))
        out << m_dialect.tableNameRead(r.text(QStringLiteral("name")));
    return out;
}

QStringList Database::fields(const QString &table)
{
    QStringList out;
    for (const Record &r : query(m_dialect.fieldsQuery(), {table})) {
        const QString name = m_dialect.fieldNameRead(r.text(QStringLiteral("name")), table);
        if (!name.isNull())
            out << name;
    }
    return out;
}

QStringList Database::indexes()
{
    QStringList out;
    for (const Record &r : query(m_dialect.indexesQuery()))
        out << r.text(QStringLiteral("name"));
    return out;
}

bool Database::beginUpgrade()
{
    return m_engine->beginUpgrade();
}

bool Database::hasRowId(const QString &table)
{
    return m_engine->hasRowId(table);
}

bool Database::backupTo(const QString &file)
{
    return m_engine->backupTo(file);
}

bool Database::compact()
{
    return m_engine->compact();
}

} // namespace kv
