#include "ConsoleWidgets.h"

#include <QDateTime>
#include <QHeaderView>
#include <QProgressBar>
#include <QTreeWidget>

namespace kv {

bool ListItem::operator<(const QTreeWidgetItem &other) const
{
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const QVariant mine = data(column, DateRole);
    if (mine.isValid())
        return mine.toDateTime() > other.data(column, DateRole).toDateTime();
    return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
}

QTreeWidget *MakeList(const QString &name, const QStringList &captions, QWidget *parent)
{
    auto *list = new QTreeWidget(parent);
    list->setObjectName(name);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHeaderLabels(captions);
    list->header()->setSectionsClickable(true);
    list->header()->setSortIndicatorShown(false);
    return list;
}

void SetBar(QProgressBar *bar, int maximum, int value)
{
    bar->setRange(0, qMax(1, maximum));
    bar->setValue(qBound(0, value, qMax(1, maximum)));
}

} // namespace kv
