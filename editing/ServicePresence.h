#pragma once
#include <QString>

namespace kv {

// Beyond systemd's state codes (ServiceControl.h): systemd knows no unit of the
// service, yet the service holds its slot, e.g. started in the foreground.
constexpr int ServiceRunningOutsideSystemd = 5;

// The state the console shows for the service on this computer: the unit's state
// when systemd knows it, else ServiceRunningOutsideSystemd while a program holds the
// service's slot (nothing is sent to it).
int ConsoleServiceState(int unitState);

// How the service runs, for the console's windows: "running", "stopped", "paused",
// "running, not under systemd" or "not found".
QString ServiceRunText(int state);

} // namespace kv
