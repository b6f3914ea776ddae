#include "MonitorCycle.h"
#include "Alerts.h"
#include "CheckSkeleton.h"
#include "DependencyLoops.h"
#include "IniFile.h"
#include "KorvaneEnv.h"
#include "Mailslot.h"
#include "ProbeRun.h"
#include "ProgramNotices.h"
#include "RemoteSession.h"
#include "ServiceHost.h"

#include <QElapsedTimer>
#include <QHash>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

namespace {

// StatusIcon of the monitor uid, as DependencyState tells it, without the trace line.
int dependencyIcon(KorvaneData &data, double uid)
{
    if (!data.EnsureConnected())
        return int(StateIcon::Unchecked);
    bool ok = false;
    const QVariant v = data.db().scalar(QStringLiteral("SELECT StatusIcon FROM Monitors WHERE UID=?"), {uid}, &ok);
    if (!ok)
        return int(StateIcon::Unchecked); // unknown is not ok: the dependent monitor waits
    if (!v.isValid())
        return int(StateIcon::Ok);
    return v.isNull() ? int(StateIcon::Unchecked) : v.toInt();
}

} // namespace

int DependencyState(KorvaneData &data, double uid)
{
    const int state = dependencyIcon(data, uid);
    data.TraceCycle(QStringLiteral("Dependent service returned #") + QString::number(state));
    return state;
}

namespace {

// Monitors whose probes may run at once when Korvane.ini does not say.
constexpr int kDefaultParallelChecks = 256;

int maxParallelChecks()
{
    const IniFile ini(KorvaneIniPath());
    return std::max(1, ini.readInteger(QStringLiteral("Service"), QStringLiteral("MaxParallelChecks"), kDefaultParallelChecks));
}

// The types whose check acts on a server (through its account or its services).
bool actsOnServer(int type)
{
    const MonitorType t = MonitorType(type);
    return t == MonitorType::Service || t == MonitorType::ServiceCounter || t == MonitorType::EventLogItem
        || t == MonitorType::EventLogError;
}

bool hasDependency(const Record &row)
{
    return !row.isNull(QStringLiteral("Dependency")) && row.integer(QStringLiteral("Dependency")) >= 1;
}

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
          dependency(hasDependency(r) ? r.integer(QStringLiteral("Dependency")) : -1),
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
class ProbesAhead {
public:
    struct Started {
        Record row;
        qint64 othersMarkAtRead; // see Database::othersCommitMark
        std::shared_ptr<ProbeRun> run;
    };

    ProbesAhead(KorvaneData &data, const std::vector<WalkEntry> &order, const QHash<qint64, QString> &loops, int limit)
        : m_data(data), m_order(order), m_loops(loops), m_limit(limit), m_pool(limit - 1)
    {
        for (int i = 0; i < int(order.size()); ++i)
            m_position.insert(order[i].uid, i);
        if (m_limit > 1)
            readServerUse();
    }

    // Starts what may start now that the walk stands at position at. While the
    // walk waits for a slow probe there, the probes may run further ahead.
    void startMore(int at, bool walkWaits = false)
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

    // The row and probe started for position i, if any.
    std::optional<Started> take(int i)
    {
        auto it = m_started.find(i);
        if (it == m_started.end())
            return std::nullopt;
        Started s = std::move(it->second);
        m_started.erase(it);
        return s;
    }

private:
    // Which server a monitor's check acts on in a way that orders it against a
    // restart there, and whether it may restart a service itself.
    struct ServerUse {
        QString server; // empty: none
        bool restarts = false;
        bool operator==(const ServerUse &) const = default;
    };

    static ServerUse serverUseOf(const Record &row)
    {
        const int type = row.integer(QStringLiteral("ServiceType"));
        if (!actsOnServer(type))
            return {};
        const QString server = row.text(QStringLiteral("Server"));
        // This computer under any of its names is one server.
        return {IsLocalServer(server) ? QStringLiteral(".") : ParseRemoteHost(server).key(),
                MonitorType(type) == MonitorType::Service && row.boolean(QStringLiteral("ReStartService"))};
    }

