#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

class Database;
class KorvaneData;
class Record;

// The name a monitor is shown by: its friendly name, or its server when it has none.
QString MonitorCaption(const Record &row, const QString &friendlyField = QStringLiteral("FriendlyName"),
                       const QString &serverField = QStringLiteral("Server"));

// One row of the group monitors window. The name comes from the newest staged
// edit when one waits.
struct GroupMonitorRow {
    qint64 uid = 0;
    QString name;
    QString dependency; // the depended-on monitor's name, or "[None]"
    bool staged = false;
    bool enabled = false;
    int monitorCount = 0; // ticks left before the next check
    int statusIcon = 0;
    int serviceType = 0;
    QDateTime lastCheck, lastError;
    QString lastStatus, lastErrStatus;

    enum Column { Server, Dependency, Status, Type, LastCheck, LastMessage, LastError, LastErrMessage, ColumnCount };
    QStringList texts() const;
    int icon() const { return statusIcon + (staged ? 9 : 0); }
};

// The monitors of a group, those with the newest staged edits first.
QList<GroupMonitorRow> ReadGroupMonitors(Database &db, qint64 groupUid, bool *ok = nullptr);

// Switches a monitor on or off in its row; switched off it shows as not checked and
// its history gets a not-monitored mark. False when the row is gone or another
// session changed it meanwhile (then nothing changes).
bool SwitchMonitor(KorvaneData &data, qint64 monitorUid);
// Lets the service check the monitor in its next cycle. A row another session
// changed meanwhile is left alone and the failure recorded.
bool SetMonitorPending(KorvaneData &data, qint64 monitorUid);
// Removes the monitor, its statistics and its events, one statement after another,
// then records a system event naming it. Its staged edits are left alone.
bool DeleteMonitor(KorvaneData &data, qint64 monitorUid, QString *error);

// A monitor one can depend on, rated by its interval against the edited one's.
struct DependencyCandidate {
    qint64 uid = 0;
    QString name, group;
    int interval = 0;
    int statusIcon = 0;
};
// Every monitor except excludedUid, ordered by group and name.
QList<DependencyCandidate> ReadDependencyCandidates(Database &db, qint64 excludedUid, bool *ok = nullptr);
// "Valid" when the candidate is checked more than twice as often as the edited
// monitor (interval below half of editedInterval), "At Risk" at exactly half,
// "Invalid" beyond.
QString DependencyRating(int candidateInterval, int editedInterval);

struct EventListRow;

// What the group dialog shows of a group's monitors.
struct GroupSummary {
    int monitors = 0;
    QDateTime lastCheck, lastError;
};
GroupSummary ReadGroupSummary(Database &db, qint64 groupUid);

// One band of the group's statistics: a monitor and its durations.
struct MonitorBand {
    qint64 uid = 0;
    QString name, server;
    double days[4] = {0, 0, 0, 0};
};
QList<MonitorBand> ReadGroupBands(Database &db, qint64 groupUid);

// The group's newest `limit` events, newest first (no limit when limit <= 0).
QList<EventListRow> ReadGroupEvents(Database &db, qint64 groupUid, int limit);

} // namespace kv
