#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace kvtest {

namespace {
int listenOnLoopback(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads the chosen one back.
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::listen(fd, 512);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}
} // namespace

LoopbackServer::LoopbackServer(Mode mode, QByteArray reply, QByteArray requestEnd)
    : m_mode(mode), m_reply(std::move(reply)), m_requestEnd(std::move(requestEnd))
{
    m_listen = listenOnLoopback(&m_port);
    [[maybe_unused]] int rc = ::pipe(m_wake);
    m_thread = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer()
{
    const char c = 1;
    // Any byte on the pipe ends run(), even while poll waits with no time limit.
    [[maybe_unused]] auto n = ::write(m_wake[1], &c, 1);
    m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void LoopbackServer::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listen >= 0) {
        ::shutdown(m_listen, SHUT_RDWR);
        ::close(m_listen);
        m_listen = -1;
    }
}

QByteArray LoopbackServer::lastRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastRequest;
}

int LoopbackServer::closedPort()
{
    int port = 0;
    const int fd = listenOnLoopback(&port);
    ::close(fd);
    return port;
}

void LoopbackServer::run()
{
    std::vector<int> held; // Silent and Linger connections stay open until the end
    for (;;) {
        int listenFd;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listenFd = m_listen;
        }
        pollfd p[2] = {{m_wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
        // Once stop() has closed the listener, only the pipe is watched, with a 100 ms limit, so
        // the loop keeps reading m_listen again. Otherwise the loop blocks until the pipe or a
        // connection wakes it.
        const int n = ::poll(p, listenFd >= 0 ? 2 : 1, listenFd >= 0 ? -1 : 100);
        // The pipe is tested first, so a wake byte ends the loop even when a connection is waiting
        // too.
        if (n > 0 && (p[0].revents & POLLIN))
            break;
        if (listenFd < 0 || n <= 0 || !(p[1].revents & POLLIN))
            continue;
        const int c = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        ++m_connections;
        if (m_mode == Mode::Echo) {
            QByteArray req;
            char buf[4096];
            for (;;) {
                pollfd r{c, POLLIN, 0};
                // Each read waits at most 2 s, so a peer that goes quiet ends the request with
                // whatever has arrived.
                if (::poll(&r, 1, 2000) <= 0)
                    break;
                const ssize_t got = ::recv(c, buf, sizeof buf, 0);
                if (got <= 0)
                    break;
                req.append(buf, got);
                // With an empty requestEnd, reading ends only when the peer closes or goes quiet.
                if (!m_requestEnd.isEmpty() && req.contains(m_requestEnd))
                    break;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastRequest = req;
        }
        if (m_mode != Mode::Silent && !m_reply.isEmpty()) [[maybe_unused]]
            auto sent = ::send(c, m_reply.constData(), size_t(m_reply.size()), MSG_NOSIGNAL);
        // Held descriptors are closed only after the loop ends, so in Silent mode the peer sees
        // neither data nor end of stream.
        if (m_mode == Mode::Silent || m_mode == Mode::Linger)
            held.push_back(c);
        else
            ::close(c);
    }
    for (int c : held)
        ::close(c);
}

} // namespace kvtest
