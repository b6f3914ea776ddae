#pragma once
#include <QList>
#include <QStringList>
#include <QTreeWidgetItem>

class QTreeWidget;
class QWidget;

namespace kv {

// Item data of the console's lists: the row's key (a UID), the index of its
// picture in the console's image list, and a time to sort by.
constexpr int KeyRole = Qt::UserRole;
constexpr int DateRole = Qt::UserRole + 1;
constexpr int IconIndexRole = Qt::UserRole + 2;

// A list row sorted as the console sorts: texts without regard to case; a column
// that carries a time (DateRole) by time, newest first.
class ListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override;
};

// A read-only report list with whole-row selection and clickable headers.
QTreeWidget *MakeList(const QString &name, const QStringList &captions, QWidget *parent);
// Column widths as shares (in percent) of the list's width.
void SetWidths(QTreeWidget *list, const QList<int> &percents);
// The key of the selected row, or 0 when none is selected.
qint64 SelectedKey(const QTreeWidget *list);

} // namespace kv
