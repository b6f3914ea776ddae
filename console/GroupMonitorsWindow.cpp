/*
 * A resizable dialog that lists the monitors of the console's selected group and lets the user
 * create, copy, open, enable or disable, set pending, delete, and clear the events or statistics
 * of a monitor. Each reload reads the group's rows from the database into the tree, keyed by
 * monitor UID. Every command first writes the chosen monitor into
 * m_console.state.SelectedMonitorUID, with CopyMode where relevant, and then opens MonitorDialog
 * or calls the data helpers. A busy signal from the console views disables the destructive
 * commands. A group-view update reloads the list only while the window is shown.
 */
#include "GroupMonitorsWindow.h"
#include "Asker.h"
#include "ConsoleContext.h"
#include "ConsoleIcons.h"
#include "ConsoleWidgets.h"
#include "GroupMonitorsData.h"
#include "KorvaneData.h"
#include "MonitorDialog.h"
#include "MonitorEditing.h"
#include "ProgramNotices.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Share of the width for each of the eight columns, in the order MakeList receives them
// (14+14+8+10+14+13+14+13 = 100). It is applied on show, on resize and when report style is
// chosen.
const QList<int> ColumnPercents{14, 14, 8, 10, 14, 13, 14, 13};

} // namespace

GroupMonitorsWindow::GroupMonitorsWindow(const ConsoleContext &console, QWidget *parent)
    : QDialog(parent), m_console(console)
{
    setObjectName(QStringLiteral("GroupMonitorsWindow"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setSizeGripEnabled(true);
    setMinimumSize(600, 200);
    resize(1100, 340); // room for dates at their share of the width
    buildWidgets();
    // While a command cycle is busy, setFree(false) disables delete and the Clear menu so no
    // destructive action overlaps it.
    connect(&m_console.views, &ConsoleViews::commandStatesChanged, this, [this](bool busy) { setFree(!busy); });
    // A hidden window has an empty list (see hideEvent) and is reloaded on its next show, so an
    // update only matters while it is visible.
    connect(&m_console.views, &ConsoleViews::groupViewUpdated, this, [this] {
        if (isVisible())
            reloadGroup();
    });
}

void GroupMonitorsWindow::buildWidgets()
{
    // Each command is added to the window itself so its shortcut works without the menu open.
    // WidgetWithChildrenShortcut limits the shortcut to focus inside this window.
    const auto command = [this](const char *name, const QString &text, void (GroupMonitorsWindow::*slot)()) {
        auto *a = new QAction(text, this);
        a->setObjectName(QLatin1String(name));
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(a, &QAction::triggered, this, slot);
        addAction(a);
        return a;
    };
    m_clearEvents = command("ClearEventlog", QStringLiteral("Eventlog"), &GroupMonitorsWindow::clearMonitorEvents);
    m_clearStatistics = command("ClearStatistics", QStringLiteral("Statistics"), &GroupMonitorsWindow::clearMonitorStatistics);
    m_new = command("NewMonitor", QStringLiteral("New Monitor"), &GroupMonitorsWindow::newMonitor);
    m_new->setShortcut(Qt::Key_Insert);
    m_copy = command("NewCopyMonitor", QStringLiteral("New (Copy) Monitor"), &GroupMonitorsWindow::copyMonitor);
    m_copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    m_enabled = command("MonitorEnabled", QStringLiteral("Monitor Enabled"), &GroupMonitorsWindow::switchMonitor);
    m_enabled->setCheckable(true);
    m_pending = command("SetMonitorPending", QStringLiteral("Set Monitor Pending"), &GroupMonitorsWindow::setMonitorPending);
    m_delete = command("DeleteMonitor", QStringLiteral("Delete Monitor"), &GroupMonitorsWindow::deleteMonitor);
    m_delete->setShortcut(QKeySequence::Delete);
    m_properties = command("Properties", QStringLiteral("Properties"), &GroupMonitorsWindow::openMonitor);
    m_properties->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});

    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("MonitorMenu"));
    QMenu *clear = m_menu->addMenu(QStringLiteral("Clear"));
    clear->setObjectName(QStringLiteral("ClearMenu"));
    clear->addAction(m_clearEvents);
    clear->addAction(m_clearStatistics);
    // The submenu's own action, so enabling or showing it governs both Clear entries together.
    m_clear = clear->menuAction();
    m_menu->addSeparator();
    for (QAction *a : {m_new, m_copy, m_enabled, m_pending, m_delete, m_properties})
        m_menu->addAction(a);
    connect(m_menu, &QMenu::aboutToShow, this, &GroupMonitorsWindow::prepareMenu);

    // The toolbar: pictures only, its texts as tips.
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar1"));
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto icon = [this](QStyle::StandardPixmap p) { return style()->standardIcon(p); };
    const auto button = [&](const char *name, const QString &tip, QStyle::StandardPixmap picture) {
        auto *a = new QAction(icon(picture), tip, this);
        a->setObjectName(QLatin1String(name));
        bar->addAction(a);
        return a;
    };
    m_newButton = button("NewButton", QStringLiteral("New Monitor"), QStyle::SP_FileIcon);
    // The New button carries the whole monitor menu. With MenuButtonPopup, a click runs newMonitor
    // and the arrow opens the menu.
    m_newButton->setMenu(m_menu);
    connect(m_newButton, &QAction::triggered, this, &GroupMonitorsWindow::newMonitor);
    m_deleteButton = button("DeleteButton", QStringLiteral("Delete Monitor"), QStyle::SP_TrashIcon);
    connect(m_deleteButton, &QAction::triggered, this, &GroupMonitorsWindow::deleteMonitor);
    m_propertiesButton = button("PropertiesButton", QStringLiteral("Properties"), QStyle::SP_FileDialogInfoView);
    connect(m_propertiesButton, &QAction::triggered, this, &GroupMonitorsWindow::openMonitor);
    QAction *view = button("ViewButton", QStringLiteral("View"), QStyle::SP_FileDialogDetailedView);
    auto *viewMenu = new QMenu(this);
    viewMenu->setObjectName(QStringLiteral("ViewMenu"));
    QAction *report = viewMenu->addAction(QStringLiteral("Report Style"));
    report->setObjectName(QStringLiteral("ReportStyle"));
    QAction *listStyle = viewMenu->addAction(QStringLiteral("List Style"));
    listStyle->setObjectName(QStringLiteral("ListStyle"));
    view->setMenu(viewMenu);
    // A plain click on View and the "Report Style" entry both select report style; only "List
    // Style" switches it off.
    connect(view, &QAction::triggered, this, [this] { setReportStyle(true); });
    connect(report, &QAction::triggered, this, [this] { setReportStyle(true); });
    connect(listStyle, &QAction::triggered, this, [this] { setReportStyle(false); });
    for (QAction *a : {m_newButton, view})
        if (auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a)))
            b->setPopupMode(QToolButton::MenuButtonPopup);

    m_list = MakeList(QStringLiteral("EventList"),
                      {QStringLiteral("Server"), QStringLiteral("Dependency"), QStringLiteral("Status"),
                       QStringLiteral("Type"), QStringLiteral("Last Check"), QStringLiteral("Last Message"),
                       QStringLiteral("Last Error"), QStringLiteral("Last Err.Message")},
                      this);
    // The list is filtered for its resizes, and its viewport for mouse releases (see eventFilter).
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_menu->popup(m_list->viewport()->mapToGlobal(at)); });
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { openMonitor(); });
    // The clicked column is remembered so that reload sorts the same way; sorting is always
    // ascending.
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_sortColumn = column;
        m_list->sortItems(column, Qt::AscendingOrder);
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_list, 1);
}

void GroupMonitorsWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Asks the service for its state and processes pending events, so a reply that is already
    // queued can update the state before CycleRunning is read.
    SendToService(ServiceRequest::ReportState);
    QCoreApplication::processEvents();
    setFree(!m_console.state.CycleRunning);
    reloadGroup();
    SetWidths(m_list, ColumnPercents);
}

void GroupMonitorsWindow::hideEvent(QHideEvent *event)
{
    // Emptying the list on hide keeps no stale rows; showEvent refills it.
    m_list->clear();
    QDialog::hideEvent(event);
}

bool GroupMonitorsWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Column widths follow the list's size. Updates are suspended so the list does not repaint
    // between the individual width changes.
    if (watched == m_list && event->type() == QEvent::Resize && m_list->isVisible()) {
        m_list->setUpdatesEnabled(false);
        SetWidths(m_list, ColumnPercents);
        m_list->setUpdatesEnabled(true);
    } else if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // A click records the selection in the console state, which switchMonitor and
        // setMonitorPending read later.
        m_console.state.SelectedMonitorUID = SelectedKey(m_list);
    }
    return QDialog::eventFilter(watched, event);
}

void GroupMonitorsWindow::reloadGroup()
{
    reload(m_console.state.SelectedGroupUID);
}

void GroupMonitorsWindow::reload(qint64 groupUid)
{
    // A pending m_wanted UID takes precedence over the current selection and is used once. A value
    // of 0 means no row is to be reselected.
    const qint64 selected = m_wanted != 0 ? m_wanted : SelectedKey(m_list);
    m_wanted = 0;
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    QList<QTreeWidgetItem *> items;
    // Each row keeps its monitor UID under KeyRole, which is what SelectedKey reads back, and its
    // icon index alongside the icon.
    for (const GroupMonitorRow &row : ReadGroupMonitors(m_console.services.data->db(), groupUid)) {
        auto *item = new ListItem(row.texts());
        item->setData(0, KeyRole, row.uid);
        item->setIcon(0, GroupStateIcon(row.icon()));
        item->setData(0, IconIndexRole, row.icon());
        items << item;
    }
    m_list->addTopLevelItems(items);
    m_list->sortItems(m_sortColumn, Qt::AscendingOrder);
    // The row worked on stays selected across a reload.
    for (QTreeWidgetItem *item : std::as_const(items))
        if (selected != 0 && item->data(0, KeyRole).toLongLong() == selected) {
            m_list->setCurrentItem(item);
            m_list->scrollToItem(item);
        }
    m_list->setUpdatesEnabled(true);
}

