#include "Database.h"
#include "PrivateFile.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>

#include <libpq-fe.h>

#include <sqlite3.h>

#include <algorithm>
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

// Upgrades of one PostgreSQL database wait for each other on this advisory lock ("KORVANE").
constexpr qint64 kUpgradeLockKey = 0x4b4f5256414e45;

bool isDataStatement(const QString &sql)
{
    const QString head = sql.left(8).trimmed().toUpper();
    return head.startsWith(QLatin1String("SELECT")) || head.startsWith(QLatin1String("INSERT"))
        || head.startsWith(QLatin1String("UPDATE")) || head.startsWith(QLatin1String("DELETE"))
        || head.startsWith(QLatin1String("WITH"));
}

bool isWriteStatement(const QString &sql)
{
    const QString head = sql.left(8).trimmed().toUpper();
    return head.startsWith(QLatin1String("INSERT")) || head.startsWith(QLatin1String("UPDATE"))
        || head.startsWith(QLatin1String("DELETE"));
}

PGconn *pgConnection(const QSqlDatabase &db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<PGconn *const *>(v.data());
}

// pg_dump from the PATH, else the newest of Debian's versioned installs.
QString pgDumpProgram()
{
    QString found = QStandardPaths::findExecutable(QStringLiteral("pg_dump"));
    if (!found.isEmpty())
        return found;
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions) {
        const QString path = QStringLiteral("/usr/lib/postgresql/") + v + QStringLiteral("/bin/pg_dump");
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QString();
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
    if (path != m_path) {
        m_damaged = false;
        m_damage.clear();
    }
    m_path = path;
    m_target = DatabaseTarget::parse(path);
    m_dialect = SqlDialect(m_target.postgres);
    m_readOnly = readOnly;
    m_lost = false;
    // A file found damaged is opened again only once a check finds it whole.
    if (m_damaged && !checkIntegrity())
        return false;
    const bool ok = m_target.postgres ? openPostgres(readOnly) : openSqlite(createIfMissing, readOnly);
    if (ok)
        setError(QString());
    return ok;
}

bool Database::openSqlite(bool createIfMissing, bool readOnly)
{
    const QString &path = m_path;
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
            if (sqlite3 *connection = *static_cast<sqlite3 *const *>(handle.constData())) {
                sqlite3_busy_handler(connection, retryEveryMillisecond, nullptr);
                // The end of a transaction ends the write lock that othersCommitMark() relies on.
                sqlite3_commit_hook(connection, [](void *self) { static_cast<Database *>(self)->m_markInWrite = -1; return 0; }, this);
                sqlite3_rollback_hook(connection, [](void *self) { static_cast<Database *>(self)->m_markInWrite = -1; }, this);
                m_lite = connection;
            }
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
    // Pages read once stay in the system's file cache anyway: each connection keeps
    // 1 MB of them (SQLite's default is 2 MB), which a service walking 10,000 monitors
    // would otherwise fill and hold.
    if (ok)
        exec(QStringLiteral("PRAGMA cache_size=-1024"));
    if (ok && !readOnly && ::access(QFile::encodeName(path).constData(), W_OK) != 0) {
        // SQLite would open it for reading only and fail at the first write.
        setError(QStringLiteral("cannot write to ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)), true);
        ok = false;
    }
    if (!ok)
        close(); // keeps the error of the failed step
    return ok;
}

bool Database::openPostgres(bool readOnly)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        if (!db.isValid()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            setError(QStringLiteral("the PostgreSQL driver of Qt SQL (QPSQL, package libqt6sql6-psql) is not installed"), true);
            return false;
        }
        db.setHostName(m_target.host);
        if (m_target.port > 0)
            db.setPort(m_target.port);
        db.setUserName(m_target.user);
        db.setPassword(m_target.password);
        db.setDatabaseName(m_target.databaseName);
        QStringList options = m_target.options;
        // A server that cannot be reached must not hold the caller for minutes.
        if (options.filter(QRegularExpression(QStringLiteral("^connect_timeout="))).isEmpty())
            options << QStringLiteral("connect_timeout=10");
        options << keepaliveOptions(m_target.options);
        db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!db.open()) {
            const QString reason = db.lastError().databaseText().isEmpty() ? db.lastError().text() : db.lastError().databaseText();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            m_lost = true; // tried again by the next statement
            m_lastReconnectMs = QDateTime::currentMSecsSinceEpoch();
            setError(QStringLiteral("cannot connect to ") + m_target.display() + QStringLiteral(": ") + reason.trimmed(), true);
            m_lastErrorConnectionLoss = true;
            return false;
        }
    }
    // Notices such as "already exists, skipping" are no news for the journal.
    bool ok = exec(QStringLiteral("SET client_min_messages = warning"));
    // A lock held by another connection, or this connection's own transaction
    // left standing by a frozen program, holds the others at most the bound; the
    // server's keepalives end the session of a computer that vanished.
    const QString wait = QString::number(m_serverWaitSeconds) + QStringLiteral("s");
    const QString keepIdle = QString::number(std::max(1, m_serverWaitSeconds / 3));
    const QString keepInterval = QString::number(std::max(1, m_serverWaitSeconds / 9));
    // A commit does not wait for its flush to disk: a crash of the server may
    // lose the last moment's commits but never leaves a half one, as with SQLite's
    // WAL at synchronous=NORMAL. The cycle's posts outside a batch commit one by one.
    ok = ok && exec(QStringLiteral("SET synchronous_commit = off"));
    ok = ok && exec(QStringLiteral("SELECT set_config('lock_timeout', ?, false), "
                                   "set_config('idle_in_transaction_session_timeout', ?, false), "
                                   "set_config('statement_timeout', ?, false), set_config('tcp_keepalives_idle', ?, false), "
                                   "set_config('tcp_keepalives_interval', ?, false), set_config('tcp_keepalives_count', '3', false), "
                                   "set_config('tcp_user_timeout', ?, false)"),
                    {wait, wait, statementTimeout(), keepIdle, keepInterval,
                     QString::number(m_serverWaitSeconds * 1000)});
    if (ok && readOnly)
        ok = exec(QStringLiteral("SET default_transaction_read_only = on"));
    if (!ok)
        close();
    return ok;
}

