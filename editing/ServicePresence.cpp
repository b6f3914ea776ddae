/*
 * Works out how the service runs on this computer for the console. systemd's stopped, paused and
 * running codes are taken as they are. For any other code, a probe of the service's local datagram
 * slot decides whether the service runs outside systemd. ServiceRunText names each state and calls
 * any unknown code "not found".
 */
#include "ServicePresence.h"
#include "Mailslot.h"
#include "ServiceControl.h"
#include "SlotCodes.h"

#include <QFile>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv {

namespace {

// Whether a program holds the slot: a datagram socket connects to a local slot only
// while its socket is bound. Nothing is sent.
bool SlotHeld(const QString &slot)
{
    const QByteArray path = QFile::encodeName(SlotSocketPath(slot));
    sockaddr_un addr{};
    // sun_path must hold the path plus the terminating zero left by the zeroed address. A longer
    // path cannot name a slot, so it counts as not held.
    if (path.isEmpty() || size_t(path.size()) >= sizeof addr.sun_path)
        return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool held = ::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return held;
}

} // namespace

int ConsoleServiceState(int unitState)
{
    if (unitState == ServiceStopped || unitState == ServicePaused || unitState == ServiceRunning)
        return unitState;
    return SlotHeld(ServiceSlotName) ? ServiceRunningOutsideSystemd : unitState;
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
