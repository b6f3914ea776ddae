/*
 * Sends one ICMP echo to an IPv4 host and waits for the matching reply or error, reporting the
 * outcome as a numeric status with a text for it. PingHost resolves the name, opens a datagram or
 * raw ICMP socket, builds and checksums the echo, then polls until the deadline. Received packets
 * pass through Classify and queued socket errors through ReadErrorQueue; both map ICMP types and
 * errno values to statuses via StatusOfIcmpError and StatusOfErrno. A process-wide atomic counter
 * gives each echo its own sequence number, so answers to other echoes are told apart.
 */
#include "Ping.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <vector>

namespace kv {

namespace {

// Statuses this file can return. IcmpStatusText also has texts for further codes in the same
// range.
enum : int {
    IpSuccess = 0,
    IpBufTooSmall = 11001,
    IpDestNetUnreachable = 11002,
    IpDestHostUnreachable = 11003,
    IpDestProtUnreachable = 11004,
    IpDestPortUnreachable = 11005,
    IpNoResources = 11006,
    IpPacketTooBig = 11009,
    IpRequestTimedOut = 11010,
    IpBadRoute = 11012,
    IpTtlExpiredTransit = 11013,
    IpTtlExpiredReassem = 11014,
    IpParamProblem = 11015,
    IpSourceQuench = 11016,
    IpBadDestination = 11018,
    IpGeneralFailure = 11050,
};

// Maps an ICMP error type and code to a status, or -1 for types such as echo requests or replies
// that do not end the wait. Unlisted unreachable codes count as host unreachable, and a
// time-exceeded with the reassembly code is told apart from one in transit.
int StatusOfIcmpError(int type, int code)
{
    switch (type) {
    case ICMP_DEST_UNREACH:
        switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_ANO:
        case ICMP_NET_UNR_TOS: return IpDestNetUnreachable;
        case ICMP_PROT_UNREACH: return IpDestProtUnreachable;
        case ICMP_PORT_UNREACH: return IpDestPortUnreachable;
        case ICMP_FRAG_NEEDED: return IpPacketTooBig;
        case ICMP_SR_FAILED: return IpBadRoute;
        default: return IpDestHostUnreachable;
        }
    case ICMP_SOURCE_QUENCH: return IpSourceQuench;
    case ICMP_TIME_EXCEEDED: return code == ICMP_EXC_FRAGTIME ? IpTtlExpiredReassem : IpTtlExpiredTransit;
    case ICMP_PARAMETERPROB: return IpParamProblem;
    default: return -1; // not an error that ends the echo
    }
}

// Maps a send or local socket errno to a status; anything unlisted becomes a general failure.
int StatusOfErrno(int err)
{
    switch (err) {
    case ENETUNREACH: return IpDestNetUnreachable;
    case EHOSTUNREACH: return IpDestHostUnreachable;
    case EMSGSIZE: return IpPacketTooBig;
    case ENOBUFS:
    case ENOMEM: return IpNoResources;
    default: return IpGeneralFailure;
    }
}

// One's complement sum of big-endian 16-bit words, with an odd last byte padded by a zero low byte
// and carries folded back in, then swapped into network order. For the bytes 08 00 00 00 the sum
// is 0x0800 and the checksum bytes are F7 FF.
quint16 InternetChecksum(const unsigned char *data, size_t len)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (len & 1)
        sum += quint32(data[len - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(quint16(~sum));
}

// A dotted IPv4 literal is parsed without any lookup; any other name takes the first IPv4 address
// getaddrinfo gives.
bool Resolve(const QString &host, in_addr *addr)
{
    const QByteArray name = host.toUtf8();
    if (inet_pton(AF_INET, name.constData(), addr) == 1)
        return true;
    if (name.isEmpty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *res = nullptr;
    if (getaddrinfo(name.constData(), nullptr, &hints, &res) != 0 || !res)
        return false;
    *addr = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
}

// The reply or error that belongs to our echo, from what a socket received.
// Datagram sockets hand over the ICMP message alone and only replies to our
// own echoes; raw sockets hand over the IP packet and every ICMP message.
int Classify(const unsigned char *buf, ssize_t n, bool raw, in_addr dest, quint16 id, quint16 seq)
{
    const unsigned char *icmp = buf;
    if (raw) {
        if (n < ssize_t(sizeof(iphdr)))
            return -1;
        const auto *ip = reinterpret_cast<const iphdr *>(buf);
        // The IP header length field counts 32-bit words, so ihl 5 means 20 bytes. The packet must
        // hold that header plus an 8-byte ICMP header.
        const size_t ihl = size_t(ip->ihl) * 4;
        if (n < ssize_t(ihl + 8))
            return -1;
        icmp = buf + ihl;
        n -= ssize_t(ihl);
        const auto *h = reinterpret_cast<const icmphdr *>(icmp);
        // A raw socket also sees replies meant for other processes, so the source, id and sequence
        // must all match.
        if (h->type == ICMP_ECHOREPLY)
            return ip->saddr == dest.s_addr && ntohs(h->un.echo.id) == id && ntohs(h->un.echo.sequence) == seq ? IpSuccess : -1;
        if (StatusOfIcmpError(h->type, h->code) < 0)
            return -1;
        // An error quotes the IP header and the first 8 bytes of our echo.
        if (n < 8 + ssize_t(sizeof(iphdr)) + 8)
            return -1;
        // The quoted packet must be an ICMP echo to our destination with our id and sequence;
        // otherwise the error belongs to another sender.
        const auto *inner = reinterpret_cast<const iphdr *>(icmp + 8);
        const size_t innerIhl = size_t(inner->ihl) * 4;
        if (n < ssize_t(8 + innerIhl + 8) || inner->protocol != IPPROTO_ICMP || inner->daddr != dest.s_addr)
            return -1;
        const auto *quoted = reinterpret_cast<const icmphdr *>(icmp + 8 + innerIhl);
        if (quoted->type != ICMP_ECHO || ntohs(quoted->un.echo.id) != id || ntohs(quoted->un.echo.sequence) != seq)
            return -1;
        return StatusOfIcmpError(h->type, h->code);
    }
    // On a datagram socket the id is the one the kernel chose, so only the type and sequence are
    // checked.
    if (n < 8)
        return -1;
    const auto *h = reinterpret_cast<const icmphdr *>(icmp);
    return h->type == ICMP_ECHOREPLY && ntohs(h->un.echo.sequence) == seq ? IpSuccess : -1;
}

// An ICMP error or a local error queued on a datagram socket.
int ReadErrorQueue(int fd)
{
    unsigned char data[512];
    char control[512];
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // MSG_DONTWAIT ensures that an empty or unmappable queue returns at once instead of blocking
    // the wait loop.
    if (recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0)
        return -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR)
            continue;
        const auto *e = reinterpret_cast<const sock_extended_err *>(CMSG_DATA(c));
        // ICMP errors carry their type and code, while local errors carry an errno.
        if (e->ee_origin == SO_EE_ORIGIN_ICMP)
            return StatusOfIcmpError(e->ee_type, e->ee_code);
        if (e->ee_origin == SO_EE_ORIGIN_LOCAL)
            return StatusOfErrno(int(e->ee_errno));
    }
    return -1;
}

int OpenSocket(IcmpSocketKind kind, bool *raw)
{
    int fd = -1;
    // Automatic tries the datagram socket and falls back to raw only when it cannot be opened;
    // Datagram and Raw try just their own kind. *raw tells Classify which packet layout to expect.
    if (kind != IcmpSocketKind::Raw) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        *raw = false;
    }
    if (fd < 0 && kind != IcmpSocketKind::Datagram) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        *raw = true;
    }
    return fd;
}

