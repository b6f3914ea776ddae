#pragma once
#include "MonitorCodes.h"
#include "Record.h"
#include "RemoteSession.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kv {

class KorvaneData;

// What the network work of a check found; each check reads the fields its own work fills.
struct ProbeFindings {
    int code = -1;       // connection: -1 no connection, 0 the reply lacks the text, 1 good
    bool failed = false; // connection: a socket error after connecting
    QString text;        // ping: the status text
    double value = -1;   // file checksum, free bytes: what was read (-1 nothing)
    // service: the state read, and whether a stopped service was started again
    int serviceState = -1;
    enum class Restart { NotTried, Started, Failed } restart = Restart::NotTried;
    // service counter: all service units and the active ones (-1 not read)
    int servicesTotal = -1;
    int servicesActive = -1;
    // event log: entries found (-1 the log could not be read), the lines
    // collected of them, and the trace lines of the reading
    int eventsFound = -1;
    QStringList eventLines;
    QStringList traceLines;
    // the monitor's own account session, when the work opened it itself:
    // whether it stands, and why not (never the password)
    bool shareOk = true;
    QString shareFailure;
    LogonFailure shareFailureKind = LogonFailure::None;
};

// The network work of one check, run by a ProbePool, so that the cycle can
// wait for many slow hosts at once. Everything the check records or says still
// happens on the cycle's thread in the walk's order: the check takes the
// findings from here (await) where it would otherwise do the work itself.
class ProbeRun {
public:
    // exchangeBegins is called when a connection stands and the exchange with
    // the peer begins (the check says so to the console at that point).
    using Work = std::function<ProbeFindings(const std::function<void()> &exchangeBegins)>;

    // Whether the check of a monitor type has work that may run ahead of the walk.
    static bool RunsAhead(int serviceType) { return IsMonitorType(serviceType); }
    // The work of the monitor row's check as it runs ahead of the walk: with the
    // monitor's own account session opened and closed inside it where the check
    // has one (secrets are decoded here, on the caller's thread). Empty when the
    // check has nothing to do ahead (an event log monitor's first run).
    static Work WorkFor(const Record &row, const KorvaneData &data);

    bool finished() const;
    // The findings, once there; exchangeBegins runs here first when the work got that far.
    // whileWaiting, when given, runs every few milliseconds while the work goes on.
    ProbeFindings await(const std::function<void()> &exchangeBegins, const std::function<void()> &whileWaiting = {});
    // How long the work itself ran (0 until finished) and when it ended.
    std::chrono::steady_clock::duration workTime() const;
    std::chrono::steady_clock::time_point finishedAt() const;

private:
    friend class ProbePool;
    void run(const Work &work);
    void complete(ProbeFindings findings, std::exception_ptr error, std::chrono::steady_clock::time_point startedAt);
    void markExchangeBegun();

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_exchangeBegun = false;
    bool m_done = false;
    ProbeFindings m_findings;
    std::chrono::steady_clock::time_point m_startedAt, m_finishedAt;
    std::exception_ptr m_error;
};

// Threads for probes, at most maxThreads of them, made as the work needs them,
// and one more for the connections that may end at once.
class ProbePool {
public:
    explicit ProbePool(int maxThreads);
    // Probes not started yet are dropped; the running ones end first (each
    // one's own time-outs bound it), so no thread outlives the pool.
    ~ProbePool();
    ProbePool(const ProbePool &) = delete;
    ProbePool &operator=(const ProbePool &) = delete;

    // Starts the work on a thread of the pool; probes that may end at once
    // (see ConnectionProbe) are tried first by one thread for all of them.
    std::shared_ptr<ProbeRun> start(ProbeRun::Work work);
    // Probes started and not finished (waiting for a thread or running).
    int unfinished() const { return m_unfinished; }

private:
    void serve();
    void serveAtOnce();
    // Queues work for the pool's threads (m_mutex held); true when an idle thread is to be woken.
    bool queueLocked(const std::shared_ptr<ProbeRun> &run, ProbeRun::Work &&work);

    const int m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<std::shared_ptr<ProbeRun>, ProbeRun::Work>> m_queue;
    std::vector<std::thread> m_threads;
    int m_idle = 0;
    bool m_stopping = false;
    // Probes that may end at once (see ConnectionProbe), tried by a thread of their own.
    std::deque<std::pair<std::shared_ptr<ProbeRun>, ProbeRun::Work>> m_atOnce;
    std::condition_variable m_atOnceWake;
    std::thread m_atOnceThread;
    bool m_atOnceIdle = false;
    std::atomic<int> m_unfinished{0};
};

} // namespace kv