QStringList Database::keepaliveOptions(const QStringList &uriOptions) const
{
    // Probes begin after a third of the bound and give up within it; data sent
    // and not acknowledged gives up after the bound.
    const int idle = std::max(1, m_serverWaitSeconds / 3);
    const QStringList wanted = {QStringLiteral("keepalives=1"), QStringLiteral("keepalives_idle=%1").arg(idle),
                                QStringLiteral("keepalives_interval=%1").arg(std::max(1, m_serverWaitSeconds / 9)),
                                QStringLiteral("keepalives_count=3"),
                                QStringLiteral("tcp_user_timeout=%1").arg(m_serverWaitSeconds * 1000)};
    QStringList out;
    for (const QString &option : wanted) {
        const QString key = option.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        if (std::none_of(uriOptions.begin(), uriOptions.end(), [&key](const QString &o) { return o.startsWith(key); }))
            out << option;
    }
    return out;
}

bool Database::reconnect()
{
    // A server found out of reach is tried again at most once a second.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (m_lost && m_lastReconnectMs >= 0 && now - m_lastReconnectMs < 1000) {
        m_lastErrorConnectionLoss = true;
        return false;
    }
    m_lastReconnectMs = now;
    return open(m_path, false, m_readOnly);
}

void Database::close()
{
    // Closing moves the write-ahead log into the file: never into a damaged one.
    if (m_damaged && m_lite)
        sqlite3_db_config(m_lite, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_statements.clear(); // SQLite's statements end before their connection
    m_lite = nullptr;
    m_markInWrite = -1;
    m_implicitTransactions.clear();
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

bool Database::inTransaction() const
{
    const PGconn *c = pgConnection(QSqlDatabase::database(m_connectionName, false));
    return c && PQtransactionStatus(c) != PQTRANS_IDLE && PQtransactionStatus(c) != PQTRANS_UNKNOWN;
}

bool Database::connectionBroken() const
{
    const PGconn *c = pgConnection(QSqlDatabase::database(m_connectionName, false));
    return c && PQstatus(c) == CONNECTION_BAD;
}

bool Database::noteConnectionLoss(const QSqlError &error)
{
    if (!m_dialect.postgres())
        return false;
    // Class 08 is a connection failure; 57P01-57P03: the server shuts down or is not ready.
    const QString state = error.nativeErrorCode();
    if (!connectionBroken() && !state.startsWith(QLatin1String("08")) && !state.startsWith(QLatin1String("57P0")))
        return false;
    const QString reason = (error.databaseText().isEmpty() ? error.text() : error.databaseText()).section(QLatin1Char('\n'), 0, 0);
    close();
    m_lost = true;
    m_lastReconnectMs = -1; // the first try to connect again may come at once
    setError(QStringLiteral("connection to ") + m_target.display() + QStringLiteral(" lost: ") + reason.trimmed(), true);
    m_lastErrorConnectionLoss = true;
    return true;
}

bool Database::control(const QString &statement)
{
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    if (q.exec(statement))
        return true;
    if (!noteConnectionLoss(q.lastError()))
        setError(q.lastError());
    return false;
}

Database::Statement *Database::run(const QString &sql, const QVariantList &binds)
{
    if (m_damaged) {
        // Nothing more reaches a damaged file; its open transaction ends unwritten.
        if (isOpen())
            close();
        setError(QStringLiteral("the file is damaged: ") + m_damage, true, false, m_damage);
        return nullptr;
    }
    if (!isOpen() && !(m_lost && reconnect())) {
        if (!m_lost)
            setError(QStringLiteral("database not open"));
        return nullptr; // else lastError() says why the server is out of reach
    }
    if (m_lite)
        return runLite(sql, binds);
    const bool pg = m_dialect.postgres();
    auto it = m_statements.find(sql);
    const QString text = it != m_statements.end() ? it->second.text : m_dialect.translate(sql);
    // PostgreSQL prepares data statements only; the others run as they stand.
    const bool direct = pg && binds.isEmpty() && !isDataStatement(text);
    if (pg && direct) {
        // SQLite's SAVEPOINT outside a transaction opens one; PostgreSQL's needs one.
        const QString word = text.section(QLatin1Char(' '), 0, 0).toUpper();
        if (word == QLatin1String("SAVEPOINT") && !inTransaction()) {
            if (!control(QStringLiteral("BEGIN")))
                return nullptr;
            m_implicitTransactions << text.section(QLatin1Char(' '), 1, 1);
        }
    }
    // Statements are prepared once and kept: the cycle runs the same few shapes for every monitor.
    if (it == m_statements.end()) {
        if (m_statements.size() >= 128)
            m_statements.clear();
        Statement st;
        st.text = text;
        st.query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
        // PostgreSQL: whole results, so that a statement may run while another's rows are read.
        st.query->setForwardOnly(!pg);
        if (pg)
            st.names = IdentifiersOf(sql);
        if (!direct && !st.query->prepare(text)) {
            const QSqlError error = st.query->lastError();
            st.query.reset();
            if (!noteConnectionLoss(error))
                setError(error);
            return nullptr;
        }
        it = m_statements.emplace(sql, std::move(st)).first;
    }
    QSqlQuery *q = it->second.query.get();
    for (int i = 0; i < binds.size(); ++i)
        q->bindValue(i, binds[i]);
    // A failed statement inside a PostgreSQL transaction spoils the rest of it;
    // a savepoint keeps the transaction going, as SQLite does.
    const bool guarded = pg && isWriteStatement(text) && inTransaction();
    if (guarded)
        control(QStringLiteral("SAVEPOINT kv_statement"));
    const bool ok = direct ? q->exec(text) : q->exec();
    if (!ok) {
        const QSqlError error = q->lastError();
        q->finish();
        m_statements.erase(it); // prepared again next time, in case the schema changed
        if (noteConnectionLoss(error))
            return nullptr;
        if (guarded) {
            control(QStringLiteral("ROLLBACK TO kv_statement"));
            control(QStringLiteral("RELEASE kv_statement"));
        }
        setError(error);
        return nullptr;
    }
    if (guarded)
        control(QStringLiteral("RELEASE kv_statement"));
    if (pg && direct && !m_implicitTransactions.isEmpty()
        && text.section(QLatin1Char(' '), 0, 0).compare(QLatin1String("RELEASE"), Qt::CaseInsensitive) == 0
        && text.section(QLatin1Char(' '), -1) == m_implicitTransactions.last()) {
        m_implicitTransactions.removeLast();
        if (!control(QStringLiteral("COMMIT")))
            return nullptr;
    }
    return &it->second;
}

bool Database::exec(const QString &sql, const QVariantList &binds)
{
    Statement *st = run(sql, binds);
    if (st)
        finish(*st);
    return st != nullptr;
}

void Database::LiteFinalize::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

namespace {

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
    case QMetaType::Bool:
        return sqlite3_bind_int(st, at, v.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(st, at, v.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(st, at, v.toLongLong());
    case QMetaType::QString: {
        const QString *text = static_cast<const QString *>(v.constData());
        return sqlite3_bind_text16(st, at, text->unicode(), int(text->size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    default: {
        const QString text = v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString(Qt::ISODateWithMs)
            : v.typeId() == QMetaType::QTime                   ? v.toTime().toString(QStringLiteral("hh:mm:ss.zzz"))
                                                               : v.toString();
        return sqlite3_bind_text16(st, at, text.unicode(), int(text.size() * sizeof(QChar)), SQLITE_TRANSIENT);
    }
    }
}

// Column i of the row stepped to, as Qt's SQLite driver reads it.
QVariant liteValue(sqlite3_stmt *st, int i)
{
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i));
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(st, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(st, i);
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    default: // as stored (UTF-8): no conversion inside SQLite first
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
    }
}

} // namespace

Database::Statement *Database::runLite(const QString &sql, const QVariantList &binds)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        if (m_statements.size() >= 128)
            m_statements.clear();
        sqlite3_stmt *prepared = nullptr;
        const void *tail = nullptr;
        const int rc = sqlite3_prepare16_v2(m_lite, sql.constData(), int((sql.size() + 1) * sizeof(QChar)), &prepared, &tail);
        Statement st;
        st.lite.reset(prepared);
        st.text = sql;
        if (rc != SQLITE_OK) {
            setError(liteError(m_lite, "Unable to execute statement", QSqlError::StatementError, rc));
            return nullptr;
        }
        if (tail && !QString(reinterpret_cast<const QChar *>(tail)).trimmed().isEmpty()) {
            setError(liteError(m_lite, "Unable to execute multiple statements at a time", QSqlError::StatementError, SQLITE_MISUSE));
            return nullptr;
        }
        it = m_statements.emplace(sql, std::move(st)).first;
    }
    Statement &st = it->second;
    sqlite3_stmt *h = st.lite.get();
    const auto fail = [&](const QSqlError &error) {
        m_statements.erase(it); // prepared again next time, in case the schema changed
        setError(error);
        return nullptr;
    };
    st.liteRow = false;
    int rc = sqlite3_reset(h);
    if (rc != SQLITE_OK)
        return fail(liteError(m_lite, "Unable to reset statement", QSqlError::StatementError, rc));
    if (sqlite3_bind_parameter_count(h) != binds.size())
        return fail(QSqlError(QStringLiteral("Parameter count mismatch"), QString(), QSqlError::StatementError));
    for (int i = 0; i < binds.size(); ++i) {
        rc = bindLite(h, i + 1, binds[i]);
        if (rc != SQLITE_OK)
            return fail(liteError(m_lite, "Unable to bind parameters", QSqlError::StatementError, rc));
    }
    rc = sqlite3_step(h);
    if (rc == SQLITE_ROW) {
        st.liteRow = true;
    } else if (rc == SQLITE_DONE) {
        sqlite3_reset(h);
    } else {
        // The generic codes say more after a reset.
        if (rc == SQLITE_ERROR || rc == SQLITE_CONSTRAINT)
            rc = sqlite3_reset(h);
        else
            sqlite3_reset(h);
        return fail(liteError(m_lite, "Unable to fetch row", QSqlError::ConnectionError, rc));
    }
    return &st;
}

bool Database::eachLite(Statement &st, const std::function<bool(const Record &)> &visit)
{
    sqlite3_stmt *h = st.lite.get();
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
    while (st.liteRow) {
        st.liteRow = false;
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
            st.liteRow = true;
        } else if (rc != SQLITE_DONE) {
            if (rc == SQLITE_ERROR || rc == SQLITE_CONSTRAINT)
                rc = sqlite3_reset(h);
            setError(liteError(m_lite, "Unable to fetch row", QSqlError::ConnectionError, rc));
            failed = true;
        }
    }
    finish(st); // a finished statement holds no read lock
    return !failed;
}

