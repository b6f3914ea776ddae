#include "KorvaneEnv.h"
#include "Mailslot.h"

#include <QFile>
#include <QNetworkInterface>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv {

namespace {

// Every program drains its slot with a reader thread of its own, so a local reader has
// no room only when it is far behind (its in-process queue is full) or stopped. A send
// waits this long for room; a reader still full after that is skipped, without
// waiting, until a send finds room again. A socket whose owner is gone refuses at once.
constexpr auto SendWait = std::chrono::seconds(5);

// Local slots whose last send timed out.
class StuckReaders {
public:
    bool contains(const QByteArray &path)
    {
        const std::lock_guard guard(m_lock);
        return m_paths.count(path) != 0;
    }

    void remember(const QByteArray &path)
    {
        const std::lock_guard guard(m_lock);
        m_paths.insert(path);
    }

    void forget(const QByteArray &path)
    {
        const std::lock_guard guard(m_lock);
        m_paths.erase(path);
    }

private:
    std::mutex m_lock;
    std::set<QByteArray> m_paths;
};

StuckReaders &stuckReaders()
{
    static StuckReaders readers;
    return readers;
}

class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

bool SendWhole(int fd, const QByteArray &envelope, const sockaddr *to, socklen_t toLen, int flags)
{
    ssize_t n;
    do
        n = sendto(fd, envelope.constData(), size_t(envelope.size()), flags | MSG_NOSIGNAL, to, toLen);
    while (n < 0 && errno == EINTR);
    return n == envelope.size();
}

// Sends envelopes[from...] in order on a connected datagram socket, several to
// one system call; returns how many went (errno says why the rest did not).
qsizetype SendInOrder(int fd, const QList<QByteArray> &envelopes, qsizetype from, int flags)
{
    constexpr int MaxPerCall = 16;
    while (from < envelopes.size()) {
        mmsghdr messages[MaxPerCall]{};
        iovec parts[MaxPerCall];
        const int count = int(std::min<qsizetype>(MaxPerCall, envelopes.size() - from));
        for (int i = 0; i < count; ++i) {
            const QByteArray &envelope = envelopes[from + i];
            parts[i] = {const_cast<char *>(envelope.constData()), size_t(envelope.size())};
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int sent;
        do
            sent = sendmmsg(fd, messages, unsigned(count), flags | MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        if (sent <= 0)
            return from;
        from += sent;
    }
    return from;
}

sockaddr_un LocalAddress(const QByteArray &socketPath)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));
    return addr;
}

