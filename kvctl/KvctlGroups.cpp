/*
 * Serves kvctl group. RunGroupCommand takes --json, reads the verb, opens the database, and
 * dispatches to list, show, add, edit or delete. Add and edit read FIELD=VALUE arguments through
 * FieldValues and report through ReportEdit. The summary header, cells and JSON here are built
 * from ReadGroupList's GroupListRow, with the cells in the header's order.
 */
#include "KvctlGroups.h"
#include "ConfigEdits.h"
#include "ConsoleData.h"
#include "FieldValues.h"
#include "GroupEditing.h"
#include "KorvaneData.h"
#include "KvctlOutput.h"

#include <QJsonArray>

#include <cstdio>

namespace kv {

namespace {

int Usage()
{
    return Complain(ExitBadInput,
                    QStringLiteral("usage: kvctl group list [--json]\n"
                                   "       kvctl group show GROUP [--json]\n"
                                   "       kvctl group add GroupName=NAME [FIELD=VALUE ...]\n"
                                   "       kvctl group edit GROUP FIELD=VALUE ...\n"
                                   "       kvctl group delete GROUP\n"
                                   "GROUP is a group's UID or name."));
}

int List(KorvaneData &data, bool json)
{
    bool ok = false;
    const QList<GroupListRow> rows = ReadGroupList(data.db(), &ok);
    if (!ok)
        return Complain(ExitFailed, QStringLiteral("the groups cannot be read: ") + data.db().lastError());
    if (json) {
        QJsonArray groups;
        for (const GroupListRow &row : rows)
            groups << GroupSummaryJson(row);
        PrintJson({{QStringLiteral("groups"), groups}});
        return ExitOk;
    }
    QList<QStringList> lines;
    for (const GroupListRow &row : rows)
        lines << GroupSummaryCells(row);
    PrintColumns(GroupSummaryHeader(), lines);
    return ExitOk;
}

int Show(KorvaneData &data, qint64 uid, bool json)
{
    Record group;
    // The editable record decides whether the group exists. The summary row is then found by
    // scanning the whole list; if no row matches, it stays default-constructed.
    if (!ReadGroupForEdit(data, uid, &group))
        return Complain(ExitBadInput, QStringLiteral("no group with UID %1").arg(uid));
    GroupListRow summary;
    for (const GroupListRow &row : ReadGroupList(data.db()))
        if (row.uid == uid)
            summary = row;
    if (json) {
        QJsonObject fields;
        for (const QString &field : SettableFields(ConfigTable::Groups))
            fields.insert(field, ShownFieldJson(ConfigTable::Groups, field, group));
        QJsonObject shown = GroupSummaryJson(summary);
        shown.insert(QStringLiteral("lastEdit"), JsonTime(group.dateTime(QStringLiteral("LastEdit"))));
        shown.insert(QStringLiteral("fields"), fields);
        PrintJson({{QStringLiteral("group"), shown}});
        return ExitOk;
    }
    QList<QPair<QString, QString>> pairs{{QStringLiteral("UID"), QString::number(uid)}};
    for (const QString &field : SettableFields(ConfigTable::Groups))
        pairs.append({field, ShownFieldText(ConfigTable::Groups, field, group)});
    const QStringList cells = GroupSummaryCells(summary);
    const QStringList header = GroupSummaryHeader();
    // Starts at 3, leaving out the header's UID, Monitor Group and Description columns; the UID is
    // already the first pair.
    for (int i = 3; i < header.size(); ++i)
        pairs.append({header[i], cells[i]});
    pairs.append({QStringLiteral("Last Changed"), ConsoleDateTime(group.dateTime(QStringLiteral("LastEdit")))});
    PrintPairs(pairs);
    return ExitOk;
}

} // namespace

const QStringList &GroupSummaryHeader()
{
    static const QStringList header = {
        QStringLiteral("UID"),      QStringLiteral("Monitor Group"), QStringLiteral("Description"),
        QStringLiteral("Monitors"), QStringLiteral("Last Check"),    QStringLiteral("Last Failure"),
        QStringLiteral("Errors"),   QStringLiteral("Success"),       QStringLiteral("State")};
    return header;
}

QStringList GroupSummaryCells(const GroupListRow &row)
{
    // The UID is put in front and the state at the end, so the cells line up with
    // GroupSummaryHeader's first and last columns. A staged edit is added to the state text.
    QStringList cells = row.texts();
    cells.prepend(QString::number(row.uid));
    cells << StateName(row.status) + (row.staged ? QStringLiteral(", edit staged") : QString());
    return cells;
}

QJsonObject GroupSummaryJson(const GroupListRow &row)
{
    return {{QStringLiteral("uid"), double(row.uid)},
            {QStringLiteral("name"), row.name},
            {QStringLiteral("description"), row.description},
            {QStringLiteral("staged"), row.staged},
            {QStringLiteral("monitors"), row.monitors},
            {QStringLiteral("enabled"), row.watched},
            {QStringLiteral("up"), row.up},
            {QStringLiteral("down"), row.down},
            {QStringLiteral("warnings"), row.warnings},
            {QStringLiteral("status"), row.status},
            {QStringLiteral("state"), StateName(row.status)},
            {QStringLiteral("lastCheck"), JsonTime(row.lastCheck)},
            {QStringLiteral("lastError"), JsonTime(row.lastError)}};
}

int RunGroupCommand(QStringList args)
{
    // --json is removed from any position before the verb is read, so it may come anywhere on the
    // line.
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    const QString verb = args.value(0);
    args.removeFirst();
    KorvaneData data;
    QString error;
    const auto open = [&] { return OpenDatabase(data, &error); };

    // "list" takes no further arguments; with any, the verb falls through to the usage text.
    if (verb == QLatin1String("list") && args.isEmpty()) {
        if (!open())
            return Complain(ExitFailed, error);
        return List(data, json);
    }
    if (verb == QLatin1String("add")) {
        if (!open())
            return Complain(ExitFailed, error);
        FieldValues fields(ConfigTable::Groups);
        if (!fields.parse(data, args, &error))
            return Complain(ExitBadInput, error);
        // Only a non-empty GroupName is required. The other group fields are optional.
        if (fields.values().text(QStringLiteral("GroupName")).isEmpty())
            return Complain(ExitBadInput, QStringLiteral("a new group needs its name: GroupName=NAME"));
        return ReportEdit(AddGroup(data, fields), QStringLiteral("group %1 added"));
    }
    // show and delete take exactly GROUP. edit needs GROUP plus at least one FIELD=VALUE, which
    // remain in args after takeFirst removes GROUP.
    if ((verb == QLatin1String("show") && args.size() == 1) || (verb == QLatin1String("edit") && args.size() >= 2)
        || (verb == QLatin1String("delete") && args.size() == 1)) {
        if (!open())
            return Complain(ExitFailed, error);
        // GROUP may be a UID or a name. 0 means it was not found, and error says why.
        const qint64 uid = FindGroup(data, args.takeFirst(), &error);
        if (uid == 0)
            return Complain(ExitBadInput, error);
        if (verb == QLatin1String("show"))
            return Show(data, uid, json);
        if (verb == QLatin1String("delete"))
            return ReportEdit(RemoveGroup(data, uid), QStringLiteral("group %1 deleted with its monitors"));
        FieldValues fields(ConfigTable::Groups);
        if (!fields.parse(data, args, &error))
            return Complain(ExitBadInput, error);
        return ReportEdit(EditGroup(data, uid, fields), QStringLiteral("edit of group %1 staged for the service"));
    }
    return Usage();
}

} // namespace kv
