#include "Mailslot.h"
#include "KorvaneEnv.h"

#include <QFile>
#include <QPointer>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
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

// Room in the socket for a burst while the reader thread hands over what it has read.
constexpr int ReceiveBufferBytes = 1 << 20;

// Datagrams read from one socket before the reader thread looks at the others again.
constexpr int MaxReadsPerWakeup = 256;

// Messages read but not yet handled. Beyond this the reader stops reading, so that a
// program stuck for long holds back its senders instead of growing without end.
constexpr size_t MaxQueuedMessages = 65536;

// Messages handled in one go before the event loop (timers, other events) gets its turn.
constexpr int MaxDispatchesPerTurn = 64;

void SetReceiveBuffer(int fd)
{
    int size = ReceiveBufferBytes;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

// Binds the port on address (IPv4, host order).
int OpenUdpListener(quint32 address, int port, QString *error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return -1;
    }
    // No SO_REUSEADDR: nobody else may bind the port beside this slot and read what is
    // meant for it.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    SetReceiveBuffer(fd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(address);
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
    if (slot.compare(ServiceSlotName, Qt::CaseInsensitive) == 0) {
        port = base;
    } else if (slot.startsWith(BoardSlotPrefix, Qt::CaseInsensitive)) {
        const QString digits = slot.mid(BoardSlotPrefix.size());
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
    if (slot.isEmpty() || slot == QLatin1String(".") || slot == QLatin1String("..") || slot.contains(QLatin1Char('/'))
        || slot.contains(QLatin1Char('\\')) || slot.contains(QChar(0))
        || slot.endsWith(QLatin1String(".lock"), Qt::CaseInsensitive))
        return QString();
    const QString path = SlotDirectory() + QLatin1Char('/') + slot.toLower();
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path)))
        return QString();
    return path;
}

struct Mailslot::Impl {
    struct Pending {
        SlotMessage msg;
        SlotSender sender;
    };

    Mailslot *q;
    QString name;
    QByteArray socketPath;
    QString networkError;
    int lockFd = -1;
    int localFd = -1;
    int udpFd = -1;
    int wakeFd = -1;
    std::thread reader;
    IntakeFilter intake; // these two are set before the reader starts
    size_t networkLimit = 0;

    // Shared between the reader thread and the owning thread.
    std::mutex lock;
    std::condition_variable room;
    std::deque<Pending> queue;
    size_t queuedFromNetwork = 0;
    bool stopping = false;
    bool drainPosted = false;
    // Messages queued and handled since the reader started; the reader waits on handledMore.
    quint64 queuedCount = 0;
    quint64 handledCount = 0;
    std::condition_variable handledMore;

    // Reader thread only: handledCount when a wait for the owning thread last ran out.
    std::optional<quint64> ownerBusyAt;

    // Owning thread only.
    bool dispatching = false;
    quint64 generation = 0; // changes whenever the slot closes, so stale wake-ups do nothing

    explicit Impl(Mailslot *owner) : q(owner) {}

    void startReader()
    {
        stopping = false;
        drainPosted = false;
        queuedFromNetwork = 0;
        queuedCount = handledCount = 0;
        ownerBusyAt.reset();
        reader = std::thread([this, gen = generation] { readLoop(gen); });
    }

