#include "KorvaneData.h"
#include "ProgramNotices.h"
#include "Secrets.h"

#include "IniFile.h"
#include "KorvaneEnv.h"
#include "PrivateFile.h"
#include "ServiceLog.h"
#include "Trace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <algorithm>

namespace kv {

namespace {
const QString kDefaultDbName = QStringLiteral("Korvane.mdb");
} // namespace

KorvaneData::KorvaneData() : ComputerName(kv::ComputerName())
{
    m_db.setFaultObserver([this](const QString &reason) { noteDatabaseFault(reason); });
}

KorvaneData::~KorvaneData()
{
    CloseAll();
}

// ---------------------------------------------------------------- location and preparation

QString KorvaneData::LocateDatabase()
{
    IniFile ini(KorvaneIniPath());
    SetTracing(ini.readBool(QStringLiteral("Service"), QStringLiteral("Verbose"), false));
    m_db.setServerWaitSeconds(ini.readInteger(QStringLiteral("Database"), QStringLiteral("ServerWaitSeconds"),
                                              Database::kDefaultServerWaitSeconds));
    QString configured = ini.readString(QStringLiteral("Database"), QStringLiteral("MDBFile"), kDefaultDbName);
    if (configured.trimmed().isEmpty())
        configured = kDefaultDbName;
    if (DatabaseTarget::IsPostgresUri(configured))
        return configured.trimmed(); // a server: nothing on this computer to find or create
    const QString home = KorvaneHome();
    QString path = DatabaseTarget::fileInHome(configured, home);
    // A bare name is written back with the home; a relative path stays as it was given.
    bool changed = !configured.contains(QLatin1Char('/'));
    QString written = changed ? path : configured; // what the INI file holds afterwards
    const QFileInfo info(path);
    const bool dirMissing = !info.absoluteDir().exists();
    if (dirMissing || info.isDir()) {
        const QString fallback = home + QLatin1Char('/') + kDefaultDbName;
        const QString warning = QStringLiteral("Database location \"") + configured + QStringLiteral("\" (") + path
            + (dirMissing ? QStringLiteral(") is in a directory that does not exist") : QStringLiteral(") is a directory"))
            + QStringLiteral("; using ") + fallback + QStringLiteral(" and writing it to ") + ini.path();
        ServiceLog::warning(warning);
        TraceTrack(QStringLiteral("WARNING: ") + warning);
        path = fallback;
        written = fallback;
        changed = true;
    }
    if (!changed && QFileInfo(path).isFile())
        return path;
    if (!ini.writeString(QStringLiteral("Database"), QStringLiteral("MDBFile"), written))
        TraceTrack(QStringLiteral("ERROR: Unable to write the database location to ") + ini.path());
    return path;
}

void KorvaneData::PrepareDatabase()
{
    TraceTrack(QStringLiteral("*Preparing watchers"));
    m_databasePath = LocateDatabase();
    TraceTrack(QStringLiteral("Database is located in file:") + DatabaseDisplayName());
    const DatabaseTarget target = Target();
    bool newDatabase = !target.exists();
    if (target.postgres) {
        // New when the server's database has no tables yet.
        Database probe;
        probe.setServerWaitSeconds(m_db.serverWaitSeconds());
        newDatabase = probe.open(m_databasePath) && probe.tables().isEmpty();
    }
    EnsureSecretKey(newDatabase);
    m_upgrade = CreateOrUpgradeDatabase(m_db, m_databasePath);
    TraceTrack(QStringLiteral("**Connect to database - done"));
    TraceTrack(QStringLiteral("**Load all settings"));
    LoadSettings();
    TraceTrack(QStringLiteral("**Load all settings - done"));
}

bool KorvaneData::EnsureConnected()
{
    if (m_db.isOpen() && !m_db.isDamaged())
        return true;
    // Once a check found the file damaged, the tick looks at it again once a minute.
    if (m_db.isDamaged() && m_damageChecked)
        return false;
    TraceCycle(QStringLiteral("DB Reconnect"));
    // A file a statement found damaged is checked first: the connection's view may be
    // all that was wrong. A server that was lost is tried at most once a second, not
    // by every row the cycle writes.
    const bool reopened = (!m_db.isDamaged() || CheckDatabaseIntegrity())
        && (m_db.isPostgres() && m_db.path() == m_databasePath ? m_db.reopen() : m_db.open(m_databasePath, false));
    if (!m_databasePath.isEmpty() && reopened) {
        noteDatabaseUsable();
        return true;
    }
    if (m_reportingConnectFailure)
        return false;
    m_reportingConnectFailure = true;
    TraceTrack(QStringLiteral("FAILURE: Database not connected!")
               + (m_db.lastError().isEmpty() ? QString() : QLatin1Char(' ') + m_db.lastError()));
    ShowStatus(QStringLiteral("Failure"), QStringLiteral(" Database connection failed!"));
    RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Failed to connect to Korvane database!"));
    m_reportingConnectFailure = false;
    return false;
}

void KorvaneData::CloseAll()
{
    m_db.close();
}

bool KorvaneData::CompactDatabase(const QString &path)
{
    Database compact;
    if (!compact.open(path, false))
        return false;
    const bool ok = compact.compact();
    if (!ok)
        TraceTrack(QStringLiteral("Compaction failed: ") + compact.lastError());
    compact.close();
    return ok;
}

// ---------------------------------------------------------------- recording

void KorvaneData::RecordEvent(EventType type, double serverUID, const QString &message)
{
    // Rows for a server out of reach or a damaged file are kept and written when it is back.
    if (!EnsureConnected() && !rowsWaitForDatabase())
        return;
    if (!Settings.LOGDB && (type == EventType::DatabaseError || type == EventType::System))
        return;
    if (!Settings.LOGMESS
        && (type == EventType::Notified || type == EventType::NotifyPrimaryFailed || type == EventType::NotifyFailed))
        return;
    Record row;
    row.set(QStringLiteral("ErrorType"), int(type));
    row.set(QStringLiteral("ServerUID"), serverUID);
    row.setTime(QStringLiteral("EntryDate"), Now());
    row.set(QStringLiteral("Message"), message.left(255));
    storeRow(QStringLiteral("Eventlog"), row);
}

void KorvaneData::RecordStat(double serverUID, int state)
{
    if (!EnsureConnected() && !rowsWaitForDatabase())
        return;
    ShowStatus(QStringLiteral("Updating"), QStringLiteral(" Statistics updated!"));
    Record row;
    row.set(QStringLiteral("ServerUID"), serverUID);
    row.setTime(QStringLiteral("EntryDate"), Now());
    row.set(QStringLiteral("State"), state);
    storeRow(QStringLiteral("Stats"), row);
}

void KorvaneData::storeRow(const QString &table, const Record &row)
{
    // Rows kept from a full disk go first, so that the order stays. While the
    // disk stays full, a write tries them again at most once a second.
    const bool retry = !m_lastPendingTry.isValid() || m_lastPendingTry.hasExpired(1000);
    if (!m_pendingRows.empty() && (!retry || !WritePendingRows())) {
        if (int(m_pendingRows.size()) >= kMaxPendingRows) {
            m_pendingRows.pop_front();
            ++m_droppedRows;
            ServiceLog::writeLimited(ServiceLog::Level::Error, QStringLiteral("pending rows dropped"),
                                     QStringLiteral("Unwritten event and history rows exceed %1: the oldest are dropped, %2 so far")
                                         .arg(kMaxPendingRows)
                                         .arg(m_droppedRows));
        }
        m_pendingRows.push_back({table, row});
        return;
    }
    if (m_db.insert(table, row) >= 0) {
        if (!m_databaseProblem.isEmpty())
            noteDatabaseUsable();
        return;
    }
    EditError(m_db.lastError());
    if (m_db.lastErrorIsFileFault()) {
        // The disk is full or the file cannot be written: keep the row for later.
        m_pendingRows.push_back({table, row});
        noteDatabaseFault(m_db.lastError());
    } else if (table == QLatin1String("Stats")) {
        RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Failed to update stats for record!"));
    }
}

bool KorvaneData::WritePendingRows()
{
    if (m_pendingRows.empty())
        return true;
    m_lastPendingTry.start();
    if (!m_db.isOpen() && !EnsureConnected())
        return false;
    // One savepoint for the lot: either every kept row is written, in order, or none.
    if (!m_db.exec(QStringLiteral("SAVEPOINT kv_pending")))
        return false;
    for (const PendingRow &p : m_pendingRows) {
        if (m_db.insert(p.table, p.row) < 0) {
            m_db.exec(QStringLiteral("ROLLBACK TO kv_pending"));
            m_db.exec(QStringLiteral("RELEASE kv_pending"));
            return false;
        }
    }
    if (!m_db.exec(QStringLiteral("RELEASE kv_pending"))) {
        m_db.exec(QStringLiteral("ROLLBACK TO kv_pending"));
        m_db.exec(QStringLiteral("RELEASE kv_pending"));
        return false;
    }
    const int written = int(m_pendingRows.size());
    m_pendingRows.clear();
    QString text = QStringLiteral("Wrote %1 kept event and history rows to the database").arg(written);
    if (m_droppedRows > 0)
        text += QStringLiteral("; %1 older rows were dropped while the disk was full").arg(m_droppedRows);
    ServiceLog::info(text);
    TraceTrack(text);
    m_droppedRows = 0;
    ServiceLog::resetLimit(QStringLiteral("pending rows dropped"));
    noteDatabaseUsable();
    return true;
}

// The file being used or tried; its faults are said at most once a minute.
QString KorvaneData::databaseInUse() const
{
    return m_databasePath.isEmpty() ? m_db.displayName() : DatabaseDisplayName();
}

QString KorvaneData::DatabaseDisplayName() const
{
    return Target().display();
}

void KorvaneData::noteDatabaseFault(const QString &reason)
{
    if (m_db.lastErrorIsServerWait()) {
        // Another computer held what a statement needed: the database itself is
        // fine. Said once a minute however many rows meet it; the rows kept are
        // written by the next ticks.
        QString text = QStringLiteral("Database ") + databaseInUse() + QStringLiteral(" held by another connection: ") + reason;
        if (!m_pendingRows.empty())
            text += QStringLiteral(" (%1 event and history rows kept in memory)").arg(m_pendingRows.size());
        if (ServiceLog::writeLimited(ServiceLog::Level::Error, databaseInUse() + QStringLiteral(" held"), text))
            TraceTrack(QStringLiteral("FAILURE: ") + text);
        return;
    }
    const QString kept = m_pendingRows.empty()
        ? QString()
        : QStringLiteral(" (%1 event and history rows kept in memory)").arg(m_pendingRows.size());
    QString problem = QStringLiteral("Database ") + databaseInUse() + QStringLiteral(" cannot be used: ");
    if (m_db.isDamaged()) {
        // The way back first, the engine's words last: the tray's line is cut at its end.
        const QString backup = BackupPathOf(m_db.path());
        problem += QStringLiteral("it is damaged; ")
            + (QFileInfo::exists(backup)
                   ? QStringLiteral("restore it from ") + backup
                   : QStringLiteral("there is no backup at ") + backup + QStringLiteral(" to restore it from"))
            + kept + QStringLiteral("; ") + m_db.damage();
    } else {
        problem += reason + kept;
    }
    m_databaseProblem = problem;
    if (ServiceLog::writeLimited(ServiceLog::Level::Error, databaseInUse(), problem))
        TraceTrack(QStringLiteral("FAILURE: ") + problem);
}

void KorvaneData::noteDatabaseUsable()
{
    if (m_databaseProblem.isEmpty() || !m_pendingRows.empty())
        return;
    m_databaseProblem.clear();
    const QString text = QStringLiteral("Database ") + databaseInUse() + QStringLiteral(" is usable again");
    ServiceLog::info(text);
    TraceTrack(text);
    ServiceLog::resetLimit(databaseInUse());
}

bool KorvaneData::rowsWaitForDatabase() const
{
    return m_db.lastErrorIsConnectionLoss() || m_db.isDamaged();
}

bool KorvaneData::CheckDatabaseIntegrity()
{
    if (m_db.checkIntegrity()) {
        m_damageChecked = false;
        return true;
    }
    const bool newlyFound = !m_damageChecked;
    m_damageChecked = true;
    // Kept in memory with the other rows and written once the file is whole again.
    if (newlyFound)
        RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Database is damaged!"));
    return false;
}

void KorvaneData::RetryDatabase()
{
    const auto retryDue = [this] { return !m_lastReconnectTry.isValid() || m_lastReconnectTry.hasExpired(60000); };
    if (m_db.isDamaged() && retryDue()) {
        // The administrator may have restored it meanwhile.
        m_lastReconnectTry.start();
        if (CheckDatabaseIntegrity())
            EnsureConnected();
    }
    if (!m_pendingRows.empty()) {
        WritePendingRows();
    } else if (!m_databaseProblem.isEmpty() && !m_db.isDamaged() && retryDue()) {
        m_lastReconnectTry.start();
        if (m_db.isOpen())
            m_db.close(); // a fresh open proves the file usable, or says why not
        EnsureConnected();
    }
    if (!m_databaseProblem.isEmpty() && ServiceLog::writeLimited(ServiceLog::Level::Error, databaseInUse(), m_databaseProblem))
        TraceTrack(QStringLiteral("FAILURE: ") + m_databaseProblem);
}

} // namespace kv