// Shared by all threads. Each echo takes the next value, wrapping from 65535 to 0.
std::atomic<quint16> nextSequence{1};

// Echo data beyond this does not fit one IPv4 packet (65535 bytes less the
// IP and ICMP headers).
constexpr int kMaxEchoDataBytes = 65535 - int(sizeof(iphdr)) - int(sizeof(icmphdr));

} // namespace

// Codes without a text fall back to the number: 11100 gives "ICMP error #11100".
QString IcmpStatusText(int status)
{
    switch (status) {
    case 0: return QStringLiteral("No error");
    case 11001: return QStringLiteral("Buffer too small");
    case 11002: return QStringLiteral("Destination network unreachable");
    case 11003: return QStringLiteral("Destination host unreachable");
    case 11004: return QStringLiteral("Destination protocol unreachable");
    case 11005: return QStringLiteral("Destination port unreachable");
    case 11006: return QStringLiteral("No resources");
    case 11007: return QStringLiteral("Bad option");
    case 11008: return QStringLiteral("Hardware error");
    case 11009: return QStringLiteral("Packet too big");
    case 11010: return QStringLiteral("Request timed out");
    case 11011: return QStringLiteral("Bad request");
    case 11012: return QStringLiteral("Bad route");
    case 11013: return QStringLiteral("TTL expired in transit");
    case 11014: return QStringLiteral("TTL expired in reassembly");
    case 11015: return QStringLiteral("Parameter problem");
    case 11016: return QStringLiteral("Source quench");
    case 11017: return QStringLiteral("Option too big");
    case 11018: return QStringLiteral("Bad Destination");
    case 11019: return QStringLiteral("Address deleted");
    case 11020: return QStringLiteral("Spec MTU change");
    case 11021: return QStringLiteral("MTU change");
    case 11050: return QStringLiteral("General failure");
    case 11255: return QStringLiteral("Pending");
    default: return QStringLiteral("ICMP error #") + QString::number(status);
    }
}

