#include "ConnectionGuard.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace kv {

namespace {

// Answers written by the guard itself, before the HTTP library has a request: all close the connection.
QByteArray FixedAnswer(const char *status, const char *text)
{
    const QByteArray body = QByteArray(text) + '\n';
    return QByteArray("HTTP/1.1 ") + status
        + "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// Watches one connection; a child of its socket, so it ends with it.
class ConnectionWatch : public QObject {
public:
    ConnectionWatch(QTcpSocket *socket, GuardedServer *server, const WebSettings &limits)
        : QObject(socket), m_socket(socket), m_server(server), m_limits(limits),
          m_address(socket->peerAddress().toString())
    {
        // One byte more than a request may have: reaching it tells the request is too large.
        socket->setReadBufferSize(limits.maxRequestBytes + 1);
        m_request.setSingleShot(true);
        m_idle.setSingleShot(true);
        connect(&m_request, &QTimer::timeout, this, [this] { refuse("408 Request Timeout", "Request timeout"); });
        connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        // Connected before the HTTP library connects its own, so this runs first on each arrival.
        connect(socket, &QIODevice::readyRead, this, &ConnectionWatch::arrived);
        connect(socket, &QIODevice::bytesWritten, this, &ConnectionWatch::answered);
        m_request.start(limits.requestTimeoutMs);
        m_idle.start(limits.idleTimeoutMs);
    }

    ~ConnectionWatch() override
    {
        if (m_server)
            m_server->released(m_address);
    }

private:
    void arrived()
    {
        m_idle.start(m_limits.idleTimeoutMs);
        // While a request is incomplete the library keeps it in the socket's buffer
        // (a read transaction) and has read all of it, so what is available is new.
        // Otherwise everything available belongs to requests not yet parsed.
        const qint64 available = m_socket->bytesAvailable();
        if (m_socket->isTransactionStarted()) {
            m_pending += available;
        } else {
            m_pending = available;
            m_headersEnded = false;
            m_tail.clear();
        }
        if (!m_request.isActive() && available > 0)
            m_request.start(m_limits.requestTimeoutMs);
        if (!m_headersEnded) {
            const QByteArray seen = m_tail + m_socket->peek(available);
            m_headersEnded = seen.contains("\r\n\r\n") || seen.contains("\n\n");
            m_tail = seen.right(3);
        }
        if (m_pending > m_limits.maxRequestBytes) {
            if (m_headersEnded)
                refuse("413 Content Too Large", "Request too large");
            else
                refuse("431 Request Header Fields Too Large", "Request headers too large");
        }
    }

    void answered()
    {
        m_idle.start(m_limits.idleTimeoutMs);
        // The next request's deadline starts with its first byte.
        if (!m_socket->isTransactionStarted())
            m_request.stop();
    }

    void refuse(const char *status, const char *text)
    {
        if (m_refused)
            return;
        m_refused = true;
        m_request.stop();
        // Nothing more reaches the HTTP library from this connection.
        QObject::disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
        if (m_server)
            emit m_server->connectionRefused(QString::fromLatin1(status) + QStringLiteral(" to ") + m_address);
        if (m_socket->state() == QAbstractSocket::ConnectedState
            && (!qobject_cast<QSslSocket *>(m_socket) || qobject_cast<QSslSocket *>(m_socket)->isEncrypted()))
            m_socket->write(FixedAnswer(status, text));
        m_socket->disconnectFromHost();
        // A client that does not take the answer is not waited for long.
        QTimer::singleShot(2000, m_socket, [s = QPointer<QTcpSocket>(m_socket)] {
            if (s)
                s->abort();
        });
    }

    QTcpSocket *m_socket;
    QPointer<GuardedServer> m_server;
    const WebSettings m_limits; // a copy: the watch may outlive the server by a moment
    QString m_address;
    QTimer m_request, m_idle;
    qint64 m_pending = 0;
    bool m_headersEnded = false;
    bool m_refused = false;
    QByteArray m_tail;
};

GuardedServer::GuardedServer(const WebSettings &limits, std::optional<QSslConfiguration> tls, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_tls(std::move(tls))
{
}

GuardedServer::~GuardedServer() = default;

void GuardedServer::released(const QString &address)
{
    --m_open;
    auto it = m_perAddress.find(address);
    if (it != m_perAddress.end() && --*it <= 0)
        m_perAddress.erase(it);
}

void GuardedServer::refuseBusy(QTcpSocket *socket)
{
    emit connectionRefused(QStringLiteral("503 (connection limit) to ") + socket->peerAddress().toString());
    // A TLS client would not read a plain answer; it is just closed.
    if (!m_tls)
        socket->write(FixedAnswer("503 Service Unavailable", "Too many connections"));
    socket->disconnectFromHost();
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(2000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void GuardedServer::incomingConnection(qintptr descriptor)
{
    QTcpSocket *socket = m_tls ? new QSslSocket(this) : new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QString address = socket->peerAddress().toString();
    if (m_open >= m_limits.maxConnections || m_perAddress.value(address) >= m_limits.maxConnectionsPerAddress) {
        refuseBusy(socket);
        return;
    }
    ++m_open;
    ++m_perAddress[address];
    new ConnectionWatch(socket, this, m_limits);
    if (!m_tls) {
        addPendingConnection(socket);
        return;
    }
    auto *ssl = static_cast<QSslSocket *>(socket);
    ssl->setSslConfiguration(*m_tls);
    connect(ssl, &QSslSocket::encrypted, this, [this, ssl] { addPendingConnection(ssl); });
    connect(ssl, &QAbstractSocket::errorOccurred, ssl, [ssl](QAbstractSocket::SocketError) {
        if (!ssl->isEncrypted())
            ssl->abort();
    });
    connect(ssl, &QAbstractSocket::disconnected, ssl, [ssl] {
        if (!ssl->isEncrypted())
            ssl->deleteLater();
    });
    ssl->startServerEncryption();
}

} // namespace kv
