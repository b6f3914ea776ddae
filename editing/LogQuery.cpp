/*
 * Builds and runs the log viewer's event query. BuildLogStatement turns an optional LogSearch into
 * SQL text plus bound values, using LikePattern to escape the filter texts. ReadLog and ExportLog
 * both run that statement through Database::each and map each row with EntryOf. ReadLog collects
 * the entries in memory, while ExportLog streams one line per row into a QSaveFile and stops at
 * the first failed write. ClearEventsOf hands uid 0 to the system-event clearing and every other
 * uid to the monitor clearing.
 */
#include "LogQuery.h"
#include "ConsoleData.h"
#include "Database.h"
#include "EventLog.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "Record.h"

#include <QSaveFile>

namespace kv {

namespace {

// Each event has one row: UID is its key and a monitor's UID is unique, so
// the grouping of the original statement changes nothing and is left out.
const QString LogSelect =
    QStringLiteral("SELECT Eventlog.UID AS UID, Eventlog.ErrorType AS ErrorType, Eventlog.EntryDate AS EntryDate, "
                   "Eventlog.Message AS Message, Eventlog.ServerUID AS ServerUID, Monitors.FriendlyName AS FriendlyName, "
                   "Monitors.Server AS Server FROM Eventlog LEFT JOIN Monitors ON Eventlog.ServerUID = Monitors.UID ");
// Newest first; events of the same second in the order they were written, newest first.
const QString LogOrder = QStringLiteral("ORDER BY Eventlog.EntryDate DESC, Eventlog.UID DESC");
// In SQL this reads ESCAPE '\', so the backslash that LikePattern puts before "%", "_" and "\"
// makes those characters match themselves.
const QString LikeEscape = QStringLiteral(" ESCAPE '\\'");

// The display name is chosen in this order: serverUid 0 gives "[SYSTEM]" whatever the join found,
// then a non-null FriendlyName (even an empty one), else Server.
LogEntry EntryOf(const Record &r)
{
    LogEntry e;
    e.uid = qint64(r.real(QStringLiteral("UID")));
    e.errorType = r.integer(QStringLiteral("ErrorType"));
    e.entryDate = r.dateTime(QStringLiteral("EntryDate"));
    e.message = r.text(QStringLiteral("Message"));
    e.serverUid = qint64(r.real(QStringLiteral("ServerUID")));
    if (e.serverUid == 0)
        e.name = QStringLiteral("[SYSTEM]");
    else if (!r.isNull(QStringLiteral("FriendlyName")))
        e.name = r.text(QStringLiteral("FriendlyName"));
    else
        e.name = r.text(QStringLiteral("Server"));
    return e;
}

} // namespace

// Whitespace is trimmed first, so " 250 " gives 250, while "abc", "0" and "-5" all give 0.
int LogLimitOf(const QString &boxText)
{
    bool ok = false;
    const int n = boxText.trimmed().toInt(&ok);
    return ok && n > 0 ? n : 0;
}

// Worked example: the filter a&b_c becomes %a%b\_c%. An empty filter becomes %%, which matches any
// non-null text.
QString LikePattern(const QString &filter)
{
    QString pattern = QStringLiteral("%");
    for (const QChar c : filter) {
        if (c == QLatin1Char('&') || c == QLatin1Char('(') || c == QLatin1Char(')'))
            pattern += QLatin1Char('%');
        else if (c == QLatin1Char('"'))
            pattern += QLatin1Char('\'');
        else if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            pattern += QLatin1Char('\\') + c;
        else
            pattern += c;
    }
    return pattern + QLatin1Char('%');
}

// The resulting shape is WHERE ((FriendlyName LIKE ?) OR (Server LIKE ?) [OR ServerUID = 0])
// AND|OR (Message LIKE ?) ORDER BY … [LIMIT ?]. The binds are appended in exactly that placeholder
// order: server, server, message, limit.
LogStatement BuildLogStatement(const LogSearch *search)
{
    LogStatement st;
    st.sql = LogSelect;
    if (!search) {
        st.sql += LogOrder;
        return st;
    }
    const QString server = LikePattern(search->serverFilter);
    st.sql += QStringLiteral("WHERE ((Monitors.FriendlyName LIKE ?") + LikeEscape
        + QStringLiteral(") OR (Monitors.Server LIKE ?") + LikeEscape + QLatin1Char(')');
    st.binds << server << server;
    // The system-event clause sits inside the server group, so with matchBoth a system event must
    // still pass the message filter.
    if (search->showSystemEvents)
        st.sql += QStringLiteral(" OR (Eventlog.ServerUID = 0)");
    st.sql += search->matchBoth ? QStringLiteral(") AND ") : QStringLiteral(") OR ");
    st.sql += QStringLiteral("(Eventlog.Message LIKE ?") + LikeEscape + QStringLiteral(") ");
    st.binds << LikePattern(search->messageFilter);
    st.sql += LogOrder;
    // A limit of 0 or below leaves out LIMIT, so every matching row is returned.
    if (search->limit > 0) {
        st.sql += QStringLiteral(" LIMIT ?");
        st.binds << search->limit;
    }
    return st;
}

QList<LogEntry> ReadLog(Database &db, const LogSearch *search, bool *ok)
{
    const LogStatement st = BuildLogStatement(search);
    QList<LogEntry> entries;
    // The callback returns true, so each keeps going until the rows run out or the query fails.
    const bool good = db.each(st.sql, st.binds, [&entries](const Record &r) {
        entries << EntryOf(r);
        return true;
    });
    if (ok)
        *ok = good;
    return entries;
}

QString LogDateTimeText(const QDateTime &t)
{
    return t.isValid() ? EventDateTimeText(t) : QString();
}

QString ExportLine(const LogEntry &e)
{
    return QString::number(e.errorType) + QLatin1Char(',') + LogDateTimeText(e.entryDate) + QLatin1Char(',') + e.name
        + QLatin1Char(',') + e.message;
}

// The header and every event line are written as UTF-8 bytes ending in CR LF. A short write counts
// as a failure.
bool ExportLog(Database &db, const LogSearch *search, const QString &path, const QDateTime &createdOn, QString *error)
{
    // Written beside the target and renamed over it at the end: a failed
    // export leaves no file that looks complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray eol("\r\n");
    QByteArray head;
    head += "Korvane query log export" + eol;
    head += "Created on: " + LogDateTimeText(createdOn).toUtf8() + eol;
    head += eol;
    head += "Event,EntryDate,Server,Message" + eol;
    bool written = file.write(head) == head.size();
    const LogStatement st = BuildLogStatement(search);
    // If the header write failed, the query never runs. When a row's write fails, the callback
    // returns false and each stops.
    const bool read = written && db.each(st.sql, st.binds, [&](const Record &r) {
        const QByteArray line = ExportLine(EntryOf(r)).toUtf8() + eol;
        written = file.write(line) == line.size();
        return written;
    });
    if (!read || !written) {
        // A failed write reports the file's error, otherwise the database's. cancelWriting then
        // discards the temporary file, so the target is left as it was.
        if (error)
            *error = !written ? file.errorString() : db.lastError();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

// Uid 0 is the key of system events, the same rule that gives them the "[SYSTEM]" name.
bool ClearEventsOf(KorvaneData &data, qint64 monitorUid, QString *error)
{
    return monitorUid == 0 ? ClearSystemEvents(data, error) : ClearMonitorEvents(data, monitorUid, error);
}

} // namespace kv
