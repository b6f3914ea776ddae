/*
 * Carries out kvctl's monitor verbs. RunMonitorCommand takes --json out of the arguments, picks
 * the verb, opens the database and turns the UID argument into a monitor UID. It then hands over
 * to List, Show or Test, or to an editing call whose EditResult ReportEdit prints. List gathers
 * the monitors group by group, with a last pass for monitors without a group. Show joins the
 * monitor's settable fields, as read for editing, with the cycle state of its live Monitors row,
 * and tells whether Monitors_ holds a row for it. Test runs one check, from a monitor or from a
 * type's presets, with FIELD=VALUE overrides, and exits by the outcome.
 */
#include "KvctlMonitors.h"
#include "ConfigEdits.h"
#include "ConsoleData.h"
#include "FieldValues.h"
#include "GroupMonitorsData.h"
#include "KorvaneData.h"
#include "KvctlOutput.h"
#include "MonitorEditing.h"
#include "MonitorTest.h"

#include <QJsonArray>

#include <cstdio>

namespace kv {

namespace {

// Prints the synopsis of every verb and returns ExitBadInput. Every wrong count or shape of
// arguments ends here.
int Usage()
{
    return Complain(ExitBadInput,
                    QStringLiteral("usage: kvctl monitor list [--group GROUP] [--json]\n"
                                   "       kvctl monitor show UID [--json]\n"
                                   "       kvctl monitor add Group=NAME [FIELD=VALUE ...]\n"
                                   "       kvctl monitor edit UID FIELD=VALUE ...\n"
                                   "       kvctl monitor copy UID [FIELD=VALUE ...]\n"
                                   "       kvctl monitor delete|enable|disable|pending UID\n"
                                   "       kvctl monitor test UID [FIELD=VALUE ...] [--json]\n"
                                   "       kvctl monitor test --type TYPE [FIELD=VALUE ...] [--json]"));
}

// A monitor row paired with the UID and name of the group it was read under. For the "[None]" pass
// these come from that pseudo-group's row.
struct ListedMonitor {
    GroupMonitorRow row;
    qint64 groupUid = 0;
    QString group;
};

// Builds the JSON form of one listed monitor. The UIDs go in as doubles, the number type
// QJsonValue holds. The schedule is the row's Status text cell. lastStatus and lastErrStatus
// become JSON null, not "", when the row has no value, so a program can tell "no status" from an
// empty one.
QJsonObject MonitorSummaryJson(const ListedMonitor &m)
{
    return {{QStringLiteral("uid"), double(m.row.uid)},
            {QStringLiteral("groupUid"), double(m.groupUid)},
            {QStringLiteral("group"), m.group},
            {QStringLiteral("name"), m.row.name},
            {QStringLiteral("type"), MonitorTypeName(m.row.serviceType)},
            {QStringLiteral("enabled"), m.row.enabled},
            {QStringLiteral("monitorCount"), m.row.monitorCount},
            {QStringLiteral("schedule"), m.row.texts().value(GroupMonitorRow::Status)},
            {QStringLiteral("status"), m.row.statusIcon},
            {QStringLiteral("state"), StateName(m.row.statusIcon)},
            {QStringLiteral("staged"), m.row.staged},
            {QStringLiteral("dependency"), m.row.dependency},
            {QStringLiteral("lastCheck"), JsonTime(m.row.lastCheck)},
            {QStringLiteral("lastStatus"), m.row.lastStatus.isNull() ? QJsonValue::Null : QJsonValue(m.row.lastStatus)},
            {QStringLiteral("lastError"), JsonTime(m.row.lastError)},
            {QStringLiteral("lastErrStatus"), m.row.lastErrStatus.isNull() ? QJsonValue::Null : QJsonValue(m.row.lastErrStatus)}};
}

// A positive onlyGroup keeps only the group whose uid equals it, and the "[None]" pseudo-group
// goes through the same test. Zero or below lists every group.
int List(KorvaneData &data, qint64 onlyGroup, bool json)
{
    bool ok = false;
    QList<GroupListRow> groups = ReadGroupList(data.db(), &ok);
    if (!ok)
        return Complain(ExitFailed, QStringLiteral("the groups cannot be read: ") + data.db().lastError());
    // The pseudo-group is appended last, so monitors without a group follow all named groups.
    // ReadGroupMonitors is asked with its uid like any other group.
    GroupListRow none; // monitors without a group
    none.name = QStringLiteral("[None]");
    groups << none;
    QList<ListedMonitor> listed;
    for (const GroupListRow &g : std::as_const(groups)) {
        if (onlyGroup > 0 && g.uid != onlyGroup)
            continue;
        // A failed read for any one group aborts the whole listing with ExitFailed before anything
        // is printed, so there is never a partial list.
        const QList<GroupMonitorRow> rows = ReadGroupMonitors(data.db(), g.uid, &ok);
        if (!ok)
            return Complain(ExitFailed, QStringLiteral("the monitors cannot be read: ") + data.db().lastError());
        for (const GroupMonitorRow &row : rows)
            listed << ListedMonitor{row, g.uid, g.name};
    }
    if (json) {
        QJsonArray monitors;
        for (const ListedMonitor &m : std::as_const(listed))
            monitors << MonitorSummaryJson(m);
        // The array is wrapped as {"monitors": [...]} because PrintJson takes an object.
        PrintJson({{QStringLiteral("monitors"), monitors}});
        return ExitOk;
    }
    QList<QStringList> lines;
    for (const ListedMonitor &m : std::as_const(listed)) {
        // texts() gives the row's display cells, indexed by the GroupMonitorRow column constants.
        // The State cell adds ", edit staged" to the state name while an edit waits.
        const QStringList t = m.row.texts();
        lines << QStringList{QString::number(m.row.uid),
                             m.group,
                             t[GroupMonitorRow::Server],
                             t[GroupMonitorRow::Type],
                             t[GroupMonitorRow::Status],
                             StateName(m.row.statusIcon) + (m.row.staged ? QStringLiteral(", edit staged") : QString()),
                             t[GroupMonitorRow::LastCheck],
                             t[GroupMonitorRow::LastMessage]};
    }
    // The eight header names must stay in the order of the eight cells built above, because
    // PrintColumns sizes each column from both.
    PrintColumns({QStringLiteral("UID"), QStringLiteral("Monitor Group"), QStringLiteral("Server"), QStringLiteral("Type"),
                  QStringLiteral("Status"), QStringLiteral("State"), QStringLiteral("Last Check"),
                  QStringLiteral("Last Message")},
                 lines);
    return ExitOk;
}

// The state the cycle keeps, from the live row.
const char *const StateFields[] = {"StatusIcon", "MonitorCount", "ErrorCountLeft", "LastCheck",    "LastOk",
                                   "LastError",  "LastPass",     "LastStatus",     "LastErrStatus"};

// monitor holds the values as ReadMonitorForEdit gives them, while state comes from the live
// Monitors row. When no live row exists, live.value(0) yields a default-constructed Record.
int Show(KorvaneData &data, qint64 uid, bool json)
{
    Record monitor;
    if (!ReadMonitorForEdit(data, uid, &monitor))
        return Complain(ExitBadInput, QStringLiteral("no monitor with UID %1").arg(uid));
    const QList<Record> live = data.db().query(QStringLiteral("SELECT * FROM Monitors WHERE UID=?"), {double(uid)});
    const Record state = live.value(0);
    // staged is true when Monitors_ holds at least one row with this UID.
    const bool staged =
        data.db().scalar(QStringLiteral("SELECT Count(*) FROM Monitors_ WHERE UID=?"), {double(uid)}).toInt() > 0;
    if (json) {
        QJsonObject fields;
        for (const QString &field : SettableFields(ConfigTable::Monitors))
            fields.insert(field, ShownFieldJson(ConfigTable::Monitors, field, monitor));
        QJsonObject cycle;
        // The kind of each cycle field is decided by its name. Names starting with Last but not
        // ending in Status are times. Names ending in Status are text that may be null. The rest
        // (StatusIcon, MonitorCount, ErrorCountLeft) are integers. A new StateFields entry must
        // fit these rules.
        for (const char *f : StateFields) {
            const QString field = QLatin1String(f);
            if (field.startsWith(QLatin1String("Last")) && !field.endsWith(QLatin1String("Status")))
                cycle.insert(field, JsonTime(state.dateTime(field)));
            else if (field.endsWith(QLatin1String("Status")))
                cycle.insert(field, state.isNull(field) ? QJsonValue::Null : QJsonValue(state.text(field)));
            else
                cycle.insert(field, state.integer(field));
        }
        // Repeats StatusIcon as a word, such as "ok" for the state named Ok.
        cycle.insert(QStringLiteral("state"), StateName(state.integer(QStringLiteral("StatusIcon"))));
        PrintJson({{QStringLiteral("monitor"),
                    QJsonObject{{QStringLiteral("uid"), double(uid)},
                                {QStringLiteral("staged"), staged},
                                {QStringLiteral("lastEdit"), JsonTime(monitor.dateTime(QStringLiteral("LastEdit")))},
                                {QStringLiteral("fields"), fields},
                                {QStringLiteral("cycle"), cycle}}}});
        return ExitOk;
    }
    // The text form runs: UID, each settable field (a set password as ****), staging, last change,
    // state, then the cycle fields.
    QList<QPair<QString, QString>> pairs{{QStringLiteral("UID"), QString::number(uid)}};
    for (const QString &field : SettableFields(ConfigTable::Monitors))
        pairs.append({field, ShownFieldText(ConfigTable::Monitors, field, monitor)});
    pairs.append(
        {QStringLiteral("Staged edit"), staged ? QStringLiteral("yes, waiting for the service") : QStringLiteral("no")});
    pairs.append({QStringLiteral("Last Changed"), ConsoleDateTime(monitor.dateTime(QStringLiteral("LastEdit")))});
    pairs.append({QStringLiteral("State"), StateName(state.integer(QStringLiteral("StatusIcon")))});
    for (const char *f : StateFields) {
        const QString field = QLatin1String(f);
        // StatusIcon is skipped here because the State line above already shows it by name.
        if (field == QLatin1String("StatusIcon"))
            continue;
        // Uses the same time test as the JSON branch. A null text field shows as N/A.
        const bool time = field.startsWith(QLatin1String("Last")) && !field.endsWith(QLatin1String("Status"));
        pairs.append({field,
                      time                      ? ConsoleDateTime(state.dateTime(field))
                          : state.isNull(field) ? QStringLiteral("N/A")
                                                : state.text(field)});
    }
    PrintPairs(pairs);
    return ExitOk;
}

// A check starts either from the monitor named by the first argument, which needs the database, or
// from --type with that type's presets and an empty Server. FIELD=VALUE arguments are then merged
// over the start values, and the merged record is what RunMonitorTest runs.
int Test(KorvaneData &data, QStringList args, bool json)
{
    QString typeName, error;
    // --type is taken out first, so the remaining first argument can be the monitor.
    if (!TakeOption(args, QStringLiteral("--type"), &typeName, &error))
        return Complain(ExitBadInput, error);
    Record start;
    if (typeName.isEmpty()) {
        if (args.isEmpty())
            return Usage();
        if (!OpenDatabase(data, &error))
            return Complain(ExitFailed, error);
        // takeFirst removes the monitor argument, so only FIELD=VALUE pairs are left for parsing.
        // A returned 0 means no monitor matched.
        const qint64 uid = FindMonitor(data, args.takeFirst(), &error);
        if (uid == 0 || !ReadMonitorForEdit(data, uid, &start))
            return Complain(ExitBadInput, error);
    } else {
        // A check that no monitor holds: the type's presets, no account.
        const int type = MonitorTypeOf(typeName);
        // MonitorTypeOf gives a negative value for an unknown name. The message lists the known
        // type names.
        if (type < 0)
            return Complain(ExitBadInput,
                            QStringLiteral("unknown monitor type \"%1\" (the types: %2)")
                                .arg(typeName, MonitorTypeNames().join(QStringLiteral(", "))));
        start = TypePresetValues(type);
        start.set(QStringLiteral("ServiceType"), type);
        start.set(QStringLiteral("Server"), QString());
    }
    FieldValues fields(ConfigTable::Monitors);
    Record values;
    if (!fields.parse(data, args, &error) || !MergeMonitorValues(start, fields, &values, &error))
        return Complain(ExitBadInput, error);
    const MonitorTestOutcome outcome = RunMonitorTest(data, values);
    // Indexed by outcome.kind, so the order of this array fixes the word for each kind value 0 to
    // 3.
    static const char *const kinds[] = {"confirmation", "information", "warning", "error"};
    QString text = outcome.text;
    // Carriage returns in the outcome text become line ends, so they print as separate lines.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (json) {
        PrintJson({{QStringLiteral("test"),
                    QJsonObject{{QStringLiteral("type"), MonitorTypeName(values.integer(QStringLiteral("ServiceType")))},
                                {QStringLiteral("server"), values.text(QStringLiteral("Server"))},
                                {QStringLiteral("outcome"), QLatin1String(kinds[outcome.kind])},
                                {QStringLiteral("success"), outcome.success()},
                                {QStringLiteral("text"), text},
                                {QStringLiteral("response"), QJsonArray::fromStringList(outcome.response)}}}});
    } else {
        std::printf("%s: %s\n", kinds[outcome.kind], qPrintable(text));
        if (!outcome.response.isEmpty()) {
            // Connection monitors head their response lines with the server's reply; every other
            // type heads them as events found.
            std::printf("%s\n",
                        MonitorType(values.integer(QStringLiteral("ServiceType"))) == MonitorType::Connection
                            ? "Server response:"
                            : "Events found:");
            for (const QString &line : outcome.response)
                std::printf("  %s\n", qPrintable(line));
        }
        std::fflush(stdout);
    }
    // The exit status follows the check itself: a test that ran but failed gives ExitFailed.
    return outcome.success() ? ExitOk : ExitFailed;
}

} // namespace

