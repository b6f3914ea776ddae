#include "ProbesAhead.h"
#include "CheckSkeleton.h"
#include "CycleQueries.h"
#include "KorvaneData.h"
#include "MonitorCodes.h"
#include "RemoteSession.h"
#include "ServiceFlags.h"

#include <algorithm>

namespace kv {

bool HasDependency(const Record &row)
{
    return !row.isNull(QStringLiteral("Dependency")) && row.integer(QStringLiteral("Dependency")) >= 1;
}

ProbesAhead::ProbesAhead(KorvaneData &data, const ServiceFlags &flags, const std::vector<WalkEntry> &order,
                         const QHash<qint64, QString> &loops, int limit)
    : m_data(data), m_flags(flags), m_order(order), m_loops(loops), m_limit(limit), m_pool(limit - 1)
{
    for (int i = 0; i < int(order.size()); ++i)
        m_position.insert(order[i].uid, i);
    if (m_limit > 1)
        readServerUse();
}

void ProbesAhead::startMore(int at, bool walkWaits)
{
    if (m_limit <= 1)
        return; // one after another: every probe runs in the walk
    m_next = std::max(m_next, at);
    std::erase_if(m_deferred, [&](int j) { return j < at; });
    m_serverRuns.erase(m_serverRuns.begin(), m_serverRuns.lower_bound(at));
    // Probes that end while others start free their slots for more.
    for (;;) {
        const std::vector<int> ready = readyToStart(at, walkWaits);
        if (ready.empty())
            return;
        startAll(ready);
    }
}

std::optional<ProbesAhead::Started> ProbesAhead::take(int i)
{
    auto it = m_started.find(i);
    if (it == m_started.end())
        return std::nullopt;
    Started s = std::move(it->second);
    m_started.erase(it);
    return s;
}

namespace {

// The types whose check acts on a server (through its account or its services).
bool actsOnServer(int type)
{
    const MonitorType t = MonitorType(type);
    return t == MonitorType::Service || t == MonitorType::ServiceCounter || t == MonitorType::EventLogItem
        || t == MonitorType::EventLogError;
}

} // namespace

ProbesAhead::ServerUse ProbesAhead::serverUseOf(const Record &row)
{
    const int type = row.integer(QStringLiteral("ServiceType"));
    if (!actsOnServer(type))
        return {};
    const QString server = row.text(QStringLiteral("Server"));
    // This computer under any of its names is one server.
    return {IsLocalServer(server) ? QStringLiteral(".") : ParseRemoteHost(server).key(),
            MonitorType(type) == MonitorType::Service && row.boolean(QStringLiteral("ReStartService"))};
}

void ProbesAhead::readServerUse()
{
    m_use.resize(m_order.size());
    QHash<qint64, int> byRowId;
    for (int i = 0; i < int(m_order.size()); ++i)
        byRowId.insert(m_order[i].rowId, i);
    bool ok = false;
    const QList<Record> rows = CycleQueries(m_data).serverUse(&ok);
    for (const Record &row : rows) {
        const int i = byRowId.value(row.rowId(), -1);
        if (i < 0)
            continue; // enabled since the walk began: the walk checks it itself
        m_use[i] = serverUseOf(row);
        m_byServer[m_use[i].server].push_back(i);
        if (m_use[i].restarts)
            m_restartsByServer[m_use[i].server].push_back(i);
    }
    m_serverUseKnown = ok; // else the probes that act on servers stay in the walk
    for (auto *lists : {&m_byServer, &m_restartsByServer})
        for (std::vector<int> &positions : *lists)
            std::sort(positions.begin(), positions.end());
}

bool ProbesAhead::probeFinished(int k) const
{
    const auto it = m_serverRuns.find(k);
    return it != m_serverRuns.end() && it->second->finished();
}

bool ProbesAhead::serverFree(int j, int at) const
{
    if (m_use[j].server.isEmpty())
        return true;
    const auto &lists = m_use[j].restarts ? m_byServer : m_restartsByServer;
    const auto found = lists.find(m_use[j].server);
    if (found == lists.end())
        return true;
    const std::vector<int> &earlier = *found;
    for (auto k = std::lower_bound(earlier.begin(), earlier.end(), at); k != earlier.end() && *k < j; ++k)
        if (!probeFinished(*k))
            return false;
    return true;
}

std::vector<int> ProbesAhead::readyToStart(int at, bool walkWaits)
{
    const int free = freeSlots();
    std::vector<int> ready;
    for (auto it = m_deferred.begin(); it != m_deferred.end() && int(ready.size()) < free;) {
        if (!mayStartAhead(*it, at)) {
            it = m_deferred.erase(it);
        } else if (gateKnown(*it, at) && serverFree(*it, at)) {
            ready.push_back(*it);
            it = m_deferred.erase(it);
        } else {
            ++it;
        }
    }
    // Looking ahead only so far keeps the rows held in memory bounded.
    const int ahead = walkWaits ? std::max(m_limit, kRowsAheadWhileWaiting) : m_limit;
    // Probes start in groups, so that their rows are read by one query; a
    // walk that waits, or has come close behind the last one started, starts what it can.
    const int together = std::min(kStartTogether, m_limit - 1);
    const bool groupFits = free >= together && at + ahead - m_next >= together;
    if (!walkWaits && m_next > at + 1 && !groupFits && ready.empty())
        return ready;
    while (m_next < int(m_order.size()) && m_next < at + ahead && int(ready.size()) < free) {
        const int j = m_next++;
        if (!mayStartAhead(j, at))
            continue;
        if (gateKnown(j, at) && serverFree(j, at))
            ready.push_back(j);
        else
            m_deferred.push_back(j);
    }
    return ready;
}

int ProbesAhead::freeSlots() const
{
    return m_flags.CloseRequested ? 0 : std::max(0, m_limit - 1 - m_pool.unfinished());
}

int ProbesAhead::dependencyPosition(const WalkEntry &entry) const
{
    return entry.dependency < 0 ? -1 : m_position.value(entry.dependency, -1);
}

bool ProbesAhead::gateKnown(int j, int at) const
{
    const int d = dependencyPosition(m_order[j]);
    return d < 0 || d >= j || d < at;
}

bool ProbesAhead::mayStartAhead(int j, int at) const
{
    if (j == at)
        return false; // the walk is there: it reads the row itself
    const WalkEntry &entry = m_order[j];
    if (m_loops.contains(entry.uid))
        return false; // not checked: the walk says why
    const int type = entry.serviceType;
    if (!m_serverUseKnown && actsOnServer(type))
        return false;
    return entry.monitorCount <= 0 && ProbeRun::RunsAhead(type);
}

void ProbesAhead::startAll(const std::vector<int> &positions)
{
    for (size_t from = 0; from < positions.size(); from += kRowsPerQuery) {
        const size_t to = std::min(positions.size(), from + kRowsPerQuery);
        QVariantList rowIds;
        rowIds.reserve(qsizetype(to - from));
        for (size_t k = from; k < to; ++k)
            rowIds << m_order[positions[k]].rowId;
        bool ok = false;
        const qint64 othersMark = m_data.db().othersCommitMark();
        QList<Record> rows;
        {
            // Rows ahead of the walk: no post held back by the walk is one of them.
            const Database::WithoutBeforeStatement ahead(m_data.db());
            rows = CycleQueries(m_data).monitorRows(rowIds, &ok);
        }
        if (!ok)
            continue; // the walk will see for itself
        std::map<qint64, Record *> byRowId;
        for (Record &row : rows)
            byRowId.emplace(row.rowId(), &row);
        for (size_t k = from; k < to; ++k) {
            const auto found = byRowId.find(m_order[positions[k]].rowId);
            if (found != byRowId.end())
                start(positions[k], std::move(*found->second), othersMark);
        }
    }
}

void ProbesAhead::start(int j, Record &&row, qint64 othersMark)
{
    if (row.integer(QStringLiteral("MonitorCount")) > 0 || !MonitorSetupProblem(row).isEmpty())
        return;
    if (HasDependency(row) && CycleQueries(m_data).dependencyIcon(row.real(QStringLiteral("Dependency"))) != 1)
        return;
    if (serverUseOf(row) != m_use[j])
        return; // edited since the walk began: the walk checks it in its turn
    ProbeRun::Work work = ProbeRun::WorkFor(row, m_data);
    if (!work)
        return;
    std::shared_ptr<ProbeRun> run = m_pool.start(std::move(work));
    if (!m_use[j].server.isEmpty())
        m_serverRuns.emplace(j, run);
    m_started.emplace(j, Started{std::move(row), othersMark, std::move(run)});
}
} // namespace kv
