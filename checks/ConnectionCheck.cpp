#include "CheckSkeleton.h"
#include "Checks.h"
#include "ProbePort.h"
#include "ProgramNotices.h"
#include "TextCodec.h"

#include <QDeadlineTimer>

#include <functional>
#include <mutex>
#include <utility>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr int kReadChunk = 4029;

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

bool validTarget(const QString &server, int port)
{
    return !server.trimmed().isEmpty() && port > 0 && port <= 65535;
}

addrinfo *resolve(const QString &server, int port, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo *res = nullptr;
    if (getaddrinfo(server.trimmed().toLocal8Bit().constData(), QByteArray::number(port).constData(), &hints, &res) != 0)
        return nullptr;
    return res;
}

// Begins a non-blocking connect to one address: the socket, or -1 when none
// could be made; *state 0 when it stands, 1 when under way, -1 when it failed.
int beginConnect(const addrinfo *ai, int *state)
{
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd >= 0) {
        const int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        *state = rc == 0 ? 0 : (errno == EINPROGRESS ? 1 : -1);
    }
    return fd;
}

// Waits up to waitMs for a connect begun in the given state: the socket when
// it stands, else -1 (the socket closed). With pending given, a connect still
// under way after the wait is left open and *pending set.
int endConnect(int fd, int state, int waitMs, bool *pending = nullptr)
{
    if (state == 1) {
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, waitMs);
        if (rc == 0 && pending) {
            *pending = true;
            return fd;
        }
        int err = 0;
        socklen_t len = sizeof err;
        state = (rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
    }
    if (state == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Non-blocking connect bounded by timeoutMs; tries every address of the name.
int connectTo(const QString &server, int port, int timeoutMs)
{
    if (!validTarget(server, port))
        return -1;
    addrinfo *res = resolve(server, port, 0);
    if (!res)
        return -1;
    int result = -1;
    QDeadlineTimer deadline(timeoutMs);
    for (addrinfo *ai = res; ai && result < 0 && !deadline.hasExpired(); ai = ai->ai_next) {
        int state = -1;
        const int fd = beginConnect(ai, &state);
        if (fd >= 0)
            result = endConnect(fd, state, int(deadline.remainingTime()));
    }
    freeaddrinfo(res);
    return result;
}

bool peerIsUnspecified(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
        throw ProbeError("cannot read the peer address");
    if (ss.ss_family == AF_INET)
        return reinterpret_cast<sockaddr_in *>(&ss)->sin_addr.s_addr == 0;
    return false;
}

void writeAll(int fd, const QByteArray &data, int timeoutMs)
{
    qsizetype done = 0;
    while (done < data.size()) {
        pollfd p{fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc <= 0)
            throw ProbeError("write timed out");
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            throw ProbeError("write failed");
        }
        done += n;
    }
}

// Everything the peer sends until it closes or stays silent for timeoutMs.
QByteArray readReply(int fd, int timeoutMs)
{
    QByteArray reply;
    char buf[kReadChunk];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int rc = ::poll(&p, 1, timeoutMs);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            throw ProbeError("wait failed");
        }
        if (rc == 0)
            break; // silent for the whole wait
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            if (errno == ECONNRESET && !reply.isEmpty())
                break;
            throw ProbeError("read failed");
        }
        reply.append(buf, n);
    }
    return reply;
}

// The exchange with server:port: -1 no connection, 0 the reply lacks expected,
// 1 good; exchangeBegins is called when the connection stands and something is
// to be exchanged. The reply read is left in *reply. Throws ProbeError.
// The exchange over a connection that stands (sock.fd), as ExchangeWithPort has it.
int exchangeOver(Fd &sock, const QString &expected, const QString &request, int timeoutMs,
                 const std::function<void()> &exchangeBegins, QString *reply);

int ExchangeWithPort(const QString &server, const QString &expected, const QString &request, int timeoutMs, int port,
                     int connectTimeoutMs, const std::function<void()> &exchangeBegins, QString *reply)
{
    Fd sock;
    sock.fd = connectTo(server, port, connectTimeoutMs);
    return exchangeOver(sock, expected, request, timeoutMs, exchangeBegins, reply);
}

int exchangeOver(Fd &sock, const QString &expected, const QString &request, int timeoutMs,
                 const std::function<void()> &exchangeBegins, QString *reply)
{
    if (sock.fd < 0)
        return -1;
    if (peerIsUnspecified(sock.fd))
        return -1;
    if (request.isEmpty() && expected.isEmpty())
        return 1;
    if (exchangeBegins)
        exchangeBegins();
    QString req = request;
    req.replace(QLatin1Char('~'), QLatin1Char('\r')).replace(QLatin1Char('^'), QLatin1Char('\n'));
    if (!req.isEmpty())
        writeAll(sock.fd, req.toUtf8(), timeoutMs);
    // A reply in UTF-8 is read as such; anything else as the single-byte text of older servers.
    *reply = DecodeText(readReply(sock.fd, timeoutMs));
    sock.reset();
    // Both sides folded by Unicode rules, so "K\u00f6ln" matches "K\u00d6LN" and a final sigma its capital.
    // An empty expected text never matches.
    const QString want = expected.toCaseFolded();
    return (!want.isEmpty() && reply->toCaseFolded().contains(want)) ? 1 : 0;
}

// The wait for a reply of a monitor's connection check, and for its connect.
constexpr int kReplyTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 10000;

// The findings of a connection check's exchange, a socket error after connecting included.
ProbeFindings findingsOf(const std::function<int(QString *)> &exchange)
{
    ProbeFindings f;
    QString reply;
    try {
        f.code = exchange(&reply);
    } catch (const ProbeError &) {
        f.failed = true;
    }
    return f;
}

} // namespace