    void stopReader()
    {
        if (reader.joinable()) {
            {
                const std::lock_guard guard(lock);
                stopping = true;
            }
            room.notify_all();
            handledMore.notify_all();
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
            reader.join();
        }
        queue.clear();
        ++generation;
        for (int *fd : {&udpFd, &localFd, &wakeFd}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    // ---- reader thread

    void readLoop(quint64 gen)
    {
        EnvelopeReader envelopes;
        pollfd fds[3] = {{wakeFd, POLLIN, 0}, {localFd, POLLIN, 0}, {udpFd, POLLIN, 0}};
        for (;;) {
            if (poll(fds, udpFd >= 0 ? 3 : 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents)
                return; // told to stop
            for (int i = 1; i < 3; ++i)
                if (fds[i].fd >= 0 && (fds[i].revents & POLLIN) && !readSocket(fds[i].fd, i == 2, envelopes, gen))
                    return;
        }
    }

    // Reads what waits on one socket. Each read takes at most one envelope's bytes;
    // MSG_TRUNC reports the datagram's real length, so a shorter or longer one is
    // recognised and dropped whole. False when the slot is closing.
    bool readSocket(int fd, bool fromNetwork, EnvelopeReader &envelopes, quint64 gen)
    {
        for (int i = 0; i < MaxReadsPerWakeup; ++i) {
            char buf[SlotMessage::EnvelopeSize];
            iovec iov{buf, sizeof buf};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
            sockaddr_in from{};
            msghdr header{};
            header.msg_iov = &iov;
            header.msg_iovlen = 1;
            if (fromNetwork) {
                header.msg_name = &from;
                header.msg_namelen = sizeof from;
            } else {
                header.msg_control = control;
                header.msg_controllen = sizeof control;
            }
            const ssize_t n = recvmsg(fd, &header, MSG_TRUNC | MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return true; // EAGAIN, or an error the next datagram does not share
            }
            if (n != SlotMessage::EnvelopeSize)
                continue;
            std::optional<SlotMessage> msg = envelopes.accept(QByteArray(buf, sizeof buf));
            if (!msg)
                continue;
            Pending pending{std::move(*msg), SenderOf(fromNetwork, from, header)};
            if (intake && intake(pending.msg, pending.sender) == Intake::Taken)
                continue;
            if (!enqueue(std::move(pending), gen))
                return false;
        }
        return true;
    }

    static SlotSender SenderOf(bool fromNetwork, const sockaddr_in &from, msghdr &header)
    {
        SlotSender sender;
        sender.fromNetwork = fromNetwork;
        if (fromNetwork) {
            sender.address = ntohl(from.sin_addr.s_addr);
            return sender;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred{};
                memcpy(&cred, CMSG_DATA(c), sizeof cred);
                sender.credentialsKnown = true;
                sender.pid = cred.pid;
                sender.uid = cred.uid;
                sender.gid = cred.gid;
            }
        }
        return sender;
    }

    // A full queue holds the reader back: the sockets then fill, and senders wait for
    // room. A datagram from the network beyond its own limit is dropped instead.
    bool enqueue(Pending &&pending, quint64 gen)
    {
        bool post = false;
        {
            std::unique_lock guard(lock);
            const bool fromNetwork = pending.sender.fromNetwork;
            if (fromNetwork && networkLimit > 0) {
                if (queuedFromNetwork >= networkLimit || queue.size() >= MaxQueuedMessages)
                    return !stopping; // UDP may drop it anyway
            } else {
                room.wait(guard, [this] { return stopping || queue.size() < MaxQueuedMessages; });
            }
            if (stopping)
                return false;
            queuedFromNetwork += fromNetwork;
            queue.push_back(std::move(pending));
            ++queuedCount;
            post = !std::exchange(drainPosted, true);
        }
        if (post)
            postDrain(gen);
        return true;
    }

    bool waitForEarlier(int timeoutMs)
    {
        std::unique_lock guard(lock);
        const quint64 earlier = queuedCount;
        if (handledCount >= earlier)
            return true;
        if (ownerBusyAt == handledCount)
            return false; // still busy with what it had when the last wait ran out
        if (handledMore.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return stopping || handledCount >= earlier; }))
            return handledCount >= earlier;
        ownerBusyAt = handledCount;
        return false;
    }

    void postDrain(quint64 gen)
    {
        QMetaObject::invokeMethod(
            q, [this, gen] { drain(gen); }, Qt::QueuedConnection);
    }

    // ---- owning thread

