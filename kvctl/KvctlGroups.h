#pragma once
#include <QJsonObject>
#include <QStringList>

namespace kv {

struct GroupListRow;

// kvctl group list|show|add|edit|delete; args after "group". Returns the exit status.
int RunGroupCommand(QStringList args);

// A group with the counts of the console's group list, as kvctl's JSON gives it
// (group list, status).
QJsonObject GroupSummaryJson(const GroupListRow &row);
// The same as the cells of a line of kvctl's group list and status.
QStringList GroupSummaryCells(const GroupListRow &row);
const QStringList &GroupSummaryHeader();

} // namespace kv
