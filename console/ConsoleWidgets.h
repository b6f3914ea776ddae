#pragma once
#include <QStringList>
#include <QTreeWidgetItem>

class QProgressBar;
class QTreeWidget;
class QWidget;

namespace kv {

// Item data of a row whose first column sorts by time: the row's QDateTime.
constexpr int DateRole = Qt::UserRole + 1;

// A list row sorted as the console sorts: texts without regard to case, A to Z;
// a column that carries DateRole by time, newest first.
class ListItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem &other) const override;
};

// A read-only report list with whole-row, single selection and clickable headers.
QTreeWidget *MakeList(const QString &name, const QStringList &captions, QWidget *parent);

// Qt shows a range of 0 to 0 as a busy indicator; the console means an empty bar.
void SetBar(QProgressBar *bar, int maximum, int value);

} // namespace kv
