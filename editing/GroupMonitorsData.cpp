/*
 * Read and edit helpers for the group monitors window and the group dialog. Queries join Monitors
 * with the depended-on monitor, the newest staged Monitors_ edit, the group or the event log, and
 * turn the rows into display structs. The single-monitor actions select the row, change it and
 * post it back. A failed post is cancelled. SetMonitorPending records the failure as an event,
 * while SwitchMonitor only returns false. DeleteMonitor removes a monitor's rows statement by
 * statement and records a system event.
 */
#include "GroupMonitorsData.h"
#include "ConsoleData.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "Record.h"

#include <algorithm>

namespace kv {

namespace {

const QString None = QStringLiteral("[None]");

// A monitor's row with its dependency's names and the names of its newest staged edit.
const QString GroupMonitorsQuery =
    QStringLiteral("SELECT Monitors.UID AS UID, Monitors.StatusIcon AS StatusIcon, Monitors.Server AS Server, "
                   "Monitors.FriendlyName AS FriendlyName, Monitors.Dependency AS Dependency, "
                   "Mon2.FriendlyName AS MonF, Mon2.Server AS MonS, Monitors.Monitor AS Monitor, "
                   "Monitors.ServiceType AS ServiceType, Monitors.MonitorCount AS MonitorCount, "
                   "Monitors.LastCheck AS LastCheck, Monitors.LastStatus AS LastStatus, "
                   "Monitors.LastErrStatus AS LastErrStatus, Monitors.LastError AS LastError, "
                   "Staged.Server AS FirstOfServer, Staged.FriendlyName AS FirstOfFriendlyName, "
                   "Staged.LastEdit AS FirstOfLastEdit "
                   "FROM (Monitors LEFT JOIN Monitors AS Mon2 ON Monitors.Dependency = Mon2.UID) "
                   "LEFT JOIN Monitors_ AS Staged ON Staged.rowid = "
                   " (SELECT Newest.rowid FROM Monitors_ AS Newest WHERE Newest.UID = Monitors.UID "
                   "  ORDER BY Newest.LastEdit DESC, Newest.rowid DESC LIMIT 1) "
                   "WHERE Monitors.GroupUID=? ORDER BY Staged.LastEdit DESC");

// Every monitor except the bound UID, with its group's name and description, ordered by group and
// then by monitor name.
const QString CandidatesQuery =
    QStringLiteral("SELECT Monitors.MonitorInterval AS MInterval, Monitors.StatusIcon AS MStatusIcon, "
                   "Monitors.FriendlyName AS MFriendlyname, Monitors.Server AS MServer, Monitors.UID AS MUID, "
                   "Groups.GroupName AS GroupName, Groups.Description AS Description "
                   "FROM Monitors LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID WHERE Monitors.UID<>? "
                   "ORDER BY Groups.Description, Groups.GroupName, Monitors.FriendlyName, Monitors.Server");

QList<Record> SelectMonitor(Database &db, qint64 uid)
{
    return db.select(QStringLiteral("Monitors"), QStringLiteral("WHERE UID=?"), {double(uid)});
}

} // namespace

// The test is for null, so a friendly name that is empty but not null gives an empty caption
// rather than the server.
QString MonitorCaption(const Record &row, const QString &friendlyField, const QString &serverField)
{
    return row.isNull(friendlyField) ? row.text(serverField) : row.text(friendlyField);
}

QStringList GroupMonitorRow::texts() const
{
    QString status;
    // Disabled takes precedence. An enabled monitor with MonitorCount 3 shows "Waiting (3)", and
    // one with 0 shows "Pending".
    if (!enabled)
        status = QStringLiteral("Disabled");
    else if (monitorCount != 0)
        status = QStringLiteral("Waiting (") + QString::number(monitorCount) + QLatin1Char(')');
    else
        status = QStringLiteral("Pending");
    // Only a null text becomes "N/A". ReadGroupMonitors leaves lastStatus and lastErrStatus null
    // when their columns are null.
    const auto orNA = [](const QString &s) { return s.isNull() ? QStringLiteral("N/A") : s; };
    return {name,
            dependency,
            status,
            MonitorTypeName(serviceType),
            ConsoleDateTime(lastCheck),
            orNA(lastStatus),
            ConsoleDateTime(lastError),
            orNA(lastErrStatus)};
}

QList<GroupMonitorRow> ReadGroupMonitors(Database &db, qint64 groupUid, bool *ok)
{
    QList<GroupMonitorRow> rows;
    const QList<Record> records = db.query(GroupMonitorsQuery, {double(groupUid)}, ok);
    rows.reserve(records.size());
    for (const Record &r : records) {
        GroupMonitorRow row;
        row.uid = qint64(r.real(QStringLiteral("UID")));
        // The staged join yields a row only when a Monitors_ edit exists, so a non-null staged
        // Server marks a pending edit.
        row.staged = !r.isNull(QStringLiteral("FirstOfServer"));
        row.name = row.staged ? MonitorCaption(r, QStringLiteral("FirstOfFriendlyName"), QStringLiteral("FirstOfServer"))
                              : MonitorCaption(r);
        row.statusIcon = r.integer(QStringLiteral("StatusIcon"));
        // A dependency UID that matches no monitor (MonS null) shows as "[None]", just like 0.
        row.dependency = r.real(QStringLiteral("Dependency")) > 0 && !r.isNull(QStringLiteral("MonS"))
            ? MonitorCaption(r, QStringLiteral("MonF"), QStringLiteral("MonS"))
            : None;
        row.enabled = r.boolean(QStringLiteral("Monitor"));
        row.monitorCount = r.integer(QStringLiteral("MonitorCount"));
        row.serviceType = r.integer(QStringLiteral("ServiceType"));
        row.lastCheck = r.dateTime(QStringLiteral("LastCheck"));
        row.lastError = r.dateTime(QStringLiteral("LastError"));
        if (!r.isNull(QStringLiteral("LastStatus")))
            row.lastStatus = r.text(QStringLiteral("LastStatus"));
        if (!r.isNull(QStringLiteral("LastErrStatus")))
            row.lastErrStatus = r.text(QStringLiteral("LastErrStatus"));
        rows << row;
    }
    return rows;
}

bool SwitchMonitor(KorvaneData &data, qint64 monitorUid)
{
    if (!data.EnsureConnected())
        return false;
    QList<Record> rows = SelectMonitor(data.db(), monitorUid);
    if (rows.isEmpty())
        return false;
    Record &monitor = rows.first();
    // Toggles the Monitor flag. Switching on keeps the current icon, and switching off sets
    // Unchecked.
    const bool on = !monitor.boolean(QStringLiteral("Monitor"));
    monitor.setBool(QStringLiteral("Monitor"), on);
    if (!on)
        monitor.set(QStringLiteral("StatusIcon"), int(StateIcon::Unchecked));
    if (!data.db().post(QStringLiteral("Monitors"), monitor)) {
        monitor.cancel(); // another session changed it: left as it is, without a word
        return false;
    }
    // The mark only for a switch that happened.
    if (!on)
        data.RecordStat(double(monitorUid), int(StateIcon::Unchecked));
    return true;
}

// MonitorCount 0 makes the monitor due in the service's next cycle.
bool SetMonitorPending(KorvaneData &data, qint64 monitorUid)
{
    if (!data.EnsureConnected())
        return false;
    QList<Record> rows = SelectMonitor(data.db(), monitorUid);
    if (rows.isEmpty())
        return false;
    Record &monitor = rows.first();
    monitor.set(QStringLiteral("MonitorCount"), 0);
    if (data.db().post(QStringLiteral("Monitors"), monitor))
        return true;
    monitor.cancel();
    data.RecordEvent(EventType::DatabaseError, double(monitorUid),
                     QStringLiteral("Failed to pause monitor, another session has updated it!"));
    return false;
}

bool DeleteMonitor(KorvaneData &data, qint64 monitorUid, QString *error)
{
    if (!data.EnsureConnected()) {
        if (error)
            *error = data.db().lastError();
        return false;
    }
    Database &db = data.db();
    const QList<Record> rows = SelectMonitor(db, monitorUid);
    // The name is read before the rows are deleted so the event can still name the monitor.
    const QString name = rows.isEmpty() ? QString() : MonitorCaption(rows.first()); // empty when already gone
    const QVariantList uid{double(monitorUid)};
    // The statements run in this order and stop at the first failure. Deletes that already
    // succeeded stay done and error gets the database's message.
    for (const char *sql : {"DELETE FROM Monitors WHERE UID=?", "DELETE FROM Stats WHERE ServerUID=?",
                            "DELETE FROM Eventlog WHERE ServerUID=?"}) {
        if (!db.exec(QLatin1String(sql), uid)) {
            if (error)
                *error = db.lastError();
            return false;
        }
    }
    // Logged under UID 0, since the monitor's own events were just deleted. Example text: Monitor
    // UID#42 "web" deleted!
    data.RecordEvent(EventType::System, 0,
                     QStringLiteral("Monitor UID#") + QString::number(monitorUid) + QStringLiteral(" \"") + name
                         + QStringLiteral("\" deleted!"));
    return true;
}

QList<DependencyCandidate> ReadDependencyCandidates(Database &db, qint64 excludedUid, bool *ok)
{
    QList<DependencyCandidate> candidates;
    const QList<Record> records = db.query(CandidatesQuery, {double(excludedUid)}, ok);
    candidates.reserve(records.size());
    for (const Record &r : records) {
        DependencyCandidate c;
        c.uid = qint64(r.real(QStringLiteral("MUID")));
        c.name = MonitorCaption(r, QStringLiteral("MFriendlyname"), QStringLiteral("MServer"));
        // The group is shown by its description, or by its name when the description is null.
        c.group = r.isNull(QStringLiteral("Description")) ? r.text(QStringLiteral("GroupName"))
                                                          : r.text(QStringLiteral("Description"));
        c.interval = r.integer(QStringLiteral("MInterval"));
        c.statusIcon = r.integer(QStringLiteral("MStatusIcon"));
        candidates << c;
    }
    return candidates;
}

// Integer halving: with editedInterval 9, half is 4, so candidate 3 is Valid, 4 is At Risk and 5
// is Invalid. With editedInterval 1, half is 0, so only a candidate of 0 rates At Risk.
QString DependencyRating(int candidateInterval, int editedInterval)
{
    const int half = editedInterval / 2; // toward zero
    if (candidateInterval < half)
        return QStringLiteral("Valid");
    if (candidateInterval == half)
        return QStringLiteral("At Risk");
    return QStringLiteral("Invalid");
}

GroupSummary ReadGroupSummary(Database &db, qint64 groupUid)
{
    GroupSummary s;
    const QList<Record> rows =
        db.query(QStringLiteral("SELECT Count(UID) AS TotalMonitors, Max(LastCheck) AS LastCheck, Max(LastError) AS LastError "
                                "FROM Monitors WHERE GroupUID=?"),
                 {double(groupUid)});
    // An aggregate query returns one row. The defaults stay only when the query yields none.
    if (!rows.isEmpty()) {
        s.monitors = rows.first().integer(QStringLiteral("TotalMonitors"));
        s.lastCheck = rows.first().dateTime(QStringLiteral("LastCheck"));
        s.lastError = rows.first().dateTime(QStringLiteral("LastError"));
    }
    return s;
}

QList<MonitorBand> ReadGroupBands(Database &db, qint64 groupUid)
{
    QList<MonitorBand> bands;
    const QList<Record> monitors =
        db.query(QStringLiteral("SELECT UID, Server, FriendlyName, LastPass FROM Monitors WHERE GroupUID=? ORDER BY UID"),
                 {double(groupUid)});
    // One band per monitor, in UID order. Each band holds the four day figures of
    // ReadMonitorHistory, read from the monitor's LastPass onward.
    for (const Record &m : monitors) {
        MonitorBand band;
        band.uid = qint64(m.real(QStringLiteral("UID")));
        // Named from the monitor's own row, so a monitor never checked is named too.
        band.name = MonitorCaption(m);
        band.server = m.text(QStringLiteral("Server"));
        const MonitorHistory history = ReadMonitorHistory(db, band.uid, m.dateTime(QStringLiteral("LastPass")));
        std::copy(std::begin(history.days), std::end(history.days), std::begin(band.days));
        bands << band;
    }
    return bands;
}

QList<EventListRow> ReadGroupEvents(Database &db, qint64 groupUid, int limit)
{
    QList<EventListRow> rows;
    // The WHERE on Monitors.GroupUID drops events whose monitor no longer exists, despite the LEFT
    // JOIN. Ties on EntryDate are broken by newest event UID.
    const QList<Record> records = db.query(
        QStringLiteral("SELECT Eventlog.ErrorType AS ErrorType, Eventlog.EntryDate AS EntryDate, Eventlog.Message AS Message, "
                       "Monitors.UID AS UID, Monitors.Server AS Server, Monitors.FriendlyName AS FriendlyName "
                       "FROM Eventlog LEFT JOIN Monitors ON Eventlog.ServerUID = Monitors.UID "
                       "WHERE Monitors.GroupUID=? ORDER BY Eventlog.EntryDate DESC, Eventlog.UID DESC LIMIT ?"),
        {double(groupUid), limit > 0 ? limit : -1});
    for (const Record &r : records) {
        EventListRow row;
        row.monitorUid = qint64(r.real(QStringLiteral("UID")));
        row.errorType = r.integer(QStringLiteral("ErrorType"));
        row.entryDate = r.dateTime(QStringLiteral("EntryDate"));
        row.server = MonitorCaption(r);
        row.message = r.text(QStringLiteral("Message"));
        rows << row;
    }
    return rows;
}

} // namespace kv
