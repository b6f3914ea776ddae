#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

class Database;

// One row of the console's Problems view: an enabled monitor in warning, failure
// or waiting on a dependency that failed.
struct ProblemRow {
    enum Kind { DependencyFailure = 1, Warning = 2, Failure = 3 }; // higher is worse
    qint64 uid = 0;
    qint64 groupUid = 0;
    Kind kind = Failure;
    QString group, name, server;
    int serviceType = 0;
    QDateTime since;     // when it entered this state (its newest history row), else its last error or check
    int retriesLeft = 0; // failed checks still allowed before a warning turns into a failure
    QString lastStatus;

    enum Column { Name, Group, Server, Type, Since, RetriesLeft, LastStatus, ColumnCount };
    QStringList texts(const QDateTime &now) const;
    int icon() const; // the state picture: 2 warning, 3 failure, 0 for a failed dependency
};

// Every enabled monitor with a problem, worst first and, within a kind, oldest first;
// ok tells a failed query from an empty one.
QList<ProblemRow> ReadProblems(Database &db, bool *ok = nullptr);

// "45 s", "12 min", "3 h 4 min", "2 d 5 h": how long a state lasted, for people.
QString DurationText(qint64 seconds);

// A monitor found by its name, server or notes.
struct FoundMonitor {
    qint64 uid = 0;
    qint64 groupUid = 0;
    QString group, groupDescription, name, server;
    int serviceType = 0;
    int statusIcon = 0;
    bool enabled = false;
    QString where; // "Name", "Server" or "Notes": the first field that matched

    enum Column { Name, Group, Server, Type, Where, ColumnCount };
    QStringList texts() const;
    QString groupCaption() const; // "name (description)", as the group monitors window is titled
};

// The monitors of every group whose name, server or notes hold text (any letter
// case), ordered by group and name; at most limit of them. An empty text finds none.
QList<FoundMonitor> FindMonitors(Database &db, const QString &text, int limit = 500, bool *ok = nullptr);

} // namespace kv
