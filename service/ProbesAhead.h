#pragma once
#include "ProbeRun.h"
#include "Record.h"

#include <QHash>
#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class KorvaneData;
struct ServiceFlags;

// Whether the monitor's row names a monitor it depends on.
bool HasDependency(const Record &row);

// One monitor of the walk's list, as the list was read when the walk began:
// what the walk and the probes ahead need of it, not the whole row (the list
// holds every enabled monitor for the whole cycle).
struct WalkEntry {
    qint64 rowId = -1;
    qint64 uid = 0;
    int dependency = -1; // UID of the monitor it depends on; -1 for none
    int monitorCount = 0;
    int serviceType = 0;

    explicit WalkEntry(const Record &r)
        : rowId(r.rowId()), uid(qint64(r.real(QStringLiteral("UID")))),
          dependency(HasDependency(r) ? r.integer(QStringLiteral("Dependency")) : -1),
          monitorCount(r.integer(QStringLiteral("MonitorCount"))), serviceType(r.integer(QStringLiteral("ServiceType")))
    {
    }
};

// The probes that run ahead of the walk. A monitor's probe starts early only
// when the walk would check it with what is known now: it is not resting, its
// row can be checked, and its gate is open (a dependency earlier in the walk
// has been walked already; any other one is read as it stands). The row is
// read when the probe starts and handed with the probe to the walk, so that a
// row the console edits while its probe runs fails its post as it would in
// one-by-one order. What the check records and says is left to the walk.
//
// Probes on one server keep the one-by-one order of their effects: a probe
// that may restart a service starts only when every earlier probe on its
// server (service state and counter, event log) has finished or been walked,
// and no later probe on that server starts before it has finished. Probes
// that only read run beside each other.
//
// Main thread: the walk calls it; the probes' own work runs on the pool's threads.
class ProbesAhead {
public:
    struct Started {
        Record row;
        qint64 othersMarkAtRead; // see Database::othersCommitMark
        std::shared_ptr<ProbeRun> run;
    };

    ProbesAhead(KorvaneData &data, const ServiceFlags &flags, const std::vector<WalkEntry> &order,
                const QHash<qint64, QString> &loops, int limit);

    // Starts what may start now that the walk stands at position at. While the
    // walk waits for a slow probe there, the probes may run further ahead.
    void startMore(int at, bool walkWaits = false);

    // The row and probe started for position i, if any.
    std::optional<Started> take(int i);

private:
    // Which server a monitor's check acts on in a way that orders it against a
    // restart there, and whether it may restart a service itself.
    struct ServerUse {
        QString server; // empty: none
        bool restarts = false;
        bool operator==(const ServerUse &) const = default;
    };

    static ServerUse serverUseOf(const Record &row);

    void readServerUse();

    bool probeFinished(int k) const;

    // Whether position j's probe may start as far as its server goes: a restart
    // waits for every earlier probe on the server, any probe for an earlier
    // restart there. Earlier positions count as done once walked (below at) or
    // once their probe has finished.
    bool serverFree(int j, int at) const;

    // How far the probes may run ahead of a walk that waits: far enough that a
    // few slow hosts among many fast ones are waited for together.
    static constexpr int kRowsAheadWhileWaiting = 1024;
    static constexpr int kStartTogether = 32;
    static constexpr int kRowsPerQuery = 64;

    // The positions whose probes may start now, as many as there are free slots.
    std::vector<int> readyToStart(int at, bool walkWaits);

    // Probes started and not finished are within the limit, of which the walk's own check is one.
    int freeSlots() const;

    int dependencyPosition(const WalkEntry &entry) const;

    // The gate of position j is known when its dependency is not earlier in the
    // walk than j, or has been walked already.
    bool gateKnown(int j, int at) const;

    // Whether the probe of position j may start ahead of the walk, as far as the
    // walk's list tells. Resting monitors and types whose work stays in the walk
    // when the walk began are left to the walk: their rows are not read twice.
    bool mayStartAhead(int j, int at) const;

    // Reads the rows of the positions by one query per group and starts the probes
    // of those that the walk would check with what is known now.
    void startAll(const std::vector<int> &positions);

    void start(int j, Record &&row, qint64 othersMark);

    KorvaneData &m_data;
    const ServiceFlags &m_flags;
    const std::vector<WalkEntry> &m_order;
    const QHash<qint64, QString> &m_loops;
    const int m_limit;
    QHash<qint64, int> m_position; // UID -> position in the walk
    int m_next = 0;
    std::vector<int> m_deferred;
    std::map<int, Started> m_started;
    std::vector<ServerUse> m_use; // per position; empty when probes do not run ahead
    bool m_serverUseKnown = false;
    QHash<QString, std::vector<int>> m_byServer, m_restartsByServer; // positions, in walk order
    std::map<int, std::shared_ptr<ProbeRun>> m_serverRuns;           // probes started on a server, by position
    ProbePool m_pool; // last, so gone first: no probe thread outlives the walk
};

} // namespace kv
