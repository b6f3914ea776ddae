/*
 * Keeps each monitor's latest check timing, the last cycle's summary and running totals behind one
 * mutex, so the cycle thread can record while web handlers read. Writers replace entries and bump
 * counters. Readers take the lock and return copies, so no caller ever holds a reference into the
 * shared state.
 */
#include "CycleFigures.h"

namespace kv {

CycleFigures &CycleFigures::OfService()
{
    static CycleFigures figures;
    return figures;
}

void CycleFigures::noteCheck(qint64 monitorUid, double seconds, const QDateTime &finishedAt)
{
    std::lock_guard lock(m_mutex);
    // insert replaces any earlier entry for the uid, so only the latest check per monitor is kept,
    // while the total still counts every call.
    m_checks.insert(monitorUid, Check{seconds, finishedAt});
    ++m_totals.checks;
}

void CycleFigures::noteCycle(const Cycle &cycle)
{
    std::lock_guard lock(m_mutex);
    m_lastCycle = cycle;
    ++m_totals.cycles;
    if (cycle.endedEarly)
        ++m_totals.endedEarly;
}

std::optional<CycleFigures::Check> CycleFigures::check(qint64 monitorUid) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_checks.constFind(monitorUid);
    if (it == m_checks.constEnd())
        return std::nullopt;
    return *it;
}

QHash<qint64, CycleFigures::Check> CycleFigures::checks() const
{
    std::lock_guard lock(m_mutex);
    return m_checks; // implicitly shared: the copy is a reference count
}

std::optional<CycleFigures::Cycle> CycleFigures::lastCycle() const
{
    std::lock_guard lock(m_mutex);
    return m_lastCycle;
}

CycleFigures::Totals CycleFigures::totals() const
{
    std::lock_guard lock(m_mutex);
    return m_totals;
}

} // namespace kv
