#pragma once
#include <QDateTime>
#include <QHash>

#include <mutex>
#include <optional>

namespace kv {

// What the service measures but does not store: how long each check took and
// how the last cycles went. The cycle writes, the web answers read, from
// different threads; every member takes the lock for a short copy only.
class CycleFigures {
public:
    // The one the service's cycle writes and its web endpoint reads: both live
    // in one process and neither owns the other.
    static CycleFigures &OfService();

    struct Check {
        double seconds = 0; // from the start of the check's work to its result
        QDateTime finishedAt;
    };
    struct Cycle {
        QDateTime startedAt, finishedAt;
        double seconds = 0;
        bool endedEarly = false; // an error ended the walk before its end
        int monitors = 0;        // enabled monitors walked
        int checked = 0;
        int ok = 0, warning = 0, failed = 0;
    };
    struct Totals {
        qint64 cycles = 0; // cycles run since the service started
        qint64 endedEarly = 0;
        qint64 checks = 0; // checks run since the service started
    };

    void noteCheck(qint64 monitorUid, double seconds, const QDateTime &finishedAt);
    void noteCycle(const Cycle &cycle);

    std::optional<Check> check(qint64 monitorUid) const;
    QHash<qint64, Check> checks() const;
    std::optional<Cycle> lastCycle() const; // none before the first cycle
    Totals totals() const;

private:
    mutable std::mutex m_mutex;
    QHash<qint64, Check> m_checks;
    std::optional<Cycle> m_lastCycle;
    Totals m_totals;
};

} // namespace kv
