#pragma once
#include "Database.h"
#include "MonitorCodes.h"
#include "Record.h"
#include "SchemaUpgrade.h"
#include "Secrets.h"
#include "Settings.h"

#include "Clock.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTime>
#include <deque>
#include <functional>
#include <stdexcept>

namespace kv {

// A database step that failed in a way that must end the running cycle.
struct DatabaseError : std::runtime_error {
    explicit DatabaseError(const QString &what) : std::runtime_error(what.toStdString()) {}
};

// The program's database: one per program (service, console, kvctl). It holds
// the connection and where the database lies, records events and history, and
// keeps the loaded settings. The schema upgrade, secrets, traces and the clock
// have homes of their own (SchemaUpgrade, Secrets, common/Trace, common/Clock).
class KorvaneData {
public:
    KorvaneData();
    ~KorvaneData();
    KorvaneData(const KorvaneData &) = delete;
    KorvaneData &operator=(const KorvaneData &) = delete;

    // --- location, preparation, connection
    QString LocateDatabase();
    void PrepareDatabase();
    bool EnsureConnected();
    void CloseAll();
    bool CompactDatabase(const QString &path);
    Database &db() { return m_db; }
    // What MDBFile names (a PostgreSQL URI may hold a password: show DatabaseDisplayName()).
    const QString &DatabasePath() const { return m_databasePath; }
    // The file, or the URI without its password.
    QString DatabaseDisplayName() const;
    // What MDBFile names, taken apart: a server or a file, and whether it exists.
    DatabaseTarget Target() const { return DatabaseTarget::parse(m_databasePath); }
    // What the last preparation's schema upgrade did (data/SchemaUpgrade.h).
    const SchemaUpgrade &LastUpgrade() const { return m_upgrade; }

    // --- whether the database can be used
    // Empty while it can; else what is wrong, said on stderr (the journal) when it
    // starts, at most once a minute while it lasts, and when it is over.
    const QString &DatabaseProblem() const { return m_databaseProblem; }
    // Called by the tick: writes the rows kept in memory, and once a minute
    // tries an unusable database again and says that it still is.
    void RetryDatabase();
    // Event and history rows that could not be written (a full disk) are kept
    // here, oldest first, and written in order as soon as the disk takes them;
    // beyond the bound the oldest are dropped and counted.
    static constexpr int kMaxPendingRows = 10000;
    int PendingRowCount() const { return int(m_pendingRows.size()); }
    qint64 DroppedRowCount() const { return m_droppedRows; }
    bool WritePendingRows(); // true when none is left
    // A quick check of the SQLite file as it lies on disk (see Database::checkIntegrity).
    // False when it is damaged: then it is said as a database that cannot be used,
    // rows are kept in memory, nothing is written to the file, and the check is
    // made again once a minute until the file is whole (restored from its backup).
    bool CheckDatabaseIntegrity();
    // Where the maintenance backs up a SQLite file: its name with ".bck" for the extension.
    static QString BackupPathOf(const QString &databasePath);

    // --- settings
    void LoadSettings();
    KorvaneSettings Settings;
    // Writes values (in their loaded form: CleanupDay 1 to 7, passwords decoded)
    // into the first Settings row, or a new row when there is none, with the
    // passwords encoded, LastEdit = now and LastCleanUp left alone. Posted as every
    // edit is: a row that another session changed meanwhile is not written.
    // Nothing is loaded; false with the reason in *error when nothing was written.
    // With SecretForm::Stored the passwords are given encoded and written as they are.
    bool SaveSettings(const KorvaneSettings &values, QString *error = nullptr, SecretForm secrets = SecretForm::Plain);

    // --- staged configuration edits and scheduled maintenance
    void PickupMonitors();
    void PickupGroups();
    void RunMaintenance(); // throws DatabaseError when a delete fails
    // Removes the monitors' events (or, with systemEvents, the system's) dated
    // before the start of the day `days` days before today. False with the
    // reason in *error when the delete failed.
    bool RemoveEventsOlderThan(bool systemEvents, int days, QString *error = nullptr);

    // --- recording
    void RecordEvent(EventType type, double serverUID, const QString &message);
    void RecordStat(double serverUID, int state);

    // --- the clock the rows are stamped with (common/Clock.h); tests set their own
    QDateTime Now() const { return m_clock.Now(); }
    void SetClock(std::function<QDateTime()> clock) { m_clock.SetClock(std::move(clock)); }

    // --- shared state
    QString ComputerName;
    QStringList EventLogLines;
    QStringList ResponseLines;

private:
    QString databaseInUse() const;
    void noteDatabaseFault(const QString &reason);
    void noteDatabaseUsable();
    bool rowsWaitForDatabase() const;
    void storeRow(const QString &table, const Record &row);

    Database m_db;
    QString m_databasePath;
    QString m_databaseProblem;
    struct PendingRow {
        QString table;
        Record row;
    };
    std::deque<PendingRow> m_pendingRows;
    qint64 m_droppedRows = 0;
    QElapsedTimer m_lastPendingTry;
    QElapsedTimer m_lastReconnectTry;
    bool m_damageChecked = false; // a check found the file damaged and it was not whole since
    bool m_reportingConnectFailure = false;
    SchemaUpgrade m_upgrade;
    Clock m_clock;
};

} // namespace kv
