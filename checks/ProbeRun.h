#pragma once
#include "Record.h"

#include <QString>

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace kv {

// What the network work of a check found; each check reads the fields its own work fills.
struct ProbeFindings {
    int code = -1;       // connection: -1 no connection, 0 the reply lacks the text, 1 good
    bool failed = false; // connection: a socket error after connecting
    QString text;        // ping: the status text
};

// The network work of one check on a thread of its own, so that the cycle can
// wait for many slow hosts at once. Everything the check records or says still
// happens on the cycle's thread in the walk's order: the check takes the
// findings from here (await) where it would otherwise do the work itself.
class ProbeRun {
public:
    // exchangeBegins is called when a connection stands and the exchange with
    // the peer begins (the check says so to the console at that point).
    using Work = std::function<ProbeFindings(const std::function<void()> &exchangeBegins)>;

    // The work of the monitor row's check that may run ahead of the walk; empty
    // for the checks whose work has to stay in the walk (sessions, restarts).
    static Work WorkFor(const Record &row);

    explicit ProbeRun(Work work);
    ~ProbeRun(); // waits for the work, which is bounded by its own time-outs
    ProbeRun(const ProbeRun &) = delete;
    ProbeRun &operator=(const ProbeRun &) = delete;

    bool finished() const;
    // The findings, once there; exchangeBegins runs here first when the work got that far.
    ProbeFindings await(const std::function<void()> &exchangeBegins);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_exchangeBegun = false;
    bool m_done = false;
    ProbeFindings m_findings;
    std::exception_ptr m_error;
    std::thread m_thread;
};

} // namespace kv
