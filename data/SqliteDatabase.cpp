#include "SqliteDatabase.h"
#include "Database.h"
#include "PrivateFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace kv {

namespace {

// SQLite's primary result codes that say the file or its disk is at fault.
enum : int {
    SqliteReadOnly = 8,
    SqliteIoError = 10,
    SqliteCorrupt = 11,
    SqliteFull = 13,
    SqliteCantOpen = 14,
    SqliteNotADatabase = 26
};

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

// An error of SQLite's handle in the words of Qt's SQLite driver.
QSqlError liteError(sqlite3 *connection, const char *what, QSqlError::ErrorType type, int code)
{
    return QSqlError(QString::fromLatin1(what), QString(reinterpret_cast<const QChar *>(sqlite3_errmsg16(connection))), type,
                     QString::number(code));
}

// What Qt's SQL drivers take for NULL.
bool boundAsNull(const QVariant &v)
{
    if (v.isNull())
        return true;
    switch (v.typeId()) {
    case QMetaType::QString: return static_cast<const QString *>(v.constData())->isNull();
    case QMetaType::QByteArray: return static_cast<const QByteArray *>(v.constData())->isNull();
    case QMetaType::QDateTime: return !static_cast<const QDateTime *>(v.constData())->isValid();
    case QMetaType::QDate: return static_cast<const QDate *>(v.constData())->isNull();
    case QMetaType::QTime: return !static_cast<const QTime *>(v.constData())->isValid();
    default: return false;
    }
}

// Binds v as Qt's SQLite driver does (text in UTF-16, times in ISO form).
int bindLite(sqlite3_stmt *st, int at, const QVariant &v)
{
    if (boundAsNull(v))
        return sqlite3_bind_null(st, at);
    switch (v.typeId()) {
    case QMetaType::QByteArray: {
        const QByteArray *bytes = static_cast<const QByteArray *>(v.constData());
        return sqlite3_bind_blob(st, at, bytes->constData(), int(bytes->size()), SQLITE_TRANSIENT);
    }
    case QMetaType::Int:
    case QMetaType::Bool: return sqlite3_bind_int(st, at, v.toInt());
    case QMetaType::Double: return sqlite3_bind_double(st, at, v.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong: return sqlite3_bind_int64(st, at, v.toLongLong());
    case QMetaType::QString: {
        const QString *text = static_cast<const QString *>(v.constData());
        return sqlite3_bind_text16(st, at, text->unicode(), int(text->size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    default: {
        const QString text = v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(Qt::ISODateWithMs)
            : v.typeId() == QMetaType::QTime                    ? v.toTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                                                                : v.toString();
        return sqlite3_bind_text16(st, at, text.unicode(), int(text.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    }
}

// Column i of the row stepped to, as Qt's SQLite driver reads it.
QVariant liteValue(sqlite3_stmt *st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_BLOB: return QByteArray(static_cast<const char *>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i));
    case SQLITE_INTEGER: return qint64(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: return sqlite3_column_double(st, i);
    case SQLITE_NULL: return QVariant(QMetaType::fromType<QString>());
    default: // as stored (UTF-8): no conversion inside SQLite first
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
    }
}

} // namespace

SqliteDatabase::~SqliteDatabase() = default;

void SqliteDatabase::Finalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

bool SqliteDatabase::open(bool createIfMissing, bool readOnly)
{
    const QString &path = m_db.m_path;
    if (!createIfMissing && !QFileInfo(path).isFile()) {
        m_db.setError(QStringLiteral("no database file at ") + path, true);
        return false;
    }
    // The file holds the stored passwords: a new one is made for owner and group
    // only, and SQLite gives its -wal and -shm files the mode of the database.
    if (createIfMissing && !readOnly && !QFileInfo::exists(path))
        CreatePrivateFile(path, kSharedFileMode);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_db.m_connectionName);
        db.setDatabaseName(path);
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs);
        if (readOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (!db.open()) {
            setError(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_db.m_connectionName);
            return false;
        }
        const QVariant handle = db.driver()->handle();
        if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
            if (sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData())) {
                sqlite3_busy_handler(connection, retryEveryMillisecond, nullptr);
                // The end of a transaction ends the write lock that othersCommitMark() relies on.
                sqlite3_commit_hook(
                    connection,
                    [](void *self) {
                        static_cast<SqliteDatabase *>(self)->m_markInWrite = -1;
                        return 0;
                    },
                    this);
                sqlite3_rollback_hook(
                    connection, [](void *self) { static_cast<SqliteDatabase *>(self)->m_markInWrite = -1; }, this);
                m_handle = connection;
            }
    }
    // SQLite opens any file lazily: a first read tells whether it is a database.
    bool ok = false;
    m_db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, &ok);
    if (ok && !readOnly) {
        m_db.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        // In WAL mode NORMAL keeps the file consistent after a crash without a sync per row.
        m_db.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
        m_db.exec(QStringLiteral("PRAGMA foreign_keys=OFF"));
    }
    // Pages read once stay in the system's file cache anyway: each connection keeps
    // 1 MB of them (SQLite's default is 2 MB), which a service walking 10,000 monitors
    // would otherwise fill and hold.
    if (ok)
        m_db.exec(QStringLiteral("PRAGMA cache_size=-1024"));
    if (ok && !readOnly && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        // SQLite would open it for reading only and fail at the first write.
        m_db.setError(QStringLiteral("cannot write to ") + path + QStringLiteral(": ")
                          + QString::fromLocal8Bit(std::strerror(errno)),
                      true);
        ok = false;
    }
    if (!ok)
        m_db.close(); // keeps the error of the failed step
    return ok;
}

void SqliteDatabase::close()
{
    // Closing moves the write-ahead log into the file: never into a damaged one.
    if (m_db.m_damaged && m_handle)
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_statements.clear(); // SQLite's statements end before their connection
    m_handle = nullptr;
    m_markInWrite = -1;
}

SqliteDatabase::Statement *SqliteDatabase::run(const QString &sql, const QVariantList &binds)
{
    if (!m_handle) {
        m_db.setError(QStringLiteral("database not open"));
        return nullptr;
    }
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        if (m_statements.size() >= 128)
            m_statements.clear();
        sqlite3_stmt *prepared = nullptr;
        const void *tail = nullptr;
        const int rc = sqlite3_prepare16_v2(m_handle, sql.constData(), int((sql.size() + 1) * sizeof(QChar)), &prepared, &tail);
        Statement st;
        st.handle.reset(prepared);
        if (rc != SQLITE_OK) {
            setError(liteError(m_handle, "Unable to execute statement", QSqlError::StatementError, rc));
            return nullptr;
        }
        if (tail && !QString(reinterpret_cast<const QChar *>(tail)).trimmed().isEmpty()) {
            setError(liteError(m_handle, "Unable to execute multiple statements at a time", QSqlError::StatementError,
                               SQLITE_MISUSE));
            return nullptr;
        }
        it = m_statements.emplace(sql, std::move(st)).first;
    }
    Statement &st = it->second;
    sqlite3_stmt *h = st.handle.get();
    const auto fail = [&](const QSqlError &error) {
        m_statements.erase(it); // prepared again next time, in case the schema changed
        setError(error);
        return nullptr;
    };
    st.row = false;
    int rc = sqlite3_reset(h);
    if (rc != SQLITE_OK)
        return fail(liteError(m_handle, "Unable to reset statement", QSqlError::StatementError, rc));
    if (sqlite3_bind_parameter_count(h) != binds.size())
        return fail(QSqlError(QStringLiteral("Parameter count mismatch"), QString(), QSqlError::StatementError));
    for (int i = 0; i < binds.size(); ++i) {
        rc = bindLite(h, i + 1, binds[i]);
        if (rc != SQLITE_OK)
            return fail(liteError(m_handle, "Unable to bind parameters", QSqlError::StatementError, rc));
    }
    rc = sqlite3_step(h);
    if (rc == SQLITE_ROW) {
        st.row = true;
    } else if (rc == SQLITE_DONE) {
        sqlite3_reset(h);
    } else {
        // The generic codes say more after a reset.
        if (rc == SQLITE_ERROR || rc == SQLITE_CONSTRAINT)
            rc = sqlite3_reset(h);
        else
            sqlite3_reset(h);
        return fail(liteError(m_handle, "Unable to fetch row", QSqlError::ConnectionError, rc));
    }
    return &st;
}

void SqliteDatabase::finish(Statement &st)
{
    st.row = false;
    sqlite3_reset(st.handle.get());
}

bool SqliteDatabase::exec(const QString &sql, const QVariantList &binds, int *rowsAffected)
{
    Statement *st = run(sql, binds);
    if (!st)
        return false;
    if (rowsAffected)
        *rowsAffected = sqlite3_changes(m_handle);
    finish(*st);
    return true;
}

bool SqliteDatabase::each(const QString &sql, const QVariantList &binds, const std::function<bool(const Record &)> &visit)
{
    Statement *found = run(sql, binds);
    if (!found)
        return false;
    Statement &st = *found;
    sqlite3_stmt *h = st.handle.get();
    const int columns = sqlite3_column_count(h);
    QStringList names;
    int rowIdColumn = -1;
    for (int i = 0; i < columns; ++i) {
        const QString name = QString(reinterpret_cast<const QChar *>(sqlite3_column_name16(h, i))).remove(QLatin1Char('"'));
        if (name == QLatin1String("kv_rowid"))
            rowIdColumn = i;
        else
            names << name;
    }
    bool failed = false;
    while (st.row) {
        st.row = false;
        QVector<QVariant> values;
        values.reserve(names.size());
        qint64 rowId = -1;
        for (int i = 0; i < columns; ++i) {
            if (i == rowIdColumn)
                rowId = liteValue(h, i).toLongLong();
            else
                values << liteValue(h, i);
        }
        if (!visit(Record(names, values, rowId)))
            break;
        int rc = sqlite3_step(h);
        if (rc == SQLITE_ROW) {
            st.row = true;
        } else if (rc != SQLITE_DONE) {
            if (rc == SQLITE_ERROR || rc == SQLITE_CONSTRAINT)
                rc = sqlite3_reset(h);
            setError(liteError(m_handle, "Unable to fetch row", QSqlError::ConnectionError, rc));
            failed = true;
        }
    }
    finish(st); // a finished statement holds no read lock
    return !failed;
}

qint64 SqliteDatabase::insert(const QString &, const QString &sql, const QVariantList &binds, const Record &)
{
    Statement *st = run(sql, binds);
    if (!st)
        return -1;
    const qint64 id = sqlite3_last_insert_rowid(m_handle);
    finish(*st);
    return id;
}

qint64 SqliteDatabase::othersCommitMark()
{
    // While this connection holds the write lock no other one can commit, so the
    // mark stays what it was: the walk's posts of one batch ask once.
    const bool writing = m_handle && sqlite3_txn_state(m_handle, nullptr) == SQLITE_TXN_WRITE;
    if (writing && m_markInWrite >= 0)
        return m_markInWrite;
    bool ok = false;
    const QVariant mark = m_db.scalar(QStringLiteral("PRAGMA data_version"), {}, &ok);
    const qint64 value = ok ? mark.toLongLong() : -1;
    m_markInWrite = writing ? value : -1;
    return value;
}

void SqliteDatabase::setError(const QSqlError &error)
{
    const QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    const int code = error.nativeErrorCode().toInt() & 0xff; // extended codes carry the primary one in the low byte
    if (code == SqliteCorrupt || code == SqliteNotADatabase) {
        m_db.noteDamage(reason);
        return;
    }
    const bool fileFault = code == SqliteReadOnly || code == SqliteIoError || code == SqliteCorrupt || code == SqliteFull
        || code == SqliteCantOpen || code == SqliteNotADatabase;
    // The observer hears SQLite's own words, without the driver's "Unable to ..." behind them.
    m_db.setError(error.text(), fileFault, code == SqliteFull, reason);
}

bool SqliteDatabase::checkIntegrity()
{
    const QString &path = m_db.m_path;
    if (path.isEmpty())
        return true;
    sqlite3 *check = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &check, SQLITE_OPEN_READONLY, nullptr);
    QString finding; // what is wrong with the file; empty when nothing was found
    if (rc == SQLITE_OK) {
        sqlite3_busy_handler(check, retryEveryMillisecond, nullptr);
        sqlite3_stmt *statement = nullptr;
        rc = sqlite3_prepare_v2(check, "PRAGMA quick_check(1)", -1, &statement, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW) {
                const QString result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
                if (result != QLatin1String("ok"))
                    finding = QStringLiteral("quick check: ")
                        + QString(result).remove(QStringLiteral("*** in database main ***")).simplified();
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(statement);
    }
    if (rc != SQLITE_OK && ((rc & 0xff) == SqliteCorrupt || (rc & 0xff) == SqliteNotADatabase))
        finding = QString::fromUtf8(sqlite3_errmsg(check));
    sqlite3_close(check);
    if (!finding.isEmpty()) {
        m_db.noteDamage(finding);
    } else if (rc == SQLITE_OK && m_db.m_damaged) {
        m_db.close(); // its pages may be those of the file before it was restored
        m_db.m_damaged = false;
        m_db.m_damage.clear();
    } // else the check could not run: what was known stays
    return !m_db.m_damaged;
}

bool SqliteDatabase::beginUpgrade()
{
    return m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool SqliteDatabase::backupTo(const QString &file)
{
    return m_db.exec(QStringLiteral("VACUUM INTO ?"), {file});
}

bool SqliteDatabase::compact()
{
    // Compaction needs the file to itself; a busy file fails at once.
    m_db.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    return m_db.exec(QStringLiteral("VACUUM"));
}

} // namespace kv
