#include "KorvaneEnv.h"
#include "Mailslot.h"

#include <QFile>
#include <QNetworkInterface>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kv {

namespace {

using Clock = std::chrono::steady_clock;

// A live reader keeps only a few datagrams queued (net.unix.max_dgram_qlen). A send
// waits this long for room; a reader that stays full is then skipped without waiting.
constexpr auto SendWait = std::chrono::milliseconds(50);
constexpr auto HungReaderGrace = std::chrono::seconds(5);

// Local slots whose last send timed out, with the time until which sends to them do not wait.
class HungReaders {
public:
    bool contains(const QByteArray &path)
    {
        const std::lock_guard guard(m_lock);
        const auto it = m_until.find(path);
        if (it == m_until.end())
            return false;
        if (Clock::now() < it->second)
            return true;
        m_until.erase(it);
        return false;
    }

    void remember(const QByteArray &path)
    {
        const std::lock_guard guard(m_lock);
        const auto now = Clock::now();
        std::erase_if(m_until, [now](const auto &entry) { return entry.second <= now; });
        m_until[path] = now + HungReaderGrace;
    }

private:
    std::mutex m_lock;
    std::map<QByteArray, Clock::time_point> m_until;
};

HungReaders &hungReaders()
{
    static HungReaders readers;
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

bool SendLocal(const QString &slot, const QByteArray &envelope)
{
    const QString path = SlotSocketPath(slot);
    if (path.isEmpty())
        return false;
    const QByteArray socketPath = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, socketPath.constData(), size_t(socketPath.size()));

    Socket sock(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.fd() < 0)
        return false;
    const bool hung = hungReaders().contains(socketPath);
    if (!hung) {
        timeval tv{};
        tv.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(SendWait).count();
        setsockopt(sock.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    if (SendWhole(sock.fd(), envelope, reinterpret_cast<sockaddr *>(&addr), sizeof addr, hung ? MSG_DONTWAIT : 0))
        return true;
    if (!hung && (errno == EAGAIN || errno == EWOULDBLOCK))
        hungReaders().remember(socketPath);
    return false;
}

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

bool SendSlotMessage(const QString &server, const QString &slot, const SlotMessage &msg)
{
    // One envelope for every copy: a receiver that gets both the local and the
    // broadcast copy keeps only the first.
    const QByteArray envelope = WrapEnvelope(msg);
    if (server == QLatin1String("*")) {
        bool any = SendLocal(slot, envelope);
        if (const int port = SlotUdpPort(slot))
            any = SendUdp(BroadcastAddresses(), port, envelope, true) || any;
        return any;
    }
    if (IsLocalComputer(server))
        return SendLocal(slot, envelope);
    const int port = SlotUdpPort(slot);
    if (!port)
        return false;
    const quint32 address = ResolveComputer(server);
    if (!address)
        return false;
    return SendUdp({address}, port, envelope, false);
}

} // namespace kv
