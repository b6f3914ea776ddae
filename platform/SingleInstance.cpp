/*
 * Keeps one copy of a program per user and session. The constructor builds a base path from the
 * program name, the user id and a session key. acquire takes a non-blocking exclusive flock on the
 * .lock file and, once it holds it, listens on the .sock beside it. A later copy's notifyFirst
 * connects there, and the first copy emits activationRequested. The destructor removes the socket
 * before it closes the lock descriptor.
 */
#include "SingleInstance.h"

#include "KorvaneEnv.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr int KnockTimeoutMs = 2000;

// Only characters that are safe in a file name.
QString FileNamePart(QString s)
{
    // Non-ASCII letters are replaced too: "Kör vane" becomes "K_r_vane".
    for (QChar &c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    return s;
}

QString SessionKey()
{
    // The first non-empty variable wins, so the key follows the login session when there is one,
    // else the display.
    for (const char *var : {"XDG_SESSION_ID", "WAYLAND_DISPLAY", "DISPLAY"}) {
        const QString value = QString::fromLocal8Bit(qgetenv(var));
        if (!value.isEmpty())
            return FileNamePart(value);
    }
    return QStringLiteral("none");
}

} // namespace

SingleInstance::SingleInstance(const QString &program, QObject *parent) : QObject(parent)
{
    // The leading dot keeps these files apart from the slot sockets beside them.
    m_base = SlotDirectory() + QStringLiteral("/.") + FileNamePart(program.toLower()) + QLatin1Char('-')
        + QString::number(getuid()) + QLatin1Char('-') + SessionKey();
}

SingleInstance::~SingleInstance()
{
    if (m_server) {
        m_server->close();
        // Removed while the lock still guards it, so no new first copy loses its socket.
        QFile::remove(socketPath());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Result SingleInstance::acquire(QString *error)
{
    // A second call on a copy that already holds the lock reports First again without reopening
    // anything.
    if (m_lockFd >= 0)
        return First;
    const QByteArray path = QFile::encodeName(lockPath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = lockPath() + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(errno));
        return Failed;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which tells a running copy apart
    // from real errors.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK)
            return AlreadyRunning;
        if (error)
            *error = lockPath() + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(err));
        return Failed;
    }
    m_lockFd = fd;

    // The lock is ours: a socket still there was left by a copy that died.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // Nothing is read: each pending connection is one knock and emits activationRequested
        // once.
        while (QLocalSocket *knock = m_server->nextPendingConnection()) {
            knock->disconnectFromServer();
            knock->deleteLater();
            emit activationRequested();
        }
    });
    // A failed listen still returns First, since the lock alone decides which copy runs.
    if (!m_server->listen(socketPath()))
        std::fprintf(stderr, "%s: later starts cannot reach this one: %s\n", qPrintable(socketPath()),
                     qPrintable(m_server->errorString()));
    return First;
}

bool SingleInstance::notifyFirst()
{
    QLocalSocket knock;
    knock.connectToServer(socketPath());
    if (!knock.waitForConnected(KnockTimeoutMs))
        return false;
    knock.disconnectFromServer();
    return true;
}

} // namespace kv
