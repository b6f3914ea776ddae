#include "PostgresDatabase.h"
#include "Database.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>

#include <libpq-fe.h>

#include <algorithm>

namespace kv {

namespace {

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
    // The driver hands the connection as libpq's struct, PGconn by its own name.
    if (!v.isValid() || (qstrcmp(v.typeName(), "pg_conn*") != 0 && qstrcmp(v.typeName(), "PGconn*") != 0))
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

PostgresDatabase::~PostgresDatabase() = default;

bool PostgresDatabase::open(bool, bool readOnly)
{
    const DatabaseTarget &target = m_db.m_target;
    const int waitSeconds = m_db.m_serverWaitSeconds;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_db.m_connectionName);
        if (!db.isValid()) {
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_db.m_connectionName);
            m_db.setError(QStringLiteral("the PostgreSQL driver of Qt SQL (QPSQL, package libqt6sql6-psql) is not installed"),
                          true);
            return false;
        }
        db.setHostName(target.host);
        if (target.port > 0)
            db.setPort(target.port);
        db.setUserName(target.user);
        db.setPassword(target.password);
        db.setDatabaseName(target.databaseName);
        QStringList options = target.options;
        // A server that cannot be reached must not hold the caller for minutes.
        if (options.filter(QRegularExpression(QStringLiteral("^connect_timeout="))).isEmpty())
            options << QStringLiteral("connect_timeout=10");
        options << keepaliveOptions(target.options);
        db.setConnectOptions(options.join(QLatin1Char(';')));
        if (!db.open()) {
            const QString reason =
                db.lastError().databaseText().isEmpty() ? db.lastError().text() : db.lastError().databaseText();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_db.m_connectionName);
            m_db.m_lost = true; // tried again by the next statement
            m_db.m_lastReconnectMs = QDateTime::currentMSecsSinceEpoch();
            m_db.setError(QStringLiteral("cannot connect to ") + target.display() + QStringLiteral(": ") + reason.trimmed(),
                          true);
            m_db.m_lastErrorConnectionLoss = true;
            return false;
        }
    }
    // Notices such as "already exists, skipping" are no news for the journal.
    bool ok = m_db.exec(QStringLiteral("SET client_min_messages = warning"));
    // A lock held by another connection, or this connection's own transaction
    // left standing by a frozen program, holds the others at most the bound; the
    // server's keepalives end the session of a computer that vanished.
    const QString wait = QString::number(waitSeconds) + QStringLiteral("s");
    const QString keepIdle = QString::number(std::max(1, waitSeconds / 3));
    const QString keepInterval = QString::number(std::max(1, waitSeconds / 9));
    // A commit does not wait for its flush to disk: a crash of the server may
    // lose the last moment's commits but never leaves a half one, as with SQLite's
    // WAL at synchronous=NORMAL. The cycle's posts outside a batch commit one by one.
    ok = ok && m_db.exec(QStringLiteral("SET synchronous_commit = off"));
    ok = ok
        && m_db.exec(QStringLiteral("SELECT set_config('lock_timeout', ?, false), "
                                    "set_config('idle_in_transaction_session_timeout', ?, false), "
                                    "set_config('statement_timeout', ?, false), set_config('tcp_keepalives_idle', ?, false), "
                                    "set_config('tcp_keepalives_interval', ?, false), set_config('tcp_keepalives_count', '3', false), "
                                    "set_config('tcp_user_timeout', ?, false)"),
                     {wait, wait, statementTimeout(), keepIdle, keepInterval, QString::number(waitSeconds * 1000)});
    if (ok && readOnly)
        ok = m_db.exec(QStringLiteral("SET default_transaction_read_only = on"));
    if (!ok)
        m_db.close();
    return ok;
}

QStringList PostgresDatabase::keepaliveOptions(const QStringList &uriOptions) const
{
    // Probes begin after a third of the bound and give up within it; data sent
    // and not acknowledged gives up after the bound.
    const int waitSeconds = m_db.m_serverWaitSeconds;
    const int idle = std::max(1, waitSeconds / 3);
    const QStringList wanted = {QStringLiteral("keepalives=1"), QStringLiteral("keepalives_idle=%1").arg(idle),
                                QStringLiteral("keepalives_interval=%1").arg(std::max(1, waitSeconds / 9)),
                                QStringLiteral("keepalives_count=3"),
                                QStringLiteral("tcp_user_timeout=%1").arg(waitSeconds * 1000)};
    QStringList out;
    for (const QString &option : wanted) {
        const QString key = option.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
        if (std::none_of(uriOptions.begin(), uriOptions.end(), [&key](const QString &o) { return o.startsWith(key); }))
            out << option;
    }
    return out;
}

