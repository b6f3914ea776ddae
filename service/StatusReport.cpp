#include "StatusReport.h"
#include "KorvaneData.h"
#include "Mailslot.h"
#include "ServiceFlags.h"

#include <QFileInfo>

namespace kv {

StatusReport StatusReport::Of(const KorvaneData &data, const ServiceFlags &flags)
{
    StatusReport report;
    report.paused = flags.Paused;
    report.cycleRunning = flags.CycleRunning;
    report.databaseProblem = data.DatabaseProblem();
    if (DatabaseTarget::IsPostgresUri(data.DatabasePath())) {
        report.databaseName = data.DatabaseDisplayName(); // never the password
    } else {
        const QFileInfo db(data.DatabasePath());
        report.databaseName = db.fileName();
        report.databaseFolder = db.absolutePath() + QLatin1Char('/');
    }
    return report;
}

void StatusReport::send(const KorvaneData &data) const
{
    // One system call for the whole answer: what other threads send to the console
    // meanwhile does not come between its lines.
    HeldSlotSends together;
    data.ShowStatus(QStringLiteral("Communication"), QStringLiteral("Waiting for service to respond."));
    data.SendToConsole(515, QString(), QString(), paused ? 1 : 0);
    data.SendToConsole(514, QString(), QString(), cycleRunning ? 1 : 0);
    if (!databaseProblem.isEmpty())
        data.ShowStatus(QStringLiteral("Failure"), QLatin1Char(' ') + databaseProblem);
    data.SendToConsole(85, databaseName, databaseFolder);
}

void PublishedStatusReport::publish(const StatusReport &report)
{
    const std::lock_guard guard(m_lock);
    if (m_report != report)
        m_report = report;
}

std::optional<StatusReport> PublishedStatusReport::current() const
{
    const std::lock_guard guard(m_lock);
    return m_report;
}

} // namespace kv
