/*
 * Builds the JSON answers of the web API. The answer functions read groups, monitors and events
 * through the ApiData readers, turn a failed read into 503 and a bad request into 400 or 404, and
 * pass what they read to the renderers. The renderers write with a JsonWriter and put apiVersion 1
 * into every success document. ParseEventQuery checks the event list's parameters before anything
 * is read. StateName and EventTypeName turn stored numbers into the API's words.
 */
#include "ApiAnswers.h"
#include "ConsoleData.h"
#include "Database.h"
#include "JsonWriter.h"
#include "KorvaneData.h"

#include <QRegularExpression>
#include <QSet>

namespace kv {

// The switch goes through StateIcon, so every stored value that is not the ok, warning or failure
// case falls to "unchecked".
QString StateName(int state)
{
    switch (StateIcon(state)) {
    case StateIcon::Ok: return QStringLiteral("ok");
    case StateIcon::Warning: return QStringLiteral("warning");
    case StateIcon::Failure: return QStringLiteral("failure");
    default: return QStringLiteral("unchecked");
    }
}

QString EventTypeName(int type)
{
    static const char *const names[] = {
        "notice",         "up",    "warning", "failure", "notified", "notify_primary_failed", "notify_failed",
        "database_error", "system"};
    // names is indexed by the raw type, so the table must list the names in the order of
    // EventType. Values outside Notice to System give "unknown" instead of reading past the table.
    if (type < int(EventType::Notice) || type > int(EventType::System))
        return QStringLiteral("unknown");
    return QString::fromLatin1(names[type]);
}

namespace {

// Whole non-negative numbers only, small enough for 64 bits: no sign, blank or exponent.
bool parseCount(const QString &text, qint64 &out)
{
    // Anchored as a whole: "$" alone would let a final line end through.
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,18}")));
    // At most 18 digits keeps the value below 2^63, so toLongLong cannot overflow. Leading zeros
    // pass ("007" gives 7), while "+7", "-1", " 7" and "1e3" fail.
    if (!digits.match(text).hasMatch())
        return false;
    out = text.toLongLong();
    return true;
}

} // namespace

bool ParseEventQuery(const QUrlQuery &params, EventQuery &query, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    // Names already handled: a second limit or since is rejected even when it has the same value.
    QSet<QString> seen;
    for (const auto &[name, value] : params.queryItems(QUrl::FullyDecoded)) {
        if (seen.contains(name))
            return fail(QStringLiteral("parameter '%1' given more than once").arg(name));
        seen.insert(name);
        if (name == QLatin1String("limit")) {
            qint64 n = 0;
            // "0", "1001" and "ten" fail, and "250" sets limit 250. Fields of query that params
            // does not name keep what the caller put there, which is why EventsAnswer presets the
            // default limit.
            if (!parseCount(value, n) || n < 1 || n > kMaxEventLimit)
                return fail(QStringLiteral("limit must be a whole number from 1 to %1").arg(kMaxEventLimit));
            query.limit = int(n);
        } else if (name == QLatin1String("since")) {
            qint64 uid = 0;
            // A since made of digits only is an event UID: since=500 asks for events with a UID
            // above 500.
            if (parseCount(value, uid)) {
                query.from = EventQuery::From::AfterUid;
                query.afterUid = uid;
                continue;
            }
            QDateTime t = QDateTime::fromString(value, Qt::ISODateWithMs);
            // 19 is the length of a date, the T and a time to the second, so a bare date fails
            // here even when fromString takes it.
            if (!t.isValid() || value.size() < 19) // a date alone is not enough
                return fail(QStringLiteral("since must be an event UID or a date and time "
                                           "(2026-12-13T18:40:00Z)"));
            query.from = EventQuery::From::FromTime;
            query.fromTime = t;
        } else {
            // On failure, query may already hold values from earlier parameters; EventsAnswer uses
            // query only when true comes back.
            return fail(QStringLiteral("unknown parameter '%1' (since and limit are known)").arg(name));
        }
    }
    return true;
}

