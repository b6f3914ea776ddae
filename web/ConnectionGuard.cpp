#include "ConnectionGuard.h"

#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <malloc.h>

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

// What the guard reads of a request's head (request line and header fields) once it is whole.
struct RequestHead {
    bool complete = false;
    bool closeAfterAnswer = false; // Connection: close, or HTTP/1.0 without keep-alive
    bool ambiguousLength = false;  // the end of the body could be read two ways
};

RequestHead ReadHead(const QByteArray &data)
{
    RequestHead head;
    qsizetype start = 0;
    // Blank lines before a request are skipped, as the HTTP library does.
    while (start < data.size() && QByteArrayView("\r\n\t\v ").contains(data[start]))
        ++start;
    const QList<QByteArray> lines = data.mid(start).split('\n');
    QList<QByteArray> lengths;
    QList<QByteArray> connection;
    bool transferEncoding = false;
    // The last piece has no line end yet.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (line.isEmpty()) {
            head.complete = true;
            break;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            lengths << value;
        else if (name == "transfer-encoding")
            transferEncoding = true;
        else if (name == "connection")
            for (const QByteArray &token : value.toLower().split(','))
                connection << token.trimmed();
    }
    if (!head.complete)
        return head;
    const bool http10 = lines[0].trimmed().endsWith("HTTP/1.0");
    head.closeAfterAnswer = connection.contains("close") || (http10 && !connection.contains("keep-alive"));
    head.ambiguousLength = (transferEncoding && !lengths.isEmpty()) || lengths.count(lengths.value(0)) != lengths.size();
    return head;
}

// Health checks stay answered while other answers wait for their readers.
bool AsksHealth(const QByteArray &data)
{
    return data.startsWith("GET /healthz") || data.startsWith("HEAD /healthz");
}

} // namespace

// Watches one connection; a child of its socket, so it ends with it.
class ConnectionWatch : public QObject {
public:
    ConnectionWatch(QTcpSocket *socket, GuardedServer *server, const WebSettings &limits)
        : QObject(socket), m_socket(socket), m_server(server), m_limits(limits), m_address(socket->peerAddress().toString())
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
        if (m_server) {
            m_server->released(this, m_address, m_stream);
            m_server->outputGone(m_largestUnsent);
        }
    }

    static ConnectionWatch *Of(QTcpSocket *socket)
    {
        // No meta-object of its own, so not found by findChild.
        for (QObject *child : socket->children())
            if (auto *watch = dynamic_cast<ConnectionWatch *>(child))
                return watch;
        return nullptr;
    }

    qint64 unsent() const { return m_socket->bytesToWrite(); }

    bool becomeStream()
    {
        if (m_stream)
            return true;
        if (!m_server || !m_server->admitStream(m_address))
            return false;
        m_stream = true;
        m_closeAfterAnswer = false; // the stream is the answer; it ends with the connection
        return true;
    }