void GroupMonitorsWindow::setFree(bool free)
{
    // Only delete, the Clear submenu, clearing statistics and the delete button follow the busy
    // state. New, copy and properties stay available.
    for (QAction *a : {m_delete, m_clearStatistics, m_clear, m_deleteButton})
        a->setEnabled(free);
}

void GroupMonitorsWindow::setReportStyle(bool report)
{
    // The list style shows the names alone.
    m_list->setHeaderHidden(!report);
    // List style hides every column but the first, which then spans the viewport's width.
    for (int column = 1; column < GroupMonitorRow::ColumnCount; ++column)
        m_list->setColumnHidden(column, !report);
    if (report)
        SetWidths(m_list, ColumnPercents);
    else
        m_list->setColumnWidth(0, m_list->viewport()->width());
}

// Returns the selected monitor UID (0 when no row is selected) and stores it as
// SelectedMonitorUID.
qint64 GroupMonitorsWindow::takeSelection()
{
    const qint64 uid = SelectedKey(m_list);
    m_console.state.SelectedMonitorUID = uid;
    return uid;
}

void GroupMonitorsWindow::prepareMenu()
{
    // Runs each time the menu is about to open. Without a selection, the monitor-specific entries
    // are hidden and copy is disabled, leaving New as the only usable command.
    SendToService(ServiceRequest::ReportState);
    const qint64 uid = SelectedKey(m_list);
    const bool selected = uid != 0;
    for (QAction *a : {m_delete, m_properties, m_clear, m_enabled, m_pending})
        a->setVisible(selected);
    m_copy->setEnabled(selected);
    if (!selected)
        return;
    m_console.state.SelectedMonitorUID = uid;
    // The enabled check mirrors the stored Monitor field. It is unchecked when no row with that
    // UID is found.
    const QList<Record> rows =
        m_console.services.data->db().select(QStringLiteral("Monitors"), QStringLiteral("WHERE UID=?"), {double(uid)});
    m_enabled->setChecked(!rows.isEmpty() && rows.first().boolean(QStringLiteral("Monitor")));
}

