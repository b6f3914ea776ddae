#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

namespace kv {

class Database;

// How long a monitor spent in each state (0 not monitored, 1 success, 2 warning,
// 3 failure), in days as fractions, from its statistics history.
struct StateDurations {
    double days[4] = {0, 0, 0, 0};
    double total() const { return days[0] + days[1] + days[2] + days[3]; }
    StateDurations &operator+=(const StateDurations &other);
};

// One row of the history: the time a monitor entered a state.
struct StateChange {
    QDateTime at;
    int state = 0;
};

// Each stretch counts for the state it started with; the last one runs up to
// lastPass (the monitor's last check). Unknown states and backward stretches add nothing.
StateDurations DurationsOf(const QList<StateChange> &history, const QDateTime &lastPass);

// The history of one monitor, oldest first, with the monitor's name and server as
// the statistics rows name it (empty when it has none).
struct MonitorHistory {
    QList<StateChange> changes;
    QString friendlyName, server;
    bool ok = true;
};
MonitorHistory ReadMonitorHistory(Database &db, qint64 monitorUid);

// A part of a total as a percentage with two decimals in the system's notation,
// "0,00%" when either is zero.
QString GetFloat(double total, double part);
// Days as "<whole days> Days / hh:mm:ss".
QString DaysText(double days);

} // namespace kv