namespace {

// Fields shared by the status list and the monitor detail; the caller opens and closes the object
// around them. An empty type name and a missing check figure are written as null rather than left
// out, so both keys are present either way.
void writeMonitorCore(JsonWriter &w, const ApiMonitor &m, const std::optional<CycleFigures::Check> &check)
{
    w.field("uid", m.uid)
        .field("name", m.name)
        .field("server", m.server)
        .field("group", m.groupUid)
        .field("groupName", m.groupName)
        .field("type", m.type);
    const QString typeName = MonitorTypeName(m.type);
    if (typeName.isEmpty())
        w.key("typeName").null();
    else
        w.field("typeName", typeName);
    w.field("enabled", m.enabled)
        .field("state", m.state)
        .field("stateName", StateName(m.state))
        .timeField("lastCheck", m.lastCheck)
        .timeField("lastOk", m.lastOk)
        .timeField("lastFailure", m.lastError)
        .field("lastMessage", m.lastStatus)
        .field("lastError", m.lastErrStatus)
        .field("errorBudget", m.errorCount)
        .field("errorBudgetLeft", m.errorCountLeft);
    if (check)
        w.field("checkSeconds", check->seconds);
    else
        w.key("checkSeconds").null();
}

void writeEvent(JsonWriter &w, const ApiEvent &e)
{
    w.beginObject()
        .field("uid", e.uid)
        .field("type", e.type)
        .field("typeName", EventTypeName(e.type))
        .timeField("time", e.time)
        .field("monitor", e.monitorUid);
    // An event whose monitor row is gone keeps its monitor UID but gets a null name. A group UID
    // of 0 means no group, and both group keys then become null.
    if (e.monitorKnown)
        w.field("monitorName", e.monitorName);
    else
        w.key("monitorName").null();
    if (e.groupUid != 0)
        w.field("group", e.groupUid).field("groupName", e.groupName);
    else
        w.key("group").null().key("groupName").null();
    w.field("message", e.message).endObject();
}

void writeCycle(JsonWriter &w, const std::optional<CycleFigures::Cycle> &cycle)
{
    // Writes the lastCycle key itself and gives it null when no cycle is known, so every status
    // document has the key.
    w.key("lastCycle");
    if (!cycle) {
        w.null();
        return;
    }
    w.beginObject()
        .timeField("startedAt", cycle->startedAt)
        .timeField("finishedAt", cycle->finishedAt)
        .field("seconds", cycle->seconds)
        .field("endedEarly", cycle->endedEarly)
        .field("monitors", cycle->monitors)
        .field("checked", cycle->checked)
        .field("ok", cycle->ok)
        .field("warning", cycle->warning)
        .field("failure", cycle->failed)
        .endObject();
}

} // namespace

QByteArray StatusJson(const QList<GroupListRow> &groups, const QList<ApiMonitor> &monitors,
                      const QHash<qint64, CycleFigures::Check> &checks, const std::optional<CycleFigures::Cycle> &cycle,
                      const QDateTime &generated)
{
    JsonWriter w;
    // Only a capacity hint from rough sizes per row: 10 groups and 100 monitors reserve 512 + 3000
    // + 42000 = 45512 bytes.
    w.reserve(512 + qsizetype(groups.size()) * 300 + qsizetype(monitors.size()) * 420);
    w.beginObject().field("apiVersion", 1).timeField("generated", generated);
    writeCycle(w, cycle);
    w.key("groups").beginArray();
    for (const GroupListRow &g : groups) {
        w.beginObject()
            .field("uid", g.uid)
            .field("name", g.name)
            .field("description", g.description)
            .field("pendingEdit", g.staged)
            .field("state", g.status)
            .field("stateName", StateName(g.status))
            .field("monitors", g.monitors)
            .field("enabled", g.watched)
            .field("ok", g.up)
            .field("warning", g.warnings)
            .field("failure", g.down)
            .timeField("lastCheck", g.lastCheck)
            .timeField("lastFailure", g.lastError)
            .endObject();
    }
    w.endArray().key("monitors").beginArray();
    for (const ApiMonitor &m : monitors) {
        w.beginObject();
        const auto it = checks.constFind(m.uid);
        // A monitor with no entry in checks gets checkSeconds null.
        writeMonitorCore(w, m, it == checks.constEnd() ? std::nullopt : std::optional(*it));
        w.endObject();
    }
    w.endArray().endObject();
    return w.take();
}

QByteArray EventsJson(const QList<ApiEvent> &events, qint64 nextSince)
{
    JsonWriter w;
    w.beginObject().field("apiVersion", 1).field("nextSince", nextSince).key("events").beginArray();
    for (const ApiEvent &e : events)
        writeEvent(w, e);
    w.endArray().endObject();
    return w.take();
}

