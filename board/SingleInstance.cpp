/*
 * Builds one lock-file path per program, user and session, and guards it with a non-blocking
 * exclusive flock. The descriptor that holds the lock stays open in m_fd until release or
 * destruction, and closing it is what gives the lock up. The file itself is never deleted.
 */
#include "SingleInstance.h"

#include "KorvaneEnv.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {

QString SingleInstance::SessionId()
{
    QString id = QString::fromLocal8Bit(qgetenv("XDG_SESSION_ID")).trimmed();
    if (id.isEmpty()) {
        QFile f(QStringLiteral("/proc/self/sessionid"));
        if (f.open(QIODevice::ReadOnly)) {
            id = QString::fromLatin1(f.readAll()).trimmed();
            if (id == QLatin1String("4294967295")) // no audit session
                id.clear();
        }
    }
    // Only characters that are safe in a file name.
    QString safe;
    // Keeps only ASCII letters and digits, so "c2-x" becomes "c2x"; an id that filters down to
    // nothing gives "0".
    for (QChar c : id)
        if (c.isLetterOrNumber() && c.unicode() < 128)
            safe += c;
    return safe.isEmpty() ? QStringLiteral("0") : safe;
}

// For program "KorvaneMonitor", uid 1000 and session "3", the path is the slot directory plus
// "/korvanemonitor.u1000.s3.instance".
SingleInstance::SingleInstance(const QString &program)
    : m_path(SlotDirectory() + QLatin1Char('/') + program.toLower() + QStringLiteral(".u") + QString::number(getuid())
             + QStringLiteral(".s") + SessionId() + QStringLiteral(".instance"))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

bool SingleInstance::acquire()
{
    // A second acquire on the same object keeps the lock it has and opens nothing.
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without a lock file no other copy can be seen either; the program still runs.
        qWarning("Korvane: no single-instance lock at %s: %s", path.constData(), strerror(errno));
        return true;
    }
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; the descriptor is
    // closed so that it does not leak.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

void SingleInstance::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    // Resetting to -1 lets release run twice, as the destructor does after an explicit release,
    // without closing anything again.
    m_fd = -1;
}

} // namespace kv
