/*
 * Reads the console's Problems view and its monitor search from the Monitors table joined to
 * Groups, and formats their rows. ReadProblems lets the database pick enabled monitors in warning
 * or failure, or unchecked with the dependency failure text. It then classifies each row, fills in
 * when it entered its state and sorts the rows worst first. FindMonitors lets a LIKE pattern from
 * ContainsPattern narrow the rows, applies the exact case-insensitive match itself, records the
 * field that matched, sorts by group and name and cuts the list to the limit. DurationText gives
 * the age shown beside each problem.
 */
#include "ProblemList.h"
#include "ConsoleData.h"
#include "Database.h"
#include "MonitorCodes.h"
#include "Record.h"

#include <algorithm>

namespace kv {

namespace {

// What the cycle writes into LastStatus when a monitor waits on a failed dependency.
const QString DependencyFailText = QStringLiteral("Dependency fail");

// The problems with when each entered its state: the newest history row of the
// monitor, read through the history's index for the few rows that qualify.
const QString ProblemsQuery = QStringLiteral(
    "SELECT Monitors.UID AS UID, Monitors.GroupUID AS GroupUID, Groups.GroupName AS GroupName, "
    "Monitors.FriendlyName AS FriendlyName, Monitors.Server AS Server, Monitors.ServiceType AS ServiceType, "
    "Monitors.StatusIcon AS StatusIcon, Monitors.LastStatus AS LastStatus, "
    "Monitors.ErrorCountLeft AS ErrorCountLeft, Monitors.LastError AS LastError, Monitors.LastCheck AS LastCheck, "
    "(SELECT MAX(Stats.EntryDate) FROM Stats WHERE Stats.ServerUID = Monitors.UID) AS Since "
    "FROM Monitors LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID "
    "WHERE Monitors.Monitor<>0 AND (Monitors.StatusIcon>=2 OR (Monitors.StatusIcon=0 AND Monitors.LastStatus=?))");

// It has no WHERE of its own, because FindMonitors appends the LIKE conditions. Unlike
// ProblemsQuery it also reads disabled monitors, with their Monitor flag, so that each result can
// tell whether it is enabled.
const QString FindQuery =
    QStringLiteral("SELECT Monitors.UID AS UID, Monitors.GroupUID AS GroupUID, Groups.GroupName AS GroupName, "
                   "Groups.Description AS Description, "
                   "Monitors.FriendlyName AS FriendlyName, Monitors.Server AS Server, Monitors.ServiceType AS ServiceType, "
                   "Monitors.StatusIcon AS StatusIcon, Monitors.Monitor AS Monitor, Monitors.Notes1 AS Notes1, "
                   "Monitors.Notes2 AS Notes2 "
                   "FROM Monitors LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID");

// A LIKE pattern, with '\' as its escape, that finds the lowered text anywhere in a
// lowered field. LOWER knows only ASCII on some engines, so any other character
// stands for itself in any case by matching any one character; the caller checks
// the rows it lets through.
QString ContainsPattern(const QString &lowered)
{
    QString escaped;
    for (QChar c : lowered) {
        // A character outside the basic plane arrives as a surrogate pair; its high half has
        // already become one '_', so the low half adds nothing.
        if (c.isLowSurrogate())
            continue; // one character with its high half
        // Example: lowered "café" gives "%caf_%", which also lets "cafx" through; FindMonitors
        // drops such rows when it checks them.
        if (c.unicode() >= 128) {
            escaped += QLatin1Char('_');
            continue;
        }
        // LIKE's wildcards and the escape character itself are escaped so that they match
        // literally: "50%_a" gives "%50\%\_a%".
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

// Counts whole units and truncates. 3725 s gives minutes 62, hours 1 and days 0, so "1 h 2 min";
// 90061 s gives "1 d 1 h". A negative span, with since after now, is clamped to "0 s".
QString DurationText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    const qint64 minutes = seconds / 60, hours = minutes / 60, days = hours / 24;
    if (minutes == 0)
        return QString::number(seconds) + QStringLiteral(" s");
    if (hours == 0)
        return QString::number(minutes) + QStringLiteral(" min");
    if (days == 0)
        return QString::number(hours) + QStringLiteral(" h ") + QString::number(minutes % 60) + QStringLiteral(" min");
    return QString::number(days) + QStringLiteral(" d ") + QString::number(hours % 24) + QStringLiteral(" h");
}

// The cells follow Column order. The bracketed duration follows only a valid since. A failed
// dependency shows N/A for retries, because ReadProblems leaves its count at 0.
QStringList ProblemRow::texts(const QDateTime &now) const
{
    QString sinceText = ConsoleDateTime(since);
    if (since.isValid())
        sinceText += QStringLiteral(" (") + DurationText(since.secsTo(now)) + QLatin1Char(')');
    return {name,      group,
            server,    MonitorTypeName(serviceType),
            sinceText, kind == DependencyFailure ? QStringLiteral("N/A") : QString::number(retriesLeft),
            lastStatus};
}

// Warning and Failure use their Kind value as the picture number. A failed dependency shows the
// unchecked picture, matching the StatusIcon 0 that selected it.
int ProblemRow::icon() const
{
    return kind == DependencyFailure ? int(StateIcon::Unchecked) : int(kind);
}

QList<ProblemRow> ReadProblems(Database &db, bool *ok)
{
    QList<ProblemRow> rows;
    // The parameter is the LastStatus text the query compares with. Only unchecked monitors that
    // carry that text come in beside warnings and failures.
    const bool good = db.each(ProblemsQuery, {DependencyFailText}, [&rows](const Record &r) {
        ProblemRow row;
        row.uid = qint64(r.real(QStringLiteral("UID")));
        row.groupUid = qint64(r.real(QStringLiteral("GroupUID")));
        const int icon = r.integer(QStringLiteral("StatusIcon"));
        // Anything else the query let through is treated as waiting on a dependency.
        row.kind = icon >= int(StateIcon::Failure) ? ProblemRow::Failure
            : icon == int(StateIcon::Warning)      ? ProblemRow::Warning
                                                   : ProblemRow::DependencyFailure;
        row.group = r.text(QStringLiteral("GroupName"));
        row.name = r.isNull(QStringLiteral("FriendlyName")) || r.text(QStringLiteral("FriendlyName")).isEmpty()
            ? r.text(QStringLiteral("Server"))
            : r.text(QStringLiteral("FriendlyName"));
        row.server = r.text(QStringLiteral("Server"));
        row.serviceType = r.integer(QStringLiteral("ServiceType"));
        // Since falls back from the newest Stats entry to the last error, then to the last check.
        // It stays invalid only when all three are null or unreadable.
        row.since = r.dateTime(QStringLiteral("Since"));
        if (!row.since.isValid())
            row.since = r.dateTime(QStringLiteral("LastError"));
        if (!row.since.isValid())
            row.since = r.dateTime(QStringLiteral("LastCheck"));
        // The count is shown as ErrorCountLeft plus one, never below zero: a left count of 0 reads
        // as 1 retry, and -2 reads as 0.
        row.retriesLeft = row.kind == ProblemRow::Warning ? std::max(0, r.integer(QStringLiteral("ErrorCountLeft")) + 1) : 0;
        row.lastStatus = r.text(QStringLiteral("LastStatus"));
        rows << row;
        return true;
    });
    // ok reports only the query; whatever rows were collected are still sorted and returned.
    if (ok)
        *ok = good;
    // Worst first; within a kind the oldest, then by name so that the order is stable.
    std::sort(rows.begin(), rows.end(), [](const ProblemRow &a, const ProblemRow &b) {
        if (a.kind != b.kind)
            return a.kind > b.kind;
        // Two invalid times compare equal and fall through to the name.
        if (a.since != b.since) {
            if (!a.since.isValid() || !b.since.isValid())
                return !a.since.isValid(); // never seen to change: the oldest there is
            return a.since < b.since;
        }
        const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.uid < b.uid;
    });
    return rows;
}

QStringList FoundMonitor::texts() const
{
    return {name, group, server, MonitorTypeName(serviceType), where};
}

QString FoundMonitor::groupCaption() const
{
    return group + QStringLiteral(" (") + groupDescription + QLatin1Char(')');
}

QList<FoundMonitor> FindMonitors(Database &db, const QString &text, int limit, bool *ok)
{
    QList<FoundMonitor> found;
    // Surrounding blanks are ignored. When nothing is left, the result is empty and successful,
    // and no query runs.
    const QString wanted = text.trimmed();
    if (wanted.isEmpty()) {
        if (ok)
            *ok = true;
        return found;
    }
    // The database narrows the rows; the exact rule, any letter case of any script,
    // is applied here.
    const QString pattern = ContainsPattern(wanted.toLower());
    // The same pattern is sent for all four fields. Rows that passed only because a non-ASCII
    // character became '_' are removed below.
    const QString sql = FindQuery
        + QStringLiteral(" WHERE LOWER(Monitors.FriendlyName) LIKE ? ESCAPE '\\' OR LOWER(Monitors.Server) LIKE ? "
                         "ESCAPE '\\' OR LOWER(Monitors.Notes1) LIKE ? ESCAPE '\\' OR LOWER(Monitors.Notes2) LIKE ? "
                         "ESCAPE '\\'");
    // No LIMIT is sent, so every row the pattern lets through is read and sorted before the limit
    // applies.
    const QList<Record> records = db.query(sql, {pattern, pattern, pattern, pattern}, ok);
    for (const Record &r : records) {
        FoundMonitor m;
        const QString friendly = r.text(QStringLiteral("FriendlyName"));
        m.server = r.text(QStringLiteral("Server"));
        // The first field that holds the text wins, in the order Name, Server, Notes. A row that
        // matches none of them passed the pattern falsely and is skipped.
        if (friendly.contains(wanted, Qt::CaseInsensitive))
            m.where = QStringLiteral("Name");
        else if (m.server.contains(wanted, Qt::CaseInsensitive))
            m.where = QStringLiteral("Server");
        else if (r.text(QStringLiteral("Notes1")).contains(wanted, Qt::CaseInsensitive)
                 || r.text(QStringLiteral("Notes2")).contains(wanted, Qt::CaseInsensitive))
            m.where = QStringLiteral("Notes");
        else
            continue;
        m.uid = qint64(r.real(QStringLiteral("UID")));
        m.groupUid = qint64(r.real(QStringLiteral("GroupUID")));
        m.group = r.text(QStringLiteral("GroupName"));
        m.groupDescription = r.text(QStringLiteral("Description"));
        m.name = friendly.isEmpty() ? m.server : friendly;
        m.serviceType = r.integer(QStringLiteral("ServiceType"));
        m.statusIcon = r.integer(QStringLiteral("StatusIcon"));
        m.enabled = r.boolean(QStringLiteral("Monitor"));
        found << m;
    }
    std::sort(found.begin(), found.end(), [](const FoundMonitor &a, const FoundMonitor &b) {
        const int byGroup = a.group.compare(b.group, Qt::CaseInsensitive);
        if (byGroup != 0)
            return byGroup < 0;
        const int byName = a.name.compare(b.name, Qt::CaseInsensitive);
        return byName != 0 ? byName < 0 : a.uid < b.uid;
    });
    // A zero or negative limit keeps every match. Otherwise the list is cut after sorting, so the
    // first matches by group and name remain.
    if (limit > 0 && found.size() > limit)
        found.resize(limit);
    return found;
}

} // namespace kv
