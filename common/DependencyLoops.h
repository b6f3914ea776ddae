#pragma once
#include <QHash>
#include <QList>
#include <QString>

#include <functional>

namespace kv {

// A monitor is checked only while the monitor it depends on is up, so a chain of
// dependencies that comes back to where it began never lets its monitors be checked.

// Each monitor's UID with the UID it depends on; absent or 0 for none.
using DependencyMap = QHash<qint64, qint64>;

// The loop that uid is part of, from uid round to uid again ({4, 8, 4}; {4, 4}
// when it depends on itself); empty when following its dependencies ends elsewhere.
QList<qint64> DependencyLoopOf(const DependencyMap &dependencies, qint64 uid);

// Every monitor that is part of a loop, with its loop as DependencyLoopOf gives it.
QHash<qint64, QList<qint64>> DependencyLoops(const DependencyMap &dependencies);

// "Dependency loop: web1 -> db1 -> web1", each monitor by the name nameOf gives it.
QString DependencyLoopText(const QList<qint64> &loop, const std::function<QString(qint64)> &nameOf);

} // namespace kv
