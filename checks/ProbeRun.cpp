#include "ProbeRun.h"
#include "CheckSkeleton.h"
#include "Checks.h"

namespace kv {

ProbeRun::Work ProbeRun::WorkFor(const Record &row)
{
    switch (row.integer(QStringLiteral("ServiceType"))) {
    case 0: return ConnectionWork(row);
    case 6: return PingWork(row);
    default: return {};
    }
}

ProbeRun::ProbeRun(Work work)
{
    m_thread = std::thread([this, work = std::move(work)] {
        ProbeFindings findings;
        std::exception_ptr error;
        try {
            findings = work([this] {
                std::lock_guard lock(m_mutex);
                m_exchangeBegun = true;
                m_changed.notify_all();
            });
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m_mutex);
        m_findings = std::move(findings);
        m_error = error;
        m_done = true;
        m_changed.notify_all();
    });
}

ProbeRun::~ProbeRun()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool ProbeRun::finished() const
{
    std::lock_guard lock(m_mutex);
    return m_done;
}

ProbeFindings ProbeRun::await(const std::function<void()> &exchangeBegins)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_exchangeBegun || m_done; });
    if (m_exchangeBegun && exchangeBegins) {
        lock.unlock();
        exchangeBegins();
        lock.lock();
    }
    m_changed.wait(lock, [this] { return m_done; });
    if (m_error)
        std::rethrow_exception(m_error);
    return m_findings;
}

} // namespace kv
