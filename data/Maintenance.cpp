// Scheduled database maintenance: backup, compaction and removal of old events,
// run from the monitor cycle when the schedule in the settings says so.
#include "KorvaneData.h"
#include "KorvaneEnv.h"
#include "PrivateFile.h"
#include "ProgramNotices.h"
#include "Trace.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace kv {

namespace {

const QString kCompressionWarning = QStringLiteral("From Korvane. Database compression is about to begin!!");
// The warning starts 0.007 of a day before the cleanup time.
constexpr int kWarningLeadMs = 604800;

enum Schedule { Never = 0, Daily = 1, Weekly = 2, Monthly = 3 };

// Due when the day (by weekday), the ISO week or the month changed since the last
// cleanup; years are not compared. A last cleanup that cannot be read is long ago.
bool cleanupDue(int schedule, const QDate &last, const QDate &today)
{
    if (!last.isValid())
        return schedule == Daily || schedule == Weekly || schedule == Monthly;
    switch (schedule) {
    case Daily: return today.dayOfWeek() != last.dayOfWeek();
    case Weekly: return today.weekNumber() != last.weekNumber();
    case Monthly: return today.month() != last.month();
    default: return false;
    }
}

} // namespace

// The database path with its extension replaced by ".bck" (a name without an
// extension gets ".bck" appended). Never the database file itself.
QString KorvaneData::BackupPathOf(const QString &dbPath)
{
    const QFileInfo info(dbPath);
    QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    QString target = info.path() + QLatin1Char('/') + name + QStringLiteral(".bck");
    if (QFileInfo(target).absoluteFilePath() == info.absoluteFilePath())
        target = dbPath + QStringLiteral(".bck");
    return target;
}

void KorvaneData::RunMaintenance()
{
    // Every cycle starts with a look at the file itself: damage done under the
    // running service hides behind the pages its connection holds, and a backup
    // of a damaged file would replace the good one.
    if (!CheckDatabaseIntegrity())
        throw DatabaseError(m_databaseProblem);
    const KorvaneSettings &s = Settings;
    if (s.CleanupWhen == Never)
        return;
    const QDateTime now = Now();
    const QDate today = now.date();
    const QDate last = s.LastCleanUp.isValid() ? s.LastCleanUp.date() : QDate();
    if (last.isValid() && today < last)
        return; // the clock was set back: wait until that date comes again
    if (!cleanupDue(s.CleanupWhen, last, today) || !EnsureConnected())
        return;

    const bool dayQualifies = today.dayOfWeek() == s.CleanupDay || s.CleanupWhen == Daily;
    if (!dayQualifies)
        return;
    const int timeOfDay = now.time().msecsSinceStartOfDay();
    const int cleanupAt = s.CleanupAt.msecsSinceStartOfDay();
    if (s.CompressDatabase && timeOfDay >= cleanupAt - kWarningLeadMs)
        SendToConsole(ConsoleNotice::CloseRequest, kCompressionWarning); // cut to the size of Text1 on the way
    if (timeOfDay < cleanupAt)
        return;

    RecordEvent(EventType::System, 0, QStringLiteral("Starting Database Cleanup......"));

    if (s.BackupDatabase) {
        // An online copy of the open database, never a copy of the live file; written
        // beside the old backup and renamed over it, so a failure leaves the old one whole.
        // A server's database is dumped beside the INI file, named after the database.
        const DatabaseTarget where = DatabaseTarget::parse(m_databasePath);
        const QString target = where.postgres ? KorvaneHome() + QLatin1Char('/') + where.databaseName + QStringLiteral(".bck")
                                              : BackupPathOf(m_databasePath);
        const QString partial = target + QStringLiteral(".part");
        QFile::remove(partial);
        CreatePrivateFile(partial); // filled by the engine; the backup holds the same secrets
        bool ok = EnsureConnected() && m_db.backupTo(partial);
        QString error = ok ? QString() : m_db.lastError();
        if (ok && std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0) {
            ok = false;
            error = QStringLiteral("cannot replace ") + target;
        }
        if (!ok) {
            QFile::remove(partial);
            TraceTrack(QStringLiteral("ERROR: Backup failed: ") + error);
            RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Failed to create backupfile!"));
        }
    }

    if (s.CompressDatabase) {
        CloseAll();
        if (CompactDatabase(m_databasePath))
            RecordEvent(EventType::System, 0, QStringLiteral("Database compression completed!"));
        else
            RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Failed to compress database, database is locked!"));
    }

    auto removeEventsBefore = [this](bool systemEvents, int days) {
        QString error;
        if (!RemoveEventsOlderThan(systemEvents, days, &error)) {
            TraceTrack(QStringLiteral("ERROR: ") + error);
            throw DatabaseError(error);
        }
    };
    if (s.RemoveLog) {
        removeEventsBefore(false, s.RemoveLogDays);
        RecordEvent(EventType::System, 0, QStringLiteral("Log entries cleaned up!"));
    }
    if (s.RemoveSystem) {
        removeEventsBefore(true, s.RemoveSystemDays);
        RecordEvent(EventType::System, 0, QStringLiteral("System event entries cleaned up!"));
    }

    RecordEvent(EventType::System, 0, QStringLiteral("Database Cleanup Ended!"));

    bool ok = EnsureConnected();
    QList<Record> rows;
    if (ok)
        rows = m_db.select(QStringLiteral("Settings"), QStringLiteral("LIMIT 1"), {}, &ok);
    TraceTrack(QStringLiteral("** ACTION: Executed SQL: Last update"));
    if (!ok) {
        EditError(m_db.lastError());
        RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Failed to update cleanup date!"));
        return;
    }
    if (rows.isEmpty())
        return;
    const QDateTime done = Now();
    Settings.LastCleanUp = done;
    Record &row = rows.first();
    row.setTime(QStringLiteral("LastCleanUp"), done);
    if (!m_db.post(QStringLiteral("Settings"), row)) {
        EditError(m_db.lastError());
        row.cancel();
        RecordEvent(EventType::DatabaseError, 0, QStringLiteral("Failed to update cleanup date!"));
    }
}

bool KorvaneData::RemoveEventsOlderThan(bool systemEvents, int days, QString *error)
{
    // Dates are stored as local-time text "YYYY-MM-DD HH:MM:SS", so a bound value of the
    // same form compares as a date: everything before the start of the day N days ago goes.
    // Written from the date alone: a local midnight skipped by a clock change still counts.
    const QString cutoff = Now().date().addDays(-days).toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    const QString which = systemEvents ? QStringLiteral("ServerUID=0") : QStringLiteral("ServerUID<>0");
    if (EnsureConnected()
        && m_db.exec(QStringLiteral("DELETE FROM Eventlog WHERE ") + which + QStringLiteral(" AND EntryDate<?"), {cutoff}))
        return true;
    if (error)
        *error = QStringLiteral("Event cleanup failed: ") + m_db.lastError();
    return false;
}

} // namespace kv