PingResult PingHost(const QString &server, int timeoutMs, int dataSize, IcmpSocketKind kind)
{
    auto result = [](int status) { return PingResult{status, IcmpStatusText(status)}; };
    QString host = server;
    // UNC-style names such as \\host keep their backslashes up to here; they are stripped before
    // resolving.
    while (host.startsWith(QLatin1Char('\\')))
        host.remove(0, 1);
    in_addr dest{};
    if (!Resolve(host, &dest))
        return result(IpBadDestination);
    // With the 20-byte IP header and 8-byte ICMP header the limit is 65507 data bytes. The check
    // comes before any socket is opened, so nothing is sent.
    if (dataSize > kMaxEchoDataBytes)
        return result(IpPacketTooBig);

    bool raw = false;
    const int fd = OpenSocket(kind, &raw);
    if (fd < 0)
        return PingResult{-1, QStringLiteral("Ping failed!")};
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const int ttl = 64;
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    // IP_RECVERR makes the kernel queue ICMP errors for a datagram socket, where they show up as
    // POLLERR. A raw socket receives them as ordinary packets instead.
    if (!raw)
        setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);

    // A negative dataSize sends a bare header. The payload cycles through the 23 letters a to w,
    // so 25 bytes end in "...wab".
    const size_t payload = size_t(std::max(0, dataSize));
    std::vector<unsigned char> packet(sizeof(icmphdr) + payload);
    for (size_t i = 0; i < payload; ++i)
        packet[sizeof(icmphdr) + i] = static_cast<unsigned char>('a' + i % 23);
    const quint16 id = quint16(getpid() & 0xFFFF); // datagram sockets put their own id here
    const quint16 seq = nextSequence++;
    auto *h = reinterpret_cast<icmphdr *>(packet.data());
    h->type = ICMP_ECHO;
    h->code = 0;
    h->un.echo.id = htons(id);
    h->un.echo.sequence = htons(seq);
    h->checksum = 0;
    h->checksum = InternetChecksum(packet.data(), packet.size());

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = dest;
    // The deadline starts before sending, so the whole exchange stays within timeoutMs. A negative
    // timeout becomes 0, which still allows one poll.
    QDeadlineTimer deadline(std::max(0, timeoutMs));
    if (sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) < 0)
        return result(StatusOfErrno(errno));

    std::vector<unsigned char> buf(packet.size() + 28 + 576);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Packets that are not ours do not end the wait: the loop polls again with whatever time
        // remains.
        const int ready = poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return result(IpRequestTimedOut);
        // An error-queue entry that maps to no status falls through to reading normal data.
        if (p.revents & POLLERR) {
            const int status = ReadErrorQueue(fd);
            if (status >= 0)
                return result(status);
        }
        if (p.revents & POLLIN) {
            const ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) {
                const int status = Classify(buf.data(), n, raw, dest, id, seq);
                if (status >= 0)
                    return result(status);
            }
        }
        if (deadline.hasExpired())
            return result(IpRequestTimedOut);
    }
}

} // namespace kv
