#pragma once
#include <QByteArray>
#include <atomic>
#include <mutex>
#include <thread>

namespace kvtest {

// A TCP server on 127.0.0.1 that runs in its own thread, so it answers while
// the test (or a process under test) blocks. Behaviours:
//  Greet: sends `reply` at once and closes.
//  Echo:  reads the request until `requestEnd` was seen (or 2 s), sends `reply`, closes.
//  Silent: accepts and never sends nor closes until the test ends.
//  Linger: sends `reply` and keeps the connection open.
class LoopbackServer {
public:
    enum class Mode { Greet, Echo, Silent, Linger };
    LoopbackServer(Mode mode, QByteArray reply = {}, QByteArray requestEnd = "\r\n");
    ~LoopbackServer();
    int port() const { return m_port; }
    QByteArray lastRequest() const;
    int connections() const { return m_connections; }
    void stop(); // closes the listener: later connects are refused

    // A port on 127.0.0.1 where nothing listens.
    static int closedPort();

private:
    void run();
    Mode m_mode;
    QByteArray m_reply, m_requestEnd;
    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_mutex;
    QByteArray m_lastRequest;
    std::thread m_thread;
};

} // namespace kvtest
