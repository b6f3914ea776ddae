#pragma once
#include "Record.h"

#include <QList>
#include <QVariantList>

#include <functional>

namespace kv {

class KorvaneData;

// The statements the service's cycle and start run on the monitor table: the
// walk's list and rows, the probes' rows, dependency states and loops, and the
// states reset when the service starts.
class CycleQueries {
public:
    explicit CycleQueries(KorvaneData &data) : m_data(data) {}

    // The enabled monitors in the walk's order (dependency, then UID), with
    // rowid, UID, Dependency, MonitorCount and ServiceType. False when the query failed.
    bool eachInWalkOrder(const std::function<bool(const Record &)> &visit);
    // The row to post back, read afresh; empty when it was deleted.
    QList<Record> monitorRow(qint64 rowId, bool *ok);
    // Several rows to post back, by one query.
    QList<Record> monitorRows(const QVariantList &rowIds, bool *ok);
    // Writes the walk's changes to a row read after othersMarkAtRead (see Database::post).
    bool postMonitor(Record &row, qint64 othersMarkAtRead);

    // rowid, ServiceType, Server and ReStartService of the enabled monitors whose
    // check acts on a server (types 1, 2, 4 and 5).
    QList<Record> serverUse(bool *ok);
    // StatusIcon of the monitor uid: 1 when it does not exist, 0 without a
    // database or when the query fails.
    int dependencyIcon(double uid);
    // UID and Dependency of every monitor that depends on another.
    QList<Record> dependencies(bool *ok);
    // FriendlyName and Server of the monitor uid; empty when there is none.
    QList<Record> names(double uid);

    // Every enabled monitor checked before: its last state goes into the history
    // as 0 at its last pass, and counts as 0 from now on. A failure is traced as
    // an edit error; false then, and nothing is changed.
    bool resetLastStates();
    // Every enabled monitor is checked in the next cycle. False when the update failed.
    bool setMonitorsPending();
    // The highest StatusIcon of the enabled monitors: the summary. Empty when the query failed.
    QList<Record> highestState(bool *ok);

private:
    KorvaneData &m_data;
};

} // namespace kv
