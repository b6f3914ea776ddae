#pragma once
#include <QDateTime>
#include <QTreeWidget>
#include <QTreeWidgetItem>

namespace kv {

// Item data of a list cell that holds a time: sorts by it, newest first.
constexpr int ConsoleDateRole = Qt::UserRole + 1;

// A list row sorted as the console sorts: texts without regard to case; a column
// whose cells carry a time (ConsoleDateRole) by that time, newest first.
class ConsoleListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        const QVariant mine = data(column, ConsoleDateRole);
        if (mine.isValid())
            return mine.toDateTime() > other.data(column, ConsoleDateRole).toDateTime();
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

} // namespace kv
