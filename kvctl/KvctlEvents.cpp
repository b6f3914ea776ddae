/*
 * Prints event log entries for kvctl events and can keep following new ones. RunEventsCommand
 * reads the options into an EventFilter, turns the monitor and group into UIDs, and asks
 * ReadEvents for the newest matching events. It prints them as tab-separated lines, one JSON
 * document, or JSON lines. With --follow it then polls every half second for events whose UID is
 * above the highest seen, until SIGINT or SIGTERM sets g_stop.
 */
#include "KvctlEvents.h"
#include "ConfigEdits.h"
#include "ConsoleData.h"
#include "KorvaneData.h"
#include "KvctlOutput.h"

#include <QJsonArray>
#include <QThread>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace kv {

namespace {

constexpr int DefaultLimit = 50;

// Atomic because the signal handler writes it while the follow loop reads it.
std::atomic<bool> g_stop{false};
void onStop(int)
{
    g_stop = true;
}

int Usage()
{
    return Complain(ExitBadInput,
                    QStringLiteral("usage: kvctl events [--monitor UID|--group GROUP] [--since DATE] "
                                   "[--grep TEXT] [--limit N] [--follow] [--json]\n"
                                   "DATE is YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS], local time."));
}

struct EventFilter {
    // Kept apart from monitorUid because monitor UID 0 is itself a filter: the service's own
    // events. A groupUid of 0 means no group filter.
    bool byMonitor = false;
    qint64 monitorUid = 0;
    qint64 groupUid = 0;
    QDateTime since;
    QString grep;
    int limit = DefaultLimit;
};

struct Event {
    qint64 uid = 0;
    EventListRow row;
};

QString KindOf(int errorType)
{
    static const char *const kinds[] = {
        "notice",         "up",    "warning", "failure", "notified", "notify failed, trying the secondary", "notify failed",
        "database error", "system"};
    // The table is indexed by the type number itself. A number outside Notice..System is printed
    // as plain digits.
    return errorType >= int(EventType::Notice) && errorType <= int(EventType::System) ? QLatin1String(kinds[errorType])
                                                                                      : QString::number(errorType);
}

QDateTime ReadDate(const QString &text)
{
    const QString t = text.trimmed();
    // fromString must match the whole text, so the forms with seconds are tried first. A bare day
    // is taken as midnight, and anything else gives an invalid QDateTime, which the caller
    // rejects.
    for (const char *format : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm"}) {
        const QDateTime d = QDateTime::fromString(t, QLatin1String(format));
        if (d.isValid())
            return d;
    }
    const QDate day = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
    return day.isValid() ? QDateTime(day, QTime(0, 0)) : QDateTime();
}

// A text found anywhere, in any letter case, as a LIKE pattern with its own
// "%", "_" and "\" escaped.
QString ContainsPattern(const QString &text)
{
    QString escaped;
    // The text is lowercased to match the LOWER(...) columns in the query. For example, "a_B"
    // becomes "%a\_b%".
    for (const QChar c : text.toLower()) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// The newest events of the filter after afterUid, oldest first; ok false when the query failed.
QList<Event> ReadEvents(Database &db, const EventFilter &f, qint64 afterUid, int limit, bool *ok)
{
    // The LEFT JOINs keep events whose ServerUID has no monitor, with null monitor and group
    // columns. Each bind is appended in the same order as its "?".
    QString sql =
        QStringLiteral("SELECT Eventlog.UID AS UID, Eventlog.ErrorType AS ErrorType, Eventlog.EntryDate AS EntryDate, "
                       "Eventlog.Message AS Message, Monitors.UID AS MonitorUID, Monitors.FriendlyName AS FriendlyName, "
                       "Monitors.Server AS Server, Groups.GroupName AS GroupName, Groups.UID AS GroupUID "
                       "FROM (Eventlog LEFT JOIN Monitors ON Eventlog.ServerUID = Monitors.UID) "
                       "LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID WHERE Eventlog.UID>?");
    QVariantList binds{double(afterUid)};
    if (f.byMonitor) {
        sql += QStringLiteral(" AND Eventlog.ServerUID=?");
        binds << double(f.monitorUid);
    }
    if (f.groupUid > 0) {
        sql += QStringLiteral(" AND Monitors.GroupUID=?");
        binds << double(f.groupUid);
    }
    if (f.since.isValid()) {
        sql += QStringLiteral(" AND Eventlog.EntryDate>=?");
        binds << ToDbTime(f.since);
    }
    if (!f.grep.isEmpty()) {
        sql += QStringLiteral(" AND (LOWER(Eventlog.Message) LIKE ? ESCAPE '\\' OR LOWER(Monitors.FriendlyName) LIKE ? "
                              "ESCAPE '\\' OR LOWER(Monitors.Server) LIKE ? ESCAPE '\\')");
        const QString pattern = ContainsPattern(f.grep);
        binds << pattern << pattern << pattern;
    }
    // Newest first, so LIMIT keeps the newest rows; the prepend below turns them to oldest first.
    // For example, with a limit of 50 and 200 matches, the newest 50 are printed oldest first.
    sql += QStringLiteral(" ORDER BY Eventlog.EntryDate DESC, Eventlog.UID DESC");
    // A limit of 0 adds no LIMIT. The follow polls use this to get every event after afterUid.
    if (limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        binds << limit;
    }
    QList<Event> events;
    for (const Record &r : db.query(sql, binds, ok)) {
        Event e;
        e.uid = qint64(r.real(QStringLiteral("UID")));
        e.row.monitorUid = qint64(r.real(QStringLiteral("MonitorUID")));
        e.row.errorType = r.integer(QStringLiteral("ErrorType"));
        e.row.entryDate = r.dateTime(QStringLiteral("EntryDate"));
        e.row.message = r.text(QStringLiteral("Message"));
        // As the console's event list names them.
        e.row.group =
            r.real(QStringLiteral("GroupUID")) != 0 ? r.text(QStringLiteral("GroupName")) : QStringLiteral("[SYSTEM]");
        // An event of monitor UID 0 shows [SYSTEM]. Otherwise the event shows the friendly name,
        // or the server when the friendly name is null.
        e.row.server = e.row.monitorUid != 0
            ? (r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server"))
                                                        : r.text(QStringLiteral("FriendlyName")))
            : QStringLiteral("[SYSTEM]");
        events.prepend(e);
    }
    return events;
}

QJsonObject EventJson(const Event &e)
{
    return {{QStringLiteral("uid"), double(e.uid)},
            {QStringLiteral("entryDate"), JsonTime(e.row.entryDate)},
            {QStringLiteral("type"), e.row.errorType},
            {QStringLiteral("kind"), KindOf(e.row.errorType)},
            {QStringLiteral("monitorUid"), double(e.row.monitorUid)},
            {QStringLiteral("group"), e.row.group},
            {QStringLiteral("server"), e.row.server},
            {QStringLiteral("message"), e.row.message}};
}

void PrintEvent(const Event &e, bool json)
{
    if (json) {
        PrintJsonLine(EventJson(e));
        return;
    }
    // The kind goes in as the second cell. Tabs and newlines inside cells become spaces, so each
    // event stays one line of tab-separated cells. The flush makes each line appear at once when
    // output is piped during --follow.
    QStringList cells = e.row.texts();
    cells.insert(1, KindOf(e.row.errorType));
    for (QString &c : cells)
        c.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::printf("%s\n", qPrintable(cells.join(QLatin1Char('\t'))));
    std::fflush(stdout);
}

} // namespace

int RunEventsCommand(QStringList args)
{
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    const bool follow = TakeFlag(args, QStringLiteral("--follow"));
    QString monitor, group, since, limit, error;
    EventFilter filter;
    if (!TakeOption(args, QStringLiteral("--monitor"), &monitor, &error)
        || !TakeOption(args, QStringLiteral("--group"), &group, &error)
        || !TakeOption(args, QStringLiteral("--since"), &since, &error)
        || !TakeOption(args, QStringLiteral("--grep"), &filter.grep, &error)
        || !TakeOption(args, QStringLiteral("--limit"), &limit, &error))
        return Complain(ExitBadInput, error);
    // Any argument left after taking the known flags and options, or both --monitor and --group,
    // gives the usage text.
    if (!args.isEmpty() || (!monitor.isEmpty() && !group.isEmpty()))
        return Usage();
    if (!since.isEmpty() && !(filter.since = ReadDate(since)).isValid())
        return Complain(ExitBadInput,
                        QStringLiteral("--since \"%1\" is not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM[:SS])").arg(since));
    if (!limit.isEmpty()) {
        bool number = false;
        filter.limit = limit.toInt(&number);
        // --limit 0 is accepted and means all events; a negative value or a non-number is refused.
        if (!number || filter.limit < 0)
            return Complain(ExitBadInput, QStringLiteral("--limit \"%1\" is not a number of events (0 for all)").arg(limit));
    }
    KorvaneData data;
    if (!OpenDatabase(data, &error))
        return Complain(ExitFailed, error);
    if (!monitor.isEmpty()) {
        filter.byMonitor = true;
        // 0: the service's own events.
        if (monitor.trimmed() != QLatin1String("0") && (filter.monitorUid = FindMonitor(data, monitor, &error)) == 0)
            return Complain(ExitBadInput, error);
    }
    if (!group.isEmpty() && (filter.groupUid = FindGroup(data, group, &error)) == 0)
        return Complain(ExitBadInput, error);

    bool ok = false;
    const QList<Event> events = ReadEvents(data.db(), filter, 0, filter.limit, &ok);
    if (!ok)
        return Complain(ExitFailed, QStringLiteral("the events cannot be read: ") + data.db().lastError());
    // Without --follow, JSON is one document. With --follow, each event is printed as a separate
    // JSON line as it arrives.
    if (json && !follow) {
        QJsonArray list;
        for (const Event &e : events)
            list << EventJson(e);
        PrintJson({{QStringLiteral("events"), list}});
        return ExitOk;
    }
    qint64 last = 0;
    for (const Event &e : events) {
        PrintEvent(e, json);
        last = qMax(last, e.uid);
    }
    if (!follow)
        return ExitOk;
    // When nothing matched, following starts from the current highest UID, so only later events
    // appear. An empty Eventlog gives a null Max, which reads as 0.
    if (events.isEmpty())
        last = data.db().scalar(QStringLiteral("SELECT Max(UID) FROM Eventlog")).toLongLong();
    std::signal(SIGINT, onStop);
    std::signal(SIGTERM, onStop);
    while (!g_stop) {
        QThread::msleep(500);
        // Each poll passes afterUid=last and no limit, so every new matching event is printed
        // once, oldest first.
        const QList<Event> more = ReadEvents(data.db(), filter, last, 0, &ok);
        for (const Event &e : more) {
            PrintEvent(e, json);
            last = qMax(last, e.uid);
        }
    }
    return ExitOk;
}

} // namespace kv
