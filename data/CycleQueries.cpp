/*
 * Runs the monitor table's statements for the service's cycle and start through the shared
 * KorvaneData connection, each method one statement or one transaction. The walk reads the enabled
 * monitors in dependency-then-UID order through eachInWalkOrder, reads again the rows it will
 * change with monitorRow or monitorRows, and writes them back with postMonitor. postMonitor passes
 * on the commit mark taken at the read, so an unchanged file spares the compare of every value.
 * resetLastStates and setMonitorsPending each act on every enabled monitor at once.
 */
#include "CycleQueries.h"
#include "KorvaneData.h"
#include "MonitorCodes.h"
#include "Trace.h"
#include "Transaction.h"

namespace kv {

bool CycleQueries::eachInWalkOrder(const std::function<bool(const Record &)> &visit)
{
    // Only rows with Monitor<>0 are walked, handed to visit one at a time. The kv_rowid alias
    // carries each row's rowid for the later read by monitorRow or monitorRows.
    return m_data.db().each(
        QStringLiteral("SELECT rowid AS kv_rowid, UID, Dependency, MonitorCount, ServiceType FROM Monitors WHERE Monitor<>0 "
                       "ORDER BY Dependency, UID"),
        {}, visit);
}

QList<Record> CycleQueries::monitorRow(qint64 rowId, bool *ok)
{
    return m_data.db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE rowid=?"), {rowId}, ok);
}

QList<Record> CycleQueries::monitorRows(const QVariantList &rowIds, bool *ok)
{
    // One placeholder per id, joined by commas: three ids give "?,?,?", so every id is bound
    // rather than written into the statement.
    QString marks;
    for (qsizetype i = 0; i < rowIds.size(); ++i)
        marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
    return m_data.db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE rowid IN (") + marks + QLatin1Char(')'),
                              rowIds, ok);
}

bool CycleQueries::postMonitor(Record &row, qint64 othersMarkAtRead)
{
    return m_data.db().post(QStringLiteral("Monitors"), row, othersMarkAtRead);
}

QList<Record> CycleQueries::serverUse(bool *ok)
{
    // The four type numbers come from the enum and are written into the text, not bound; only
    // monitors of these types act on a server.
    return m_data.db().query(QStringLiteral("SELECT rowid AS kv_rowid, ServiceType, Server, ReStartService FROM Monitors "
                                            "WHERE Monitor<>0 AND ServiceType IN (%1,%2,%3,%4)")
                                 .arg(int(MonitorType::Service))
                                 .arg(int(MonitorType::ServiceCounter))
                                 .arg(int(MonitorType::EventLogItem))
                                 .arg(int(MonitorType::EventLogError)),
                             {}, ok);
}

int CycleQueries::dependencyIcon(double uid)
{
    // Without a connection the dependency counts as unchecked, so its dependents wait.
    if (!m_data.EnsureConnected())
        return int(StateIcon::Unchecked);
    bool ok = false;
    const QVariant v = m_data.db().scalar(QStringLiteral("SELECT StatusIcon FROM Monitors WHERE UID=?"), {uid}, &ok);
    if (!ok)
        return int(StateIcon::Unchecked); // unknown is not ok: the dependent monitor waits
    // An invalid value means the query ran but found no such UID, so a missing monitor does not
    // hold its dependents back.
    if (!v.isValid())
        return int(StateIcon::Ok);
    // A monitor found with a null StatusIcon also counts as unchecked.
    return v.isNull() ? int(StateIcon::Unchecked) : v.toInt();
}

QList<Record> CycleQueries::dependencies(bool *ok)
{
    return m_data.db().query(QStringLiteral("SELECT UID, Dependency FROM Monitors WHERE Dependency>0"), {}, ok);
}

QList<Record> CycleQueries::names(double uid)
{
    return m_data.db().query(QStringLiteral("SELECT FriendlyName, Server FROM Monitors WHERE UID=?"), {uid});
}

bool CycleQueries::resetLastStates()
{
    Database &db = m_data.db();
    // Two statements for all rows, however many: a row at a time took half a
    // minute for 10,000 on a server.
    const QString checkedBefore = QStringLiteral("WHERE Monitor<>0 AND LastPass IS NOT NULL");
    Transaction reset(db);
    // Each step runs only when the one before succeeded, so the first failure skips the rest and
    // leads to the rollback.
    bool ok = reset.begun();
    ok = ok
        && db.exec(QStringLiteral("INSERT INTO Stats (ServerUID, EntryDate, State) SELECT UID, LastPass, 0 FROM Monitors ")
                   + checkedBefore + QStringLiteral(" ORDER BY rowid"));
    // The extra condition leaves rows already at 0 unwritten.
    ok = ok
        && db.exec(QStringLiteral("UPDATE Monitors SET LastIcon=0 ") + checkedBefore
                   + QStringLiteral(" AND (LastIcon<>0 OR LastIcon IS NULL)"));
    ok = ok && reset.commit();
    if (!ok) {
        EditError(db.lastError());
        reset.rollback();
    }
    return ok;
}

bool CycleQueries::setMonitorsPending()
{
    return m_data.db().exec(QStringLiteral("UPDATE Monitors SET MonitorCount=0 WHERE Monitor<>0"));
}

QList<Record> CycleQueries::highestState(bool *ok)
{
    // MAX over no rows still yields one row with a null IconIndex, so having no enabled monitors
    // is not a failed query.
    return m_data.db().query(
        QStringLiteral("SELECT MAX(Monitors.StatusIcon) as IconIndex From Monitors where Monitors.monitor<>0"), {}, ok);
}

} // namespace kv
