#include "MonitorCycle.h"
#include "CheckSkeleton.h"
#include "ServiceHost.h"

#include <QVector>

#include <algorithm>

namespace kv {

int DependencyState(KorvaneData &data, double uid)
{
    if (!data.EnsureConnected())
        return 0;
    bool ok = false;
    const QVariant v = data.db().scalar(QStringLiteral("SELECT StatusIcon FROM Monitors WHERE UID=?"), {uid}, &ok);
    int state = 1;
    if (!ok)
        state = 0; // unknown is not ok: the dependent monitor waits
    else if (v.isValid())
        state = v.isNull() ? 0 : v.toInt();
    data.TraceCycle(QStringLiteral("Dependent service returned #") + QString::number(state));
    return state;
}

namespace {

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

// Steps 11 to 16 for one monitor row (in edit state); true when it was checked.
bool handleMonitor(KorvaneData &data, AlertActions &alerts, ServiceHost &host, Record &row, int position, int total)
{
    const double uid = row.real(QStringLiteral("UID"));
    const QString uidStr = uidText(uid);
    const QString groupStr = uidText(row.real(QStringLiteral("GroupUID")));
    data.ShowStatus(QStringLiteral("Running"), QString(), position, total);
    data.TraceCycle(QStringLiteral("Checking: UID#") + uidStr);

    int depState = 1;
    if (!row.isNull(QStringLiteral("Dependency")) && row.integer(QStringLiteral("Dependency")) >= 1)
        depState = DependencyState(data, row.real(QStringLiteral("Dependency")));

    bool checked = false;
    const int monitorCount = row.integer(QStringLiteral("MonitorCount"));
    if (monitorCount > 0) {
        row.set(QStringLiteral("MonitorCount"), monitorCount - 1);
    } else if (depState == 1) {
        checked = true;
        CheckContext ctx{data, row, alerts, position, total};
        const QString setupProblem = MonitorSetupProblem(row);
        const int result = setupProblem.isEmpty() ? RunCheck(ctx, uid, row.integer(QStringLiteral("ServiceType")))
                                                  : RejectMonitorSetup(ctx, setupProblem);
        int icon = 0;
        bool up = false, down = false, fail = false;
        switch (result) {
        case CheckFailure:
            data.TraceCycle(QStringLiteral("Status Fail Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), restCycles(row, QStringLiteral("ErrorInterval")));
            icon = 3;
            down = true;
            break;
        case CheckWarning:
            data.TraceCycle(QStringLiteral("Status Error Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), 0);
            icon = 2;
            fail = true;
            break;
        case CheckSuccess:
            data.TraceCycle(QStringLiteral("Status Success Recieved For UID#") + uidStr);
            row.set(QStringLiteral("MonitorCount"), restCycles(row, QStringLiteral("MonitorInterval")));
            icon = 1;
            up = true;
            row.setTime(QStringLiteral("LastOk"), data.Now());
            break;
        default:
            break;
        }
        if (!setupProblem.isEmpty())
            row.set(QStringLiteral("MonitorCount"), 0); // looked at again next cycle, so a mended row is seen at once
        row.set(QStringLiteral("StatusIcon"), icon);
        row.setBool(QStringLiteral("StateUP"), up);
        row.setBool(QStringLiteral("StateDOWN"), down);
        row.setBool(QStringLiteral("StateFAIL"), fail);
    }

    if (depState == 1) {
        const int icon = row.integer(QStringLiteral("StatusIcon"));
        const int lastIcon = row.integer(QStringLiteral("LastIcon"));
        if (lastIcon != icon) {
            if (lastIcon != 0 || icon >= 2) {
                const QString title = row.isNull(QStringLiteral("FriendlyName")) ? row.text(QStringLiteral("Server"))
                                                                                  : row.text(QStringLiteral("FriendlyName"));
                host.NotifyBoards(34, icon, title, row.text(QStringLiteral("LastStatus")));
                host.NotifyBoards(33, icon, groupStr, uidStr);
            }
            data.RecordStat(uid, icon);
            row.set(QStringLiteral("LastIcon"), icon);
        }
    } else {
        host.NotifyBoards(33, 0, groupStr, uidStr);
        data.TraceCycle(QStringLiteral("Status Dependency Failure Recieved For UID#") + uidStr);
        row.set(QStringLiteral("LastStatus"), QStringLiteral("Dependency fail"));
        row.set(QStringLiteral("StatusIcon"), 0);
        if (row.integer(QStringLiteral("LastIcon")) != 0) {
            data.RecordStat(uid, 0);
            row.set(QStringLiteral("LastIcon"), 0);
        }
    }

    row.setTime(QStringLiteral("LastPass"), data.Now());
    data.TraceCycle(QStringLiteral("Done: UID#") + uidStr);
    if (!data.db().post(QStringLiteral("Monitors"), row)) {
        data.EditError(data.db().lastError());
        row.cancel();
        data.RecordEvent(7, uid, QStringLiteral("Failed to update record, another session has updated it!"));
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
    data.ShowStatus(QStringLiteral("Running"), QStringLiteral(" "));
    host.NotifyBoards(32, 0, QString(), data.ComputerName);
    data.TraceCycle(QStringLiteral("Monitor Update Sended"));

    // The walk takes the rows enabled now, in dependency order, and reads each
    // one afresh when it comes to it, so that edits made meanwhile are seen.
    if (!data.EnsureConnected())
        return;
    bool ok = false;
    const QList<Record> order = data.db().query(
        QStringLiteral("SELECT rowid AS kv_rowid FROM Monitors WHERE Monitor<>0 ORDER BY Dependency, UID"), {}, &ok);
    if (!ok)
        throw DatabaseError(data.db().lastError());
    const int total = int(order.size());
    report.monitors = total;
    data.TraceCycle(QStringLiteral("Monitors found ") + QString::number(total));
    for (int i = 0; i < total && !data.CloseRequested; ++i) {
        if (!data.EnsureConnected())
            throw DatabaseError(QStringLiteral("database connection lost"));
        QList<Record> rows = data.db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE rowid=?"), {order[i].rowId()}, &ok);
        if (!ok)
            throw DatabaseError(data.db().lastError());
        if (rows.isEmpty())
            continue; // deleted since the walk began
        Record &row = rows.first();
        if (handleMonitor(data, alerts, host, row, i + 1, total))
            ++report.checked;
        switch (row.integer(QStringLiteral("StatusIcon"))) {
        case 1: ++report.ok; break;
        case 2: ++report.warning; break;
        case 3: ++report.failed; break;
        default: break;
        }
    }

    data.ShowStatus(QStringLiteral("Done"), QStringLiteral(" Cycle completed"));
    data.TraceCycle(QStringLiteral("Update Groupview"));
    data.SendToConsole(598);
    data.TraceCycle(QStringLiteral("Update Objectview"));
    data.SendToConsole(599);
    data.TraceCycle(QStringLiteral("Cycle completed"));
}

} // namespace kv
