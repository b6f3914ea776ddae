#include "ServicePresence.h"
#include "ProgramNotices.h"
#include "ServiceControl.h"

namespace kv {

int ConsoleServiceState(int unitState)
{
    if (unitState == ServiceStopped || unitState == ServicePaused || unitState == ServiceRunning)
        return unitState;
    // A datagram reaches a local slot only while a program has it open.
    return SendToService(ServiceRequest::ReportState) ? ServiceRunningOutsideSystemd : unitState;
}

QString ServiceRunText(int state)
{
    switch (state) {
    case ServiceStopped: return QStringLiteral("stopped");
    case ServicePaused: return QStringLiteral("paused");
    case ServiceRunning: return QStringLiteral("running");
    case ServiceRunningOutsideSystemd: return QStringLiteral("running, not under systemd");
    default: return QStringLiteral("not found");
    }
}

} // namespace kv
