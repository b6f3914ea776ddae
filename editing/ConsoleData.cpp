/*
 * Reads the console's group list and event list from the database into display rows, and carries
 * out the console's deletions of groups and events. ReadGroupList and ReadEventList each run one
 * fixed query through Database::query and turn each Record into a row, taking a staged name or a
 * friendly name over the stored one when it is present. The rows' texts() build the visible cells,
 * with times formatted by ConsoleDateTime. DeleteGroup and the Clear functions run their
 * statements one after another through Run and stop at the first failure. The Clear functions then
 * record, through RecordEvent, that events were deleted.
 */
#include "ConsoleData.h"
#include "Database.h"
#include "KorvaneData.h"
#include "Record.h"

#include <QLocale>

namespace kv {

namespace {

// A group's monitors summarised in one pass; the newest staged edit of a group
// is looked up per group, so several staged rows never multiply the counts.
// Booleans are stored as -1/0 (and old rows may hold other non-zero values).
const QString GroupListQuery =
    QStringLiteral("SELECT Groups.UID AS UID, Groups.GroupName AS GroupName, Groups.Description AS Description, "
                   "Sum(CASE WHEN Monitors.Monitor<>0 THEN 1 ELSE 0 END) AS MonitorWatch, "
                   "Count(Monitors.UID) AS MonitorCount, "
                   "Sum(CASE WHEN Monitors.StateUP<>0 THEN 1 ELSE 0 END) AS UP, "
                   "Sum(CASE WHEN Monitors.StateDOWN<>0 THEN 1 ELSE 0 END) AS DOWN, "
                   "Sum(CASE WHEN Monitors.StateFAIL<>0 THEN 1 ELSE 0 END) AS Fail, "
                   "Max(Monitors.StatusIcon) AS Status, Max(Monitors.LastCheck) AS LastCheck, "
                   "Max(Monitors.LastError) AS LastError, "
                   "(SELECT Count(*) FROM Groups_ WHERE Groups_.UID = Groups.UID) AS Staged, "
                   "(SELECT Groups_.GroupName FROM Groups_ WHERE Groups_.UID = Groups.UID "
                   " ORDER BY Groups_.LastEdit DESC LIMIT 1) AS FGroupname, "
                   "(SELECT Groups_.Description FROM Groups_ WHERE Groups_.UID = Groups.UID "
                   " ORDER BY Groups_.LastEdit DESC LIMIT 1) AS FDescription "
                   "FROM Groups LEFT JOIN Monitors ON Groups.UID = Monitors.GroupUID "
                   "GROUP BY Groups.UID, Groups.GroupName, Groups.Description");

// The LEFT JOINs keep events whose ServerUID matches no monitor, with the monitor and group
// columns null. The UID after EntryDate orders events of the same moment in a fixed way, so the
// LIMIT always cuts them at the same place.
const QString EventListQuery =
    QStringLiteral("SELECT Eventlog.ErrorType AS ErrorType, Eventlog.EntryDate AS EntryDate, Eventlog.Message AS Message, "
                   "Monitors.Server AS Server, Monitors.FriendlyName AS FriendlyName, Monitors.UID AS UID, "
                   "Groups.GroupName AS GroupName, Groups.UID AS GroupUID "
                   "FROM (Eventlog LEFT JOIN Monitors ON Eventlog.ServerUID = Monitors.UID) "
                   "LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID "
                   "ORDER BY Eventlog.EntryDate DESC, Eventlog.UID DESC LIMIT ?");

// Shown in the group and server cells of an event that belongs to no group or monitor.
const QString System = QStringLiteral("[SYSTEM]");

// Copies lastError into *error only when error is non-null, so callers can chain calls with || and
// && and stop at the first statement that fails.
bool Run(Database &db, const QString &sql, const QVariantList &binds, QString *error)
{
    if (db.exec(sql, binds))
        return true;
    if (error)
        *error = db.lastError();
    return false;
}

} // namespace

QString ConsoleDateTime(const QDateTime &t)
{
    // An invalid time shows as N/A instead of an empty cell.
    if (!t.isValid())
        return QStringLiteral("N/A");
    return QLocale::system().toString(t, QLocale::ShortFormat);
}

QStringList GroupListRow::texts() const
{
    // The cells follow the Column order. For example, 3 of 5 monitors switched on gives "3/5", and
    // 2 down with 1 failing gives "2/(1)".
    return {name,
            description,
            QString::number(watched) + QLatin1Char('/') + QString::number(monitors),
            ConsoleDateTime(lastCheck),
            ConsoleDateTime(lastError),
            QString::number(down) + QStringLiteral("/(") + QString::number(warnings) + QLatin1Char(')'),
            QString::number(up)};
}

QStringList EventListRow::texts() const
{
    return {ConsoleDateTime(entryDate), group, server, message};
}

QList<GroupListRow> ReadGroupList(Database &db, bool *ok)
{
    QList<GroupListRow> rows;
    const QList<Record> records = db.query(GroupListQuery, {}, ok);
    rows.reserve(records.size());
    for (const Record &r : records) {
        GroupListRow row;
        // UIDs are read as real numbers and truncated to qint64, and the delete functions below
        // bind them back as double.
        row.uid = qint64(r.real(QStringLiteral("UID")));
        // Staged counts the Groups_ rows of this UID, and any one of them makes the row staged,
        // which shifts icon() by 9.
        row.staged = r.integer(QStringLiteral("Staged")) > 0;
        // The FGroupname subquery is NULL when the group has no staged edit, so the stored name is
        // used then.
        row.name = r.isNull(QStringLiteral("FGroupname")) ? r.text(QStringLiteral("GroupName"))
                                                          : r.text(QStringLiteral("FGroupname"));
        row.description = r.isNull(QStringLiteral("FDescription")) ? r.text(QStringLiteral("Description"))
                                                                   : r.text(QStringLiteral("FDescription"));
        row.watched = r.integer(QStringLiteral("MonitorWatch"));
        row.monitors = r.integer(QStringLiteral("MonitorCount"));
        row.up = r.integer(QStringLiteral("UP"));
        row.down = r.integer(QStringLiteral("DOWN"));
        row.warnings = r.integer(QStringLiteral("Fail"));
        row.status = r.integer(QStringLiteral("Status"));
        row.lastCheck = r.dateTime(QStringLiteral("LastCheck"));
        row.lastError = r.dateTime(QStringLiteral("LastError"));
        rows << row;
    }
    return rows;
}

QList<EventListRow> ReadEventList(Database &db, int limit, bool *ok)
{
    QList<EventListRow> rows;
    const QList<Record> records = db.query(EventListQuery, {limit}, ok);
    rows.reserve(records.size());
    for (const Record &r : records) {
        EventListRow row;
        row.errorType = r.integer(QStringLiteral("ErrorType"));
        row.entryDate = r.dateTime(QStringLiteral("EntryDate"));
        row.monitorUid = qint64(r.real(QStringLiteral("UID")));
        // A group UID that reads as 0 puts [SYSTEM] in the group cell.
        row.group = r.real(QStringLiteral("GroupUID")) != 0 ? r.text(QStringLiteral("GroupName")) : System;
        if (row.monitorUid == 0)
            row.server = System;
        else
            row.server = r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server"))
                                                                  : r.text(QStringLiteral("FriendlyName"));
        row.message = r.text(QStringLiteral("Message"));
        rows << row;
    }
    return rows;
}

int EventListLength(const KorvaneData &data)
{
    // A LOGENTRIES of zero or less counts as unset, so the list shows 7 events.
    return data.Settings.LOGENTRIES > 0 ? data.Settings.LOGENTRIES : 7;
}

bool DeleteGroup(Database &db, qint64 groupUid, QString *error)
{
    bool ok = false;
    // The monitors are gathered first so that their statistics and events can be removed while
    // their UIDs are still known.
    const QList<Record> monitors =
        db.query(QStringLiteral("SELECT UID FROM Monitors WHERE GroupUID=?"), {double(groupUid)}, &ok);
    if (!ok) {
        if (error)
            *error = db.lastError();
        return false;
    }
    // Each monitor's Stats and then its Eventlog rows are deleted. No transaction is begun here,
    // so a failure leaves the earlier deletions done.
    for (const Record &m : monitors) {
        const QVariant uid = m.real(QStringLiteral("UID"));
        if (!Run(db, QStringLiteral("DELETE FROM Stats WHERE ServerUID=?"), {uid}, error)
            || !Run(db, QStringLiteral("DELETE FROM Eventlog WHERE ServerUID=?"), {uid}, error))
            return false;
    }
    // The group's monitors go before its row, and && skips deleting the group when the monitors
    // could not be removed.
    return Run(db, QStringLiteral("DELETE FROM Monitors WHERE GroupUID=?"), {double(groupUid)}, error)
        && Run(db, QStringLiteral("DELETE FROM Groups WHERE UID=?"), {double(groupUid)}, error);
}

namespace {

// Records for each monitor that the query names that its events were deleted.
bool NoteEventsDeleted(KorvaneData &data, const QString &monitorQuery, const QVariantList &binds, QString *error)
{
    bool ok = false;
    const QList<Record> monitors = data.db().query(monitorQuery, binds, &ok);
    if (!ok) {
        if (error)
            *error = data.db().lastError();
        return false;
    }
    // One note per monitor, written after the deletion so that the DELETE does not remove it.
    for (const Record &m : monitors)
        data.RecordEvent(EventType::System, m.real(QStringLiteral("UID")), QStringLiteral("Event entries deleted!"));
    return true;
}

} // namespace

bool ClearAllEvents(KorvaneData &data, QString *error)
{
    // Deleting comes first so that the notes recorded afterwards are not caught by the DELETE.
    if (!Run(data.db(), QStringLiteral("DELETE FROM Eventlog"), {}, error)
        || !NoteEventsDeleted(data, QStringLiteral("SELECT UID FROM Monitors"), {}, error))
        return false;
    // UID 0 records the note as the system's own, the same ServerUID that ClearSystemEvents
    // removes.
    data.RecordEvent(EventType::System, 0, QStringLiteral("Event entries deleted!"));
    return true;
}

bool ClearGroupEvents(KorvaneData &data, qint64 groupUid, QString *error)
{
    const QVariantList group{double(groupUid)};
    // The subquery limits the deletion to the group's monitors, so system events and the events of
    // other groups stay.
    return Run(data.db(), QStringLiteral("DELETE FROM Eventlog WHERE ServerUID IN (SELECT UID FROM Monitors WHERE GroupUID=?)"),
               group, error)
        && NoteEventsDeleted(data, QStringLiteral("SELECT UID FROM Monitors WHERE GroupUID=?"), group, error);
}

bool ClearSystemEvents(KorvaneData &data, QString *error)
{
    // ServerUID 0 marks the events that belong to no monitor.
    if (!Run(data.db(), QStringLiteral("DELETE FROM Eventlog WHERE ServerUID=0"), {}, error))
        return false;
    data.RecordEvent(EventType::System, 0, QStringLiteral("System event entries deleted!"));
    return true;
}

} // namespace kv
