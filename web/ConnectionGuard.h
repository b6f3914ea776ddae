#pragma once
#include "WebSettings.h"

#include <QHash>
#include <QSslConfiguration>
#include <QTcpServer>
#include <optional>

class QTcpSocket;

namespace kv {

// The listening socket of the web endpoint. It hands the HTTP library only
// connections that stay within bounds, and watches each one while it lives:
// - at most MaxConnections open, MaxConnectionsPerAddress from one address (503 beyond);
// - a request (request line, headers, any body) of at most maxRequestBytes: more is
//   answered 431 (headers) or 413 (body) and the connection closed; the socket never
//   buffers more than that;
// - a request must arrive whole within requestTimeoutMs of its first byte (or of the
//   connection, or of the TLS handshake's start): else 408 and close, so a client
//   that sends a byte now and then (slowloris) holds nothing for long;
// - a connection without traffic either way for idleTimeoutMs is closed.
// With TLS every connection is encrypted before the library sees it; a client
// that never finishes the handshake is dropped by the same request deadline.
class GuardedServer : public QTcpServer {
    Q_OBJECT
public:
    GuardedServer(const WebSettings &limits, std::optional<QSslConfiguration> tls, QObject *parent = nullptr);
    ~GuardedServer() override;

    int openConnections() const { return m_open; }

signals:
    // A connection was refused or closed by a bound (for the endpoint's counters and traces).
    void connectionRefused(const QString &reason);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    friend class ConnectionWatch;
    void released(const QString &address);
    void refuseBusy(QTcpSocket *socket);

    WebSettings m_limits;
    std::optional<QSslConfiguration> m_tls;
    int m_open = 0;
    QHash<QString, int> m_perAddress;
};

} // namespace kv