    // One message at a time: a handler that spins an event loop does not receive the
    // next message inside itself; the drain that runs it goes on once it returns.
    void drain(quint64 gen)
    {
        if (gen != generation || dispatching)
            return;
        QPointer<Mailslot> alive(q);
        for (int i = 0; i < MaxDispatchesPerTurn; ++i) {
            Pending next;
            {
                const std::lock_guard guard(lock);
                if (queue.empty()) {
                    drainPosted = false;
                    return;
                }
                next = std::move(queue.front());
                queue.pop_front();
                if (next.sender.fromNetwork)
                    --queuedFromNetwork;
            }
            room.notify_one();
            dispatching = true;
            try {
                emit q->messageReceived(next.msg, next.sender.fromNetwork, next.sender);
            } catch (...) {
                // A failing handler must not take the slot down with it.
            }
            if (!alive)
                return;
            dispatching = false;
            if (gen != generation)
                return; // the handler closed the slot
            {
                const std::lock_guard guard(lock);
                ++handledCount;
            }
            handledMore.notify_all();
        }
        // More may wait: timers and other events get their turn first.
        postDrain(gen);
    }
};

Mailslot::Mailslot(QObject *parent) : QObject(parent), d(std::make_unique<Impl>(this))
{
}

Mailslot::~Mailslot()
{
    close();
}

QString Mailslot::open(const QString &name, const QString &udpAddress)
{
    close();
    const QString path = SlotSocketPath(name);
    if (path.isEmpty())
        return BadName;
    // Only the owner and group korvane may reach the slots (a directory made before
    // that rule loses the rights of others here).
    RestrictToKorvaneGroup(SlotDirectory());
    const QByteArray socketPath = QFile::encodeName(path);
    const QByteArray lockPath = socketPath + ".lock";

    int lockFd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (lockFd < 0)
        lockFd = ::open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
    if (lockFd < 0)
        return CannotOpen;
    if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(lockFd);
        return err == EWOULDBLOCK ? AlreadyExists : CannotOpen;
    }
    RestrictToKorvaneGroup(QFile::decodeName(lockPath));

    // The lock is ours, so a socket file still there was left by an owner that died.
    struct stat st {};
    if (lstat(socketPath.constData(), &st) == 0 && (!S_ISSOCK(st.st_mode) || unlink(socketPath.constData()) != 0)) {
        ::close(lockFd);
        return CannotOpen;
    }

    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0 || wakeFd < 0) {
        for (int f : {fd, wakeFd, lockFd})
            if (f >= 0)
                ::close(f);
        return CannotOpen;
    }
    SetReceiveBuffer(fd);
    // Every datagram then carries its sender's credentials.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        for (int f : {fd, wakeFd, lockFd})
            ::close(f);
        return CannotOpen;
    }
    // Writing to a socket needs write permission on it: owner and group only.
    chmod(socketPath.constData(), 0660);
    RestrictToKorvaneGroup(path);

    d->name = name;
    d->socketPath = socketPath;
    d->lockFd = lockFd;
    d->localFd = fd;
    d->wakeFd = wakeFd;
    d->networkError.clear();

    if (const int port = SlotUdpPort(name)) {
        QString error;
        in_addr address{};
        address.s_addr = htonl(INADDR_ANY);
        if (!udpAddress.isEmpty() && inet_pton(AF_INET, udpAddress.toLatin1().constData(), &address) != 1)
            d->networkError = QStringLiteral("listen address \"%1\" is not an IPv4 address").arg(udpAddress);
        else if ((d->udpFd = OpenUdpListener(ntohl(address.s_addr), port, &error)) < 0)
            d->networkError = QStringLiteral("UDP port %1: %2").arg(port).arg(error);
        if (d->udpFd < 0) {
            fprintf(stderr, "Korvane: slot %s is not reachable from other computers: %s\n", qPrintable(name),
                    qPrintable(d->networkError));
        }
    }
    d->startReader();
    return QString();
}

void Mailslot::close()
{
    if (d->lockFd < 0)
        return;
    d->stopReader();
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

QString Mailslot::networkError() const
{
    return d->networkError;
}

void Mailslot::setIntakeFilter(IntakeFilter filter)
{
    d->intake = std::move(filter);
}

void Mailslot::setNetworkQueueLimit(size_t maxWaiting)
{
    d->networkLimit = maxWaiting;
}

bool Mailslot::waitForEarlierMessages(int timeoutMs)
{
    return d->waitForEarlier(timeoutMs);
}

} // namespace kv