// The sending sockets of this process, one per local slot, each connected to
// its slot once: a datagram then costs one send, without a socket made and a
// path looked up each time. A slot that was made anew (its reader started
// again) refuses the old socket, which is then connected afresh.
class LocalSenders {
public:
    // The socket for the slot at socketPath; null when nobody owns the slot.
    std::shared_ptr<Socket> get(const QByteArray &socketPath)
    {
        {
            const std::lock_guard guard(m_lock);
            const auto it = m_sockets.find(socketPath);
            if (it != m_sockets.end())
                return it->second;
        }
        auto sock = std::make_shared<Socket>(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (sock->fd() < 0)
            return nullptr;
        timeval tv{};
        tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(SendWait).count();
        setsockopt(sock->fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const sockaddr_un addr = LocalAddress(socketPath);
        if (::connect(sock->fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0)
            return nullptr;
        const std::lock_guard guard(m_lock);
        if (m_sockets.size() >= MaxKept)
            m_sockets.clear(); // slots of programs long gone
        m_sockets[socketPath] = sock;
        return sock;
    }

    void drop(const QByteArray &socketPath)
    {
        const std::lock_guard guard(m_lock);
        m_sockets.erase(socketPath);
        std::erase_if(m_paths, [&](const auto &entry) { return entry.second == socketPath; });
    }

    // The socket path of slot, worked out (and its directory made) once per
    // slot and place of the slot directory, not for every datagram.
    QByteArray pathOf(const QString &slot)
    {
        SlotPlace place{slot, qgetenv("KORVANE_RUNTIME_DIR"), qgetenv("KORVANE_HOME")};
        {
            const std::lock_guard guard(m_lock);
            const auto it = m_paths.find(place);
            if (it != m_paths.end())
                return it->second;
        }
        const QString path = SlotSocketPath(slot);
        if (path.isEmpty())
            return QByteArray();
        const QByteArray socketPath = QFile::encodeName(path);
        const std::lock_guard guard(m_lock);
        if (m_paths.size() >= MaxKept)
            m_paths.clear();
        m_paths[std::move(place)] = socketPath;
        return socketPath;
    }

private:
    // A slot and the place of the slot directory (the environment it is worked out from).
    struct SlotPlace {
        QString slot;
        QByteArray runtimeDir, home;
        bool operator<(const SlotPlace &o) const
        {
            return std::tie(slot, runtimeDir, home) < std::tie(o.slot, o.runtimeDir, o.home);
        }
    };
    static constexpr size_t MaxKept = 64;
    std::mutex m_lock;
    std::map<QByteArray, std::shared_ptr<Socket>> m_sockets;
    std::map<SlotPlace, QByteArray> m_paths;
};

LocalSenders &localSenders()
{
    static LocalSenders senders;
    return senders;
}

// Sends the envelopes in order to the local slot at socketPath; true when every
// one was handed over.
bool SendLocalInOrder(const QByteArray &socketPath, const QList<QByteArray> &envelopes)
{
    const bool stuck = stuckReaders().contains(socketPath);
    qsizetype sent = 0;
    for (int attempt = 0; attempt < 2 && sent < envelopes.size(); ++attempt) {
        const std::shared_ptr<Socket> sock = localSenders().get(socketPath);
        if (!sock) {
            localSenders().drop(socketPath); // worked out afresh next time
            return false;
        }
        sent = SendInOrder(sock->fd(), envelopes, sent, stuck ? MSG_DONTWAIT : 0);
        if (sent < envelopes.size() && errno != EAGAIN && errno != EWOULDBLOCK)
            localSenders().drop(socketPath); // the reader went away: the next try connects afresh
        else
            break;
    }
    if (sent == envelopes.size()) {
        if (stuck)
            stuckReaders().forget(socketPath);
        return true;
    }
    if (!stuck && (errno == EAGAIN || errno == EWOULDBLOCK))
        stuckReaders().remember(socketPath);
    return false;
}

bool SendLocal(const QString &slot, const QByteArray &envelope)
{
    const QByteArray socketPath = localSenders().pathOf(slot);
    return !socketPath.isEmpty() && SendLocalInOrder(socketPath, {envelope});
}

thread_local HeldSlotSends *t_heldSends = nullptr;

bool SendUdp(const QList<quint32> &addresses, int port, const QByteArray &envelope, bool broadcast)
{
    Socket sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0)
        return false;
    if (broadcast) {
        int on = 1;
        setsockopt(sock.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    }
    bool any = false;
    for (quint32 address : addresses) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(address);
        to.sin_port = htons(uint16_t(port));
        if (SendWhole(sock.fd(), envelope, reinterpret_cast<sockaddr *>(&to), sizeof to, MSG_DONTWAIT))
            any = true;
    }
    return any;
}

QList<quint32> BroadcastAddresses()
{
    std::set<quint32> found;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &iface : interfaces) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::CanBroadcast))
            continue;
        for (const QNetworkAddressEntry &entry : iface.addressEntries())
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.broadcast().isNull())
                found.insert(entry.broadcast().toIPv4Address());
    }
    return QList<quint32>(found.begin(), found.end());
}