QByteArray MonitorJson(const ApiMonitor &m, const std::optional<CycleFigures::Check> &check, const QList<ApiEvent> &recentEvents)
{
    JsonWriter w;
    w.beginObject().field("apiVersion", 1).key("monitor").beginObject();
    writeMonitorCore(w, m, check);
    // A monitor read without its detail is rendered with default-constructed detail values instead
    // of failing.
    const ApiMonitor::Detail d = m.detail.value_or(ApiMonitor::Detail{});
    // A dependency of 0 or less means none and is written as null.
    if (d.dependency > 0)
        w.field("dependency", d.dependency);
    else
        w.key("dependency").null();
    w.field("port", d.port)
        .field("monitorInterval", d.monitorInterval)
        .field("errorInterval", d.errorInterval)
        .field("cyclesToSkip", d.monitorCount)
        .timeField("lastPass", d.lastPass)
        .timeField("lastEdit", d.lastEdit)
        .endObject();
    w.key("recentEvents").beginArray();
    for (const ApiEvent &e : recentEvents)
        writeEvent(w, e);
    w.endArray().endObject();
    return w.take();
}

QByteArray ErrorJson(int status, const QString &message)
{
    JsonWriter w;
    // The shape is {"error":{"status":...,"message":...}}, with the same status that ErrorAnswer
    // gives the HTTP answer.
    w.beginObject().key("error").beginObject().field("status", status).field("message", message).endObject().endObject();
    return w.take();
}

ApiAnswer ErrorAnswer(int status, const QString &message)
{
    return {status, kJsonType, ErrorJson(status, message)};
}

namespace {

ApiAnswer databaseUnreadable(const Database &db)
{
    return ErrorAnswer(503, QStringLiteral("the database cannot be read: ") + db.lastError());
}

} // namespace

ApiAnswer StatusAnswer(Database &db, const CycleFigures *figures)
{
    bool ok = false;
    const QList<GroupListRow> groups = ReadGroupList(db, &ok);
    // Each read is checked before the next one runs, so the first failure ends the answer and
    // reports its own lastError.
    if (!ok)
        return databaseUnreadable(db);
    QList<ApiMonitor> monitors;
    if (!ReadApiMonitors(db, monitors))
        return databaseUnreadable(db);
    // Without figures, every monitor gets checkSeconds null and lastCycle is null. generated is
    // the local time at which this answer is built.
    return {200, kJsonType,
            StatusJson(groups, monitors, figures ? figures->checks() : QHash<qint64, CycleFigures::Check>(),
                       figures ? figures->lastCycle() : std::nullopt, QDateTime::currentDateTime())};
}

ApiAnswer EventsAnswer(Database &db, const QUrlQuery &params)
{
    EventQuery query;
    query.limit = kDefaultEventLimit;
    QString error;
    if (!ParseEventQuery(params, query, &error))
        return ErrorAnswer(400, error);
    bool ok = false;
    const QList<ApiEvent> events = ReadApiEvents(db, query, &ok);
    if (!ok)
        return databaseUnreadable(db);
    // The cursor for the next call: the last event's UID, or where this one started.
    qint64 next = query.from == EventQuery::From::AfterUid ? query.afterUid : 0;
    if (!events.isEmpty())
        next = events.last().uid;
    else if (query.from != EventQuery::From::AfterUid)
        next = db.scalar(QStringLiteral("SELECT COALESCE(MAX(UID), 0) FROM Eventlog")).toLongLong();
    return {200, kJsonType, EventsJson(events, next)};
}

ApiAnswer MonitorAnswer(Database &db, const QString &uidText, const CycleFigures *figures)
{
    qint64 uid = 0;
    // Text that is not all digits cannot name a monitor, so it gets a 404 like an unknown UID, not
    // a 400.
    if (!parseCount(uidText, uid))
        return ErrorAnswer(404, QStringLiteral("no monitor '%1': a monitor is named by its UID").arg(uidText));
    bool ok = false;
    const std::optional<ApiMonitor> monitor = ReadApiMonitor(db, uid, &ok);
    // ok is checked before the empty result, because a failed read also yields no monitor and must
    // give 503 rather than 404.
    if (!ok)
        return databaseUnreadable(db);
    if (!monitor)
        return ErrorAnswer(404, QStringLiteral("no monitor with UID %1").arg(uid));
    EventQuery recent;
    recent.monitorUid = uid;
    recent.limit = kMonitorDetailEvents;
    const QList<ApiEvent> events = ReadApiEvents(db, recent, &ok);
    if (!ok)
        return databaseUnreadable(db);
    // figures->check(uid) gives the timing only when the figures hold one for this monitor;
    // otherwise checkSeconds is null.
    return {200, kJsonType, MonitorJson(*monitor, figures ? figures->check(uid) : std::nullopt, events)};
}

} // namespace kv
