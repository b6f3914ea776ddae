#include "ProbeRun.h"
#include "CheckSkeleton.h"
#include "Checks.h"
#include "MonitorShare.h"
#include "ProbePort.h"
#include "Trace.h"

#include <algorithm>
#include <chrono>

namespace kv {

namespace {
// How often a walk that waits for a probe does what it does meanwhile.
constexpr int kWhileWaitingEveryMs = 20;
} // namespace

ProbeRun::Work ProbeRun::WorkFor(const Record &row, const KorvaneData &data)
{
    Work work;
    switch (MonitorType(row.integer(QStringLiteral("ServiceType")))) {
    case MonitorType::Connection: return ConnectionWork(row);
    case MonitorType::Ping: return PingWork(row);
    case MonitorType::Service: work = ServiceStateWork(row); break;
    case MonitorType::ServiceCounter: work = ServiceCountWork(row); break;
    case MonitorType::FileIntegrity: work = FileChecksumWork(row); break;
    case MonitorType::EventLogItem: work = EventLogWork(row, false, Tracing()); break;
    case MonitorType::EventLogError: work = EventLogWork(row, true, Tracing()); break;
    case MonitorType::DiskFree: work = DiskFreeWork(row); break;
    default: return {};
    }
    // A network message to "user@host" that the check raises goes through the
    // check's account session when there is one, on the walk's thread: such a
    // check keeps its work in the walk, where that session is open.
    const auto toRemoteUser = [&](const char *field) { return row.text(QLatin1String(field)).contains(QLatin1Char('@')); };
    if (!row.text(QStringLiteral("UserName")).isEmpty() && (toRemoteUser("NetSendPri") || toRemoteUser("NetSendSec")))
        return {};
    return work ? WithMonitorShare(row, data, std::move(work)) : work;
}

void ProbeRun::markExchangeBegun()
{
    {
        std::lock_guard lock(m_mutex);
        m_exchangeBegun = true;
    }
    m_changed.notify_all(); // after the lock: the walk woken takes it at once
}

void ProbeRun::run(const Work &work)
{
    ProbeFindings findings;
    std::exception_ptr error;
    const auto startedAt = std::chrono::steady_clock::now();
    try {
        findings = work([this] { markExchangeBegun(); });
    } catch (...) {
        error = std::current_exception();
    }
    complete(std::move(findings), error, startedAt);
}

void ProbeRun::complete(ProbeFindings findings, std::exception_ptr error, std::chrono::steady_clock::time_point startedAt)
{
    {
        std::lock_guard lock(m_mutex);
        m_findings = std::move(findings);
        m_error = error;
        m_startedAt = startedAt;
        m_finishedAt = std::chrono::steady_clock::now();
        m_done = true;
    }
    m_changed.notify_all(); // after the lock: the walk woken takes it at once
}

bool ProbeRun::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

ProbeFindings ProbeRun::await(const std::function<void()> &exchangeBegins, const std::function<void()> &whileWaiting)
{
    std::unique_lock lock(m_mutex);
    auto waitFor = [&](auto reached) {
        if (!whileWaiting) {
            m_changed.wait(lock, reached);
            return;
        }
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(kWhileWaitingEveryMs), reached)) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
    };
    waitFor([this] { return m_exchangeBegun || m_done; });
    if (m_exchangeBegun && exchangeBegins) {
        lock.unlock();
        exchangeBegins();
        lock.lock();
    }
    waitFor([this] { return m_done; });
    if (m_error)
        std::rethrow_exception(m_error);
    return m_findings;
}

std::chrono::steady_clock::duration ProbeRun::workTime() const
{
    std::lock_guard lock(m_mutex);
    return m_done ? m_finishedAt - m_startedAt : std::chrono::steady_clock::duration::zero();
}

std::chrono::steady_clock::time_point ProbeRun::finishedAt() const
{
    std::lock_guard lock(m_mutex);
    return m_finishedAt;
}

ProbePool::ProbePool(int maxThreads) : m_maxThreads(std::max(1, maxThreads))
{
}

ProbePool::~ProbePool()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_queue.clear();
        m_atOnce.clear();
    }
    m_wake.notify_all();
    m_atOnceWake.notify_all();
    // The thread of probes that may end at once hands the others to the pool's threads: it ends first.
    if (m_atOnceThread.joinable())
        m_atOnceThread.join();
    for (std::thread &t : m_threads)
        t.join();
}

std::shared_ptr<ProbeRun> ProbePool::start(ProbeRun::Work work)
{
    auto run = std::make_shared<ProbeRun>();
    ++m_unfinished;
    std::condition_variable *wake = nullptr;
    {
        std::lock_guard lock(m_mutex);
        if (work.target<ConnectionProbe>()) {
            // Connections that stand or are refused at once are made one after
            // another by one thread, woken only when it has run out of work.
            m_atOnce.emplace_back(run, std::move(work));
            if (!m_atOnceThread.joinable())
                m_atOnceThread = std::thread([this] { serveAtOnce(); });
            else if (m_atOnceIdle)
                wake = &m_atOnceWake;
        } else if (queueLocked(run, std::move(work))) {
            wake = &m_wake;
        }
    }
    // Told after the lock is let go: a thread woken under it would only wait for the lock again.
    if (wake)
        wake->notify_one();
    return run;
}

bool ProbePool::queueLocked(const std::shared_ptr<ProbeRun> &run, ProbeRun::Work &&work)
{
    m_queue.emplace_back(run, std::move(work));
    // Idle threads take queued probes one each; a probe beyond them gets a new
    // thread, else a burst of probes would wait behind slow ones.
    if (int(m_queue.size()) > m_idle && int(m_threads.size()) < m_maxThreads) {
        m_threads.emplace_back([this] { serve(); });
        return false;
    }
    return true;
}

void ProbePool::serveAtOnce()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_atOnceIdle = true;
        m_atOnceWake.wait(lock, [this] { return m_stopping || !m_atOnce.empty(); });
        m_atOnceIdle = false;
        if (m_stopping)
            return;
        auto [run, work] = std::move(m_atOnce.front());
        m_atOnce.pop_front();
        lock.unlock();
        const auto startedAt = std::chrono::steady_clock::now();
        bool ended = true;
        try {
            if (std::optional<ProbeFindings> found = work.target<ConnectionProbe>()->tryAtOnce())
                run->complete(std::move(*found), nullptr, startedAt);
            else
                ended = false;
        } catch (...) {
            run->complete({}, std::current_exception(), startedAt);
        }
        if (ended)
            --m_unfinished;
        lock.lock();
        if (ended || m_stopping)
            continue; // a probe stopped here is dropped, as one not started
        // The connection under way (or a name to look up) waits on a thread of its own.
        if (queueLocked(run, std::move(work))) {
            lock.unlock();
            m_wake.notify_one();
            lock.lock();
        }
    }
}

void ProbePool::serve()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        --m_idle;
        if (m_stopping)
            return;
        auto [run, work] = std::move(m_queue.front());
        m_queue.pop_front();
        lock.unlock();
        run->run(work);
        --m_unfinished;
        lock.lock();
    }
}

} // namespace kv