struct ConnectionProbe::Begun {
    std::mutex lock;
    Fd sock;                 // under way, for operator() to finish
    QDeadlineTimer deadline; // of the connect, from its beginning
    bool underWay = false;
};

ConnectionProbe::ConnectionProbe(const QString &server, const QString &expected, const QString &request, int port)
    : m_server(server), m_expected(expected), m_request(request), m_port(port), m_begun(std::make_shared<Begun>())
{
}

std::optional<ProbeFindings> ConnectionProbe::tryAtOnce() const
{
    if (!m_request.isEmpty() || !m_expected.isEmpty())
        return std::nullopt; // an exchange waits for the peer
    if (!validTarget(m_server, m_port))
        return findingsOf([](QString *) { return -1; });
    // A name is looked up by the probe's thread: that may wait.
    addrinfo *res = resolve(m_server, m_port, AI_NUMERICHOST | AI_NUMERICSERV);
    if (!res)
        return std::nullopt;
    if (res->ai_next) { // several addresses are tried one after another by the probe's thread
        freeaddrinfo(res);
        return std::nullopt;
    }
    const std::lock_guard guard(m_begun->lock);
    m_begun->deadline = QDeadlineTimer(kConnectTimeoutMs);
    int state = -1;
    const int fd = beginConnect(res, &state);
    freeaddrinfo(res);
    if (fd < 0)
        return std::nullopt; // no socket now: the probe's thread tries it as a whole
    bool pending = false;
    Fd sock;
    sock.fd = endConnect(fd, state, 0, &pending);
    if (pending) {
        m_begun->sock.fd = std::exchange(sock.fd, -1);
        m_begun->underWay = true;
        return std::nullopt;
    }
    return findingsOf([&](QString *reply) { return exchangeOver(sock, m_expected, m_request, kReplyTimeoutMs, {}, reply); });
}

ProbeFindings ConnectionProbe::operator()(const std::function<void()> &exchangeBegins) const
{
    int begun = -1;
    int waitMs = 0;
    {
        const std::lock_guard guard(m_begun->lock);
        if (m_begun->underWay) {
            m_begun->underWay = false;
            begun = std::exchange(m_begun->sock.fd, -1);
            waitMs = int(m_begun->deadline.remainingTime());
        }
    }
    if (begun >= 0) {
        Fd sock;
        sock.fd = endConnect(begun, 1, waitMs);
        return findingsOf([&](QString *reply) {
            return exchangeOver(sock, m_expected, m_request, kReplyTimeoutMs, exchangeBegins, reply);
        });
    }
    return findingsOf([&](QString *reply) {
        return ExchangeWithPort(m_server, m_expected, m_request, kReplyTimeoutMs, m_port, kConnectTimeoutMs, exchangeBegins,
                                reply);
    });
}

int ProbePort(KorvaneData &data, double uid, const QString &server, const QString &expected, const QString &request,
              int timeoutMs, int port, int rowNumber, int rowCount, int connectTimeoutMs)
{
    data.ResponseLines.clear();
    std::function<void()> exchangeBegins;
    if (uid != 0)
        exchangeBegins = [&] {
            ShowStatus(QStringLiteral("Running"), QStringLiteral(" Verifying response from ") + server, rowNumber, rowCount);
        };
    QString reply;
    const int rc = ExchangeWithPort(server, expected, request, timeoutMs, port, connectTimeoutMs, exchangeBegins, &reply);
    if (uid <= 0) {
        QString normalized = reply.toLower();
        normalized.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
        data.ResponseLines = normalized.split(QLatin1Char('\n'));
        if (!data.ResponseLines.isEmpty() && data.ResponseLines.last().isEmpty())
            data.ResponseLines.removeLast();
    }
    return rc;
}

ProbeRun::Work ConnectionWork(const Record &row)
{
    return ConnectionProbe(row.text(QStringLiteral("Server")), row.text(QStringLiteral("Recieve")),
                           row.text(QStringLiteral("Send")), row.integer(QStringLiteral("Port")));
}

int CheckConnection(CheckContext &ctx)
{
    Record &r = ctx.row;
    const QString server = r.text(QStringLiteral("Server"));
    BeginCheck(ctx, QStringLiteral(" Checking connection to: ") + server);
    const ProbeFindings found = TakeProbeFindings(ctx, ConnectionWork(r), [&] {
        ShowStatus(QStringLiteral("Running"), QStringLiteral(" Verifying response from ") + server, ctx.rowNumber, ctx.rowCount);
    });
    int rc = found.code;
    if (found.failed) {
        const QString msg = QStringLiteral("Failed port connection!");
        r.setTime(QStringLiteral("LastError"), ctx.data.Now());
        r.set(QStringLiteral("LastErrStatus"), msg);
        r.set(QStringLiteral("LastStatus"), msg);
        ctx.data.RecordEvent(EventType::Failure, ctx.uid(), msg);
        rc = -1;
    }
    CheckOutcome o;
    o.good = rc >= 1;
    o.recoveryText = QStringLiteral("Connection went up");
    o.steadyText = QStringLiteral("Connection is up");
    if (rc == 0) {
        o.retryText = QStringLiteral("Response failure, Retry(s) left ");
        o.retryErrorText = QStringLiteral("Response mismatch!");
    } else {
        o.retryText = QStringLiteral("Connection failure, Retry(s) left ");
        o.retryErrorText = QStringLiteral("Connection is down!");
    }
    o.failureDetail = QStringLiteral("Failed after ") + QString::number(r.integer(QStringLiteral("ErrorCount")))
        + QStringLiteral(" attempts!");
    o.failureText = QStringLiteral("Connection went down!");
    return ApplyOutcome(ctx, o);
}

} // namespace kv
