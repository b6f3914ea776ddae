/*
 * Reads, checks and saves the data behind the monitor editor and its related views. A monitor has
 * a live row in Monitors, and its edits are appended as staged rows to Monitors_, where the newest
 * is picked by LastEdit and then rowid. Reads overlay the newest staged edit with the live row's
 * cycle state. SaveMonitor inserts new monitors straight into Monitors, but appends an edit of an
 * existing monitor only after confirming, inside an immediate transaction, that the monitor has
 * not changed since the editor read it. Other functions measure time per state from Stats, format
 * durations and percentages, build default subjects and presets, clear events or statistics, write
 * a per-monitor text log, and read lists for dialogs. MonitorColumns links dialog field names to
 * MonitorFields members, both for the field list and for record conversion.
 */
#include "MonitorEditing.h"
#include "ConsoleData.h"
#include "Database.h"
#include "FieldColumns.h"
#include "KorvaneData.h"
#include "Transaction.h"

#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <cmath>

namespace kv {

namespace {

// Milliseconds in one day, used to turn spans between timestamps into fractional days.
constexpr double MsecsPerDay = 86400000.0;

// The state the cycle keeps; a staged row carries none of it.
const char *const CycleStateFields[] = {"LastCheck", "StatusIcon", "LastStatus", "LastPass"};

// Only these two types keep the Port field when saved; SaveMonitor drops Port from the row for
// every other type.
bool UsesPort(int type)
{
    return MonitorType(type) == MonitorType::Connection || MonitorType(type) == MonitorType::EventLogItem;
}

// The uid is bound as a double. When no row matches, *row is left untouched and false is returned.
bool FirstRow(Database &db, const QString &sql, qint64 uid, Record *row)
{
    const QList<Record> rows = db.query(sql, {double(uid)});
    if (rows.isEmpty())
        return false;
    *row = rows.first();
    return true;
}

} // namespace

// Each change opens a span that lasts until the next change, and the last span ends at lastPass.
// Example: state 1 at 10:00, state 2 at 16:00 and lastPass at 04:00 the next day add 0.25 days to
// state 1 and 0.5 to state 2. The first call passes an invalid time and so adds nothing, and an
// empty list gives all zeros.
MonitorHistory MeasureHistory(const QList<StateChange> &changes, const QDateTime &lastPass)
{
    MonitorHistory h;
    int previousState = -1;
    QDateTime previousTime;
    const auto add = [&h](int state, const QDateTime &from, const QDateTime &to) {
        if (state < int(StateIcon::Unchecked) || state > int(StateIcon::Failure) || !from.isValid() || !to.isValid())
            return;
        // A history restarted after the last check (statistics cleared) adds nothing.
        const double days = from.msecsTo(to) / MsecsPerDay;
        if (days > 0)
            h.days[state] += days;
    };
    for (const StateChange &c : changes) {
        add(previousState, previousTime, c.at);
        previousState = c.state;
        previousTime = c.at;
    }
    add(previousState, previousTime, lastPass);
    return h;
}

// Ordering by UID after EntryDate keeps changes from the same second in the order they were
// written, which matters to the span walk.
MonitorHistory ReadMonitorHistory(Database &db, qint64 uid, const QDateTime &lastPass)
{
    QList<StateChange> changes;
    for (const Record &r : db.query(QStringLiteral("SELECT EntryDate, State FROM Stats WHERE ServerUID=? "
                                                   "ORDER BY EntryDate, UID"),
                                    {double(uid)}))
        changes << StateChange{r.dateTime(QStringLiteral("EntryDate")), r.integer(QStringLiteral("State"))};
    return MeasureHistory(changes, lastPass);
}

QString FormatDays(double days)
{
    // The value is rounded to whole seconds before splitting. Example: 1.5 days is 129600 seconds,
    // which gives "1 Days / 12:00:00".
    const qint64 seconds = std::llround(days * 86400.0);
    const qint64 rest = seconds % 86400;
    return QString::number(seconds / 86400) + QStringLiteral(" Days / ")
        + QStringLiteral("%1:%2:%3")
              .arg(rest / 3600, 2, 10, QLatin1Char('0'))
              .arg(rest / 60 % 60, 2, 10, QLatin1Char('0'))
              .arg(rest % 60, 2, 10, QLatin1Char('0'));
}

// Uses the system locale's decimal mark with no grouping, so 1234.5 shows as "1234.50%". fabs
// makes negative ratios positive: total 3 and part -1 give "33.33%". NaN inputs get past the zero
// test and end as "N/A".
QString GetFloat(double total, double part)
{
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Zero follows the same rule as every other figure: "0.00%" beside "100.00%".
    if (total == 0 || part == 0)
        return locale.toString(0.0, 'f', 2) + QLatin1Char('%');
    const double percent = std::fabs(part * 100.0 / total);
    if (!std::isfinite(percent))
        return QStringLiteral("N/A");
    return locale.toString(percent, 'f', 2) + QLatin1Char('%');
}

// Returns the pair of failure and recovery subjects. Types 3 and 4 use send or recieve with the
// server, type 5 uses only the server, and every other value, unknown ones included, falls to the
// default.
QPair<QString, QString> AutomaticSubjects(int type, const QString &name, const QString &server, const QString &send,
                                          const QString &recieve)
{
    const QString who = name + QStringLiteral(" (") + server + QStringLiteral(") ");
    switch (type) {
    case 1: return {who + QStringLiteral("Service failed at"), who + QStringLiteral("Service normalized at")};
    case 2: return {who + QStringLiteral("Service count failed at"), who + QStringLiteral("Service count normalized at")};
    case 3:
        return {QStringLiteral("File ") + send + QStringLiteral(" checksum at ") + server + QStringLiteral(" changed!"),
                QStringLiteral("File ") + send + QStringLiteral(" checksum at ") + server + QStringLiteral(" restored.")};
    case 4:
        return {QStringLiteral("Event ") + recieve + QStringLiteral(" at ") + server + QStringLiteral(" detected!"),
                QStringLiteral("Event ") + recieve + QStringLiteral(" at ") + server + QStringLiteral(" is clean!")};
    case 5: return {QStringLiteral("Emailing eventlist from ") + server, QStringLiteral("Eventlist was empty on ") + server};
    case 7:
        return {who + QStringLiteral("has reached it's disklimits"), who + QStringLiteral("disklimits returned within limits")};
    default: // Connection, Ping
        return {who + QStringLiteral("Went Offline at"), who + QStringLiteral("Went Online at")};
    }
}

namespace {

// Every field of MonitorFields, in the dialog's order.
const FieldColumn<MonitorFields> MonitorColumns[] = {
    {"Server", &MonitorFields::server},
    {"GroupUID", &MonitorFields::groupUid},
    {"FriendlyName", &MonitorFields::friendlyName},
    {"Dependency", &MonitorFields::dependency},
    {"Monitor", &MonitorFields::monitor},
    {"MonitorInterval", &MonitorFields::monitorInterval},
    {"ErrorCount", &MonitorFields::errorCount},
    {"ErrorInterval", &MonitorFields::errorInterval},
    {"ServiceType", &MonitorFields::serviceType},
    {"Port", &MonitorFields::port},
    {"Recieve", &MonitorFields::recieve},
    {"Send", &MonitorFields::send},
    {"RestartService", &MonitorFields::restartService},
    {"NotifyUP", &MonitorFields::notifyUp},
    {"NotifyDOWN", &MonitorFields::notifyDown},
    {"NotifyRestart", &MonitorFields::notifyRestart},
    {"MailtoPrimary", &MonitorFields::mailtoPrimary},
    {"MailtoSecondary", &MonitorFields::mailtoSecondary},
    {"MailSubjectUP", &MonitorFields::mailSubjectUp},
    {"MailSubjectDOWN", &MonitorFields::mailSubjectDown},
    {"AutoSubject", &MonitorFields::autoSubject},
    {"ServerDOWNcmd", &MonitorFields::serverDownCmd},
    {"ServerUPcmd", &MonitorFields::serverUpCmd},
    {"UserName", &MonitorFields::userName},
    {"UserPassword", &MonitorFields::userPassword},
    {"NetSendPri", &MonitorFields::netSendPri},
    {"NetSendSec", &MonitorFields::netSendSec},
    {"NetSendWarn", &MonitorFields::netSendWarn},
    {"NetSendFail", &MonitorFields::netSendFail},
    {"NetSendSuccess", &MonitorFields::netSendSuccess},
    {"WaveFail", &MonitorFields::waveFail},
    {"WaveSuccess", &MonitorFields::waveSuccess},
    {"WaveWarn", &MonitorFields::waveWarn},
    {"SoundFail", &MonitorFields::soundFail},
    {"SoundSuccess", &MonitorFields::soundSuccess},
    {"SoundWarn", &MonitorFields::soundWarn},
    {"Notes1", &MonitorFields::notes1},
    {"Notes2", &MonitorFields::notes2},
};

} // namespace

const QStringList &MonitorDialogFields()
{
    // The list is built once, on the first call, in MonitorColumns order. Static local
    // initialization runs once even with concurrent callers.
    static const QStringList fields = [] {
        QStringList names;
        for (const FieldColumn<MonitorFields> &c : MonitorColumns)
            names << QLatin1String(c.field);
        return names;
    }();
    return fields;
}

// Reading and writing both go through the same MonitorColumns table, so one entry there serves
// both directions.
MonitorFields MonitorFields::FromRecord(const Record &row)
{
    return ReadColumns(MonitorColumns, row);
}

Record MonitorFields::toRecord() const
{
    return WriteColumns(MonitorColumns, *this);
}

// Returns only the fields a type presets. Every listed type overwrites Send and Recieve. Port is
// set only for Connection, EventLogItem, EventLogError, Ping and DiskFree, and any unlisted type
// gives an empty record.
Record TypePresetValues(int type)
{
    Record r;
    const auto texts = [&r](const QString &send, const QString &recieve) {
        r.set(QStringLiteral("Send"), send);
        r.set(QStringLiteral("Recieve"), recieve);
    };
    switch (MonitorType(type)) {
    case MonitorType::Connection:
        texts(QString(), QString());
        r.set(QStringLiteral("Port"), 80);
        break;
    case MonitorType::Service:
    case MonitorType::ServiceCounter: texts(QString(), QString()); break;
    case MonitorType::FileIntegrity: texts(QString(), QStringLiteral("0")); break;
    case MonitorType::EventLogItem:
        texts(QString(), QString());
        r.set(QStringLiteral("Port"), 0);
        break;
    case MonitorType::EventLogError: // watches for errors, without a retry budget
        texts(QString(), QStringLiteral("0"));
        r.set(QStringLiteral("Port"), 0);
        r.set(QStringLiteral("ErrorCount"), 0);
        break;
    case MonitorType::Ping:
        texts(QStringLiteral("32"), QStringLiteral("4000"));
        r.set(QStringLiteral("Port"), 0);
        break;
    case MonitorType::DiskFree:
        texts(QStringLiteral("/"), QStringLiteral("10"));
        r.set(QStringLiteral("Port"), 0);
        break;
    default: break;
    }
    return r;
}

// The fixed defaults stand unless the group is found. Then each non-null group value in the taken
// list overrides them, and GroupUID, AutoSubject and the secrets are set. If the connection fails
// or the group is missing, GroupUID stays 0 and AutoSubject is left unset.
Record NewMonitorValues(KorvaneData &data, qint64 groupUid, SecretForm secrets)
{
    Record preset;
    preset.set(QStringLiteral("Server"), QStringLiteral("New Server"));
    preset.set(QStringLiteral("FriendlyName"), QStringLiteral("New Server"));
    preset.set(QStringLiteral("MonitorInterval"), 2);
    preset.set(QStringLiteral("ServiceType"), int(MonitorType::Connection));
    preset.set(QStringLiteral("Port"), 80);
    preset.set(QStringLiteral("GroupUID"), 0.0);
    preset.set(QStringLiteral("Dependency"), 0);
    preset.set(QStringLiteral("MailSubjectUP"), QStringLiteral("New Server Went Up!"));
    preset.set(QStringLiteral("MailSubjectDOWN"), QStringLiteral("New Server Went Down!"));
    const QList<Record> groups = data.EnsureConnected()
        ? data.db().select(QStringLiteral("Groups"), QStringLiteral("WHERE UID=?"), {double(groupUid)})
        : QList<Record>();
    if (!groups.isEmpty()) {
        const Record &g = groups.first();
        const char *const taken[] = {
            "MailtoPrimary", "MailtoSecondary", "MonitorInterval", "ErrorInterval",  "ErrorCount",  "NotifyRestart",
            "NotifyUP",      "NotifyDOWN",      "Monitor",         "RestartService", "NetSendPri",  "NetSendSec",
            "NetSendWarn",   "NetSendFail",     "NetSendSuccess",  "WaveFail",       "WaveSuccess", "WaveWarn",
            "SoundFail",     "SoundSuccess",    "SoundWarn",       "Dependency"};
        for (const char *field : taken)
            if (!g.isNull(QLatin1String(field))) // a group without a value leaves the preset
                preset.set(QLatin1String(field), g.value(QLatin1String(field)));
        preset.set(QStringLiteral("GroupUID"), g.value(QStringLiteral("UID")));
        preset.setBool(QStringLiteral("AutoSubject"), true);
        for (const QString &secret : {QStringLiteral("UserName"), QStringLiteral("UserPassword")})
            preset.set(secret, secrets == SecretForm::Stored ? g.text(secret) : DecodeSecret(g.text(secret)));
    }
    return preset;
}

// The newest staged edit wins over the live row, but the cycle state fields are taken from the
// live row because staged rows carry none. When only a staged row exists, its own state fields
// stand. Returns false without touching *row if not connected or neither row exists.
bool ReadMonitorForEdit(KorvaneData &data, qint64 uid, Record *row, SecretForm secrets)
{
    if (!data.EnsureConnected())
        return false;
    Database &db = data.db();
    Record live;
    const bool hasLive = FirstRow(db,
                                  QStringLiteral("SELECT Monitors.*, Groups.GroupName AS GroupName FROM Monitors "
                                                 "LEFT JOIN Groups ON Monitors.GroupUID = Groups.UID WHERE Monitors.UID=?"),
                                  uid, &live);
    Record staged;
    const bool hasStaged = FirstRow(db,
                                    QStringLiteral("SELECT Monitors_.*, Groups.GroupName AS GroupName FROM Monitors_ "
                                                   "LEFT JOIN Groups ON Monitors_.GroupUID = Groups.UID "
                                                   "WHERE Monitors_.UID=? ORDER BY Monitors_.LastEdit DESC, Monitors_.rowid DESC "
                                                   "LIMIT 1"),
                                    uid, &staged);
    if (!hasLive && !hasStaged)
        return false;
    *row = hasStaged ? staged : live;
    if (hasStaged && hasLive)
        for (const char *field : CycleStateFields)
            row->set(QLatin1String(field), live.value(QLatin1String(field)));
    if (secrets == SecretForm::Plain)
        for (const QString &secret : {QStringLiteral("UserName"), QStringLiteral("UserPassword")})
            row->set(secret, DecodeSecret(row->text(secret)));
    return true;
}

// Looks only at the live table, so an unsaved rename is not shown. A uid of 0 or below, or a
// missing row, gives "[None]".
QString MonitorDisplayName(Database &db, qint64 uid)
{
    if (uid > 0) {
        Record r;
        if (FirstRow(db, QStringLiteral("SELECT FriendlyName, Server FROM Monitors WHERE UID=?"), uid, &r))
            return r.isNull(QStringLiteral("FriendlyName")) ? r.text(QStringLiteral("Server"))
                                                            : r.text(QStringLiteral("FriendlyName"));
    }
    return QStringLiteral("[None]");
}

// Live dependencies are read first and staged ones overlay them. ok is false if either query
// failed, even though the map may still hold the other query's rows.
DependencyMap ReadDependencies(Database &db, bool *ok)
{
    bool liveRead = false, stagedRead = false;
    DependencyMap dependencies;
    for (const Record &r : db.query(QStringLiteral("SELECT UID, Dependency FROM Monitors"), {}, &liveRead))
        dependencies.insert(qint64(r.real(QStringLiteral("UID"))), qint64(r.real(QStringLiteral("Dependency"))));
    // Oldest first, so that the newest staged edit of a monitor is the one kept.
    for (const Record &r :
         db.query(QStringLiteral("SELECT UID, Dependency FROM Monitors_ ORDER BY LastEdit, rowid"), {}, &stagedRead))
        dependencies.insert(qint64(r.real(QStringLiteral("UID"))), qint64(r.real(QStringLiteral("Dependency"))));
    if (ok)
        *ok = liveRead && stagedRead;
    return dependencies;
}

QString DependencyLoopProblem(Database &db, const DependencyMap &dependencies, qint64 uid)
{
    // An empty loop list means no cycle, and that is reported as an empty string.
    const QList<qint64> loop = DependencyLoopOf(dependencies, uid);
    if (loop.isEmpty())
        return QString();
    return DependencyLoopText(loop, [&db](qint64 member) { return MonitorDisplayName(db, member); });
}

// A dependency of 0 or below cannot close a loop. Otherwise the proposed dependency is laid over
// the current map, so the check sees the edit before it is saved.
QString DependencyLoopProblem(Database &db, qint64 uid, qint64 dependency)
{
    if (dependency <= 0)
        return QString();
    DependencyMap dependencies = ReadDependencies(db);
    dependencies.insert(uid, dependency);
    return DependencyLoopProblem(db, dependencies, uid);
}

// Compares the text forms, so values of different variant types with the same text count as equal,
// as do null and an empty string.
bool SameFieldValue(const Record &a, const Record &b, const QString &field)
{
    return a.value(field).toString() == b.value(field).toString();
}

SaveResult SaveMonitor(KorvaneData &data, qint64 *uid, const Record &values, const Record &base, Record *current,
                       SecretForm secrets)
{
    if (!data.EnsureConnected())
        return SaveResult::Failed;
    Database &db = data.db();
    Record row;
    // Only dialog fields are copied. Port is skipped for types that do not use it, and cycle state
    // is never taken from values.
    const bool keepPort = UsesPort(values.integer(QStringLiteral("ServiceType")));
    for (const QString &field : MonitorDialogFields()) {
        if (field == QLatin1String("Port") && !keepPort)
            continue;
        row.set(field, values.value(field));
    }
    // Plain-form secrets are encoded here, so the stored row always holds the stored form.
    if (secrets == SecretForm::Plain)
        for (const QString &secret : {QStringLiteral("UserName"), QStringLiteral("UserPassword")})
            row.set(secret, EncodeSecret(values.text(secret), data.Now()));
    // A group that is gone meanwhile is no group.
    const QVariant group = values.value(QStringLiteral("GroupUID"));
    if (db.scalar(QStringLiteral("SELECT Count(*) FROM Groups WHERE UID=?"), {group}).toInt() == 0)
        row.set(QStringLiteral("GroupUID"), 0.0);
    // An edit is always newer than the one it replaces, also within the same
    // second (times are kept to the second), or the pickup would pass it over.
    QDateTime edited = data.Now();
    const QDateTime replaced = base.dateTime(QStringLiteral("LastEdit"));
    if (replaced.isValid() && edited.addMSecs(-edited.time().msec()) <= replaced)
        edited = replaced.addSecs(1);
    row.setTime(QStringLiteral("LastEdit"), edited);

    // A negative uid means a new monitor. It starts unchecked, with ErrorCountLeft at the full
    // ErrorCount.
    if (*uid < 0) {
        row.set(QStringLiteral("LastStatus"), QStringLiteral("N/A"));
        row.set(QStringLiteral("LastErrStatus"), QStringLiteral("N/A"));
        row.set(QStringLiteral("StatusIcon"), int(StateIcon::Unchecked));
        row.set(QStringLiteral("MonitorCount"), 0);
        row.set(QStringLiteral("ErrorCountLeft"), values.integer(QStringLiteral("ErrorCount")));
        // A requested UID is used only in the Stored form, when it is above 0 and free; otherwise
        // the insert assigns one.
        const double wanted = values.real(QStringLiteral("UID"));
        if (secrets == SecretForm::Stored && wanted > 0
            && db.scalar(QStringLiteral("SELECT Count(*) FROM Monitors WHERE UID=?"), {wanted}).toInt() == 0)
            row.set(QStringLiteral("UID"), wanted);
        const qint64 inserted = db.insert(QStringLiteral("Monitors"), row);
        // insert returns the new UID, or a negative value on failure.
        if (inserted < 0)
            return SaveResult::Failed;
        *uid = inserted;
        return SaveResult::Saved;
    }

    // The look at the monitor and the append are one step: no other session can
    // stage or take over an edit in between.
    Transaction edit(db, Transaction::Lock::Immediate);
    if (!edit.begun())
        return SaveResult::Failed;
    Record now;
    // The monitor is re-read in the same secret form as base, so secret fields compare like with
    // like.
    if (!ReadMonitorForEdit(data, *uid, &now, secrets)) {
        edit.rollback();
        return SaveResult::Failed;
    }
    // LastEdit is compared too, so an edit staged elsewhere is caught even when its values match.
    // On a mismatch, the fresh row goes to *current and nothing is written.
    QStringList compared = MonitorDialogFields();
    compared << QStringLiteral("LastEdit");
    for (const QString &field : std::as_const(compared)) {
        if (!SameFieldValue(base, now, field)) {
            edit.rollback();
            if (current)
                *current = now;
            return SaveResult::Changed;
        }
    }
    // The UID is set so the staged row names the monitor it edits.
    row.set(QStringLiteral("UID"), double(*uid));
    // A failed append or a failed commit both roll back and report Failed.
    if (db.insert(QStringLiteral("Monitors_"), row) < 0 || !edit.commit()) {
        edit.rollback();
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

bool ClearMonitorEvents(KorvaneData &data, qint64 uid, QString *error)
{
    if (!data.EnsureConnected() || !data.db().exec(QStringLiteral("DELETE FROM Eventlog WHERE ServerUID=?"), {double(uid)})) {
        if (error)
            *error = data.db().lastError();
        return false;
    }
    // The notice is written only after the delete, so it is not removed with the rest and becomes
    // the log's first entry again.
    data.RecordEvent(EventType::System, double(uid), QStringLiteral("Event entries deleted!"));
    return true;
}

bool ClearMonitorStatistics(KorvaneData &data, qint64 uid, QString *error)
{
    if (!data.EnsureConnected() || !data.db().exec(QStringLiteral("DELETE FROM Stats WHERE ServerUID=?"), {double(uid)})) {
        *error = data.db().lastError();
        return false;
    }
    // After the delete, a stat with the current StatusIcon is recorded so the history restarts
    // from the present state. If the monitor has no live row, no stat is written.
    data.RecordEvent(EventType::System, double(uid), QStringLiteral("Statistics was cleared!"));
    Record monitor;
    if (FirstRow(data.db(), QStringLiteral("SELECT StatusIcon FROM Monitors WHERE UID=?"), uid, &monitor))
        data.RecordStat(double(uid), monitor.integer(QStringLiteral("StatusIcon")));
    return true;
}

bool WriteMonitorLog(KorvaneData &data, qint64 uid, const QString &name, const QString &server, const QString &path,
                     QString *error)
{
    // ok stays false when the connection fails, so that case also reports the database's error.
    bool ok = false;
    const QList<Record> events = data.EnsureConnected()
        ? data.db().query(QStringLiteral("SELECT ErrorType, EntryDate, Message FROM Eventlog WHERE ServerUID=? "
                                         "ORDER BY EntryDate DESC, UID DESC"),
                          {double(uid)}, &ok)
        : QList<Record>();
    if (!ok) {
        *error = data.db().lastError();
        return false;
    }
    QFile file(path);
    // Text mode writes the platform's line endings, and Truncate replaces any earlier contents of
    // the file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        *error = file.errorString();
        return false;
    }
    QTextStream out(&file);
    out << QStringLiteral("Korvane log export for ")
        << (name.isEmpty() ? server : name + QStringLiteral(" (") + server + QLatin1Char(')')) << '\n';
    out << QStringLiteral("Created on: ") << ConsoleDateTime(data.Now()) << '\n';
    out << '\n';
    out << QStringLiteral("Event,EntryDate,Message") << '\n';
    for (const Record &e : events)
        out << e.integer(QStringLiteral("ErrorType")) << ',' << ConsoleDateTime(e.dateTime(QStringLiteral("EntryDate")))
            << ',' << e.text(QStringLiteral("Message")) << '\n';
    out.flush();
    // Write errors are only checked after the flush, so one check covers every line.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    return true;
}

// Rows come newest first. Each row carries the uid it was asked for, not a value read from the
// table.
QList<EventListRow> ReadMonitorEvents(Database &db, qint64 uid, int limit)
{
    QList<EventListRow> rows;
    for (const Record &r : db.query(QStringLiteral("SELECT ErrorType, EntryDate, Message FROM Eventlog "
                                                   "WHERE ServerUID=? ORDER BY EntryDate DESC, UID DESC LIMIT ?"),
                                    {double(uid), limit})) {
        EventListRow row;
        row.monitorUid = uid;
        row.errorType = r.integer(QStringLiteral("ErrorType"));
        row.entryDate = r.dateTime(QStringLiteral("EntryDate"));
        row.message = r.text(QStringLiteral("Message"));
        rows << row;
    }
    return rows;
}

// A negative errorType matches any type. When no event exists, *at and *message are left
// untouched.
bool ReadLatestEvent(Database &db, qint64 uid, int errorType, QDateTime *at, QString *message)
{
    const QList<Record> rows = errorType < 0
        ? db.query(QStringLiteral("SELECT EntryDate, Message FROM Eventlog WHERE ServerUID=? "
                                  "ORDER BY EntryDate DESC, UID DESC LIMIT 1"),
                   {double(uid)})
        : db.query(QStringLiteral("SELECT EntryDate, Message FROM Eventlog WHERE ServerUID=? AND ErrorType=? "
                                  "ORDER BY EntryDate DESC, UID DESC LIMIT 1"),
                   {double(uid), errorType});
    if (rows.isEmpty())
        return false;
    *at = rows.first().dateTime(QStringLiteral("EntryDate"));
    *message = rows.first().text(QStringLiteral("Message"));
    return true;
}

QStringList ReadGroupServers(Database &db, qint64 groupUid)
{
    QStringList servers;
    // GROUP BY returns each distinct server once, in descending order.
    for (const Record &r : db.query(QStringLiteral("SELECT Server FROM Monitors WHERE GroupUID=? GROUP BY Server "
                                                   "ORDER BY Server DESC"),
                                    {double(groupUid)}))
        servers << r.text(QStringLiteral("Server"));
    return servers;
}

QList<QPair<qint64, QString>> ReadGroupNames(Database &db)
{
    QList<QPair<qint64, QString>> groups;
    // Groups are listed in UID order, and each UID is read as an integer.
    for (const Record &r : db.query(QStringLiteral("SELECT UID, GroupName FROM Groups ORDER BY UID")))
        groups.append({r.value(QStringLiteral("UID")).toLongLong(), r.text(QStringLiteral("GroupName"))});
    return groups;
}

bool MailServerConfigured(Database &db)
{
    // Only the first Settings row counts. Either host being non-empty is enough.
    const QList<Record> settings = db.query(QStringLiteral("SELECT SMTPHOST1, SMTPHOST2 FROM Settings"));
    return !settings.isEmpty()
        && (!settings.first().text(QStringLiteral("SMTPHOST1")).isEmpty()
            || !settings.first().text(QStringLiteral("SMTPHOST2")).isEmpty());
}

bool ReadGroupAccount(KorvaneData &data, qint64 groupUid, QString *user, QString *password)
{
    // The account is returned decoded; a missing group returns false and leaves both outputs
    // untouched.
    const QList<Record> groups = data.db().select(QStringLiteral("Groups"), QStringLiteral("WHERE UID=?"), {double(groupUid)});
    if (groups.isEmpty())
        return false;
    *user = DecodeSecret(groups.first().text(QStringLiteral("UserName")));
    *password = DecodeSecret(groups.first().text(QStringLiteral("UserPassword")));
    return true;
}

} // namespace kv
