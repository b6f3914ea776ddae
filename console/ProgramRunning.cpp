#include "ProgramRunning.h"
#include "SingleInstance.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {

bool DesktopProgramRunning(const QString &program)
{
    // The running copy holds the lock; taking it for a moment tells without
    // knocking on its socket, which would bring it forward.
    const QByteArray path = QFile::encodeName(SingleInstance(program).lockPath());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // never started in this session
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also lets go of the lock when it was free
    return held;
}

} // namespace kv
