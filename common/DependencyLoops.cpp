#include "DependencyLoops.h"

#include <QStringList>

namespace kv {

QList<qint64> DependencyLoopOf(const DependencyMap &dependencies, qint64 uid)
{
    // A chain that comes back to uid does so within as many steps as there are monitors.
    QList<qint64> loop{uid};
    qint64 next = dependencies.value(uid, 0);
    for (qsizetype steps = 0; next > 0 && steps <= dependencies.size(); ++steps) {
        loop << next;
        if (next == uid)
            return loop;
        next = dependencies.value(next, 0);
    }
    return {};
}

QHash<qint64, QList<qint64>> DependencyLoops(const DependencyMap &dependencies)
{
    // Each monitor is followed once: a chain stops at a monitor seen before, and
    // it has closed a loop when that monitor lies on the chain itself.
    enum Seen { OnChain = 1, Done = 2 };
    QHash<qint64, int> seen;
    QHash<qint64, QList<qint64>> loops;
    for (auto it = dependencies.cbegin(); it != dependencies.cend(); ++it) {
        QList<qint64> chain;
        qint64 uid = it.key();
        while (uid > 0 && dependencies.contains(uid) && !seen.contains(uid)) {
            seen.insert(uid, OnChain);
            chain << uid;
            uid = dependencies.value(uid);
        }
        if (uid > 0 && seen.value(uid) == OnChain)
            for (qsizetype i = chain.indexOf(uid); i < chain.size(); ++i)
                loops.insert(chain[i], DependencyLoopOf(dependencies, chain[i]));
        for (qint64 member : std::as_const(chain))
            seen.insert(member, Done);
    }
    return loops;
}

QString DependencyLoopText(const QList<qint64> &loop, const std::function<QString(qint64)> &nameOf)
{
    QStringList names;
    for (qint64 uid : loop)
        names << nameOf(uid);
    return QStringLiteral("Dependency loop: ") + names.join(QStringLiteral(" -> "));
}

} // namespace kv
