#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

class Database;
class KorvaneData;

// One row of the group list: a group with the summary of its monitors. Name and
// description come from the newest staged edit when one waits.
struct GroupListRow {
    qint64 uid = 0;
    QString name, description;
    bool staged = false; // a staged edit of the group waits to be taken over
    int watched = 0;     // monitors switched on
    int monitors = 0;
    int up = 0, down = 0, warnings = 0;
    int status = 0; // largest StatusIcon of its monitors
    QDateTime lastCheck, lastError;

    enum Column { Name, Description, Monitors, LastCheck, LastFailure, Errors, Success, ColumnCount };
    QStringList texts() const; // the seven cells as the list shows them
    int icon() const { return status + (staged ? 9 : 0); }
};

// One row of the event list; monitorUid 0 for a system event.
struct EventListRow {
    qint64 monitorUid = 0;
    int errorType = 0;
    QDateTime entryDate;
    QString group, server, message;

    enum Column { Entry, Group, Server, Message, ColumnCount };
    QStringList texts() const;
};

// Date and time as the console shows them, or "N/A" for none.
QString ConsoleDateTime(const QDateTime &t);

// The groups with their summaries; ok tells a failed query from an empty one.
QList<GroupListRow> ReadGroupList(Database &db, bool *ok = nullptr);
// The newest `limit` events, newest first.
QList<EventListRow> ReadEventList(Database &db, int limit, bool *ok = nullptr);
// LOGENTRIES, or 7 when it is unset.
int EventListLength(const KorvaneData &data);

// Removes the group, its monitors and their statistics and events, one statement
// after another; a failure stops there (what was done stays done) and *error says why.
// Staged edits are left alone.
bool DeleteGroup(Database &db, qint64 groupUid, QString *error);
// Removes every event, then records that it did so for each monitor and the system.
bool ClearAllEvents(KorvaneData &data, QString *error);
// Removes the events of the group's monitors and records that it did so for each.
bool ClearGroupEvents(KorvaneData &data, qint64 groupUid, QString *error);
// Removes the events that belong to no monitor and records that it did so.
bool ClearSystemEvents(KorvaneData &data, QString *error);

} // namespace kv
