#include "Mailslot.h"
#include "KorvaneEnv.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv {

namespace {

const QString BadName = QStringLiteral("Bad mailslot name");
const QString AlreadyExists = QStringLiteral("Mailslot already exists");
const QString CannotOpen = QStringLiteral("Cannot open mailslot");

// The kernel keeps few datagrams per socket by default; a slot read between two long
// pieces of main-thread work needs room for a burst.
constexpr int ReceiveBufferBytes = 1 << 20;

// Junk datagrams read in one go before the event loop gets its turn back.
constexpr int MaxReadsPerWakeup = 64;

void SetReceiveBuffer(int fd)
{
    int size = ReceiveBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int OpenUdpListener(int port, QString *error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    SetReceiveBuffer(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int SlotUdpPort(const QString &slot)
{
    const int base = SlotBasePort();
    int port = 0;
    if (slot.compare(QLatin1String("KVCORE"), Qt::CaseInsensitive) == 0) {
        port = base;
    } else if (slot.startsWith(QLatin1String("Monitor"), Qt::CaseInsensitive)) {
        const QString digits = slot.mid(7);
        // Only the names the board creates: "Monitor" + n, n from 1 without leading zeros.
        if (digits.isEmpty() || digits.size() > 5 || digits.startsWith(QLatin1Char('0')))
            return 0;
        for (QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
        port = base + digits.toInt();
    }
    return port > 0 && port <= 65535 ? port : 0;
}

QString SlotSocketPath(const QString &slot)
{
    if (slot.isEmpty() || slot == QLatin1String(".") || slot == QLatin1String("..")
        || slot.contains(QLatin1Char('/')) || slot.contains(QLatin1Char('\\')) || slot.contains(QChar(0))
        || slot.endsWith(QLatin1String(".lock"), Qt::CaseInsensitive))
        return QString();
    const QString path = SlotDirectory() + QLatin1Char('/') + slot.toLower();
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return QString();
    return path;
}

struct Mailslot::Impl {
    struct Channel {
        int fd = -1;
        bool fromNetwork = false;
        QSocketNotifier *notifier = nullptr;
    };

    Mailslot *q;
    QString name;
    QByteArray socketPath;
    int lockFd = -1;
    Channel local;
    Channel udp{-1, true, nullptr};
    EnvelopeReader reader;
    bool dispatching = false;

    explicit Impl(Mailslot *owner) : q(owner) {}

    void startReading(Channel &ch, int fd)
    {
        ch.fd = fd;
        ch.notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read);
        ch.notifier->setEnabled(!dispatching);
        QObject::connect(ch.notifier, &QSocketNotifier::activated, q, [this, &ch] { readFrom(ch); });
    }

    void stopReading(Channel &ch)
    {
        if (ch.notifier) {
            ch.notifier->setEnabled(false);
            QObject::disconnect(ch.notifier, nullptr, q, nullptr);
            // A handler may close the slot while this notifier is delivering its signal.
            if (dispatching)
                ch.notifier->deleteLater();
            else
                delete ch.notifier;
            ch.notifier = nullptr;
        }
        if (ch.fd >= 0)
            ::close(ch.fd);
        ch.fd = -1;
    }

    void setNotifiersEnabled(bool on)
    {
        for (Channel *ch : {&local, &udp})
            if (ch->notifier)
                ch->notifier->setEnabled(on);
    }

    // Reads datagrams until one is accepted (and handed on) or none is left. Each read
    // takes at most one envelope's bytes; MSG_TRUNC reports the datagram's real length,
    // so a shorter or longer one is recognised and dropped whole.
    void readFrom(Channel &ch)
    {
        char buf[SlotMessage::EnvelopeSize];
        for (int i = 0; i < MaxReadsPerWakeup && ch.fd >= 0; ++i) {
            const ssize_t n = recv(ch.fd, buf, sizeof buf, MSG_TRUNC | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return; // EAGAIN, or an error the next datagram does not share
            }
            if (n != SlotMessage::EnvelopeSize)
                continue;
            const std::optional<SlotMessage> msg = reader.accept(QByteArray(buf, sizeof buf));
            if (!msg)
                continue;
            dispatch(*msg, ch.fromNetwork);
            return;
        }
    }

    // One message at a time: the notifiers stay off while a handler runs, so a handler
    // that spins an event loop does not receive the next message inside itself.
    void dispatch(const SlotMessage &msg, bool fromNetwork)
    {
        QPointer<Mailslot> alive(q);
        dispatching = true;
        setNotifiersEnabled(false);
        try {
            emit q->messageReceived(msg, fromNetwork);
        } catch (...) {
            // A failing handler must not take the slot down with it.
        }
        if (!alive)
            return;
        dispatching = false;
        setNotifiersEnabled(true);
    }
};

Mailslot::Mailslot(QObject *parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

Mailslot::~Mailslot()
{
    close();
}

QString Mailslot::open(const QString &name)
{
    close();
    const QString path = SlotSocketPath(name);
    if (path.isEmpty())
        return BadName;
    const QByteArray socketPath = QFile::encodeName(path);
    const QByteArray lockPath = socketPath + ".lock";

    int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lockFd < 0)
        lockFd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    if (lockFd < 0)
        return CannotOpen;
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lockFd);
        return err == EWOULDBLOCK ? AlreadyExists : CannotOpen;
    }

    // The lock is ours, so a socket file still there was left by an owner that died.
    struct stat st {};
    if (lstat(socketPath.constData(), &st) == 0
        && (!S_ISSOCK(st.st_mode) || unlink(socketPath.constData()) != 0)) {
        ::close(lockFd);
        return CannotOpen;
    }

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ::close(lockFd);
        return CannotOpen;
    }
    SetReceiveBuffer(fd);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        ::close(lockFd);
        return CannotOpen;
    }
    // Who may write is decided by the slot directory's permissions.
    chmod(socketPath.constData(), 0666);

    d->name = name;
    d->socketPath = socketPath;
    d->lockFd = lockFd;
    d->reader = EnvelopeReader();
    d->startReading(d->local, fd);

    if (const int port = SlotUdpPort(name)) {
        QString error;
        const int udpFd = OpenUdpListener(port, &error);
        if (udpFd >= 0)
            d->startReading(d->udp, udpFd);
        else
            fprintf(stderr, "Korvane: slot %s is not reachable from other computers: UDP port %d: %s\n",
                    qPrintable(name), port, qPrintable(error));
    }
    return QString();
}

void Mailslot::close()
{
    if (d->lockFd < 0)
        return;
    d->stopReading(d->udp);
    d->stopReading(d->local);
    // Remove the socket while the lock still guards it, so no new owner loses its file.
    unlink(d->socketPath.constData());
    ::close(d->lockFd);
    d->lockFd = -1;
    d->socketPath.clear();
    d->name.clear();
}

bool Mailslot::isOpen() const
{
    return d->lockFd >= 0;
}

QString Mailslot::name() const
{
    return d->name;
}

} // namespace kv
