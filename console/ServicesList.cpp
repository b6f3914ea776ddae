/*
 * Shows a server's services in three columns (display name, service name, state text with its
 * icon), filled by Fill from ServiceInfo records. Clicking a header sorts ascending by that column
 * without regard to case. Choose stores the selected row's service name and accepts. done clears
 * that name unless the result is Accepted and empties the list on every close, so chosenService
 * only holds a name after an accepted exec, and a reopened dialogue must be filled again.
 */
#include "ServicesList.h"

#include "ConsoleIcons.h"
#include "ServiceControl.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

enum Column { NameColumn, ServiceColumn, StateColumn };

// Sorts by the clicked column's text without regard to case.
class ServiceItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Uses the tree's current sort column, or column 0 for an item that is in no tree, so that
    // "alpha" sorts before "Beta".
    bool operator<(const QTreeWidgetItem &other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

} // namespace

ServicesList::ServicesList(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServicesList"));
    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("ListView1"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Service"), QStringLiteral("State")});
    m_list->setColumnWidth(NameColumn, 250);
    m_list->setColumnWidth(ServiceColumn, 140); // unit names carry their ".service"
    m_list->setColumnWidth(StateColumn, 100);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(false);
    // Every click sorts ascending by that column.
    connect(m_list->header(), &QHeaderView::sectionClicked, this,
            [this](int column) { m_list->sortItems(column, Qt::AscendingOrder); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) { Choose(item); });

    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, [this] { Choose(m_list->currentItem()); });
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    resize(540, 420);
}

QString ServicesList::StateText(int state)
{
    switch (state) {
    case ServiceStopped: return QStringLiteral("Not running.");
    case ServicePending: return QStringLiteral("Starting.");
    case ServiceRunning: return QStringLiteral("Running.");
    case ServicePaused: return QStringLiteral("Paused");
    // An unknown state code leaves the State column empty.
    default: return QString();
    }
}

// Gives the icon index passed to GroupStateIcon: 1 running, 2 pending, 3 stopped, and 0 for any
// other code, paused included.
int ServicesList::StateIcon(int state)
{
    switch (state) {
    case ServiceStopped: return 3;
    case ServicePending: return 2;
    case ServiceRunning: return 1;
    default: return 0;
    }
}

void ServicesList::Fill(const QList<ServiceInfo> &services)
{
    m_list->clear();
    // Fill also forgets an earlier choice, so a name never outlives the list it came from.
    m_chosen.clear();
    for (const ServiceInfo &s : services) {
        // Constructing the item with the list as its parent adds it as a row; its columns follow
        // the Column order.
        auto *item = new ServiceItem(m_list, {s.displayName, s.name, StateText(s.state)});
        item->setIcon(NameColumn, GroupStateIcon(StateIcon(s.state)));
    }
}

void ServicesList::Choose(QTreeWidgetItem *item)
{
    // The current item may exist without being selected; then Ok does nothing and the dialogue
    // stays open.
    if (!item || !item->isSelected())
        return;
    m_chosen = item->text(ServiceColumn);
    accept();
}

void ServicesList::done(int result)
{
    // Cancel, Escape and the close button all leave chosenService empty.
    if (result != QDialog::Accepted)
        m_chosen.clear();
    m_list->clear();
    QDialog::done(result);
}

} // namespace kv