    void readServerUse()
    {
        m_use.resize(m_order.size());
        QHash<qint64, int> byRowId;
        for (int i = 0; i < int(m_order.size()); ++i)
            byRowId.insert(m_order[i].rowId, i);
        bool ok = false;
        const QList<Record> rows = m_data.db().query(
            QStringLiteral("SELECT rowid AS kv_rowid, ServiceType, Server, ReStartService FROM Monitors "
                           "WHERE Monitor<>0 AND ServiceType IN (%1,%2,%3,%4)")
                .arg(int(MonitorType::Service))
                .arg(int(MonitorType::ServiceCounter))
                .arg(int(MonitorType::EventLogItem))
                .arg(int(MonitorType::EventLogError)),
            {}, &ok);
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

    bool probeFinished(int k) const
    {
        const auto it = m_serverRuns.find(k);
        return it != m_serverRuns.end() && it->second->finished();
    }

    // Whether position j's probe may start as far as its server goes: a restart
    // waits for every earlier probe on the server, any probe for an earlier
    // restart there. Earlier positions count as done once walked (below at) or
    // once their probe has finished.
    bool serverFree(int j, int at) const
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

    // How far the probes may run ahead of a walk that waits: far enough that a
    // few slow hosts among many fast ones are waited for together.
    static constexpr int kRowsAheadWhileWaiting = 1024;
    static constexpr int kStartTogether = 32;
    static constexpr int kRowsPerQuery = 64;

    // The positions whose probes may start now, as many as there are free slots.
    std::vector<int> readyToStart(int at, bool walkWaits)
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

    // Probes started and not finished are within the limit, of which the walk's own check is one.
    int freeSlots() const
    {
        return m_data.CloseRequested ? 0 : std::max(0, m_limit - 1 - m_pool.unfinished());
    }

    int dependencyPosition(const WalkEntry &entry) const
    {
        return entry.dependency < 0 ? -1 : m_position.value(entry.dependency, -1);
    }

    // The gate of position j is known when its dependency is not earlier in the
    // walk than j, or has been walked already.
    bool gateKnown(int j, int at) const
    {
        const int d = dependencyPosition(m_order[j]);
        return d < 0 || d >= j || d < at;
    }

    // Whether the probe of position j may start ahead of the walk, as far as the
    // walk's list tells. Resting monitors and types whose work stays in the walk
    // when the walk began are left to the walk: their rows are not read twice.
    bool mayStartAhead(int j, int at) const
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

    // Reads the rows of the positions by one query per group and starts the probes
    // of those that the walk would check with what is known now.
    void startAll(const std::vector<int> &positions)
    {
        for (size_t from = 0; from < positions.size(); from += kRowsPerQuery) {
            const size_t to = std::min(positions.size(), from + kRowsPerQuery);
            QVariantList rowIds;
            rowIds.reserve(qsizetype(to - from));
            QString marks;
            for (size_t k = from; k < to; ++k) {
                rowIds << m_order[positions[k]].rowId;
                marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(",?");
            }
            bool ok = false;
            const qint64 othersMark = m_data.db().othersCommitMark();
            QList<Record> rows = m_data.db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE rowid IN (") + marks + QLatin1Char(')'),
                                                    rowIds, &ok);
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

    void start(int j, Record &&row, qint64 othersMark)
    {
        if (row.integer(QStringLiteral("MonitorCount")) > 0 || !MonitorSetupProblem(row).isEmpty())
            return;
        if (hasDependency(row) && dependencyIcon(m_data, row.real(QStringLiteral("Dependency"))) != 1)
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

    KorvaneData &m_data;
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
    std::map<int, std::shared_ptr<ProbeRun>> m_serverRuns; // probes started on a server, by position
    ProbePool m_pool; // last, so gone first: no probe thread outlives the walk
};

// The monitors that are part of a dependency loop, each with the text that names
// its loop. Such a loop is written by an older program or by hand; the editors
// refuse it. Its monitors would wait for each other for ever, so each one is
// rejected as a setup problem instead, until the loop is mended.
QHash<qint64, QString> readDependencyLoops(KorvaneData &data)
{
    DependencyMap dependencies;
    bool ok = false;
    const QList<Record> rows = data.db().query(QStringLiteral("SELECT UID, Dependency FROM Monitors WHERE Dependency>0"), {}, &ok);
    if (!ok)
        throw DatabaseError(data.db().lastError());
    for (const Record &r : rows)
        dependencies.insert(qint64(r.real(QStringLiteral("UID"))), qint64(r.real(QStringLiteral("Dependency"))));
    const QHash<qint64, QList<qint64>> loops = DependencyLoops(dependencies);
    const auto nameOf = [&data](qint64 uid) {
        const QList<Record> named =
            data.db().query(QStringLiteral("SELECT FriendlyName, Server FROM Monitors WHERE UID=?"), {double(uid)});
        if (named.isEmpty())
            return QString::number(uid);
        const Record &r = named.first();
        return r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server")) : r.text(QStringLiteral("FriendlyName"));
    };
    QHash<qint64, QString> texts;
    for (auto it = loops.cbegin(); it != loops.cend(); ++it)
        texts.insert(it.key(), DependencyLoopText(it.value(), nameOf));
    return texts;
}

QString uidText(double uid)
{
    return QString::number(qint64(uid));
}

// Cycles to rest: an interval out of range never reaches MonitorCount (the
// monitor says why instead, see MonitorSetupProblem).
int restCycles(const Record &row, const QString &field)
{
    return std::clamp(row.integer(field), 0, kMaxIntervalCycles);
}

// The walk's writes go into the database in batches, one transaction each: a
// batch holds the write lock for at most kBatchMs, so that a console write
// waits no longer than that. A batch is committed before anything leaves the
// process that tells of what it holds (board messages, alerts) and before the
// walk waits for a probe, so that the lock is never held over a wait. The
// walk's datagrams, held to leave several at a time, go at every commit too.
class WriteBatch {
public:
    static constexpr qint64 kBatchMs = 50;

    WriteBatch(KorvaneData &data, HeldSlotSends &sends) : m_data(data), m_sends(sends) {}
    ~WriteBatch() { commit(); }

    // Opens a batch unless one is open; without one every statement commits itself.
    // Right after a commit the walk goes on without a batch for a moment, so
    // that a writer waiting for the lock (trying every millisecond) gets it.
    void open()
    {
        if (m_open || (m_sinceCommit.isValid() && m_sinceCommit.nsecsElapsed() < kGapNs) || !m_data.EnsureConnected())
            return;
        // IMMEDIATE: the lock is taken at once, so the rows read in the batch
        // are the ones its writes compare with.
        m_open = m_data.db().exec(QStringLiteral("BEGIN IMMEDIATE"));
        m_age.start();
    }

    void commit()
    {
        m_sends.flush();
        if (!m_open)
            return;
        m_open = false;
        if (!m_data.db().exec(QStringLiteral("COMMIT")))
            m_data.db().exec(QStringLiteral("ROLLBACK"));
        m_sinceCommit.start();
    }

    // Commits a batch that has been open for its time.
    void commitWhenDue()
    {
        if (m_open && m_age.elapsed() >= kBatchMs)
            commit();
    }

private:
    KorvaneData &m_data;
    HeldSlotSends &m_sends;
    static constexpr qint64 kGapNs = 2000000;
    bool m_open = false;
    QElapsedTimer m_age;
    QElapsedTimer m_sinceCommit;
};

// The alert actions with the walk's batch committed first: the event rows an
// alert tells of are in the database before the alert leaves.
class AlertsAfterCommit : public AlertActions {
public:
    AlertsAfterCommit(AlertActions &alerts, WriteBatch &batch) : m_alerts(alerts), m_batch(batch) {}
    void PlayAlertSound(const QString &waveFile) override { const SlotSendsNow now = committed(); m_alerts.PlayAlertSound(waveFile); }
    void NotifyNetSend(CheckContext &ctx, int kind) override { const SlotSendsNow now = committed(); m_alerts.NotifyNetSend(ctx, kind); }
    void SendUpMail(CheckContext &ctx, double uid) override { const SlotSendsNow now = committed(); m_alerts.SendUpMail(ctx, uid); }
    void SendDownMail(CheckContext &ctx, double uid) override { const SlotSendsNow now = committed(); m_alerts.SendDownMail(ctx, uid); }
    void SendRestartMail(CheckContext &ctx, double uid) override { const SlotSendsNow now = committed(); m_alerts.SendRestartMail(ctx, uid); }
    bool RunAlertCommand(const QString &path) override { const SlotSendsNow now = committed(); return m_alerts.RunAlertCommand(path); }

private:
    // An alert may wait (on a mail server, a command): the batch goes first, and
    // what the alert says leaves as it is said.
    SlotSendsNow committed()
    {
        m_batch.commit();
        return SlotSendsNow();
    }

    AlertActions &m_alerts;
    WriteBatch &m_batch;
};

// How long a check took: its own work, without the time a probe that ran ahead
// of the walk waited for the walk to come to it.
double checkSeconds(const ProbeRun *probe, std::chrono::steady_clock::time_point walkStart)
{
    using namespace std::chrono;
    const steady_clock::time_point end = steady_clock::now();
    steady_clock::duration took = end - walkStart;
    if (probe && probe->finished())
        took = probe->workTime() + (end - std::max(walkStart, probe->finishedAt()));
    return duration<double>(took).count();
}

// Steps 11 to 16 for one monitor row (in edit state); true when it was checked.
// probe holds the check's network work when it was started ahead of the walk;
// dependencyLoop names the loop the monitor is part of, if any.
bool handleMonitor(KorvaneData &data, AlertActions &alerts, ServiceHost &host, Record &row, qint64 othersMarkAtRead,
                   int position, int total, ProbeRun *probe, const std::function<void()> &whileWaiting, WriteBatch &batch,
                   const QString &dependencyLoop)
{
    const double uid = row.real(QStringLiteral("UID"));
    const QString uidStr = uidText(uid);
    const QString groupStr = uidText(row.real(QStringLiteral("GroupUID")));
    ShowStatus(QStringLiteral("Running"), QString(), position, total);
    data.TraceCycle(QStringLiteral("Checking: UID#") + uidStr);

    int depState = int(StateIcon::Ok);
    if (hasDependency(row) && dependencyLoop.isEmpty()) // in a loop the gate never opens
        depState = DependencyState(data, row.real(QStringLiteral("Dependency")));

    bool checked = false;
    const int monitorCount = row.integer(QStringLiteral("MonitorCount"));
    if (monitorCount > 0) {
        row.set(QStringLiteral("MonitorCount"), monitorCount - 1);
    } else if (depState == int(StateIcon::Ok)) {
        checked = true;
        // A check whose probe has not finished waits: nothing is held over the wait,
        // neither the batch nor what the check says meanwhile.
        std::optional<SlotSendsNow> sendsNow;
        if (!probe || !probe->finished()) {
            batch.commit();
            sendsNow.emplace();
        }
        CheckContext ctx{data, row, alerts, position, total, probe, whileWaiting};
        const QString setupProblem = dependencyLoop.isEmpty() ? MonitorSetupProblem(row) : dependencyLoop;
        const auto checkStart = std::chrono::steady_clock::now();
        const int result = setupProblem.isEmpty() ? RunCheck(ctx, uid, row.integer(QStringLiteral("ServiceType")))
                                                  : RejectMonitorSetup(ctx, setupProblem);
        host.Figures().noteCheck(qint64(uid), checkSeconds(probe, checkStart), data.Now());
        StateIcon icon = StateIcon::Unchecked;
        bool up = false, down = false, fail = false;
        switch (result) {
        case CheckFailure:
            data.TraceCycle(QStringLiteral("Status Fail Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), restCycles(row, QStringLiteral("ErrorInterval")));
            icon = StateIcon::Failure;
            down = true;
            break;
        case CheckWarning:
            data.TraceCycle(QStringLiteral("Status Error Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), 0);
            icon = StateIcon::Warning;
            fail = true;
            break;
        case CheckSuccess:
            data.TraceCycle(QStringLiteral("Status Success Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), restCycles(row, QStringLiteral("MonitorInterval")));
            icon = StateIcon::Ok;
            up = true;
            row.setTime(QStringLiteral("LastOk"), data.Now());
            break;
        default:
            break;
        }
        if (!setupProblem.isEmpty())
            row.set(QStringLiteral("MonitorCount"), 0); // looked at again next cycle, so a mended row is seen at once
        row.set(QStringLiteral("StatusIcon"), int(icon));
        row.setBool(QStringLiteral("StateUP"), up);
        row.setBool(QStringLiteral("StateDOWN"), down);
        row.setBool(QStringLiteral("StateFAIL"), fail);
    }

    if (depState == int(StateIcon::Ok)) {
        const int icon = row.integer(QStringLiteral("StatusIcon"));
        const int lastIcon = row.integer(QStringLiteral("LastIcon"));
        if (lastIcon != icon) {
            if (lastIcon != int(StateIcon::Unchecked) || icon >= int(StateIcon::Warning)) {
                batch.commit();
                const QString title = row.isNull(QStringLiteral("FriendlyName")) ? row.text(QStringLiteral("Server"))
                                                                                  : row.text(QStringLiteral("FriendlyName"));
                host.NotifyBoards(SlotCode::MonitorAlert, icon, title, row.text(QStringLiteral("LastStatus")));
                host.NotifyBoards(SlotCode::MonitorChanged, icon, groupStr, uidStr);
            }
            data.RecordStat(uid, icon);
            row.set(QStringLiteral("LastIcon"), icon);
        }
    } else {
        batch.commit();
        host.NotifyBoards(SlotCode::MonitorChanged, int(StateIcon::Unchecked), groupStr, uidStr);
        data.TraceCycle(QStringLiteral("Status Dependency Failure Recieved For UID#") + uidStr);
        row.set(QStringLiteral("LastStatus"), QStringLiteral("Dependency fail"));
        row.set(QStringLiteral("StatusIcon"), int(StateIcon::Unchecked));
        if (row.integer(QStringLiteral("LastIcon")) != int(StateIcon::Unchecked)) {
            data.RecordStat(uid, int(StateIcon::Unchecked));
            row.set(QStringLiteral("LastIcon"), int(StateIcon::Unchecked));
        }
    }

    row.setTime(QStringLiteral("LastPass"), data.Now());
    data.TraceCycle(QStringLiteral("Done: UID#") + uidStr);
    // Nothing in the cycle writes a monitor's row but this post, so the row still
    // holds what was read unless another connection has committed meanwhile.
    if (!data.db().post(QStringLiteral("Monitors"), row, othersMarkAtRead)) {
        data.EditError(data.db().lastError());
        row.cancel();
        data.RecordEvent(EventType::DatabaseError, uid, QStringLiteral("Failed to update record, another session has updated it!"));
    }
    data.TraceCycle(QStringLiteral("Posted: UID#") + uidStr);
    return checked;
}

} // namespace

void RunMonitorCycle(KorvaneData &data, AlertActions &alerts, ServiceHost &host, CycleReport &report)
{
    if (!data.EnsureConnected())
        return;
    report.ran = true;
    data.LoadSettings();
    data.TraceCycle(QStringLiteral("Starting Cycle"), true);
    data.RunMaintenance();
    data.TraceCycle(QStringLiteral("Cleanup done"), true);
    data.PickupGroups();
    data.TraceCycle(QStringLiteral("Pickup Groups done"), true);
    data.PickupMonitors();
    data.TraceCycle(QStringLiteral("Pickup Monitors done"), true);
    ShowStatus(QStringLiteral("Running"), QStringLiteral(" "));
    host.NotifyBoards(SlotCode::BoardConnected, 0, QString(), data.ComputerName);
    data.TraceCycle(QStringLiteral("Monitor Update Sended"));

    // The walk takes the rows enabled now, in dependency order, and reads each
    // one afresh when it comes to it, so that edits made meanwhile are seen.
    if (!data.EnsureConnected())
        return;
    std::vector<WalkEntry> order;
    const bool ok = data.db().each(
        QStringLiteral("SELECT rowid AS kv_rowid, UID, Dependency, MonitorCount, ServiceType FROM Monitors WHERE Monitor<>0 "
                       "ORDER BY Dependency, UID"), {}, [&order](const Record &r) {
            order.emplace_back(r);
            return true;
        });
    if (!ok)
        throw DatabaseError(data.db().lastError());
    const int total = int(order.size());
    report.monitors = total;
    data.TraceCycle(QStringLiteral("Monitors found ") + QString::number(total));
    const QHash<qint64, QString> loops = readDependencyLoops(data);
    ProbesAhead ahead(data, order, loops, maxParallelChecks());
    HeldSlotSends heldSends;
    WriteBatch batch(data, heldSends);
    AlertsAfterCommit alertsAfterCommit(alerts, batch);
    for (int i = 0; i < total && !data.CloseRequested; ++i) {
        if (!data.EnsureConnected())
            throw DatabaseError(QStringLiteral("database connection lost"));
        host.publishStatusReport(); // a database problem met on the way is in the status answer at once
        batch.commitWhenDue();
        batch.open();
        ahead.startMore(i);
        QList<Record> rows;
        qint64 othersMark = -1;
        std::shared_ptr<ProbeRun> probe;
        if (std::optional<ProbesAhead::Started> started = ahead.take(i)) {
            rows.append(std::move(started->row));
            othersMark = started->othersMarkAtRead;
            probe = std::move(started->run);
            if (!probe->finished())
                ahead.startMore(i, true);
        } else {
            bool ok = false;
            othersMark = data.db().othersCommitMark();
            rows = data.db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE rowid=?"), {order[i].rowId}, &ok);
            if (!ok)
                throw DatabaseError(data.db().lastError());
            if (rows.isEmpty())
                continue; // deleted since the walk began
        }
        Record &row = rows.first();
        // While the walk waits for this probe, the probes ahead of it that end
        // free their slots for more, so that slow hosts are waited for together.
        const auto startMoreWhileWaiting = [&ahead, i] { ahead.startMore(i, true); };
        if (handleMonitor(data, alertsAfterCommit, host, row, othersMark, i + 1, total, probe.get(), startMoreWhileWaiting,
                          batch, loops.value(order[i].uid)))
            ++report.checked;
        switch (StateIcon(row.integer(QStringLiteral("StatusIcon")))) {
        case StateIcon::Ok: ++report.ok; break;
        case StateIcon::Warning: ++report.warning; break;
        case StateIcon::Failure: ++report.failed; break;
        default: break;
        }
    }

    batch.commit();
    ShowStatus(QStringLiteral("Done"), QStringLiteral(" Cycle completed"));
    data.TraceCycle(QStringLiteral("Update Groupview"));
    SendToConsole(ConsoleNotice::GroupsChanged);
    data.TraceCycle(QStringLiteral("Update Objectview"));
    SendToConsole(ConsoleNotice::MonitorsChanged);
    data.TraceCycle(QStringLiteral("Cycle completed"));
}

} // namespace kv
