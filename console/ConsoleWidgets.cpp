#include "ConsoleWidgets.h"

#include <QDateTime>
#include <QHeaderView>
#include <QProgressBar>
#include <QRegularExpressionValidator>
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

void SetWidths(QTreeWidget *list, const QList<int> &percents)
{
    const int room = qMax(0, list->width() - 20);
    for (int i = 0; i < percents.size(); ++i)
        list->setColumnWidth(i, room * percents[i] / 100);
}

qint64 SelectedKey(const QTreeWidget *list)
{
    const QList<QTreeWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? 0 : selected.first()->data(0, KeyRole).toLongLong();
}

void SetBar(QProgressBar *bar, int maximum, int value)
{
    bar->setRange(0, qMax(1, maximum));
    bar->setValue(qBound(0, value, qMax(1, maximum)));
}

QValidator *DigitsOnly(QObject *parent)
{
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), parent);
}

} // namespace kv
