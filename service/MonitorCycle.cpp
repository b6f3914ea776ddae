#include "MonitorCycle.h"
#include "Alerts.h"
#include "CheckSkeleton.h"
#include "CycleQueries.h"
#include "DependencyLoops.h"
#include "IniFile.h"
#include "KorvaneEnv.h"
#include "Mailslot.h"
#include "MonitorPosts.h"
#include "ProbeRun.h"
#include "ProbesAhead.h"
#include "ProgramNotices.h"
#include "ServiceFlags.h"
#include "ServiceHost.h"
#include "Trace.h"
#include "WriteBatch.h"

#include <QHash>
#include <QVector>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

int DependencyState(KorvaneData &data, double uid)
{
    const int state = CycleQueries(data).dependencyIcon(uid);
    TraceCycle(QStringLiteral("Dependent service returned #") + QString::number(state));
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

// The monitors that are part of a dependency loop, each with the text that names
// its loop. Such a loop is written by an older program or by hand; the editors
// refuse it. Its monitors would wait for each other for ever, so each one is
// rejected as a setup problem instead, until the loop is mended.
QHash<qint64, QString> readDependencyLoops(KorvaneData &data)
{
    DependencyMap dependencies;
    bool ok = false;
    const QList<Record> rows = CycleQueries(data).dependencies(&ok);
    if (!ok)
        throw DatabaseError(data.db().lastError());
    for (const Record &r : rows)
        dependencies.insert(qint64(r.real(QStringLiteral("UID"))), qint64(r.real(QStringLiteral("Dependency"))));
    const QHash<qint64, QList<qint64>> loops = DependencyLoops(dependencies);
    const auto nameOf = [&data](qint64 uid) {
        const QList<Record> named = CycleQueries(data).names(double(uid));
        if (named.isEmpty())
            return QString::number(uid);
        const Record &r = named.first();
        return r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server"))
                                                        : r.text(QStringLiteral("FriendlyName"));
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

// One monitor row of the walk (in edit state); true when it was checked.
// probe holds the check's network work when it was started ahead of the walk;
// dependencyLoop names the loop the monitor is part of, if any.
bool handleMonitor(KorvaneData &data, AlertActions &alerts, ServiceHost &host, Record &row, qint64 othersMarkAtRead,
                   int position, int total, ProbeRun *probe, const std::function<void()> &whileWaiting, WriteBatch &batch,
                   MonitorPosts &posts, const QString &dependencyLoop)
{
    const double uid = row.real(QStringLiteral("UID"));
    const QString uidStr = uidText(uid);
    const QString groupStr = uidText(row.real(QStringLiteral("GroupUID")));
    ShowStatus(QStringLiteral("Running"), QString(), position, total);
    TraceCycle(QStringLiteral("Checking: UID#") + uidStr);

    int depState = 1;
    if (HasDependency(row) && dependencyLoop.isEmpty()) // in a loop the gate never opens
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
            TraceCycle(QStringLiteral("Status Fail Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), restCycles(row, QStringLiteral("ErrorInterval")));
            icon = StateIcon::Failure;
            down = true;
            break;
        case CheckWarning:
            TraceCycle(QStringLiteral("Status Error Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), 0);
            icon = StateIcon::Warning;
            fail = true;
            break;
        case CheckSuccess:
            TraceCycle(QStringLiteral("Status Success Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), restCycles(row, QStringLiteral("MonitorInterval")));
            icon = StateIcon::Ok;
            up = true;
            row.setTime(QStringLiteral("LastOk"), data.Now());
            break;
        default: break;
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
        TraceCycle(QStringLiteral("Status Dependency Failure Recieved For UID#") + uidStr);
        row.set(QStringLiteral("LastStatus"), QStringLiteral("Dependency fail"));
        row.set(QStringLiteral("StatusIcon"), int(StateIcon::Unchecked));
        if (row.integer(QStringLiteral("LastIcon")) != int(StateIcon::Unchecked)) {
            data.RecordStat(uid, int(StateIcon::Unchecked));
            row.set(QStringLiteral("LastIcon"), int(StateIcon::Unchecked));
        }
    }

    row.setTime(QStringLiteral("LastPass"), data.Now());
    TraceCycle(QStringLiteral("Done: UID#") + uidStr);
    // Nothing in the cycle writes a monitor's row but this post, so the row still
    // holds what was read unless another connection has committed meanwhile.
    posts.post(std::move(row), othersMarkAtRead);
    return checked;
}

} // namespace

void RunMonitorCycle(KorvaneData &data, const ServiceFlags &flags, AlertActions &alerts, ServiceHost &host, CycleReport &report)
{
    if (!data.EnsureConnected())
        return;
    report.ran = true;
    data.LoadSettings();
    TraceCycle(QStringLiteral("Starting Cycle"), true);
    data.RunMaintenance();
    TraceCycle(QStringLiteral("Cleanup done"), true);
    data.PickupGroups();
    TraceCycle(QStringLiteral("Pickup Groups done"), true);
    data.PickupMonitors();
    TraceCycle(QStringLiteral("Pickup Monitors done"), true);
    ShowStatus(QStringLiteral("Running"), QStringLiteral(" "));
    host.NotifyBoards(SlotCode::BoardConnected, 0, QString(), data.ComputerName);
    TraceCycle(QStringLiteral("Monitor Update Sended"));

    // The walk takes the rows enabled now, ordered by Dependency, then UID, and reads each
    // one afresh when it comes to it, so that edits made meanwhile are seen.
    if (!data.EnsureConnected())
        return;
    std::vector<WalkEntry> order;
    const bool ok = CycleQueries(data).eachInWalkOrder([&order](const Record &r) {
        order.emplace_back(r);
        return true;
    });
    if (!ok)
        throw DatabaseError(data.db().lastError());
    const int total = int(order.size());
    report.monitors = total;
    TraceCycle(QStringLiteral("Monitors found ") + QString::number(total));
    const QHash<qint64, QString> loops = readDependencyLoops(data);
    ProbesAhead ahead(data, flags, order, loops, maxParallelChecks());
    HeldSlotSends heldSends;
    WriteBatch batch(data, heldSends);
    AlertsAfterCommit alertsAfterCommit(alerts, batch);
    // The states as posted (a row whose post failed counts as it was read).
    MonitorPosts posts(data, batch, [&report](const Record &row) {
        switch (StateIcon(row.integer(QStringLiteral("StatusIcon")))) {
        case StateIcon::Ok: ++report.ok; break;
        case StateIcon::Warning: ++report.warning; break;
        case StateIcon::Failure: ++report.failed; break;
        default: break;
        }
    });
    for (int i = 0; i < total && !flags.CloseRequested; ++i) {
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
            rows = CycleQueries(data).monitorRow(order[i].rowId, &ok);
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
                          batch, posts, loops.value(order[i].uid)))
            ++report.checked;
    }

    posts.flush();
    batch.commit();
    ShowStatus(QStringLiteral("Done"), QStringLiteral(" Cycle completed"));
    TraceCycle(QStringLiteral("Update Groupview"));
    SendToConsole(ConsoleNotice::GroupsChanged);
    TraceCycle(QStringLiteral("Update Objectview"));
    SendToConsole(ConsoleNotice::MonitorsChanged);
    TraceCycle(QStringLiteral("Cycle completed"));
}

} // namespace kv
