/*
 * Implements a modal search over every group's monitors that reruns on each change to the find
 * box. search calls FindMonitors with the box text and rebuilds the list. Each item stores the
 * monitor uid under KeyRole and the group uid and caption under two private roles, which chosenUid
 * reads back. openMonitor and showInGroup put the chosen group and monitor uids into
 * m_console.state before building their modal window, then search again when it closes. An event
 * filter on the box and the list sends Enter, Ctrl+Enter and the paging keys to these commands or
 * to the list.
 */
#include "FindWindow.h"
#include "BusyCursor.h"
#include "ConsoleIcons.h"
#include "ConsoleWidgets.h"
#include "GroupMonitorsWindow.h"
#include "KorvaneData.h"
#include "MonitorDialog.h"
#include "ProblemList.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>

namespace kv {

namespace {

// Item data roles on column 0, beside KeyRole. They keep the monitor's group so "Show in Group"
// needs no second lookup.
constexpr int GroupRole = Qt::UserRole + 10;
constexpr int GroupCaptionRole = Qt::UserRole + 11;

} // namespace

FindWindow::FindWindow(const ConsoleContext &console, QWidget *parent) : QDialog(parent), m_console(console)
{
    setObjectName(QStringLiteral("FindWindow"));
    setWindowTitle(QStringLiteral("Find Monitor"));
    setSizeGripEnabled(true);
    setMinimumSize(420, 240);
    resize(760, 420);

    m_box = new QLineEdit(this);
    m_box->setObjectName(QStringLiteral("FindBox"));
    m_box->setPlaceholderText(QStringLiteral("Name, server or notes"));
    m_box->setClearButtonEnabled(true);
    // The filter sees Enter and the arrow keys before the line edit handles them, so eventFilter
    // can turn them into commands or list moves.
    m_box->installEventFilter(this);
    m_list = MakeList(QStringLiteral("FoundList"),
                      {QStringLiteral("Monitor"), QStringLiteral("Group"), QStringLiteral("Server"), QStringLiteral("Type"),
                       QStringLiteral("Found In")},
                      this);
    // With sorting off, rows keep the order FindMonitors returned, so the first result is the one
    // made current by default.
    m_list->setSortingEnabled(false);
    m_list->header()->setSectionResizeMode(QHeaderView::Interactive);
    m_list->installEventFilter(this);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("FoundCount"));
    m_count->setTextFormat(Qt::PlainText);

    auto *buttons = new QDialogButtonBox(this);
    m_open = buttons->addButton(QStringLiteral("&Open"), QDialogButtonBox::ActionRole);
    m_open->setObjectName(QStringLiteral("OpenMonitor"));
    m_inGroup = buttons->addButton(QStringLiteral("Show in &Group"), QDialogButtonBox::ActionRole);
    m_inGroup->setObjectName(QStringLiteral("ShowInGroup"));
    QPushButton *close = buttons->addButton(QDialogButtonBox::Close);
    close->setObjectName(QStringLiteral("CloseButton"));
    for (QPushButton *b : {m_open, m_inGroup, close})
        b->setAutoDefault(false); // Enter belongs to the box and the list
    connect(m_open, &QPushButton::clicked, this, &FindWindow::openMonitor);
    connect(m_inGroup, &QPushButton::clicked, this, &FindWindow::showInGroup);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_box, &QLineEdit::textChanged, this, &FindWindow::search);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &FindWindow::openMonitor);
    // Both buttons follow the current row. A row whose uid is 0 or less counts as no choice.
    connect(m_list, &QTreeWidget::currentItemChanged, this, [this] {
        const bool chosen = chosenUid() > 0;
        m_open->setEnabled(chosen);
        m_inGroup->setEnabled(chosen);
    });

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_box);
    layout->addWidget(m_list, 1);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_count, 1);
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    // The first search runs with an empty box, which fills the count label with the typing hint.
    search();
}

