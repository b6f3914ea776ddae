#pragma once
#include <QList>
#include <QString>

// Services of this computer through systemd on the system D-Bus
// (org.freedesktop.systemd1; DBUS_SYSTEM_BUS_ADDRESS selects the bus), and of
// another computer through `systemctl` over its SSH session (RemoteSessionFor).
// A server that IsLocalServer() is served locally.
namespace kv {

// State codes of a service, as the checks and the console know them.
enum ServiceStateCode : int {
    ServicePending = 0,     // activating, deactivating, reloading, freezing, thawing
    ServiceStopped = 1,     // inactive, failed
    ServicePaused = 2,      // frozen
    ServiceRunning = 3,     // active
    ServiceUnreachable = 4, // no such unit, bad name, bus/host/call failure
};

// The unit a service name stands for: a bare name means NAME.service, a name
// with a unit type suffix is taken as it is. Empty when the name holds
// characters systemd does not allow in unit names.
QString SystemdUnitName(const QString &name);

// Maps systemd's LoadState, ActiveState and FreezerState onto a state code.
int ServiceStateFromSystemd(const QString &loadState, const QString &activeState, const QString &freezerState);

// State code of the service on server.
int QueryServiceState(const QString &server, const QString &name);

// Asks for the service to start (StartUnit "replace" / systemctl start) and
// waits until it runs. True only when the start was accepted and the service
// reached the running state. The wait ends early when the start job ends
// without it, and always after maxWaitMs.
bool StartServiceAndWait(const QString &server, const QString &name, int maxWaitMs = 90000);

// Asks for the service to stop (StopUnit "replace" / systemctl stop) and waits
// until it is stopped, as StartServiceAndWait waits for the start.
bool StopServiceAndWait(const QString &server, const QString &name, int maxWaitMs = 90000);

// Service units known to systemd on server (loaded units and installed unit
// files; templates and units that were not found left out), counted once
// each; Active counts those whose ActiveState is active. -1 on failure.
enum class ServiceClass { All, Active };
int CountServices(const QString &server, ServiceClass which);

// The services of server for the console's picker, sorted by name. Units that
// are installed but not loaded carry their unit name as display name.
struct ServiceInfo {
    QString name;        // unit name, e.g. "cron.service"
    QString displayName; // the unit's Description
    int state = ServiceStopped;
};
bool ListServices(const QString &server, QList<ServiceInfo> *services, QString *error = nullptr);

} // namespace kv
