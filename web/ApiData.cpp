/*
 * Reads monitors and event log entries from the database into the API's ApiMonitor and ApiEvent
 * values. The queries are put together from shared column and table strings and run through
 * Database::each or query. Every row goes through monitorOf or the event lambda, which turn stored
 * times into QDateTime through one StoredTimes per call, so its offset cache lives for a single
 * answer. Group and monitor names come from LEFT JOINs, so rows whose group or monitor is gone
 * still appear.
 */
#include "ApiData.h"
#include "Database.h"
#include "Record.h"

#include <QHash>
#include <QTimeZone>

#include <climits>

#include <algorithm>

namespace kv {

namespace {

const QString MonitorColumns =
    QStringLiteral("SELECT Monitors.UID AS UID, Monitors.GroupUID AS GroupUID, Groups.GroupName AS GroupName, "
                   "Monitors.FriendlyName AS FriendlyName, Monitors.Server AS Server, Monitors.ServiceType AS ServiceType, "
                   "Monitors.Monitor AS Monitor, Monitors.StatusIcon AS StatusIcon, Monitors.LastCheck AS LastCheck, "
                   "Monitors.LastOk AS LastOk, Monitors.LastError AS LastError, Monitors.LastStatus AS LastStatus, "
                   "Monitors.LastErrStatus AS LastErrStatus, Monitors.ErrorCount AS ErrorCount, "
                   "Monitors.ErrorCountLeft AS ErrorCountLeft");
const QString MonitorTables = QStringLiteral(" FROM Monitors LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID");

const QString DetailColumns =
    QStringLiteral(", Monitors.Dependency AS Dependency, Monitors.MonitorInterval AS MonitorInterval, "
                   "Monitors.ErrorInterval AS ErrorInterval, Monitors.MonitorCount AS MonitorCount, Monitors.Port AS Port, "
                   "Monitors.LastPass AS LastPass, Monitors.LastEdit AS LastEdit");

// ServerUID is the monitor's UID, and both joins are LEFT, so events of deleted monitors are kept
// with a null MonitorUID.
const QString EventSelect =
    QStringLiteral("SELECT Eventlog.UID AS UID, Eventlog.ErrorType AS ErrorType, Eventlog.ServerUID AS ServerUID, "
                   "Eventlog.EntryDate AS EntryDate, Eventlog.Message AS Message, Monitors.UID AS MonitorUID, "
                   "Monitors.FriendlyName AS FriendlyName, Monitors.Server AS Server, Groups.UID AS GroupUID, "
                   "Groups.GroupName AS GroupName "
                   "FROM (Eventlog LEFT JOIN Monitors ON Eventlog.ServerUID = Monitors.UID) "
                   "LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID");

// Stored times are local wall-clock texts. Turning each into a point in time
// through the C library's local time reads the zone file again every time; Qt's
// own copy of the system zone is read once per answer, and the offset from UTC
// is worked out once per hour of local time (hours in which it changes are
// worked out time by time).
class StoredTimes {
public:
    QDateTime operator()(const Record &r, const QString &field)
    {
        const QVariant v = r.value(field);
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString();
            // Only the exact form YYYY-MM-DD HH:MM:SS takes the fast path; any other length or
            // separator goes to FromDbTime.
            if (s.size() == 19 && s[4] == QLatin1Char('-') && s[7] == QLatin1Char('-') && s[10] == QLatin1Char(' ')
                && s[13] == QLatin1Char(':') && s[16] == QLatin1Char(':')) {
                const QDate date(number(s, 0, 4), number(s, 5, 2), number(s, 8, 2));
                const QTime time(number(s, 11, 2), number(s, 14, 2), number(s, 17, 2));
                // number gives -1 for a non-digit, which makes the date or time invalid, so such
                // text falls through to FromDbTime, as does an impossible value such as month 13.
                if (date.isValid() && time.isValid())
                    return at(date, time);
            }
        }
        return FromDbTime(v); // any other stored form
    }

private:
    // Marks an hour in m_offsets whose offset is not constant; no real offset in seconds comes
    // near INT_MIN.
    static constexpr int kOffsetChanges = INT_MIN;