// --json is removed wherever it stands before the verb is read, so it may appear anywhere. test is
// dispatched first because Test opens the database only when a UID is given.
int RunMonitorCommand(QStringList args)
{
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    const QString verb = args.value(0);
    if (!args.isEmpty())
        args.removeFirst();
    KorvaneData data;
    QString error;
    if (verb == QLatin1String("test"))
        return Test(data, args, json);

    if (verb == QLatin1String("list")) {
        QString group;
        if (!TakeOption(args, QStringLiteral("--group"), &group, &error))
            return Complain(ExitBadInput, error);
        // Anything left after --group is taken out is a usage error.
        if (!args.isEmpty())
            return Usage();
        if (!OpenDatabase(data, &error))
            return Complain(ExitFailed, error);
        qint64 groupUid = 0;
        // Without --group, groupUid stays 0, which List reads as all groups. A name that FindGroup
        // cannot resolve yields 0 and stops here.
        if (!group.isEmpty() && (groupUid = FindGroup(data, group, &error)) == 0)
            return Complain(ExitBadInput, error);
        return List(data, groupUid, json);
    }
    if (verb == QLatin1String("add")) {
        if (!OpenDatabase(data, &error))
            return Complain(ExitFailed, error);
        FieldValues fields(ConfigTable::Monitors);
        if (!fields.parse(data, args, &error))
            return Complain(ExitBadInput, error);
        return ReportEdit(AddMonitor(data, fields), QStringLiteral("monitor %1 added"));
    }
    // show, delete, enable, disable and pending need exactly one argument, the UID. copy needs the
    // UID and may have fields after it. edit needs at least one field after the UID, so "edit 12"
    // goes to Usage.
    const QStringList single = {QStringLiteral("show"), QStringLiteral("delete"), QStringLiteral("enable"),
                                QStringLiteral("disable"), QStringLiteral("pending")};
    const bool withFields = verb == QLatin1String("edit") || verb == QLatin1String("copy");
    if (!(single.contains(verb) && args.size() == 1) && !(withFields && !args.isEmpty()))
        return Usage();
    if (verb == QLatin1String("edit") && args.size() < 2)
        return Usage();
    if (!OpenDatabase(data, &error))
        return Complain(ExitFailed, error);
    // takeFirst removes the UID, so for edit and copy args holds only the FIELD=VALUE pairs.
    const qint64 uid = FindMonitor(data, args.takeFirst(), &error);
    if (uid == 0)
        return Complain(ExitBadInput, error);
    if (verb == QLatin1String("show"))
        return Show(data, uid, json);
    if (verb == QLatin1String("delete"))
        return ReportEdit(RemoveMonitor(data, uid), QStringLiteral("monitor %1 deleted"));
    if (verb == QLatin1String("enable"))
        return ReportEdit(EnableMonitor(data, uid, true), QStringLiteral("monitor %1 enabled"));
    if (verb == QLatin1String("disable"))
        return ReportEdit(EnableMonitor(data, uid, false), QStringLiteral("monitor %1 disabled"));
    if (verb == QLatin1String("pending"))
        return ReportEdit(SetPending(data, uid), QStringLiteral("monitor %1 is checked in the next cycle"));
    // Only edit and copy reach this point. Fields are parsed after the UID lookup, so an unknown
    // monitor is reported before any field error.
    FieldValues fields(ConfigTable::Monitors);
    if (!fields.parse(data, args, &error))
        return Complain(ExitBadInput, error);
    if (verb == QLatin1String("copy"))
        return ReportEdit(CopyMonitor(data, uid, fields), QStringLiteral("monitor %1 added as a copy"));
    return ReportEdit(EditMonitor(data, uid, fields), QStringLiteral("edit of monitor %1 staged for the service"));
}

} // namespace kv
