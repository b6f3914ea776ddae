#pragma once
#include <QString>

namespace kv {

// How the echo is sent: a datagram ICMP socket needs the caller's group in
// net.ipv4.ping_group_range, a raw socket needs CAP_NET_RAW. Automatic tries
// the datagram socket first.
enum class IcmpSocketKind { Automatic, Datagram, Raw };

struct PingResult {
    int status = -1; // 0 on a reply; 11001..11255 as the texts below; -1 no ICMP facility
    QString text;    // IcmpStatusText(status), or "Ping failed!"
    bool ok() const { return status == 0; }
};

// "No error", "Request timed out", ... ; "ICMP error #" + code for others.
QString IcmpStatusText(int status);

// One ICMP echo (TTL 64) of dataSize bytes to server (leading backslashes
// removed; a dotted IPv4 address is used as it is, any other name resolved,
// an unresolvable one gives 11018). Waits at most timeoutMs for the answer.
// Data that does not fit one IPv4 packet (over 65507 bytes) gives 11009
// without sending anything.
PingResult PingHost(const QString &server, int timeoutMs, int dataSize, IcmpSocketKind kind = IcmpSocketKind::Automatic);

} // namespace kv