void FindWindow::search()
{
    const QList<FoundMonitor> found = FindMonitors(m_console.services.data->db(), m_box->text());
    const qint64 chosen = chosenUid(); // stays chosen when it is still found
    m_list->clear();
    QList<QTreeWidgetItem *> items;
    for (const FoundMonitor &m : found) {
        auto *item = new QTreeWidgetItem(m.texts());
        item->setData(0, KeyRole, m.uid);
        item->setData(0, GroupRole, m.groupUid);
        item->setData(0, GroupCaptionRole, m.groupCaption());
        item->setIcon(0, GroupStateIcon(m.enabled ? m.statusIcon : 0));
        items << item;
    }
    m_list->addTopLevelItems(items);
    // The first row is current unless the row chosen before is still found. Example: with 42
    // chosen and results 7, 42, 9, row 42 stays current; if 42 is gone, 7 becomes current.
    QTreeWidgetItem *current = items.isEmpty() ? nullptr : items.first();
    for (QTreeWidgetItem *item : std::as_const(items))
        if (chosen > 0 && item->data(0, KeyRole).toLongLong() == chosen)
            current = item;
    if (current)
        m_list->setCurrentItem(current);
    for (int c = 0; c < FoundMonitor::ColumnCount; ++c)
        m_list->resizeColumnToContents(c);
    m_open->setEnabled(current != nullptr);
    m_inGroup->setEnabled(current != nullptr);
    // Text that is blank or only spaces shows the hint, whatever the search returned.
    if (m_box->text().trimmed().isEmpty())
        m_count->setText(QStringLiteral("Type part of a name, server or note."));
    else if (found.isEmpty())
        m_count->setText(QStringLiteral("No monitor found"));
    else
        m_count->setText(found.size() == 1 ? QStringLiteral("1 monitor") : QStringLiteral("%1 monitors").arg(found.size()));
}

// Returns 0 when no row is current. The out parameters are written only when given and a row
// exists.
qint64 FindWindow::chosenUid(qint64 *groupUid, QString *groupCaption) const
{
    const QTreeWidgetItem *item = m_list->currentItem();
    if (!item)
        return 0;
    if (groupUid)
        *groupUid = item->data(0, GroupRole).toLongLong();
    if (groupCaption)
        *groupCaption = item->data(0, GroupCaptionRole).toString();
    return item->data(0, KeyRole).toLongLong();
}

void FindWindow::openMonitor()
{
    qint64 group = 0;
    const qint64 uid = chosenUid(&group);
    if (uid <= 0)
        return;
    // The busy cursor sits in an optional so it can be dropped before exec. It then covers only
    // building the dialog, not the time the user spends in it.
    std::optional<BusyCursor> wait(std::in_place);
    m_console.state.SelectedGroupUID = group;
    m_console.state.SelectedMonitorUID = uid;
    m_console.state.CopyMode = false;
    MonitorDialog dialog(m_console, this);
    wait.reset();
    dialog.exec();
    search(); // a renamed monitor shows as it is now
}

void FindWindow::showInGroup()
{
    qint64 group = 0;
    QString caption;
    const qint64 uid = chosenUid(&group, &caption);
    // Needs both a monitor and a group above zero; otherwise it does nothing.
    if (uid <= 0 || group <= 0)
        return;
    std::optional<BusyCursor> wait(std::in_place);
    m_console.state.SelectedGroupUID = group;
    m_console.state.SelectedMonitorUID = uid;
    GroupMonitorsWindow window(m_console, this);
    // The title is the group caption stored on the row at search time.
    window.setWindowTitle(caption);
    window.selectMonitor(uid);
    wait.reset();
    window.exec();
    search();
}

bool FindWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Ctrl+Enter is tested first, because the plain Enter test below matches it too.
        if (enter && (key->modifiers() & Qt::ControlModifier)) {
            showInGroup();
            return true;
        }
        if (enter) {
            openMonitor();
            return true;
        }
        // From the box the arrows walk the list, so the hands stay on the keys.
        if (watched == m_box
            && (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up || key->key() == Qt::Key_PageDown
                || key->key() == Qt::Key_PageUp)) {
            // The key goes to the list, which moves its current row. Returning true keeps the box
            // from also acting on it.
            QCoreApplication::sendEvent(m_list, event);
            return true;
        }
    }
    // All other events take QDialog's normal path.
    return QDialog::eventFilter(watched, event);
}

} // namespace kv