private:
    void arrived()
    {
        const qint64 available = m_socket->bytesAvailable();
        if (m_holding) {
            hold(available);
            return;
        }
        // While a request is incomplete the library keeps it in the socket's buffer
        // (a read transaction) and has read all of it, so what is available is new.
        // Otherwise everything available belongs to requests not yet parsed.
        const bool newRequest = !m_socket->isTransactionStarted();
        if (newRequest && available > 0 && (m_stream || m_socket->bytesToWrite() > 0)) {
            // The answer before is still on its way: the next request waits in the
            // socket's buffer, unseen by the library (read within a transaction of
            // the guard's own, rolled back once the answer is sent).
            m_holding = true;
            m_request.stop();
            m_socket->startTransaction();
            hold(available);
            return;
        }
        m_idle.start(m_limits.idleTimeoutMs);
        if (newRequest) {
            m_pending = available;
            m_head = m_socket->peek(available);
            m_headRead = false;
            m_closeAfterAnswer = false;
            if (available > 0 && m_server && m_server->unsentBytes() > m_limits.maxUnsentTotal && !AsksHealth(m_head)) {
                refuse("503 Service Unavailable", "Busy: too many answers wait for their readers");
                return;
            }
        } else {
            m_pending += available;
            if (!m_headRead)
                m_head += m_socket->peek(available);
        }
        if (!m_request.isActive() && available > 0)
            m_request.start(m_limits.requestTimeoutMs);
        if (!m_headRead) {
            const RequestHead head = ReadHead(m_head);
            if (head.complete) {
                m_headRead = true;
                m_head.clear();
                if (head.ambiguousLength) {
                    refuse("400 Bad Request", "Request length is ambiguous");
                    return;
                }
                m_closeAfterAnswer = head.closeAfterAnswer && !m_stream;
            }
        }
        if (m_pending > m_limits.maxRequestBytes) {
            if (m_headRead)
                refuse("413 Content Too Large", "Request too large");
            else
                refuse("431 Request Header Fields Too Large", "Request headers too large");
            return;
        }
        // The library answers right after this; then the answer is weighed.
        QTimer::singleShot(0, this, &ConnectionWatch::weighOutput);
    }

    // Reads past what arrived, within the holding transaction: it stays in the buffer.
    void hold(qint64 available)
    {
        if (available > 0)
            m_socket->skip(available);
        weighOutput();
    }

    void weighOutput()
    {
        m_largestUnsent = qMax(m_largestUnsent, m_socket->bytesToWrite());
        if (m_socket->bytesToWrite() <= m_limits.maxUnsentPerConnection)
            return;
        if (m_server)
            emit m_server->connectionRefused(QStringLiteral("closed (too much unsent) to ") + m_address);
        // Not from within the socket's own signal: the library may be about to read it.
        QTimer::singleShot(0, m_socket, &QAbstractSocket::abort);
    }

    void answered()
    {
        // Only output that moves keeps a connection with unsent output from its idle bound.
        m_idle.start(m_limits.idleTimeoutMs);
        if (m_socket->bytesToWrite() > 0)
            return;
        if (m_server)
            m_server->outputGone(m_largestUnsent);
        m_largestUnsent = 0;
        if (m_closeAfterAnswer) {
            m_socket->disconnectFromHost();
            return;
        }
        if (m_holding && !m_stream) {
            m_holding = false;
            m_socket->rollbackTransaction();
            QMetaObject::invokeMethod(m_socket, &QIODevice::readyRead, Qt::QueuedConnection);
        }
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
    qint64 m_largestUnsent = 0; // since the output was last all sent
    QByteArray m_head;          // the current request's head as far as it arrived
    bool m_headRead = false;
    bool m_closeAfterAnswer = false;
    bool m_holding = false; // a pipelined request waits for the answer before it
    bool m_stream = false;
    bool m_refused = false;
};

GuardedServer::GuardedServer(const WebSettings &limits, std::optional<QSslConfiguration> tls, QObject *parent)
    : QTcpServer(parent), m_limits(limits), m_tls(std::move(tls))
{
    m_trim.setSingleShot(true);
    m_trim.setInterval(2000);
    // Large answers leave the allocator's heaps full of free pages it keeps for
    // itself; they go back to the system once the output is gone.
    connect(&m_trim, &QTimer::timeout, this, [] { malloc_trim(0); });
}

void GuardedServer::outputGone(qint64 bytes)
{
    if (bytes >= TrimAfterBytes && !m_trim.isActive())
        m_trim.start();
}

GuardedServer::~GuardedServer() = default;

namespace {

void CountDown(QHash<QString, int> &perAddress, const QString &address)
{
    auto it = perAddress.find(address);
    if (it != perAddress.end() && --*it <= 0)
        perAddress.erase(it);
}

} // namespace

void GuardedServer::released(ConnectionWatch *watch, const QString &address, bool stream)
{
    m_watches.remove(watch);
    if (stream) {
        --m_streams;
        CountDown(m_streamsPerAddress, address);
        return;
    }
    --m_open;
    CountDown(m_perAddress, address);
}

bool GuardedServer::admitStream(const QString &address)
{
    if (m_streams >= m_limits.maxStreams || m_streamsPerAddress.value(address) >= m_limits.maxStreamsPerAddress) {
        emit connectionRefused(QStringLiteral("503 (stream limit) to ") + address);
        return false;
    }
    ++m_streams;
    ++m_streamsPerAddress[address];
    // The connection leaves the ordinary bounds: they stay for other requests.
    --m_open;
    CountDown(m_perAddress, address);
    return true;
}

qint64 GuardedServer::unsentBytes() const
{
    qint64 total = 0;
    for (const ConnectionWatch *watch : m_watches)
        total += watch->unsent();
    return total;
}

bool AdmitStream(QTcpSocket *socket)
{
    ConnectionWatch *watch = ConnectionWatch::Of(socket);
    return watch && watch->becomeStream();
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
    m_watches.insert(new ConnectionWatch(socket, this, m_limits));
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
