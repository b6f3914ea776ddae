#pragma once
#include "WebSettings.h"

#include <QHash>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTimer>
#include <optional>

class QTcpSocket;

namespace kv {

class ConnectionWatch;

// The listening socket of the web endpoint. It hands the HTTP library only
// connections that stay within bounds, and watches each one while it lives:
// - at most MaxConnections open, MaxConnectionsPerAddress from one address (503 beyond);
// - a request (request line, headers, any body) of at most maxRequestBytes: more is
//   answered 431 (headers) or 413 (body) and the connection closed; the socket never
//   buffers more than that;
// - a request must arrive whole within requestTimeoutMs of its first byte (or of the
//   connection, or of the TLS handshake's start): else 408 and close, so a client
//   that sends a byte now and then (slowloris) holds nothing for long;
// - a connection without traffic either way for idleTimeoutMs is closed; one with an
//   answer unsent must see that answer move on within that time;
// - a further request (pipelined) is not read while the answer before it is unsent;
//   a connection with more than maxUnsentPerConnection unsent is closed, and while
//   all connections together have more than maxUnsentTotal unsent a new request
//   (but /healthz) is answered 503;
// - a request with both Content-Length and Transfer-Encoding, or Content-Lengths
//   that differ, is answered 400 (a proxy in front may read it otherwise);
// - after the answer to a request that asks for it (Connection: close, or HTTP/1.0
//   without keep-alive) the connection is closed;
// - a connection that becomes a live board's stream (AdmitStream) counts against
//   maxStreams and maxStreamsPerAddress instead of the connection bounds.
// With TLS every connection is encrypted before the library sees it; a client
// that never finishes the handshake is dropped by the same request deadline.
class GuardedServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedServer(const WebSettings &limits, std::optional<QSslConfiguration> tls, QObject *parent = nullptr);
    ~GuardedServer() override;

    int openConnections() const { return m_open; }
    // Bytes written by answers and not yet taken by the clients, over all connections.
    qint64 unsentBytes() const;

signals:
    // A connection was refused or closed by a bound (for the endpoint's counters and traces).
    void connectionRefused(const QString &reason);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class ConnectionWatch;
    void released(ConnectionWatch *watch, const QString &address, bool stream);
    bool admitStream(const QString &address);
    // A connection's output of this many bytes was sent or dropped.
    void outputGone(qint64 bytes);

    static constexpr qint64 TrimAfterBytes = 1024 * 1024;
    void refuseBusy(QTcpSocket *socket);

    WebSettings m_limits;
    std::optional<QSslConfiguration> m_tls;
    int m_open = 0;
    QHash<QString, int> m_perAddress;
    int m_streams = 0;
    QHash<QString, int> m_streamsPerAddress;
    QSet<ConnectionWatch *> m_watches;
    QTimer m_trim;
};

// The connection (of a GuardedServer) becomes a live board's stream: it is counted
// as a stream and no further request is read from it. False when the stream
// bounds are reached; the caller then answers 503.
bool AdmitStream(QTcpSocket *socket);

} // namespace kv