    QDateTime at(const QDate &date, const QTime &time)
    {
        // Counts hours from the Julian day, so every local hour of every day has its own key: day
        // 2460000 at 14 h is 59040014.
        const qint64 hour = date.toJulianDay() * 24 + time.hour();
        auto it = m_offsets.constFind(hour);
        if (it == m_offsets.constEnd()) {
            const int first = QDateTime(date, QTime(time.hour(), 0), m_zone).offsetFromUtc();
            const int last = QDateTime(date, QTime(time.hour(), 59, 59), m_zone).offsetFromUtc();
            // The offset is taken at the hour's first and last second. When the two differ, the
            // zone changed within that hour, and every time in it goes through the full zone
            // lookup.
            it = m_offsets.insert(hour, first == last ? first : kOffsetChanges);
        }
        if (*it == kOffsetChanges)
            return QDateTime(date, time, m_zone);
        // In an hour with one offset, a fixed-offset QDateTime gives the instant without asking
        // the zone again.
        return QDateTime(date, time, Qt::OffsetFromUTC, *it);
    }

    static int number(const QString &s, int from, int length)
    {
        int n = 0;
        for (int i = from; i < from + length; ++i) {
            const char16_t c = s[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            n = n * 10 + (c - u'0');
        }
        return n;
    }

    const QTimeZone m_zone = QTimeZone::systemTimeZone();
    QHash<qint64, int> m_offsets;
};

QString displayName(const Record &r)
{
    // A FriendlyName that is empty but not null still wins; only a null one falls back to Server.
    return r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server")) : r.text(QStringLiteral("FriendlyName"));
}

ApiMonitor monitorOf(const Record &r, StoredTimes &time)
{
    ApiMonitor m;
    // UIDs are read as real numbers and cut to whole ones.
    m.uid = qint64(r.real(QStringLiteral("UID")));
    m.groupUid = qint64(r.real(QStringLiteral("GroupUID")));
    m.groupName = r.text(QStringLiteral("GroupName"));
    m.name = displayName(r);
    m.server = r.text(QStringLiteral("Server"));
    m.type = r.integer(QStringLiteral("ServiceType"));
    m.enabled = r.boolean(QStringLiteral("Monitor"));
    m.state = r.integer(QStringLiteral("StatusIcon"));
    m.lastCheck = time(r, QStringLiteral("LastCheck"));
    m.lastOk = time(r, QStringLiteral("LastOk"));
    m.lastError = time(r, QStringLiteral("LastError"));
    m.lastStatus = r.text(QStringLiteral("LastStatus"));
    m.lastErrStatus = r.text(QStringLiteral("LastErrStatus"));
    m.errorCount = r.integer(QStringLiteral("ErrorCount"));
    m.errorCountLeft = r.integer(QStringLiteral("ErrorCountLeft"));
    return m;
}

} // namespace

bool EachApiMonitor(Database &db, const std::function<void(const ApiMonitor &)> &visit)
{
    StoredTimes time;
    // Rows come ordered by group, then UID. The callback returns true so that every row is
    // visited, and the result is that of db.each.
    return db.each(MonitorColumns + MonitorTables + QStringLiteral(" ORDER BY Monitors.GroupUID, Monitors.UID"), {},
                   [&](const Record &r) {
                       visit(monitorOf(r, time));
                       return true;
                   });
}

bool ReadApiMonitors(Database &db, QList<ApiMonitor> &monitors)
{
    monitors.clear();
    // The count only reserves capacity; the list holds whatever the select returns, even if the
    // two statements see different rows.
    monitors.reserve(db.scalar(QStringLiteral("SELECT COUNT(*) FROM Monitors")).toInt());
    return EachApiMonitor(db, [&monitors](const ApiMonitor &m) { monitors << m; });
}

std::optional<ApiMonitor> ReadApiMonitor(Database &db, qint64 uid, bool *ok)
{
    const QList<Record> rows =
        db.query(MonitorColumns + DetailColumns + MonitorTables + QStringLiteral(" WHERE Monitors.UID = ?"), {double(uid)}, ok);
    // An empty list stands both for no such monitor and for a failed query; *ok tells the caller
    // which.
    if (rows.isEmpty())
        return std::nullopt;
    const Record &r = rows.first();
    StoredTimes time;
    ApiMonitor m = monitorOf(r, time);
    ApiMonitor::Detail d;
    d.dependency = qint64(r.real(QStringLiteral("Dependency")));
    d.monitorInterval = r.integer(QStringLiteral("MonitorInterval"));
    d.errorInterval = r.integer(QStringLiteral("ErrorInterval"));
    d.monitorCount = r.integer(QStringLiteral("MonitorCount"));
    d.port = r.integer(QStringLiteral("Port"));
    d.lastPass = time(r, QStringLiteral("LastPass"));
    d.lastEdit = time(r, QStringLiteral("LastEdit"));
    m.detail = d;
    return m;
}

QList<ApiEvent> ReadApiEvents(Database &db, const EventQuery &query, bool *ok)
{
    QStringList where;
    QVariantList binds;
    // A negative monitorUid means all monitors.
    if (query.monitorUid >= 0) {
        where << QStringLiteral("Eventlog.ServerUID = ?");
        binds << double(query.monitorUid);
    }
    QString order = QStringLiteral(" ORDER BY Eventlog.UID");
    // Binds are appended in the order of the WHERE terms, with LIMIT last, so both lists must be
    // changed in step when a filter is added.
    switch (query.from) {
    // Newest reads the highest UIDs first, so LIMIT keeps the latest events; the list is reversed
    // at the end, so the caller still gets them oldest first.
    case EventQuery::From::Newest: order = QStringLiteral(" ORDER BY Eventlog.UID DESC"); break;
    case EventQuery::From::AfterUid:
        where << QStringLiteral("Eventlog.UID > ?");
        binds << query.afterUid;
        break;
    case EventQuery::From::FromTime:
        where << QStringLiteral("Eventlog.EntryDate >= ?");
        binds << ToDbTime(query.fromTime);
        // Time order, with UID deciding among events stored with the same time.
        order = QStringLiteral(" ORDER BY Eventlog.EntryDate, Eventlog.UID");
        break;
    }
    binds << query.limit;
    const QString sql = EventSelect
        + (where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "))) + order
        + QStringLiteral(" LIMIT ?");

    QList<ApiEvent> events;
    StoredTimes time;
    const bool good = db.each(sql, binds, [&](const Record &r) {
        ApiEvent e;
        e.uid = qint64(r.real(QStringLiteral("UID")));
        e.type = r.integer(QStringLiteral("ErrorType"));
        e.time = time(r, QStringLiteral("EntryDate"));
        e.monitorUid = qint64(r.real(QStringLiteral("ServerUID")));
        // MonitorUID comes from the joined Monitors row, so it is null only when the event's
        // monitor is gone; monitorUid still keeps ServerUID.
        e.monitorKnown = !r.isNull(QStringLiteral("MonitorUID"));
        if (e.monitorKnown)
            e.monitorName = displayName(r);
        e.groupUid = qint64(r.real(QStringLiteral("GroupUID")));
        e.groupName = r.text(QStringLiteral("GroupName"));
        e.message = r.text(QStringLiteral("Message"));
        events << e;
        return true;
    });
    // events keeps the rows read before a failure; *ok is written only when the caller passed a
    // pointer.
    if (ok)
        *ok = good;
    if (query.from == EventQuery::From::Newest)
        std::reverse(events.begin(), events.end());
    return events;
}

} // namespace kv