QString PostgresDatabase::statementTimeout() const
{
    return QString::number(2 * m_db.m_serverWaitSeconds) + QStringLiteral("s");
}

void PostgresDatabase::close()
{
    m_statements.clear();
    m_implicitTransactions.clear();
}

bool PostgresDatabase::inTransaction() const
{
    const PGconn *c = pgConnection(QSqlDatabase::database(m_db.m_connectionName, false));
    return c && PQtransactionStatus(c) != PQTRANS_IDLE && PQtransactionStatus(c) != PQTRANS_UNKNOWN;
}

bool PostgresDatabase::connectionBroken() const
{
    const PGconn *c = pgConnection(QSqlDatabase::database(m_db.m_connectionName, false));
    return c && PQstatus(c) == CONNECTION_BAD;
}

bool PostgresDatabase::noteConnectionLoss(const QSqlError &error)
{
    // Class 08 is a connection failure; 57P01-57P03: the server shuts down or is not ready.
    const QString state = error.nativeErrorCode();
    if (!connectionBroken() && !state.startsWith(QLatin1String("08")) && !state.startsWith(QLatin1String("57P0")))
        return false;
    const QString reason =
        (error.databaseText().isEmpty() ? error.text() : error.databaseText()).section(QLatin1Char('\n'), 0, 0);
    m_db.close();
    m_db.m_lost = true;
    m_db.m_lastReconnectMs = -1; // the first try to connect again may come at once
    m_db.setError(QStringLiteral("connection to ") + m_db.m_target.display() + QStringLiteral(" lost: ") + reason.trimmed(),
                  true);
    m_db.m_lastErrorConnectionLoss = true;
    return true;
}

bool PostgresDatabase::control(const QString &statement)
{
    QSqlQuery q(QSqlDatabase::database(m_db.m_connectionName, false));
    if (q.exec(statement))
        return true;
    if (!noteConnectionLoss(q.lastError()))
        setError(q.lastError());
    return false;
}

PostgresDatabase::Statement *PostgresDatabase::run(const QString &sql, const QVariantList &binds)
{
    auto it = m_statements.find(sql);
    const QString text = it != m_statements.end() ? it->second.text : m_db.m_dialect.translate(sql);
    // PostgreSQL prepares data statements only; the others run as they stand.
    const bool direct = binds.isEmpty() && !isDataStatement(text);
    if (direct) {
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
        st.query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_db.m_connectionName, false));
        // Whole results, so that a statement may run while another's rows are read.
        st.query->setForwardOnly(false);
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
    // A failed statement inside a transaction spoils the rest of it; a savepoint
    // keeps the transaction going, as SQLite does.
    const bool guarded = isWriteStatement(text) && inTransaction();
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
    if (direct && !m_implicitTransactions.isEmpty()
        && text.section(QLatin1Char(' '), 0, 0).compare(QLatin1String("RELEASE"), Qt::CaseInsensitive) == 0
        && text.section(QLatin1Char(' '), -1) == m_implicitTransactions.last()) {
        m_implicitTransactions.removeLast();
        if (!control(QStringLiteral("COMMIT")))
            return nullptr;
    }
    return &it->second;
}

bool PostgresDatabase::exec(const QString &sql, const QVariantList &binds, int *rowsAffected)
{
    Statement *st = run(sql, binds);
    if (!st)
        return false;
    if (rowsAffected)
        *rowsAffected = st->query->numRowsAffected();
    st->query->finish();
    return true;
}

