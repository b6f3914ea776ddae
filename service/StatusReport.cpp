/*
 * Builds the answer to the status request from the data layer and the flags, and sends it to the
 * console as one held group of messages. PublishedStatusReport keeps the last report behind a
 * mutex, so the slot's reader thread can answer from a copy while the main thread publishes a
 * newer one. Of reads the live state. publish and current only copy the report under the lock.
 */
#include "StatusReport.h"
#include "KorvaneData.h"
#include "Mailslot.h"
#include "ProgramNotices.h"
#include "ServiceFlags.h"

#include <QFileInfo>

namespace kv {

StatusReport StatusReport::Of(const KorvaneData &data, const ServiceFlags &flags)
{
    StatusReport report;
    report.paused = flags.Paused;
    report.cycleRunning = flags.CycleRunning;
    report.databaseProblem = data.DatabaseProblem();
    // A PostgreSQL target has no file, so only its display name goes out and the folder stays
    // empty. A SQLite path is split into name and folder with a trailing slash: /data/Korvane.mdb
    // gives Korvane.mdb and /data/.
    if (data.Target().postgres) {
        report.databaseName = data.DatabaseDisplayName(); // never the password
    } else {
        const QFileInfo db(data.DatabasePath());
        report.databaseName = db.fileName();
        report.databaseFolder = db.absolutePath() + QLatin1Char('/');
    }
    return report;
}

void StatusReport::send() const
{
    // One system call for the whole answer: what other threads send to the console
    // meanwhile does not come between its lines.
    HeldSlotSends together;
    ShowStatus(QStringLiteral("Communication"), QStringLiteral("Waiting for service to respond."));
    // Paused and CycleRunning travel as the value 1 or 0, with both texts empty.
    SendToConsole(ConsoleNotice::Paused, QString(), QString(), paused ? 1 : 0);
    SendToConsole(ConsoleNotice::CycleRunning, QString(), QString(), cycleRunning ? 1 : 0);
    if (!databaseProblem.isEmpty())
        ShowStatus(QStringLiteral("Failure"), QLatin1Char(' ') + databaseProblem);
    SendToConsole(ConsoleNotice::ServiceDatabase, databaseName, databaseFolder);
}

void PublishedStatusReport::publish(const StatusReport &report)
{
    const std::lock_guard guard(m_lock);
    // A report equal to the stored one is not assigned again. An empty optional compares unequal
    // to any report, so the first publish always stores.
    if (m_report != report)
        m_report = report;
}

std::optional<StatusReport> PublishedStatusReport::current() const
{
    const std::lock_guard guard(m_lock);
    // Returns a copy taken under the lock, so the caller uses it after the lock is released and a
    // later publish cannot change it.
    return m_report;
}

} // namespace kv