void Database::finish(Statement &st)
{
    if (st.lite) {
        st.liteRow = false;
        sqlite3_reset(st.lite.get());
    } else {
        st.query->finish();
    }
}

int Database::rowsAffected(Statement &st)
{
    return st.lite ? sqlite3_changes(m_lite) : st.query->numRowsAffected();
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
    Statement *st = run(sql, binds);
    if (!st)
        return false;
    if (st->lite)
        return eachLite(*st, visit);
    QSqlQuery &q = *st->query;
    const QSqlRecord rec = q.record();
    const bool pg = m_dialect.postgres();
    QStringList names;
    int rowIdColumn = -1;
    QVector<int> skipped; // PostgreSQL's hidden row identity in "SELECT *"
    for (int i = 0; i < rec.count(); ++i) {
        const QString name = rec.fieldName(i);
        if (name == QLatin1String("kv_rowid")) {
            rowIdColumn = i;
        } else if (pg && name == QLatin1String("rowid")) {
            skipped << i;
        } else if (pg) {
            // Names come back in lower case: the schema's spelling for a table read
            // whole, else the statement's own, else the schema's.
            QString spelled;
            if (!m_selectTable.isEmpty())
                spelled = SqlDialect::spelled(name, m_selectTable);
            if (spelled.isEmpty() || spelled == name)
                spelled = st->names.value(name, SqlDialect::spelled(name));
            names << spelled;
        } else {
            names << name;
        }
    }
    while (q.next()) {
        QVector<QVariant> values;
        values.reserve(names.size());
        qint64 rowId = -1;
        for (int i = 0; i < rec.count(); ++i) {
            if (i == rowIdColumn)
                rowId = q.value(i).toLongLong();
            else if (!skipped.contains(i))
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
    QStringList sets;
    for (const QString &f : changed)
        sets << m_dialect.quote(f) + QStringLiteral("=?");
    QString where = QStringLiteral("rowid=?");
    for (int i = 0; i < names.size(); ++i)
        if (compared[i])
            where += QStringLiteral(" AND ") + m_dialect.quote(names[i]) + m_dialect.nullSafeEquals();
    if (m_postShapes.size() >= 16)
        m_postShapes.erase(m_postShapes.begin());
    m_postShapes.push_back({table, names, changed, compared,
                            QStringLiteral("UPDATE ") + m_dialect.quote(table) + QStringLiteral(" SET ")
                                + sets.join(QLatin1Char(',')) + QStringLiteral(" WHERE ") + where});
    return m_postShapes.back().sql;
}

bool Database::post(const QString &table, Record &row)
{
    return postRow(table, row, true);
}

qint64 Database::othersCommitMark()
{
    if (m_dialect.postgres())
        return -1;
    // While this connection holds the write lock no other one can commit, so the
    // mark stays what it was: the walk's posts of one batch ask once.
    const bool writing = m_lite && sqlite3_txn_state(m_lite, nullptr) == SQLITE_TXN_WRITE;
    if (writing && m_markInWrite >= 0)
        return m_markInWrite;
    bool ok = false;
    const QVariant mark = scalar(QStringLiteral("PRAGMA data_version"), {}, &ok);
    const qint64 value = ok ? mark.toLongLong() : -1;
    m_markInWrite = writing ? value : -1;
    return value;
}

bool Database::post(const QString &table, Record &row, qint64 othersMarkAtRead)
{
    const bool unchangedElsewhere = othersMarkAtRead >= 0 && othersCommitMark() == othersMarkAtRead;
    return postRow(table, row, !unchangedElsewhere);
}

bool Database::postRow(const QString &table, Record &row, bool compare)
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
    for (int i = 0; compare && i < count; ++i) {
        const QVariant was = row.originalValue(i);
        compared[i] = was.isValid(); // not when added after the read
        if (compared[i])
            binds << was;
    }
    Statement *st = run(postStatement(table, row, changed, compared), binds);
    if (!st)
        return false;
    const int affected = rowsAffected(*st);
    finish(*st);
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
        cols << m_dialect.quote(f);
        marks << QStringLiteral("?");
        binds << v;
    }
    const QString sql = cols.isEmpty()
        ? QStringLiteral("INSERT INTO ") + m_dialect.quote(table) + QStringLiteral(" DEFAULT VALUES")
        : QStringLiteral("INSERT INTO ") + m_dialect.quote(table) + QStringLiteral(" (") + cols.join(QLatin1Char(','))
            + QStringLiteral(") VALUES (") + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    if (!m_dialect.postgres()) {
        Statement *st = run(sql, binds);
        if (!st)
            return -1;
        const qint64 id = sqlite3_last_insert_rowid(m_lite);
        finish(*st);
        return id;
    }
    Statement *st = run(sql + QStringLiteral(" RETURNING rowid"), binds);
    if (!st)
        return -1;
    const qint64 id = st->query->next() ? st->query->value(0).toLongLong() : -1;
    st->query->finish();
    if (SqlDialect::hasCounter(table) && !row.isNull(QStringLiteral("UID"))) {
        // A UID given by the caller: the counter continues above it, as SQLite's does.
        exec(QStringLiteral("SELECT setval(pg_get_serial_sequence(?, 'uid'), GREATEST((SELECT max(uid) FROM ")
                 + m_dialect.quote(table) + QStringLiteral("), 1))"),
             {table.toLower()});
    }
    return id;
}

