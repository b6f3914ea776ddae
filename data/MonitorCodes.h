#pragma once
#include <QString>
#include <QStringList>

// What the numbers stored in the monitors and the event table mean. The values
// are those of the database: never renumber them.
namespace kv {

// Monitors.ServiceType.
enum class MonitorType : int {
    Connection = 0,
    Service = 1,
    ServiceCounter = 2,
    FileIntegrity = 3,
    EventLogItem = 4,
    EventLogError = 5,
    Ping = 6,
    DiskFree = 7,
};

// Whether a stored ServiceType is one of the types.
constexpr bool IsMonitorType(int type)
{
    return type >= int(MonitorType::Connection) && type <= int(MonitorType::DiskFree);
}

// Monitors.StatusIcon and LastIcon, Stats.State; a group shows the highest of its monitors.
enum class StateIcon : int {
    Unchecked = 0, // not checked yet, paused, or waiting on a dependency that failed
    Ok = 1,
    Warning = 2,
    Failure = 3,
};

// Eventlog.ErrorType.
enum class EventType : int {
    Notice = 0,
    Up = 1,
    Warning = 2,
    Failure = 3,
    Notified = 4,
    NotifyPrimaryFailed = 5, // the backup is tried next
    NotifyFailed = 6,
    DatabaseError = 7,
    System = 8,
};

// The names of the monitor types in the order of their numbers.
const QStringList &MonitorTypeNames();
// Empty for a number that is no type.
QString MonitorTypeName(int type);
// The number of a name in any letter case; -1 for none.
int MonitorTypeIndex(const QString &name);

} // namespace kv