void GroupMonitorsWindow::showMonitorDialog()
{
    // Modal. The list is reloaded however the dialog ends, and the reselection comes from the
    // still-selected row.
    MonitorDialog dialog(m_console, this);
    dialog.exec();
    reloadGroup();
}

void GroupMonitorsWindow::openMonitor()
{
    if (SelectedKey(m_list) == 0)
        return;
    // Clears a CopyMode left over from an earlier copy so that Properties edits the monitor rather
    // than copying it.
    m_console.state.CopyMode = false;
    takeSelection();
    showMonitorDialog();
}

void GroupMonitorsWindow::newMonitor()
{
    // Sets SelectedMonitorUID to -1 and leaves CopyMode as it stands.
    m_console.state.SelectedMonitorUID = -1;
    showMonitorDialog();
}

void GroupMonitorsWindow::copyMonitor()
{
    if (SelectedKey(m_list) == 0)
        return;
    takeSelection();
    // Set after takeSelection, so the dialog receives both the source monitor and copy mode.
    m_console.state.CopyMode = true;
    showMonitorDialog();
}

void GroupMonitorsWindow::switchMonitor()
{
    // Acts on the UID recorded by prepareMenu or the last click, not on a fresh read of the list.
    SwitchMonitor(*m_console.services.data, m_console.state.SelectedMonitorUID);
    reloadGroup();
}

void GroupMonitorsWindow::setMonitorPending()
{
    SetMonitorPending(*m_console.services.data, m_console.state.SelectedMonitorUID);
    reloadGroup();
}

void GroupMonitorsWindow::deleteMonitor()
{
    const qint64 uid = takeSelection();
    if (uid == 0)
        return;
    Asker &asker = *m_console.services.asker;
    // The question names the monitor by its first column. The list is reloaded after the question
    // is answered Yes, even when the delete reports an error.
    const QString caption = m_list->selectedItems().first()->text(0);
    if (asker.askDestroying(QMessageBox::Warning, QStringLiteral("Delete monitor ") + caption + QLatin1Char('?'),
                            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString error;
    if (!DeleteMonitor(*m_console.services.data, uid, &error))
        asker.tell(QMessageBox::Critical, error);
    reloadGroup();
}

void GroupMonitorsWindow::clearMonitorEvents()
{
    const qint64 uid = takeSelection();
    Asker &asker = *m_console.services.asker;
    // Nothing happens with no selection or when the user declines. No reload follows a clear.
    if (uid == 0 || !asker.confirmClearEventLog())
        return;
    QString error;
    if (!ClearMonitorEvents(*m_console.services.data, uid, &error))
        asker.tell(QMessageBox::Critical, error);
}

void GroupMonitorsWindow::clearMonitorStatistics()
{
    const qint64 uid = takeSelection();
    Asker &asker = *m_console.services.asker;
    // Same pattern as clearing events, but with its own Yes/No warning.
    if (uid == 0
        || asker.askDestroying(QMessageBox::Warning, QStringLiteral("Are you sure you want to clear these statistics?"),
                               QMessageBox::Yes | QMessageBox::No)
            != QMessageBox::Yes)
        return;
    QString error;
    if (!ClearMonitorStatistics(*m_console.services.data, uid, &error))
        asker.tell(QMessageBox::Critical, error);
}

} // namespace kv