bool Database::remove(const QString &table, const Record &row)
{
    if (row.rowId() < 0)
        return false;
    return exec(QStringLiteral("DELETE FROM ") + m_dialect.quote(table) + QStringLiteral(" WHERE rowid=?"), {row.rowId()});
}

void Database::setError(const QSqlError &error)
{
    const QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (m_dialect.postgres()) {
        // SQLSTATE classes 53 (insufficient resources) and 58 (system error) lie in the server's disk.
        const QString state = error.nativeErrorCode();
        const bool full = state == QLatin1String("53100");
        // 55P03 (lock_timeout) and 57014 (statement_timeout): another connection held
        // what the statement needed for too long; like a lost server, not the statement's fault.
        const bool heldTooLong = state == QLatin1String("55P03") || state == QLatin1String("57014");
        if (heldTooLong) {
            m_lastError = error.text();
            m_lastErrorConnectionLoss = m_lastErrorDiskFull = false;
            m_lastErrorFileFault = m_lastErrorServerWait = true;
            if (m_faultObserver)
                m_faultObserver(reason.section(QLatin1Char('\n'), 0, 0).trimmed()
                                + QStringLiteral(" (waited %1 s for another connection)").arg(m_serverWaitSeconds));
            return;
        }
        setError(error.text(), full || state.startsWith(QLatin1String("58")), full, reason);
        return;
    }
    const int code = error.nativeErrorCode().toInt() & 0xff; // extended codes carry the primary one in the low byte
    if (code == SqliteCorrupt || code == SqliteNotADatabase) {
        noteDamage(reason);
        return;
    }
    const bool fileFault = code == SqliteReadOnly || code == SqliteIoError || code == SqliteCorrupt || code == SqliteFull
        || code == SqliteCantOpen || code == SqliteNotADatabase;
    // The observer hears SQLite's own words, without the driver's "Unable to ..." behind them.
    setError(error.text(), fileFault, code == SqliteFull, reason);
}