// The first IPv4 address of a computer name (or of an address written out), else 0.
quint32 ResolveComputer(const QString &server)
{
    // An address written out needs no lookup.
    in_addr numeric{};
    if (inet_pton(AF_INET, server.toLatin1().constData(), &numeric) == 1)
        return ntohl(numeric.s_addr);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *result = nullptr;
    if (getaddrinfo(server.toUtf8().constData(), nullptr, &hints, &result) != 0 || !result)
        return 0;
    quint32 address = 0;
    for (addrinfo *ai = result; ai && !address; ai = ai->ai_next)
        if (ai->ai_family == AF_INET)
            address = ntohl(reinterpret_cast<sockaddr_in *>(ai->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(result);
    return address;
}

} // namespace

bool SlotIsListening(const QString &slot)
{
    const QString path = SlotSocketPath(slot);
    if (path.isEmpty())
        return false;
    const sockaddr_un addr = LocalAddress(QFile::encodeName(path));
    Socket sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connecting a datagram socket sends nothing; it fails when nobody owns the slot.
    return sock.fd() >= 0 && ::connect(sock.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

bool SendSlotMessage(const QString &server, const QString &slot, const SlotMessage &msg)
{
    // One envelope for every copy: a receiver that gets both the local and the
    // broadcast copy keeps only the first.
    const QByteArray envelope = WrapEnvelope(msg);
    const bool local = IsLocalComputer(server);
    if (local && t_heldSends)
        return t_heldSends->hold(slot, envelope);
    if (t_heldSends)
        t_heldSends->flush(); // what this thread held leaves first
    if (server == QLatin1String("*")) {
        bool any = SendLocal(slot, envelope);
        if (const int port = SlotUdpPort(slot))
            any = SendUdp(BroadcastAddresses(), port, envelope, true) || any;
        return any;
    }
    if (local)
        return SendLocal(slot, envelope);
    const int port = SlotUdpPort(slot);
    if (!port)
        return false;
    const quint32 address = ResolveComputer(server);
    if (!address)
        return false;
    return SendUdp({address}, port, envelope, false);
}

bool EchoBoardCookie(const SlotMessage &cookie, const SlotSender &from, const QString &boardAddress)
{
    if (!from.fromNetwork || SlotCode(cookie.Code) != SlotCode::BoardCookie || cookie.Text1.isEmpty())
        return false;
    SlotMessage echo;
    echo.Code = int(SlotCode::RegisterBoard);
    echo.Text1 = cookie.Text1;
    echo.Text2 = boardAddress;
    return SendUdp({from.address}, SlotUdpPort(ServiceSlotName), WrapEnvelope(echo), false);
}

HeldSlotSends::HeldSlotSends() : m_outer(t_heldSends)
{
    if (m_outer)
        m_outer->flush();
    t_heldSends = this;
}

HeldSlotSends::~HeldSlotSends()
{
    flush();
    t_heldSends = m_outer;
}

bool HeldSlotSends::hold(const QString &slot, const QByteArray &envelope)
{
    // The slot's socket is looked up once for the messages held together.
    if (m_envelopes.isEmpty() || slot != m_slot) {
        const QByteArray socketPath = localSenders().pathOf(slot);
        if (socketPath.isEmpty())
            return false;
        if (!localSenders().get(socketPath)) {
            localSenders().drop(socketPath); // nobody owns the slot: refused at once, as when not held
            return false;
        }
        if (socketPath != m_socketPath)
            flush();
        m_slot = slot;
        m_socketPath = socketPath;
    }
    if (!m_envelopes.isEmpty() && m_since.hasExpired(MaxHoldMs))
        flush();
    if (m_envelopes.isEmpty())
        m_since.start();
    m_envelopes.append(envelope);
    if (m_envelopes.size() >= MaxHeld)
        flush();
    return true;
}

void HeldSlotSends::flush()
{
    if (m_envelopes.isEmpty())
        return;
    SendLocalInOrder(m_socketPath, m_envelopes);
    m_envelopes.clear();
}

SlotSendsNow::SlotSendsNow() : m_held(t_heldSends)
{
    if (m_held)
        m_held->flush();
    t_heldSends = nullptr;
}

SlotSendsNow::~SlotSendsNow()
{
    t_heldSends = m_held;
}

} // namespace kv
