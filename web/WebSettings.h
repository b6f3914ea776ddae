#pragma once
#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace kv {

class IniFile;

// The HTTP endpoint of the service: section "Web" of the INI file.
struct WebSettings {
    // "Listen": address and port; absent means 127.0.0.1:7180, empty switches the endpoint off.
    bool enabled = true;
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 7180;
    // "Certificate" and "PrivateKey": PEM files; with both set the endpoint speaks TLS only.
    QString certificateFile;
    QString privateKeyFile;
    // "User" and "PasswordHash": HTTP basic authentication; the hash is a crypt(3)
    // string such as "openssl passwd -6" or "mkpasswd -m yescrypt" prints.
    QString user;
    QString passwordHash;
    // Bounds against clients that take more than their share.
    int maxConnections = 256;          // "MaxConnections"
    int maxConnectionsPerAddress = 32; // "MaxConnectionsPerAddress"
    int requestsPerSecond = 20;        // "RequestsPerSecond" per client address; twice that in a burst
    int maxRequestBytes = 16 * 1024;   // a request (line, headers and any body) larger than this is refused
    int requestTimeoutMs = 10000;      // a request must arrive whole within this time
    int idleTimeoutMs = 30000;         // a connection without traffic is closed after this time
    // Output waiting for slow or absent readers: a connection with more unsent than
    // this is closed (room for one answer of a large installation: /metrics of 10000
    // monitors is some 6.5 MB); while the whole endpoint has more than maxUnsentTotal
    // unsent, new requests (but /healthz) get 503.
    qint64 maxUnsentPerConnection = 32 * 1024 * 1024;
    qint64 maxUnsentTotal = 64 * 1024 * 1024;
    // Live board streams last as long as the browser stays: they have bounds of their
    // own and do not count against MaxConnections, so they never crowd out other requests.
    int maxStreams = 64;
    int maxStreamsPerAddress = 8;
    // Failed sign-ins an address may make in a minute; beyond that it gets 429 for a minute.
    int signInFailuresPerMinute = 10;

    bool tls() const { return !certificateFile.isEmpty() || !privateKeyFile.isEmpty(); }
    bool authentication() const { return !user.isEmpty() || !passwordHash.isEmpty(); }
    // The address as "127.0.0.1:7180" or "[::1]:7180".
    QString listenText() const;

    // Reads the section; problems are listed in errors (each a full sentence) and
    // switch the endpoint off rather than open it in a way that was not asked for.
    static WebSettings load(const IniFile &ini, QStringList *errors);
};

namespace WebIni {
inline const QString Section = QStringLiteral("Web");
} // namespace WebIni

// "host:port" with an IPv4 address, "[IPv6]:port", "*:port" (every address) or
// "localhost:port"; the port 1 to 65535, or 0 for a free port chosen at start.
// False with the reason in error.
bool ParseListen(const QString &text, QHostAddress *address, quint16 *port, QString *error);

} // namespace kv