void Database::noteDamage(const QString &reason)
{
    m_damaged = true;
    m_damage = reason;
    setError(QStringLiteral("the file is damaged: ") + reason, true, false, reason);
}

bool Database::checkIntegrity()
{
    if (m_dialect.postgres() || m_path.isEmpty())
        return true;
    sqlite3 *check = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(m_path).constData(), &check, SQLITE_OPEN_READONLY, nullptr);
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
                    finding = QStringLiteral("quick check: ") + QString(result).remove(QStringLiteral("*** in database main ***")).simplified();
                rc = SQLITE_OK;
            }
        }
        sqlite3_finalize(statement);
    }
    if (rc != SQLITE_OK && ((rc & 0xff) == SqliteCorrupt || (rc & 0xff) == SqliteNotADatabase))
        finding = QString::fromUtf8(sqlite3_errmsg(check));
    sqlite3_close(check);
    if (!finding.isEmpty()) {
        noteDamage(finding);
    } else if (rc == SQLITE_OK && m_damaged) {
        close(); // its pages may be those of the file before it was restored
        m_damaged = false;
        m_damage.clear();
    } // else the check could not run: what was known stays
    return !m_damaged;
}

void Database::setError(const QString &text, bool fileFault, bool diskFull, const QString &reason)
{
    m_lastError = text;
    m_lastErrorConnectionLoss = false; // set again by the caller that found the connection gone
    m_lastErrorServerWait = false;
    m_lastErrorFileFault = fileFault;
    m_lastErrorDiskFull = diskFull;
    if (fileFault && m_faultObserver)
        m_faultObserver(reason.isEmpty() ? text : reason);
}

