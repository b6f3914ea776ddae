#pragma once
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kv {

class Database;

// A monitor as the web answers show it. Only the fields named here are ever
// read: accounts, passwords, mail and message recipients, commands and the
// check's request texts stay in the database.
struct ApiMonitor {
    qint64 uid = 0;
    qint64 groupUid = 0;
    QString groupName; // empty when the group does not exist
    QString name;      // FriendlyName, or Server when it has none
    QString server;
    int type = 0; // ServiceType
    bool enabled = false;
    int state = 0; // StatusIcon 0..3
    QDateTime lastCheck, lastOk, lastError;
    QString lastStatus, lastErrStatus;
    int errorCount = 0, errorCountLeft = 0;

    // Read only for the detail of one monitor.
    struct Detail {
        qint64 dependency = 0;
        int monitorInterval = 0, errorInterval = 0, monitorCount = 0, port = 0;
        QDateTime lastPass, lastEdit;
    };
    std::optional<Detail> detail;
};

struct ApiEvent {
    qint64 uid = 0;
    int type = 0; // ErrorType 0..8
    QDateTime time;
    qint64 monitorUid = 0;     // 0 for an event of the service itself
    bool monitorKnown = false; // the monitor still exists
    QString monitorName;
    qint64 groupUid = 0; // 0 when there is none
    QString groupName;
    QString message;
};

// Every monitor, ordered by group and UID, one at a time; false when the query failed.
bool EachApiMonitor(Database &db, const std::function<void(const ApiMonitor &)> &visit);
// Every monitor in a list (sized first: a monitor is too large to move often).
bool ReadApiMonitors(Database &db, QList<ApiMonitor> &monitors);
// One monitor with its detail; nullopt when there is none (ok tells a failed query).
std::optional<ApiMonitor> ReadApiMonitor(Database &db, qint64 uid, bool *ok = nullptr);

// Which events: after an event UID, from a time on, or the newest.
struct EventQuery {
    enum class From { Newest, AfterUid, FromTime } from = From::Newest;
    qint64 afterUid = 0;
    QDateTime fromTime;
    qint64 monitorUid = -1; // only this monitor's events when >= 0
    int limit = 100;
};
// The events, oldest first (also for the newest ones).
QList<ApiEvent> ReadApiEvents(Database &db, const EventQuery &query, bool *ok = nullptr);

} // namespace kv