bool PostgresDatabase::each(const QString &sql, const QVariantList &binds, const std::function<bool(const Record &)> &visit)
{
    Statement *st = run(sql, binds);
    if (!st)
        return false;
    QSqlQuery &q = *st->query;
    const QSqlRecord rec = q.record();
    QStringList names;
    int rowIdColumn = -1;
    QVector<int> skipped; // the hidden row identity in "SELECT *"
    for (int i = 0; i < rec.count(); ++i) {
        const QString name = rec.fieldName(i);
        if (name == QLatin1String("kv_rowid")) {
            rowIdColumn = i;
        } else if (name == QLatin1String("rowid")) {
            skipped << i;
        } else {
            // Names come back in lower case: the schema's spelling for a table read
            // whole, else the statement's own, else the schema's.
            QString spelled;
            if (!m_db.m_selectTable.isEmpty())
                spelled = SqlDialect::spelled(name, m_db.m_selectTable);
            if (spelled.isEmpty() || spelled == name)
                spelled = st->names.value(name, SqlDialect::spelled(name));
            names << spelled;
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

qint64 PostgresDatabase::insert(const QString &table, const QString &sql, const QVariantList &binds, const Record &row)
{
    Statement *st = run(sql + QStringLiteral(" RETURNING rowid"), binds);
    if (!st)
        return -1;
    const qint64 id = st->query->next() ? st->query->value(0).toLongLong() : -1;
    st->query->finish();
    if (SqlDialect::hasCounter(table) && !row.isNull(QStringLiteral("UID"))) {
        // A UID given by the caller: the counter continues above it, as SQLite's does.
        m_db.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence(?, 'uid'), GREATEST((SELECT max(uid) FROM ")
                      + m_db.m_dialect.quote(table) + QStringLiteral("), 1))"),
                  {table.toLower()});
    }
    return id;
}

void PostgresDatabase::setError(const QSqlError &error)
{
    const QString reason = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    // SQLSTATE classes 53 (insufficient resources) and 58 (system error) lie in the server's disk.
    const QString state = error.nativeErrorCode();
    const bool full = state == QLatin1String("53100");
    // 55P03 (lock_timeout) and 57014 (statement_timeout): another connection held
    // what the statement needed for too long; like a lost server, not the statement's fault.
    const bool heldTooLong = state == QLatin1String("55P03") || state == QLatin1String("57014");
    if (heldTooLong) {
        m_db.m_lastError = error.text();
        m_db.m_lastErrorConnectionLoss = m_db.m_lastErrorDiskFull = false;
        m_db.m_lastErrorFileFault = m_db.m_lastErrorServerWait = true;
        if (m_db.m_faultObserver)
            m_db.m_faultObserver(reason.section(QLatin1Char('\n'), 0, 0).trimmed()
                                 + QStringLiteral(" (waited %1 s for another connection)").arg(m_db.m_serverWaitSeconds));
        return;
    }
    m_db.setError(error.text(), full || state.startsWith(QLatin1String("58")), full, reason);
}

bool PostgresDatabase::beginUpgrade()
{
    if (!m_db.exec(QStringLiteral("BEGIN")))
        return false;
    // Indexing a large existing table may take longer than a statement of the cycle.
    if (!m_db.exec(QStringLiteral("SET LOCAL statement_timeout = 0")))
        return false;
    // Held until COMMIT: a second program waits here and then finds the work done.
    bool ok = false;
    m_db.query(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kUpgradeLockKey}, &ok);
    return ok;
}

bool PostgresDatabase::hasRowId(const QString &table)
{
    return m_db.query(m_db.m_dialect.fieldsQuery(), {table}).size() != m_db.fields(table).size();
}

bool PostgresDatabase::backupTo(const QString &file)
{
    const QString program = pgDumpProgram();
    if (program.isEmpty()) {
        m_db.setError(QStringLiteral("pg_dump is not installed (package postgresql-client)"));
        return false;
    }
    QProcess dump;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The password goes by the environment, never on a command line others can read.
    if (!m_db.m_target.password.isEmpty())
        env.insert(QStringLiteral("PGPASSWORD"), m_db.m_target.password);
    dump.setProcessEnvironment(env);
    dump.setProcessChannelMode(QProcess::SeparateChannels);
    dump.start(program,
               {QStringLiteral("--format=custom"), QStringLiteral("--no-password"), QStringLiteral("--file=") + file,
                QStringLiteral("--dbname=") + m_db.m_target.uriWithoutPassword()});
    if (!dump.waitForStarted(10000) || !dump.waitForFinished(30 * 60 * 1000)) {
        dump.kill();
        dump.waitForFinished(5000);
        m_db.setError(QStringLiteral("pg_dump did not run to its end: ") + dump.errorString());
        return false;
    }
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0) {
        m_db.setError(QStringLiteral("pg_dump failed: ") + QString::fromLocal8Bit(dump.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool PostgresDatabase::compact()
{
    // Plain VACUUM runs beside readers and writers; FULL would lock them all out.
    // It may run longer than a statement of the cycle: no time-out but the lock's.
    m_db.exec(QStringLiteral("SET statement_timeout = 0"));
    const bool ok = m_db.exec(QStringLiteral("VACUUM"));
    m_db.exec(QStringLiteral("SELECT set_config('statement_timeout', ?, false)"), {statementTimeout()});
    return ok;
}

} // namespace kv