QStringList Database::tables()
{
    QStringList out;
    for (const Record &r : query(m_dialect.tablesQuery()))
        out << (isPostgres() ? SqlDialect::spelledTable(r.text(QStringLiteral("name"))) : r.text(QStringLiteral("name")));
    return out;
}

QStringList Database::fields(const QString &table)
{
    QStringList out;
    for (const Record &r : query(m_dialect.fieldsQuery(), {table})) {
        const QString name = r.text(QStringLiteral("name"));
        if (!isPostgres())
            out << name;
        else if (name != QLatin1String("rowid"))
            out << SqlDialect::spelled(name, table);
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
    if (!isPostgres())
        return exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!exec(QStringLiteral("BEGIN")))
        return false;
    // Indexing a large existing table may take longer than a statement of the cycle.
    if (!exec(QStringLiteral("SET LOCAL statement_timeout = 0")))
        return false;
    // Held until COMMIT: a second program waits here and then finds the work done.
    bool ok = false;
    query(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kUpgradeLockKey}, &ok);
    return ok;
}

bool Database::hasRowId(const QString &table)
{
    if (!isPostgres())
        return true;
    return query(m_dialect.fieldsQuery(), {table}).size()
        != fields(table).size();
}

bool Database::backupTo(const QString &file)
{
    if (!isPostgres())
        return exec(QStringLiteral("VACUUM INTO ?"), {file});
    const QString program = pgDumpProgram();
    if (program.isEmpty()) {
        setError(QStringLiteral("pg_dump is not installed (package postgresql-client)"));
        return false;
    }
    QProcess dump;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password goes by the environment, never on a command line others can read.
    if (!m_target.password.isEmpty())
        env.insert(QStringLiteral("PGPASSWORD"), m_target.password);
    dump.setProcessEnvironment(env);
    dump.setProcessChannelMode(QProcess::SeparateChannels);
    dump.start(program, {QStringLiteral("--format=custom"), QStringLiteral("--no-password"),
                         QStringLiteral("--file=") + file, QStringLiteral("--dbname=") + m_target.uriWithoutPassword()});
    if (!dump.waitForStarted(10000) || !dump.waitForFinished(30 * 60 * 1000)) {
        dump.kill();
        dump.waitForFinished(5000);
        setError(QStringLiteral("pg_dump did not run to its end: ") + dump.errorString());
        return false;
    }
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        setError(QStringLiteral("pg_dump failed: ") + QString::fromLocal8Bit(dump.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool Database::compact()
{
    if (!isPostgres()) {
        // Compaction needs the file to itself; a busy file fails at once.
        exec(QStringLiteral("PRAGMA busy_timeout=0"));
        return exec(QStringLiteral("VACUUM"));
    }
    // Plain VACUUM runs beside readers and writers; FULL would lock them all out.
    // It may run longer than a statement of the cycle: no time-out but the lock's.
    exec(QStringLiteral("SET statement_timeout = 0"));
    const bool ok = exec(QStringLiteral("VACUUM"));
    exec(QStringLiteral("SELECT set_config('statement_timeout', ?, false)"), {statementTimeout()});
    return ok;
}

} // namespace kv
