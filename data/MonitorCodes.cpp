/*
 * Maps stored monitor type numbers to display names and back, through one list whose positions are
 * the numbers.
 */
#include "MonitorCodes.h"

namespace kv {

const QStringList &MonitorTypeNames()
{
    // Built once on first use; position i names MonitorType i, so "Ping" sits at 6.
    static const QStringList names = {
        QStringLiteral("Connection"),     QStringLiteral("Service"),        QStringLiteral("Service Counter"),
        QStringLiteral("File Integrity"), QStringLiteral("EventLog[Item]"), QStringLiteral("EventLog[Error]"),
        QStringLiteral("Ping"),           QStringLiteral("DiskFree"),
    };
    return names;
}

QString MonitorTypeName(int type)
{
    return MonitorTypeNames().value(type);
}

int MonitorTypeIndex(const QString &name)
{
    const QStringList &names = MonitorTypeNames();
    // Linear scan where the first match wins, so "diskfree" matches "DiskFree" and returns 7.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

} // namespace kv
