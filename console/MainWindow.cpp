/*
 * Builds and runs the console's main window: a group list on top, and below it the event list and
 * the Problems view, either as tabs or side by side. startUp, called once after construction,
 * opens the console slot, prepares the database and asks the service for its state. From then on
 * handleSlotMessage turns the service's notices into m_state and UpdateCommandStates, and
 * UpdateGroupView rereads the group list and, through it, the event and problem lists. Dialogs get
 * a ConsoleContext from context(), and the Views adapter lets them call back into the window.
 * Column widths are kept as shares of each list's width, and placeOnScreen and saveLayout carry
 * them, the splitters and the geometry from one session to the next.
 */
#include "MainWindow.h"
#include "Asker.h"
#include "BusyCursor.h"
#include "ConsoleData.h"
#include "ConsoleIcons.h"
#include "ConsoleWidgets.h"
#include "FindWindow.h"
#include "GroupCommands.h"
#include "GroupDialog.h"
#include "GroupMonitorsWindow.h"
#include "KorvaneData.h"
#include "LogQuery.h"
#include "LogViewer.h"
#include "Mailslot.h"
#include "MonitorDialog.h"
#include "ProblemList.h"
#include "ProgramNotices.h"
#include "ProgramRunning.h"
#include "RemoteShutdownWindow.h"
#include "ServicePresence.h"
#include "SettingsDialog.h"
#include "Trace.h"
#include "VersionWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>
#include <utility>

namespace kv {

// Forwards each ConsoleViews call to the window, so dialogs that hold a context reach its lists
// and command states without knowing MainWindow.
class MainWindow::Views final : public ConsoleViews {
public:
    // m_main is a reference, so the adapter must not outlive the window it was built for.
    explicit Views(MainWindow &main) : ConsoleViews(&main), m_main(main) {}
    void UpdateGroupView() override { m_main.UpdateGroupView(); }
    void UpdateEventView() override { m_main.UpdateEventView(); }
    QString SaveLogFile(const QString &title, const QString &defaultName) override
    {
        return m_main.SaveLogFile(title, defaultName);
    }
    void clearAllEvents() override { m_main.clearAllEvents(); }
    void FollowServiceState(QAction *action) override { m_main.FollowServiceState(action); }
    bool selectedGroupStatus(qint64 groupUid, int *icon, QString *lastCheck) const override
    {
        return m_main.selectedGroupStatus(groupUid, icon, lastCheck);
    }

private:
    MainWindow &m_main;
};

MainWindow::MainWindow(ConsoleServices services, QWidget *parent)
    : QMainWindow(parent), m_services(std::move(services)), m_views(new Views(*this))
{
    // Services that bring no launcher or URL opener get ones built on QProcess and
    // QDesktopServices, so later calls never test these for null.
    if (!m_services.startProgram)
        m_services.startProgram = [](const QString &program) { return QProcess::startDetached(program, {}); };
    if (!m_services.openUrl)
        m_services.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("QRL Korvane"));
    setMinimumSize(600, 400);
    m_state.GroupSortColumn = 0;
    m_state.EventSortColumn = 0;
    buildWidgets();
    buildCommands();
    // The slot is created here but only opened in startUp, where a busy slot leads to
    // takeSlotOver.
    m_slot = new Mailslot(this);
    connect(m_slot, &Mailslot::messageReceived, this, &MainWindow::handleSlotMessage);
    // The first callback gives the slot up and tries to take it again; open returns an empty text
    // on success, as startUp also relies on. The second callback closes the window.
    m_remoteShutdown = new RemoteShutdownWindow(
        [this] {
            m_slot->close();
            return m_slot->open(ConsoleSlotName).isEmpty();
        },
        [this] { close(); }, this);
    // The tick interval comes from the services, so the countdown's pace is set by whoever built
    // them.
    m_remoteShutdown->setTickInterval(m_services.remoteShutdownTickMs);
}

MainWindow::~MainWindow() = default;

ConsoleContext MainWindow::context()
{
    // A new context is built on each call from the window's services, state and views.
    return {m_services, m_state, *m_views};
}

void MainWindow::buildWidgets()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 5, 0, 0);
    layout->setSpacing(2);

    m_splitter = new QSplitter(Qt::Vertical, central);
    m_splitter->setObjectName(QStringLiteral("Splitter"));
    m_splitter->setChildrenCollapsible(false);
    m_groupList = MakeList(QStringLiteral("MonitorList"),
                           {QStringLiteral("Monitor Group"), QStringLiteral("Description"), QStringLiteral("Monitors"),
                            QStringLiteral("Last Check"), QStringLiteral("Last Failure"), QStringLiteral("Errors"),
                            QStringLiteral("Success")},
                           m_splitter);
    m_groupList->setMinimumHeight(70);
    m_eventList = MakeList(
        QStringLiteral("EventList"),
        {QStringLiteral("Entry"), QStringLiteral("Group"), QStringLiteral("Server"), QStringLiteral("Message")}, m_splitter);
    m_eventList->setAlternatingRowColors(true);

    // The Problems view: a tab beside the events, or a panel beside the event list.
    m_problemList =
        MakeList(QStringLiteral("ProblemList"),
                 {QStringLiteral("Monitor"), QStringLiteral("Group"), QStringLiteral("Server"), QStringLiteral("Type"),
                  QStringLiteral("Since"), QStringLiteral("Retries Left"), QStringLiteral("Last Status")},
                 nullptr);
    // Page 1 of m_problemPage: showProblemCount switches to it when the problem list is empty.
    auto *noProblems = new QLabel(QStringLiteral("No problems"));
    noProblems->setObjectName(QStringLiteral("NoProblems"));
    noProblems->setAlignment(Qt::AlignCenter);
    m_problemPage = new QStackedWidget;
    m_problemPage->setObjectName(QStringLiteral("ProblemPage"));
    m_problemPage->addWidget(m_problemList);
    m_problemPage->addWidget(noProblems);
    m_lower = new QWidget(m_splitter);
    m_lower->setObjectName(QStringLiteral("LowerPanel"));
    auto *lowerLayout = new QVBoxLayout(m_lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_lowerTabs = new QTabWidget(m_lower);
    m_lowerTabs->setObjectName(QStringLiteral("LowerTabs"));
    m_lowerTabs->setDocumentMode(true);
    m_lowerSplitter = new QSplitter(Qt::Horizontal, m_lower);
    m_lowerSplitter->setObjectName(QStringLiteral("LowerSplitter"));
    m_lowerSplitter->setChildrenCollapsible(false);
    lowerLayout->addWidget(m_lowerTabs);
    lowerLayout->addWidget(m_lowerSplitter);
    // Single-shot, so a burst of Status notices within 300 ms causes one problem-list read;
    // UpdateProblemView stops it when it runs early.
    m_problemTimer = new QTimer(this);
    m_problemTimer->setSingleShot(true);
    m_problemTimer->setInterval(300);
    connect(m_problemTimer, &QTimer::timeout, this, &MainWindow::UpdateProblemView);

    m_splitter->addWidget(m_groupList);
    m_splitter->addWidget(m_lower);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 2);
    // Each list's shares add up to 100. For example, with a group list 620 pixels wide the room is
    // 600, so the first column gets 600 * 20 / 100 = 120 pixels, unless its content needs more.
    m_groupColumns.shares = {20, 20, 10, 15, 15, 10, 10};
    m_eventColumns.shares = {20, 20, 20, 40};
    m_problemColumns.shares = {16, 14, 14, 9, 17, 8, 22};
    // The window filters each list's events, so eventFilter sees their resizes.
    for (QTreeWidget *list : {m_groupList, m_eventList, m_problemList}) {
        list->installEventFilter(this);
        // A column's content width is taken from the rows on show and a few more, not from
        // every row of a long list at each resize.
        list->header()->setResizeContentsPrecision(64);
    }
    // A column the user drags from here on replaces the default shares with the dragged widths.
    followColumnDrags(m_groupList, &m_groupColumns);
    followColumnDrags(m_eventList, &m_eventColumns);
    followColumnDrags(m_problemList, &m_problemColumns);
    // Starts with the tabs; placeOnScreen can switch to side by side through m_problemsBeside.
    placeProblems(false);
    layout->addWidget(m_splitter, 1);

    auto *bars = new QHBoxLayout;
    bars->setSpacing(4);
    m_progress = new QProgressBar(central);
    m_progress->setObjectName(QStringLiteral("Progress"));
    m_progress->setFixedWidth(99);
    // NextCycleIn seconds are clamped to 0..59 before they reach this bar, so a wait of 90 seconds
    // shows it full.
    m_progress->setRange(0, 59);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(8);
    m_progress2 = new QProgressBar(central);
    m_progress2->setObjectName(QStringLiteral("Progress2"));
    // The second bar starts empty; Status notices fill it during a run.
    SetBar(m_progress2, 0, 0);
    m_progress2->setTextVisible(false);
    m_progress2->setMaximumHeight(8);
    bars->addWidget(m_progress);
    bars->addWidget(m_progress2, 1);
    layout->addLayout(bars);
    setCentralWidget(central);

    QStatusBar *bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    // Panel 0 holds the short caption and panel 1 the detail; the loop index doubles as the
    // stretch, so only the detail panel grows.
    const int widths[2] = {100, 550};
    for (int i = 0; i < 2; ++i) {
        m_statusPanels[i] = new QLabel(bar);
        m_statusPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        m_statusPanels[i]->setTextFormat(Qt::PlainText); // the service's texts show as sent
        m_statusPanels[i]->setMinimumWidth(widths[i]);
        m_statusPanels[i]->setFrameShape(QFrame::StyledPanel);
        bar->addWidget(m_statusPanels[i], i);
    }
    m_statusPanels[0]->setAlignment(Qt::AlignCenter);
    // Shown until the first notice from the service replaces it.
    SetStatus(QStringLiteral("Service"), QStringLiteral("Waiting for service reply!"));

    // The sort column is kept in m_state, so UpdateGroupView sorts a reread list the same way.
    connect(m_groupList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_state.GroupSortColumn = column;
        m_groupList->sortItems(column, Qt::AscendingOrder);
    });
    connect(m_eventList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_state.EventSortColumn = column;
        m_eventList->sortItems(column, Qt::AscendingOrder);
    });
}

// Every command is an action owned by the window, named so the UI can be found by object name.
QAction *MainWindow::command(const QString &objectName, const QString &text, void (MainWindow::*slot)())
{
    auto *action = new QAction(text, this);
    action->setObjectName(objectName);
    // Callers that pass no slot but connect the action themselves, such as View, Close and the
    // group commands, enable it again.
    if (slot)
        connect(action, &QAction::triggered, this, slot);
    else
        action->setEnabled(false); // its window comes with a later version of the console
    return action;
}

void MainWindow::buildCommands()
{
    // ---- ToolBar1
    m_enable = command(QStringLiteral("EnableButton"), QStringLiteral("Enable"), &MainWindow::enableMonitors);
    m_disable = command(QStringLiteral("DisableButton"), QStringLiteral("Disable"), &MainWindow::disableMonitors);
    // ExclusiveOptional lets both buttons be unchecked, as startUp leaves them when no service is
    // found, while never both checked.
    m_enableGroup = new QActionGroup(this);
    m_enableGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    for (QAction *a : {m_enable, m_disable}) {
        a->setCheckable(true);
        m_enableGroup->addAction(a);
    }
    m_runNow = command(QStringLiteral("RunNowButton"), QStringLiteral("Run Now"), &MainWindow::runNow);
    // Run Now stays off until UpdateCommandStates enables it, and even then only when a service
    // was found.
    m_runNow->setEnabled(false);
    QAction *refreshButton = command(QStringLiteral("RefreshButton"), QStringLiteral("Refresh"), &MainWindow::refresh);
    QAction *settingsButton = command(QStringLiteral("SettingsButton"), QStringLiteral("Settings"), &MainWindow::showSettings);
    QAction *sysLogButton = command(QStringLiteral("SysLogButton"), QStringLiteral("Sys Log"), &MainWindow::showLogViewer);
    QAction *clearSystem = command(QStringLiteral("ClearSystemEntries"), QStringLiteral("Clear system event entries"),
                                   &MainWindow::clearSystemEvents);
    QAction *clearEntire = command(QStringLiteral("ClearEntireEventlogDropDown"), QStringLiteral("Clear entire eventlog"),
                                   &MainWindow::clearAllEvents);
    // The Sys Log button opens the viewer on its face and offers the clear commands on its arrow.
    auto *sysLogMenu = new QMenu(this);
    sysLogMenu->setObjectName(QStringLiteral("SysLogMenu"));
    sysLogMenu->addAction(command(QStringLiteral("SystemLogDropDown"), QStringLiteral("System log"), &MainWindow::showLogViewer));
    sysLogMenu->addSeparator();
    sysLogMenu->addAction(clearSystem);
    sysLogMenu->addAction(clearEntire);
    sysLogButton->setMenu(sysLogMenu);
    // Report style is the only one the list has so far; "List Style" comes with the list's icons view.
    QAction *viewButton = command(QStringLiteral("ViewButton"), QStringLiteral("View"));
    auto *viewMenu = new QMenu(this);
    viewMenu->setObjectName(QStringLiteral("ViewMenu"));
    viewMenu->addAction(command(QStringLiteral("ReportStyle"), QStringLiteral("Report Style")));
    viewMenu->addAction(command(QStringLiteral("ListStyle"), QStringLiteral("List Style")));
    viewMenu->addSeparator();
    m_problemsBeside = new QAction(QStringLiteral("Problems Beside Events"), this);
    m_problemsBeside->setObjectName(QStringLiteral("ProblemsBeside"));
    m_problemsBeside->setCheckable(true);
    connect(m_problemsBeside, &QAction::toggled, this, &MainWindow::placeProblems);
    viewMenu->addAction(m_problemsBeside);
    viewButton->setMenu(viewMenu);
    // View has no slot of its own and command disabled it; it is enabled here so its menu can
    // open. Report Style and List Style stay disabled.
    viewButton->setEnabled(true);
    m_monitor = command(QStringLiteral("MonitorButton"), QStringLiteral("Monitor"), &MainWindow::launchBoard);

    // Icons come from the current style, so they follow the platform theme.
    const auto icon = [this](QStyle::StandardPixmap p) { return style()->standardIcon(p); };
    m_enable->setIcon(icon(QStyle::SP_MediaPlay));
    m_disable->setIcon(icon(QStyle::SP_MediaPause));
    m_runNow->setIcon(icon(QStyle::SP_MediaSeekForward));
    refreshButton->setIcon(icon(QStyle::SP_BrowserReload));
    settingsButton->setIcon(icon(QStyle::SP_FileDialogDetailedView));
    sysLogButton->setIcon(icon(QStyle::SP_FileDialogContentsView));
    viewButton->setIcon(icon(QStyle::SP_FileDialogListView));
    m_monitor->setIcon(icon(QStyle::SP_ComputerIcon));
    QToolBar *bar1 = m_bar1 = addToolBar(QStringLiteral("ToolBar1"));
    bar1->setObjectName(QStringLiteral("ToolBar1"));
    bar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar1->setMovable(false);
    for (QAction *a : {m_enable, m_disable, m_runNow, refreshButton, settingsButton, sysLogButton, viewButton, m_monitor})
        bar1->addAction(a);
    // MenuButtonPopup keeps a click on Sys Log opening the viewer, with the arrow showing the
    // menu.
    if (auto *button = qobject_cast<QToolButton *>(bar1->widgetForAction(sysLogButton)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    if (auto *button = qobject_cast<QToolButton *>(bar1->widgetForAction(viewButton)))
        button->setPopupMode(QToolButton::InstantPopup); // the button is its menu

    // ---- the group pop-up menu, also the drop-down of "Insert"
    m_groupMenu = new QMenu(this);
    m_groupMenu->setObjectName(QStringLiteral("GroupMenu"));
    QAction *newGroup = command(QStringLiteral("NewMonitorGroup"), QStringLiteral("New Monitor Group"), &MainWindow::newGroup);
    QAction *showMonitors =
        command(QStringLiteral("ShowGroupMonitors"), QStringLiteral("Show Group Monitors"), &MainWindow::showGroupMonitors);
    QAction *deleteGroupItem = command(QStringLiteral("DeleteGroup"), QStringLiteral("Delete Group"), &MainWindow::deleteGroup);
    QAction *groupProperties =
        command(QStringLiteral("GroupProperties"), QStringLiteral("Group Properties"), &MainWindow::showGroupProperties);
    QMenu *clearMenu = m_groupMenu->addMenu(QStringLiteral("Clear"));
    clearMenu->setObjectName(QStringLiteral("ClearMenu"));
    clearMenu->addAction(command(QStringLiteral("ClearGroupEvents"), QStringLiteral("Eventlog for All Monitors In Group"),
                                 &MainWindow::clearGroupEvents));
    QMenu *groupStateMenu = new QMenu(QStringLiteral("Group"), this);
    groupStateMenu->setObjectName(QStringLiteral("GroupStateMenu"));
    QMenu *propagateMenu = new QMenu(QStringLiteral("Propagate"), this);
    propagateMenu->setObjectName(QStringLiteral("PropagateMenu"));
    // Each group command becomes an action; propagation commands go into Propagate, the others
    // into Group.
    for (const GroupCommandInfo &info : GroupCommands()) {
        QAction *a = command(info.objectName, info.menuText);
        a->setEnabled(true);
        // info is captured by value, so each action still runs its own command after the loop is
        // over.
        connect(a, &QAction::triggered, this, [this, info] { runGroupCommand(info); });
        (info.propagation ? propagateMenu : groupStateMenu)->addAction(a);
    }
    // Removes the Clear entry that addMenu put at the top, so the items that follow give the menu
    // its final order, with Clear after the separator.
    m_groupMenu->clear();
    m_groupMenu->addAction(newGroup);
    m_groupMenu->addAction(showMonitors);
    m_groupMenu->addAction(groupProperties);
    m_groupMenu->addAction(deleteGroupItem);
    m_groupMenu->addSeparator();
    m_groupMenu->addMenu(clearMenu);
    m_groupMenu->addMenu(groupStateMenu);
    m_groupMenu->addMenu(propagateMenu);
    // Before the menu opens, the service is asked to report its state, and a selected group
    // becomes SelectedGroupUID. Only New Monitor Group stays visible without a selection, so
    // Insert's drop-down still works on an empty list.
    connect(m_groupMenu, &QMenu::aboutToShow, this, [=, this] {
        sendToService(ServiceRequest::ReportState);
        QString name;
        const qint64 uid = selectedGroupUid(&name);
        // With no selection, SelectedGroupUID keeps its earlier value.
        if (uid > 0)
            m_state.SelectedGroupUID = uid;
        // Hiding the submenus' own actions hides the whole Clear, Group and Propagate submenus.
        for (QAction *a : {showMonitors, deleteGroupItem, groupProperties, clearMenu->menuAction(),
                           groupStateMenu->menuAction(), propagateMenu->menuAction()})
            a->setVisible(uid > 0);
    });
    // The menu opens wherever the list is right-clicked; the aboutToShow handler decides what it
    // shows.
    m_groupList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_groupList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_groupMenu->popup(m_groupList->viewport()->mapToGlobal(at)); });

    // ---- the event pop-up menu
    m_eventMenu = new QMenu(this);
    m_eventMenu->setObjectName(QStringLiteral("EventMenu"));
    QAction *showMonitor =
        command(QStringLiteral("ShowMonitor"), QStringLiteral("Show Monitor"), &MainWindow::showEventMonitor);
    m_eventMenu->addAction(showMonitor);
    m_eventMenu->addAction(command(QStringLiteral("EventLogViewer"), QStringLiteral("Log Viewer"), &MainWindow::showLogViewer));
    // Delete in the event list clears the events of the selected row's monitor, as the
    // log viewer's row command does; never anything of the group list.
    QAction *clearRowEvents = command(QStringLiteral("ClearMonitorEvents"), QStringLiteral("Clear events for this monitor"),
                                      &MainWindow::clearSelectedEvents);
    clearRowEvents->setShortcut(QKeySequence::Delete);
    clearRowEvents->setShortcutContext(Qt::WidgetShortcut);
    m_eventList->addAction(clearRowEvents);
    m_eventMenu->addSeparator();
    m_eventMenu->addAction(clearRowEvents);
    // SelectedMonitorUID is set from the first selected row and is 0 for no selection or a system
    // event.
    connect(m_eventMenu, &QMenu::aboutToShow, this, [=, this] {
        const QList<QTreeWidgetItem *> selected = m_eventList->selectedItems();
        m_state.SelectedMonitorUID = selected.isEmpty() ? 0 : selected.first()->data(0, KeyRole).toLongLong();
        showMonitor->setVisible(m_state.SelectedMonitorUID > 0);
        // The clear item shows for any selected row; for UID 0 its text says it removes system
        // events.
        clearRowEvents->setVisible(!selected.isEmpty());
        clearRowEvents->setText(m_state.SelectedMonitorUID == 0 ? QStringLiteral("Clear system events")
                                                                : QStringLiteral("Clear events for this monitor"));
    });
    m_eventList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_eventList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { m_eventMenu->popup(m_eventList->viewport()->mapToGlobal(at)); });

    // ---- ToolBar2
    QAction *insertButton = command(QStringLiteral("InsertButton"), QStringLiteral("Insert"), &MainWindow::newGroup);
    insertButton->setMenu(m_groupMenu);
    QAction *deleteButton = command(QStringLiteral("DeleteButton"), QStringLiteral("Delete"), &MainWindow::deleteGroup);
    QAction *propertiesButton =
        command(QStringLiteral("PropertiesButton"), QStringLiteral("Properties"), &MainWindow::showGroupProperties);
    QAction *monitorsButton =
        command(QStringLiteral("MonitorsButton"), QStringLiteral("Monitors"), &MainWindow::showGroupMonitors);
    // The keys act on the group list: Insert a new group, Enter its monitors, Ctrl+Enter its properties.
    const auto listKey = [this](QAction *a, const QList<QKeySequence> &keys) {
        // WidgetShortcut makes the keys act only while the group list has focus, so Delete there
        // never reaches the event list's own Delete.
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WidgetShortcut);
        m_groupList->addAction(a);
    };
    listKey(insertButton, {QKeySequence(Qt::Key_Insert)});
    listKey(deleteButton, {QKeySequence(QKeySequence::Delete)});
    listKey(monitorsButton, {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    listKey(propertiesButton, {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // A double click on a group opens its monitors, the same as Enter.
    connect(m_groupList, &QTreeWidget::itemDoubleClicked, this, &MainWindow::showGroupMonitors);
    connect(m_eventList, &QTreeWidget::itemDoubleClicked, this, &MainWindow::showEventMonitor);
    // Delete, Properties and Monitors follow the selection through updateGroupCommands.
    connect(m_groupList, &QTreeWidget::itemSelectionChanged, this, &MainWindow::updateGroupCommands);
    // The Problems view: Enter or a double click opens the monitor.
    QAction *openProblem = command(QStringLiteral("OpenProblem"), QStringLiteral("Properties"), &MainWindow::openProblem);
    openProblem->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    openProblem->setShortcutContext(Qt::WidgetShortcut);
    m_problemList->addAction(openProblem);
    // Both Enter and a double click go through SelectedKey, and openMonitor ignores a key of 0.
    connect(m_problemList, &QTreeWidget::itemDoubleClicked, this, &MainWindow::openProblem);
    QAction *findButton = command(QStringLiteral("FindButton"), QStringLiteral("Find"), &MainWindow::showFind);
    findButton->setShortcut(QKeySequence::Find);
    // The theme's find icon is used when the theme has one, otherwise the style's icon.
    findButton->setIcon(QIcon::fromTheme(QStringLiteral("edit-find"), icon(QStyle::SP_FileDialogContentsView)));
    findButton->setToolTip(QStringLiteral("Find a monitor by name, server or notes (Ctrl+F)"));
    insertButton->setIcon(icon(QStyle::SP_FileDialogNewFolder));
    deleteButton->setIcon(icon(QStyle::SP_TrashIcon));
    propertiesButton->setIcon(icon(QStyle::SP_FileDialogInfoView));
    monitorsButton->setIcon(icon(QStyle::SP_DirOpenIcon));
    QToolBar *bar2 = m_bar2 = addToolBar(QStringLiteral("ToolBar2"));
    bar2->setObjectName(QStringLiteral("ToolBar2"));
    bar2->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    bar2->setMovable(false);
    for (QAction *a : {insertButton, deleteButton, propertiesButton, monitorsButton, findButton})
        bar2->addAction(a);
    // Insert's face creates a group, and its arrow opens the group menu.
    if (auto *button = qobject_cast<QToolButton *>(bar2->widgetForAction(insertButton)))
        button->setPopupMode(QToolButton::MenuButtonPopup);

    // ---- menus
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    m_runMonitorsNow = command(QStringLiteral("RunMonitorsNow"), QStringLiteral("Run Monitors Now"), &MainWindow::runNow);
    // F9 runs the same runNow as the toolbar's Run Now.
    m_runMonitorsNow->setShortcut(Qt::Key_F9);
    m_pauseAll = command(QStringLiteral("PauseAllMonitors"), QStringLiteral("Pause All Monitors"), &MainWindow::pauseAll);
    // Checkable only to show the pause state; pauseAll decides from m_state.Paused, not from the
    // check mark.
    m_pauseAll->setCheckable(true);
    QAction *refreshItem = command(QStringLiteral("RefreshItem"), QStringLiteral("Refresh"), &MainWindow::refresh);
    refreshItem->setShortcut(Qt::Key_F5);
    // Built without a slot and enabled at once, so it can close the window through QWidget::close
    // and its Escape shortcut.
    QAction *closeItem = command(QStringLiteral("CloseItem"), QStringLiteral("&Close"));
    closeItem->setEnabled(true);
    closeItem->setShortcut(Qt::Key_Escape);
    connect(closeItem, &QAction::triggered, this, &QWidget::close);
    file->addAction(m_runMonitorsNow);
    file->addAction(m_pauseAll);
    file->addAction(refreshItem);
    file->addAction(command(QStringLiteral("SettingsItem"), QStringLiteral("Settings"), &MainWindow::showSettings));
    file->addSeparator();
    file->addAction(closeItem);
    // The check mark is set from m_state.Paused each time the menu opens, since notices can change
    // the state while it is closed.
    connect(file, &QMenu::aboutToShow, this, [this] { m_pauseAll->setChecked(m_state.Paused); });

    QMenu *log = menuBar()->addMenu(QStringLiteral("&Log"));
    log->setObjectName(QStringLiteral("LogMenu"));
    log->addAction(command(QStringLiteral("LogViewer"), QStringLiteral("Log Viewer"), &MainWindow::showLogViewer));
    QAction *clearEntireItem =
        command(QStringLiteral("ClearEntireEventlog"), QStringLiteral("Clear Entire Eventlog"), &MainWindow::clearAllEvents);
    log->addAction(clearEntireItem);

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    QAction *guide =
        command(QStringLiteral("UsersReferenceGuide"), QStringLiteral("Users Reference Guide"), &MainWindow::showGuide);
    guide->setShortcut(Qt::Key_F1);
    help->addAction(guide);
    help->addAction(command(QStringLiteral("About"), QStringLiteral("&About ( Version Information )"),
                            m_services.versionWindow ? &MainWindow::showAbout : nullptr));

    // Commands enabled only while no cycle runs. UpdateCommandStates switches them together, and
    // FollowServiceState adds the actions of dialogs.
    m_freeOnly = {m_runNow,
                  m_runMonitorsNow,
                  groupStateMenu->menuAction(),
                  propagateMenu->menuAction(),
                  clearEntireItem,
                  clearSystem,
                  clearEntire,
                  clearMenu->menuAction(),
                  deleteButton,
                  deleteGroupItem,
                  clearRowEvents};
    // Commands that need a selected group; those also found in m_freeOnly, such as Delete, need an
    // idle service too.
    m_needGroup = {deleteButton, propertiesButton, monitorsButton};
    // Monitor is enabled only when the board program path names an executable file.
    m_monitor->setEnabled(!m_services.boardProgram.isEmpty() && QFileInfo(m_services.boardProgram).isExecutable());
}

bool MainWindow::startUp()
{
    // The tray program is started only when configured and not already running.
    if (!m_services.trayProgram.isEmpty() && !DesktopProgramRunning(QStringLiteral("KVTray"))) {
        progress(QStringLiteral("Starting Systemtray"));
        m_services.startProgram(m_services.trayProgram); // a failure is not reported
    }
    // Without a serviceState function the state is taken as 4. m_serviceFound holds for states 1
    // to 3 and for ServiceRunningOutsideSystemd, and any later notice from the service sets it
    // too.
    const int serviceState = m_services.serviceState ? m_services.serviceState() : 4;
    m_serviceFound = (serviceState >= 1 && serviceState <= 3) || serviceState == ServiceRunningOutsideSystemd;

    progress(QStringLiteral("Checking for other instances"));
    // A non-empty text from open means the slot is held by another console. Startup then goes on
    // only if that console agrees to close.
    if (!m_slot->open(ConsoleSlotName).isEmpty() && !takeSlotOver())
        return false;

    // Until the service reports, the console assumes a running, paused cycle, so every command in
    // m_freeOnly starts disabled.
    m_state.CycleRunning = true;
    m_state.Paused = true;
    UpdateCommandStates(true);

    KorvaneData &data = *m_services.data;
    progress(QStringLiteral("Preparing database"));
    // The database must be prepared before any list reads it, so this comes before
    // UpdateGroupView.
    data.PrepareDatabase();
    const bool opened = data.db().isOpen();
    // Startup stops when the database did not open or any upgrade step failed; the slot is given
    // back so another console can start.
    if (!opened || !data.LastUpgrade().UpgradeFailures.isEmpty()) {
        // A file the console cannot fully use is left as it is: the console ends before writing.
        QString reason = opened ? data.LastUpgrade().UpgradeFailures.join(QLatin1Char('\r')) : data.db().lastError();
        // An empty reason still gets words, so the message never ends in a bare colon.
        if (reason.isEmpty())
            reason = QStringLiteral("unknown error");
        m_services.asker->tell(
            QMessageBox::Critical,
            (opened ? QStringLiteral("Unable to upgrade the database ") : QStringLiteral("Unable to open the database "))
                + data.DatabaseDisplayName() + QStringLiteral(":\r") + reason + QStringLiteral("\rKorvane will close."));
        m_slot->close();
        return false;
    }

    progress(QStringLiteral("Sending service request"));
    // Asks the service to report its state; its answer arrives later through handleSlotMessage.
    sendToService(ServiceRequest::ReportState);
    UpdateGroupView();
    progress(QStringLiteral("Done"));
    // The version window stays 1500 ms longer so its last progress text can be read.
    if (m_services.versionWindow)
        m_services.versionWindow->setCloseDelay(1500);

    // No service was found at startup, so the busy state set above is undone and the free commands
    // become usable. Run Now stays off, and neither Enable nor Disable is checked.
    if (!m_serviceFound) {
        // Without a service the console works on the database alone.
        m_state.CycleRunning = false;
        UpdateCommandStates(false);
        m_runNow->setEnabled(false);
        m_runMonitorsNow->setEnabled(false);
        m_enable->setChecked(false);
        m_disable->setChecked(false);
    }
    return true;
}

bool MainWindow::takeSlotOver()
{
    progress(QStringLiteral("Another session is running"));
    // With a close delay of 0, the questions that follow are not covered by the version window.
    if (m_services.versionWindow)
        m_services.versionWindow->setCloseDelay(0); // the questions are not hidden behind it
    Asker &asker = *m_services.asker;
    // Declining either question ends this console; the other keeps the slot.
    if (!asker.confirm(QStringLiteral("Another GUI is running, shutdown remote GUI?")))
        return false;
    bool ok = false;
    // The text typed here travels as Text1 and is shown by the other console's shutdown window.
    const QString reason = asker.inputText(QStringLiteral("Remote shutdown request"),
                                           QStringLiteral("The remote user will have 30 seconds to comply!"), &ok);
    if (!ok)
        return false;
    // The request goes out as a CloseRequest notice, which the other console's handleSlotMessage
    // answers with its Asked window.
    SlotMessage request;
    request.Code = int(SlotCode::ToConsole);
    request.Value = int(ConsoleNotice::CloseRequest);
    request.Text1 = reason;
    SendSlotMessage(QStringLiteral("."), ConsoleSlotName, request);
    // The Asking window waits for the other console to let go of the slot, retrying with the first
    // callback given in the constructor.
    m_remoteShutdown->prepare(RemoteShutdownWindow::Asking);
    m_remoteShutdown->exec();
    if (m_remoteShutdown->accepted())
        return true;
    asker.tell(QMessageBox::Information, QStringLiteral("Remote GUI refused shutdown or action was canceled, closing GUI"));
    return false;
}

void MainWindow::progress(const QString &text)
{
    if (m_services.versionWindow)
        m_services.versionWindow->setProgress(text);
}

void MainWindow::showAbout()
{
    // Reached only when versionWindow exists, because command disabled About otherwise.
    VersionWindow *about = m_services.versionWindow;
    // The window may still be on screen from startup, so it is brought forward instead of being
    // run a second time.
    if (about->isVisible()) {
        about->raise();
        about->activateWindow();
        return;
    }
    // Reparenting with its own flags keeps it a window of its own while it is shown over this one.
    about->setParent(this, about->windowFlags());
    about->exec();
}

SettingsDialog &MainWindow::settingsDialog()
{
    // Built on first use and kept, so later openings keep its state; UpdateCommandStates and the
    // ServiceDatabase notice use it only once it exists.
    if (!m_settings)
        m_settings = new SettingsDialog(context(), this);
    return *m_settings;
}

void MainWindow::showSettings()
{
    // The fields are reread from the data on each opening.
    settingsDialog().reload();
    m_settings->adjustSize();
    // The dialog is fitted to its content and centered on the current screen on each opening.
    m_settings->setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, m_settings->size(), screen()->availableGeometry()));
    m_settings->exec();
}

void MainWindow::showGuide()
{
    // The guide must exist as a file and the opener must report success; either failure gives the
    // same message.
    if (!QFileInfo(m_services.guideFile).isFile() || !m_services.openUrl(QUrl::fromLocalFile(m_services.guideFile)))
        m_services.asker->tell(QMessageBox::Critical, QStringLiteral("Unable to launch Korvane.chm!"));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The layout is written on every close, before the slot is given up.
    saveLayout();
    // Closing the slot lets the next console open it without having to ask for a shutdown.
    m_slot->close();
    QMainWindow::closeEvent(event);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The toolbars' sizes are only known once shown, so the minimum width and the row break are
    // set here too.
    fitToolBars();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The upper list never takes the room the event list needs.
    m_groupList->setMaximumHeight(qMax(70, height() - 200));
    // A narrower window may need the second toolbar on its own row.
    fitToolBars();
    adjustColumnWidths();
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Column widths are shares of the list's width, so they follow every resize.
    if (event->type() == QEvent::Resize && (watched == m_groupList || watched == m_eventList || watched == m_problemList)) {
        // The queued call runs after the splitter has handled the resize, so it sees the sizes the
        // splitter settled on.
        adjustColumnWidths();
        // A squeezed event list gets 100 pixels back, once the splitter has settled.
        if (watched == m_eventList && m_eventList->isVisible() && m_eventList->height() < 100)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // The difference between the lower panel and the event list is the tab bar; it
                    // is 0 when the lists sit side by side.
                    const int chrome = qMax(0, m_lower->height() - m_eventList->height()); // a tab bar above it
                    // For example, with a 25-pixel tab bar the lower panel needs 125 pixels.
                    const int wanted = 100 + chrome;
                    const QList<int> sizes = m_splitter->sizes();
                    const int total = sizes.value(0) + sizes.value(1);
                    // With sizes 500 and 60, total 560 is above 70 + 125, so the panes become 435
                    // and 125. A window too small for both gets no change.
                    if (sizes.value(1) < wanted && total > 70 + wanted)
                        m_splitter->setSizes({total - wanted, wanted});
                },
                Qt::QueuedConnection);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::adjustColumnWidths()
{
    fitColumns(m_groupList, m_groupColumns);
    fitColumns(m_eventList, m_eventColumns);
    fitColumns(m_problemList, m_problemColumns);
}

void MainWindow::fitColumns(QTreeWidget *list, const Columns &columns)
{
    // Twenty pixels are left for the scroll bar and frame; a list narrower than that gives 0 room.
    const int room = qMax(0, list->width() - 20);
    // Each share counts as at least 1, so a zero share never divides by 0.
    int total = 0;
    for (int share : columns.shares)
        total += qMax(1, share);
    // For dragged widths the shares are pixels measured in the old room. With a room of 600 and a
    // column of 150, a list grown to a room of 800 gets a column of 150 * 800 / 600 = 200.
    if (columns.byUser && columns.room > 0)
        total = columns.room; // the user's widths, grown or shrunk with the list
    // Set while widths are being assigned, so the sectionResized handler in followColumnDrags does
    // not take them for a user's drag.
    m_settingWidths = true;
    for (int i = 0; i < columns.shares.size(); ++i) {
        // Integer division rounds down, and the last column also takes any pixels left over.
        int width = room * qMax(1, columns.shares[i]) / qMax(1, total);
        // Dates and names are never cut; a list too narrow for them scrolls sideways.
        if (!columns.byUser)
            width = qMax(width,
                         qMax(static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(i),
                              list->header()->sectionSizeHint(i)));
        list->setColumnWidth(i, width);
    }
    m_settingWidths = false;
}

void MainWindow::followColumnDrags(QTreeWidget *list, Columns *columns)
{
    // Listens to each header's resizes, and keeps only those that come from the user.
    connect(list->header(), &QHeaderView::sectionResized, this, [this, list, columns](int section) {
        // The last column takes what is left whenever the list changes its width; only
        // a column the user dragged counts.
        if (m_settingWidths || !list->isVisible() || section == list->columnCount() - 1)
            return;
        // A column the user dragged: the widths as they are now become the shares.
        columns->byUser = true;
        // Records the room the widths were dragged in, so fitColumns can scale them when the list
        // changes width.
        columns->room = qMax(1, list->width() - 20);
        int used = 0;
        for (int i = 0; i + 1 < columns->shares.size(); ++i)
            used += columns->shares[i] = qMax(1, list->columnWidth(i));
        // The last column gets what the others leave: with a room of 600 and widths 150 and 150,
        // it gets 300. It gets at least 1.
        columns->shares.last() = qMax(1, columns->room - used);
    });
}

void MainWindow::fitToolBars()
{
    // Called from showEvent and resizeEvent, which can come before buildCommands has made the
    // toolbars.
    if (!m_bar1 || !m_bar2)
        return;
    // Every command stays on show: at its narrowest the window is as wide as the wider
    // toolbar, and the second one moves to a row of its own when both do not fit.
    const int bar1 = m_bar1->sizeHint().width(), bar2 = m_bar2->sizeHint().width();
    // For example, with toolbars of 500 and 300 pixels, the window is never narrower than 504.
    const int narrowest = qMax(600, qMax(bar1, bar2) + 4);
    if (minimumWidth() != narrowest)
        setMinimumWidth(narrowest);
    // With those toolbars a 700-pixel window is under 808, so the second toolbar breaks onto its
    // own row.
    const bool ownRow = width() < bar1 + bar2 + 8;
    // The break is changed only when needed, since each insert or remove triggers a new layout.
    if (ownRow != toolBarBreak(m_bar2)) {
        if (ownRow)
            insertToolBarBreak(m_bar2);
        else
            removeToolBarBreak(m_bar2);
    }
}

void MainWindow::placeProblems(bool beside)
{
    // Read before the tabs are cleared, so the same tab can be chosen when they are rebuilt.
    const int tab = m_lowerTabs->currentIndex();
    if (beside) {
        m_lowerTabs->clear();
        // Clearing the tabs leaves the pages alive, so they can be moved into the splitter.
        m_lowerSplitter->addWidget(m_eventList);
        m_lowerSplitter->addWidget(m_problemPage);
        m_eventList->show();
        m_problemPage->show();
        // Half each once the panels are laid out, unless the user's division was restored.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // std::exchange clears the flag, so a restored division is kept for the first
                // placement only, and later switches split half and half again.
                if (std::exchange(m_lowerSizesRestored, false) || !m_lowerSplitter->isVisible())
                    return;
                // For example, 801 pixels split into 400 and 401.
                const int width = m_lowerSplitter->width();
                m_lowerSplitter->setSizes({width / 2, width - width / 2});
            },
            Qt::QueuedConnection);
    } else {
        m_lowerTabs->addTab(m_eventList, QStringLiteral("Events"));
        m_lowerTabs->addTab(m_problemPage, QStringLiteral("Problems"));
        // Coming from side by side, the tabs were empty and the index was -1, so the first tab,
        // Events, is shown.
        if (tab >= 0)
            m_lowerTabs->setCurrentIndex(tab);
    }
    m_lowerTabs->setVisible(!beside);
    m_lowerSplitter->setVisible(beside);
    // Set only when it differs; setting the same value emits no toggled, so there is no loop back
    // into this method.
    if (m_problemsBeside && m_problemsBeside->isChecked() != beside)
        m_problemsBeside->setChecked(beside);
    // The tab is rebuilt with a plain title, so the count is put back.
    showProblemCount();
}

void MainWindow::showProblemCount()
{
    const int rows = m_problemList->topLevelItemCount();
    // Index 1 is the No problems label, and index 0 the list.
    m_problemPage->setCurrentIndex(rows == 0 ? 1 : 0);
    const int tab = m_lowerTabs->indexOf(m_problemPage);
    // The tab exists only in tab mode; side by side there is no title to change.
    if (tab >= 0)
        m_lowerTabs->setTabText(tab, rows == 0 ? QStringLiteral("Problems") : QStringLiteral("Problems (%1)").arg(rows));
}

void MainWindow::placeOnScreen()
{
    const QRect screenRoom = screen()->availableGeometry();
    bool placed = false;
    if (!m_services.layoutFile.isEmpty()) {
        // Everything read here comes from the MainWindow group that saveLayout writes.
        QSettings layout(m_services.layoutFile, QSettings::NativeFormat);
        layout.beginGroup(QStringLiteral("MainWindow"));
        const bool beside = layout.value(QStringLiteral("ProblemsBeside"), false).toBool();
        // The default of false matches the placement made in buildWidgets, so a missing key moves
        // nothing.
        m_problemsBeside->setChecked(beside); // places the view when it changes
        // An index beyond the tabs is ignored by the tab widget.
        m_lowerTabs->setCurrentIndex(layout.value(QStringLiteral("LowerTab"), 0).toInt());
        const struct {
            const char *key;
            Columns *columns;
        } lists[] = {{"GroupColumns", &m_groupColumns}, {"EventColumns", &m_eventColumns}, {"ProblemColumns", &m_problemColumns}};
        for (const auto &l : lists) {
            // The widths the user dragged, then the list's room they were dragged in.
            const QVariantList saved = layout.value(QLatin1String(l.key)).toList();
            // The saved list holds one width for each column and then the room. For example, the
            // event list needs 5 values, the last above 0.
            if (saved.size() != l.columns->shares.size() + 1 || saved.last().toInt() <= 0)
                continue; // none yet, or from a list with other columns
            for (int i = 0; i < l.columns->shares.size(); ++i)
                l.columns->shares[i] = qMax(1, saved[i].toInt());
            // The room is taken as saved, so fitColumns scales the widths to the list's present
            // width.
            l.columns->room = saved.last().toInt();
            l.columns->byUser = true;
        }
        // A failed or missing geometry leaves placed false and leads to the default size below.
        placed = restoreGeometry(layout.value(QStringLiteral("Geometry")).toByteArray());
        m_splitter->restoreState(layout.value(QStringLiteral("Splitter")).toByteArray());
        // Set only when the lists are side by side and the state was restored. This runs before
        // the queued halving queued by setChecked above, so the saved division survives it.
        m_lowerSizesRestored =
            m_lowerSplitter->restoreState(layout.value(QStringLiteral("LowerSplitter")).toByteArray()) && beside;
    }
    // The default is 1240 by 760, shrunk to the available screen and centered on it.
    if (!placed) {
        // Wide enough for every column's content at its share; never beyond the screen.
        resize(QSize(1240, 760).boundedTo(screenRoom.size()));
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screenRoom));
    }
    // Widths must follow the restored shares and the new window size.
    adjustColumnWidths();
}

void MainWindow::saveLayout()
{
    // Without a layout file nothing is saved, and placeOnScreen likewise reads nothing.
    if (m_services.layoutFile.isEmpty())
        return;
    QSettings layout(m_services.layoutFile, QSettings::NativeFormat);
    layout.beginGroup(QStringLiteral("MainWindow"));
    layout.setValue(QStringLiteral("Geometry"), saveGeometry());
    layout.setValue(QStringLiteral("Splitter"), m_splitter->saveState());
    layout.setValue(QStringLiteral("LowerSplitter"), m_lowerSplitter->saveState());
    layout.setValue(QStringLiteral("ProblemsBeside"), m_problemsBeside->isChecked());
    layout.setValue(QStringLiteral("LowerTab"), m_lowerTabs->currentIndex());
    // A list the user never dragged saves an empty list, which placeOnScreen skips, so those
    // columns keep fitting their content.
    const auto shares = [](const Columns &c) {
        QVariantList out;
        for (int share : c.shares)
            out << share;
        out << c.room;
        return c.byUser ? out : QVariantList(); // untouched columns keep fitting their content
    };
    layout.setValue(QStringLiteral("GroupColumns"), shares(m_groupColumns));
    layout.setValue(QStringLiteral("EventColumns"), shares(m_eventColumns));
    layout.setValue(QStringLiteral("ProblemColumns"), shares(m_problemColumns));
}

// ---------------------------------------------------------------- the lists

void MainWindow::UpdateGroupView()
{
    // Called at startup, after group and monitor notices, and by dialogs through the views.
    KorvaneData &data = *m_services.data;
    bool ok = false;
    const QList<GroupListRow> rows = ReadGroupList(data.db(), &ok);
    // A failed read is only traced; the list is rebuilt from whatever rows came back.
    if (!ok)
        TraceTrack(QStringLiteral("Failed to open UpdateGroupView"));
    // The group worked on stays selected, and the list where it was scrolled to.
    const qint64 selected = selectedGroupUid();
    // The scroll position and the selection are taken before clear() loses them.
    const int scrolled = m_groupList->verticalScrollBar()->value();
    m_groupList->setUpdatesEnabled(false);
    // Updates stay off until the list is filled, sorted and scrolled back, so it repaints once.
    m_groupList->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const GroupListRow &row : rows) {
        auto *item = new ListItem(row.texts());
        item->setData(0, KeyRole, row.uid);
        item->setIcon(0, GroupStateIcon(row.icon()));
        item->setData(0, MainWindow::IconIndexRole, row.icon());
        items << item;
    }
    m_groupList->addTopLevelItems(items);
    // Sorts by the column last clicked in the header, kept in m_state.
    m_groupList->sortItems(m_state.GroupSortColumn, Qt::AscendingOrder);
    // The selection is found again by UID, so a group that moved in the sort order stays selected.
    for (QTreeWidgetItem *item : std::as_const(items))
        if (selected > 0 && item->data(0, KeyRole).toLongLong() == selected)
            m_groupList->setCurrentItem(item);
    m_groupList->verticalScrollBar()->setValue(scrolled);
    m_groupList->setUpdatesEnabled(true);
    // The selection may be gone after the reread, so the commands that need one are checked again.
    updateGroupCommands();
    // Group changes can change events and problems, so both lists are read again.
    UpdateEventView();
    UpdateProblemView();
    // Lets dialogs holding the views know the group list is new.
    emit m_views->groupViewUpdated();
    adjustColumnWidths();
}

void MainWindow::UpdateProblemView()
{
    // A pending timer refresh would repeat this read, so it is dropped.
    m_problemTimer->stop();
    bool ok = false;
    // Problem rows are shown in the order ReadProblems returns them; this list is never sorted
    // here.
    const QList<ProblemRow> rows = ReadProblems(m_services.data->db(), &ok);
    if (!ok)
        TraceTrack(QStringLiteral("Failed to open UpdateProblemView"));
    // The selection is kept by key and the scroll by position, as in the group list.
    const qint64 selected = SelectedKey(m_problemList);
    const int scrolled = m_problemList->verticalScrollBar()->value();
    const QDateTime now = QDateTime::currentDateTime();
    m_problemList->setUpdatesEnabled(false);
    m_problemList->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const ProblemRow &row : rows) {
        // Each row's texts are built with the same now, so durations in one refresh agree.
        auto *item = new QTreeWidgetItem(row.texts(now));
        item->setData(0, KeyRole, row.uid);
        item->setIcon(0, GroupStateIcon(row.icon()));
        item->setData(0, IconIndexRole, row.icon());
        // The full last status goes in the tooltip, since the column may be too narrow for it.
        item->setToolTip(ProblemRow::LastStatus, row.lastStatus);
        items << item;
    }
    // Adding all rows in one call avoids a layout step for each row.
    m_problemList->addTopLevelItems(items);
    for (QTreeWidgetItem *item : std::as_const(items))
        if (selected > 0 && item->data(0, KeyRole).toLongLong() == selected)
            m_problemList->setCurrentItem(item);
    m_problemList->verticalScrollBar()->setValue(scrolled);
    m_problemList->setUpdatesEnabled(true);
    showProblemCount();
    // Only this list's columns are fitted; the others have not changed.
    fitColumns(m_problemList, m_problemColumns);
}

void MainWindow::openProblem()
{
    // SelectedKey gives 0 for no selection, which openMonitor ignores.
    openMonitor(SelectedKey(m_problemList));
}

void MainWindow::openMonitor(qint64 uid)
{
    // A UID of 0 or less means no monitor, for example a system event.
    if (uid <= 0)
        return;
    // The busy cursor is held while the dialog is built and released by reset() before exec, so it
    // does not show while the dialog is open.
    std::optional<BusyCursor> wait(std::in_place);
    m_state.SelectedMonitorUID = uid;
    m_state.CopyMode = false;
    MonitorDialog dialog(context(), this);
    wait.reset();
    dialog.exec();
}

void MainWindow::showFind()
{
    // Runs modally; FindWindow gets the same context as the other dialogs.
    FindWindow find(context(), this);
    find.exec();
}

void MainWindow::updateGroupCommands()
{
    // Actions that also sit in m_freeOnly need an idle service as well as a selected group.
    const bool selected = selectedGroupUid() > 0;
    for (QAction *a : std::as_const(m_needGroup))
        a->setEnabled(selected && (!m_freeOnly.contains(a) || !m_busy));
}

void MainWindow::UpdateEventView()
{
    KorvaneData &data = *m_services.data;
    bool ok = false;
    // EventListLength(data) caps how many rows are read. Neither selection nor scroll position is
    // kept in this list.
    const QList<EventListRow> rows = ReadEventList(data.db(), EventListLength(data), &ok);
    if (!ok)
        TraceTrack(QStringLiteral("Failed to open UpdateEventView"));
    m_eventList->setUpdatesEnabled(false);
    m_eventList->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(rows.size());
    for (const EventListRow &row : rows) {
        auto *item = new ListItem(row.texts());
        item->setData(0, KeyRole, row.monitorUid);
        item->setData(0, DateRole, row.entryDate);
        item->setIcon(0, EventTypeIcon(row.errorType));
        item->setData(0, MainWindow::IconIndexRole, row.errorType);
        items << item;
    }
    m_eventList->addTopLevelItems(items);
    // Sorts by the column last clicked, kept in m_state.
    m_eventList->sortItems(m_state.EventSortColumn, Qt::AscendingOrder);
    m_eventList->setUpdatesEnabled(true);
    // Columns are fitted again, since content hints depend on the new rows.
    fitColumns(m_eventList, m_eventColumns);
}

void MainWindow::UpdateCommandStates(bool busy)
{
    // The check marks follow m_state.Paused on every state change, including notices.
    m_enable->setChecked(!m_state.Paused);
    m_disable->setChecked(m_state.Paused);
    m_pauseAll->setChecked(m_state.Paused);
    // m_busy remembers the state for updateGroupCommands and clearSelectedEvents.
    m_busy = busy;
    // This includes actions that dialogs registered through FollowServiceState.
    for (QAction *a : std::as_const(m_freeOnly))
        a->setEnabled(!busy);
    updateGroupCommands();
    // The settings dialog gets the same busy state, once it has been built.
    if (m_settings)
        m_settings->setServiceBusy(busy);
    // Without a service nothing can run now, whatever the busy state says.
    if (!m_serviceFound) {
        m_runNow->setEnabled(false);
        m_runMonitorsNow->setEnabled(false);
    }
    // Lets open dialogs follow the busy state too.
    emit m_views->commandStatesChanged(busy);
}

void MainWindow::FollowServiceState(QAction *action)
{
    // The action joins the free-only commands, so later UpdateCommandStates calls switch it.
    m_freeOnly << action;
    // Its first state comes from CycleRunning, the value handleSlotMessage passes to
    // UpdateCommandStates.
    action->setEnabled(!m_state.CycleRunning);
    // Removed when destroyed, so later updates never touch an action from a dialog that has
    // closed.
    connect(action, &QObject::destroyed, this, [this, action] { m_freeOnly.removeAll(action); });
}

void MainWindow::showLogViewer()
{
    // Runs modally; the viewer ends its own session with done.
    LogViewer viewer(context(), this);
    viewer.exec();
}

void MainWindow::SetStatus(const QString &caption, const QString &detail)
{
    // The texts are kept in m_state as well as shown in the two panels.
    m_state.StatusTexts[0] = caption;
    m_state.StatusTexts[1] = detail;
    m_statusPanels[0]->setText(caption);
    m_statusPanels[1]->setText(detail);
}

QString MainWindow::SaveLogFile(const QString &title, const QString &defaultName)
{
    // The asker is given the title, the default name, a text-file filter and the TXT suffix.
    const QString path = m_services.asker->saveFileName(
        title, defaultName, QStringLiteral("Delimited text file (*.TXT *.txt)"), QStringLiteral("TXT"));
    if (path.isEmpty())
        return QString();
    // An existing file is removed first, so the export writes a new file. A file that cannot be
    // removed ends the export with a warning.
    if (QFileInfo::exists(path) && !QFile::remove(path)) {
        m_services.asker->tell(QMessageBox::Warning, QStringLiteral("Failed overwrite file!"));
        return QString();
    }
    return path;
}

qint64 MainWindow::selectedGroupUid(QString *name) const
{
    // Only the first selected row counts; with no selection, name is left as it was.
    const QList<QTreeWidgetItem *> selected = m_groupList->selectedItems();
    if (selected.isEmpty())
        return 0;
    if (name)
        *name = selected.first()->text(0);
    // The UID comes from KeyRole, set when UpdateGroupView built the row.
    return selected.first()->data(0, KeyRole).toLongLong();
}

bool MainWindow::selectedGroupStatus(qint64 groupUid, int *icon, QString *lastCheck) const
{
    const QList<QTreeWidgetItem *> selected = m_groupList->selectedItems();
    // The answer comes from the list only when the given group is the one selected; otherwise the
    // outputs are untouched and false tells the caller to look elsewhere.
    if (groupUid <= 0 || selected.isEmpty() || selected.first()->data(0, KeyRole).toLongLong() != groupUid)
        return false;
    *icon = selected.first()->data(0, IconIndexRole).toInt();
    *lastCheck = selected.first()->text(GroupListRow::LastCheck);
    return true;
}

// ---------------------------------------------------------------- the service

void MainWindow::sendToService(ServiceRequest request)
{
    // A service that does not run loses the request; the console keeps its state.
    SendToService(request);
}

// Each notice updates m_state and the widgets, and the switch ends by recomputing the command
// states from CycleRunning.
void MainWindow::handleSlotMessage(const SlotMessage &msg, bool fromNetwork, const SlotSender &sender)
{
    // Only the service and consoles of users who may command it speak to the console.
    if (fromNetwork || SlotCode(msg.Code) != SlotCode::ToConsole || !SenderMayCommand(sender))
        return;
    // Any notice except a close request shows that a service answers, even when startUp found
    // none.
    if (ConsoleNotice(msg.Value) != ConsoleNotice::CloseRequest)
        m_serviceFound = true; // a service that answers can take requests, whatever the start found
    // The countdown bar empties on every notice; only NextCycleIn fills it again.
    m_progress->setValue(0);
    switch (ConsoleNotice(msg.Value)) {
    // Param1 carries the new flag, nonzero for true.
    case ConsoleNotice::CycleRunning: m_state.CycleRunning = msg.Param1 != 0; break;
    case ConsoleNotice::Paused: m_state.Paused = msg.Param1 != 0; break;
    case ConsoleNotice::Status:
        SetStatus(msg.Text1, msg.Text2);
        if (!m_problemTimer->isActive())
            m_problemTimer->start(); // states change as the walk goes on
        // Param1 and Param2 together feed the second bar: with 50 and 40, SetBar gets 50 and 10.
        // Any such notice marks the cycle as running.
        if (msg.Param1 != 0 && msg.Param2 != 0) {
            SetBar(m_progress2, msg.Param1, msg.Param1 - msg.Param2);
            m_state.CycleRunning = true;
        }
        break;
    case ConsoleNotice::NextCycleIn:
        SetStatus(QStringLiteral("Waiting"),
                  QStringLiteral(" ") + QString::number(msg.Param1) + QStringLiteral(" seconds left until next run."));
        // For example, 30 seconds sets the bar to 30, and 90 is clamped to 59.
        m_progress->setValue(qBound(0, msg.Param1, 59));
        SetBar(m_progress2, 0, 0);
        // With under 2 seconds to go the cycle counts as running, so the free commands turn off
        // just before the run.
        m_state.CycleRunning = msg.Param1 < 2;
        break;
    case ConsoleNotice::InitialWait:
        SetStatus(QStringLiteral("Initial Wait"),
                  QStringLiteral(" Waiting for ") + QString::number(msg.Param1) + QStringLiteral(" seconds for first run."));
        SetBar(m_progress2, 0, 0);
        // No cycle runs during the first wait, so the free commands are enabled.
        m_state.CycleRunning = false;
        break;
    case ConsoleNotice::GroupsChanged:
    // Both kinds of change reread the group list, which also rereads events and problems.
    case ConsoleNotice::MonitorsChanged: UpdateGroupView(); break;
    case ConsoleNotice::CloseRequest:
        // Another console on this computer asks for the slot.
        m_remoteShutdown->prepare(RemoteShutdownWindow::Asked, msg.Text1);
        m_remoteShutdown->exec();
        break;
    case ConsoleNotice::ServiceDatabase:
        // Forwarded only when the settings dialog exists; otherwise the texts are dropped.
        if (m_settings)
            m_settings->showServiceDatabase(msg.Text1, msg.Text2);
        break;
    default: break;
    }
    // Every notice, handled or not, ends by recomputing the command states from CycleRunning.
    UpdateCommandStates(m_state.CycleRunning);
}

void MainWindow::showPaused(bool paused)
{
    // Shows the pause state at once, without waiting for the service's notice; the free commands
    // are left as they are.
    m_state.Paused = paused;
    m_enable->setChecked(!paused);
    m_disable->setChecked(paused);
    m_pauseAll->setChecked(paused);
}

// ---------------------------------------------------------------- commands

void MainWindow::enableMonitors()
{
    // The request is sent first, and the buttons then show the state asked for.
    sendToService(ServiceRequest::Resume);
    showPaused(false);
}

void MainWindow::disableMonitors()
{
    sendToService(ServiceRequest::Pause);
    showPaused(true);
}

void MainWindow::runNow()
{
    // A paused console asks before releasing the monitors; No leaves everything as it was.
    if (m_state.Paused && !m_services.asker->confirm(QStringLiteral("Unpause monitors first, release them now?")))
        return;
    // Marked as running locally before the requests go out; the command states change only with
    // the next notice.
    m_state.CycleRunning = true;
    // Resume goes before RunCycle, so the cycle runs on unpaused monitors.
    sendToService(ServiceRequest::Resume);
    sendToService(ServiceRequest::RunCycle);
    showPaused(false);
}

void MainWindow::pauseAll()
{
    // The check mark shows the state before the click.
    if (m_state.Paused)
        enableMonitors();
    else
        disableMonitors();
}

void MainWindow::refresh()
{
    // Asks the service to apply staged edits; the lists change only when it sends its notices.
    sendToService(ServiceRequest::ApplyStaged);
}

void MainWindow::launchBoard()
{
    // startProgram reports failure, and the default launcher is QProcess::startDetached.
    if (!m_services.startProgram(m_services.boardProgram))
        m_services.asker->tell(QMessageBox::Critical, QStringLiteral("Unable to launch Korvane Monitor!"));
}

void MainWindow::clearAllEvents()
{
    // Only Yes clears; any other answer returns before anything is deleted.
    if (m_services.asker->askDestroying(QMessageBox::Warning,
                                        QStringLiteral("Are you sure you want to clear all monitor events?"),
                                        QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString error;
    if (!ClearAllEvents(*m_services.data, &error))
        m_services.asker->tell(QMessageBox::Critical, error);
    // The event list is read again even when clearing failed, so it shows what is really left.
    UpdateEventView();
}

void MainWindow::clearGroupEvents()
{
    const qint64 uid = selectedGroupUid();
    // Returns when no group is selected, which a shortcut can still reach.
    if (uid <= 0)
        return;
    m_state.SelectedGroupUID = uid;
    // GroupDialog::ClearEvents asks and clears by itself, and reports whether events were cleared.
    if (GroupDialog::ClearEvents(m_services, uid))
        UpdateEventView();
}

void MainWindow::clearSystemEvents()
{
    // Only Yes clears the system entries.
    if (m_services.asker->askDestroying(QMessageBox::Warning,
                                        QStringLiteral("Are you sure you want to clear system entries from eventlog?"),
                                        QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QString error;
    if (!ClearSystemEvents(*m_services.data, &error))
        m_services.asker->tell(QMessageBox::Critical, error);
    // Refreshed whether or not the clear succeeded.
    UpdateEventView();
}

void MainWindow::runGroupCommand(const GroupCommandInfo &info)
{
    // Returns when no group is selected, which a shortcut can still reach.
    const qint64 uid = selectedGroupUid();
    if (uid <= 0)
        return;
    m_state.SelectedGroupUID = uid;
    KorvaneData &data = *m_services.data;
    // The group's newest values are read, and the monitors' staged edits are not lost.
    data.PickupGroups();
    // Both pickups run before the question, so the command works on the latest groups and
    // monitors.
    data.PickupMonitors();
    // The question and its icon come from the command's info, and only Yes runs it.
    if (m_services.asker->ask(info.warning ? QMessageBox::Warning : QMessageBox::Question, info.question,
                              QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes)
        RunGroupCommand(data, info.command, uid);
    // Enabling or disabling all monitors changes the group rows, so the list is read again, even
    // after No.
    if (info.command == GroupCommand::EnableAll || info.command == GroupCommand::DisableAll)
        UpdateGroupView();
}

void MainWindow::deleteGroup()
{
    QString name;
    // The name is read along with the UID for the warning text.
    const qint64 uid = selectedGroupUid(&name);
    if (uid <= 0)
        return;
    m_state.SelectedGroupUID = uid;
    // Only Ok deletes; the warning names the group being deleted.
    if (m_services.asker->askDestroying(QMessageBox::Warning,
                                        QStringLiteral("Deleting ") + name
                                            + QStringLiteral(" will destroy all monitors in this group"),
                                        QMessageBox::Ok | QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    QString error;
    // A failed delete is reported, and the list is read again either way.
    if (!DeleteGroup(m_services.data->db(), uid, &error))
        m_services.asker->tell(QMessageBox::Critical, error);
    UpdateGroupView();
}

void MainWindow::newGroup()
{
    // A SelectedGroupUID of -1 marks a group still to be created.
    m_state.SelectedGroupUID = -1;
    GroupDialog dialog(context(), this);
    dialog.setWindowTitle(QStringLiteral("New Monitor Group"));
    dialog.exec();
}

void MainWindow::showGroupProperties()
{
    // Returns when no group is selected, which a shortcut can still reach.
    const qint64 uid = selectedGroupUid();
    if (uid <= 0)
        return;
    m_state.SelectedGroupUID = uid;
    const QTreeWidgetItem *row = m_groupList->selectedItems().first();
    GroupDialog dialog(context(), this);
    // For example, group 7 named Web with description Front gives the title UID#7 Web (Front).
    dialog.setWindowTitle(QStringLiteral("UID#") + QString::number(uid) + QLatin1Char(' ') + row->text(0)
                          + QStringLiteral(" (") + row->text(1) + QLatin1Char(')'));
    dialog.exec();
}

void MainWindow::showGroupMonitors()
{
    const qint64 uid = selectedGroupUid();
    if (uid <= 0)
        return;
    // The busy cursor covers building the window and is released by reset() before exec.
    std::optional<BusyCursor> wait(std::in_place);
    m_state.SelectedGroupUID = uid;
    const QTreeWidgetItem *row = m_groupList->selectedItems().first();
    GroupMonitorsWindow window(context(), this);
    // The caption is the group's name and description, for example Web (Front).
    window.setWindowTitle(row->text(0) + QStringLiteral(" (") + row->text(1) + QLatin1Char(')'));
    // The window must not be built or run while the cursor is still released late.
    wait.reset();
    window.exec();
}

void MainWindow::showEventMonitor()
{
    const QList<QTreeWidgetItem *> selected = m_eventList->selectedItems();
    // SelectedMonitorUID is set even when it is 0, and openMonitor then returns without a dialog.
    m_state.SelectedMonitorUID = selected.isEmpty() ? 0 : selected.first()->data(0, KeyRole).toLongLong();
    openMonitor(m_state.SelectedMonitorUID);
}

void MainWindow::clearSelectedEvents()
{
    const QList<QTreeWidgetItem *> selected = m_eventList->selectedItems();
    // Delete can still reach this method while the service is busy, so m_busy is checked too.
    if (selected.isEmpty() || m_busy)
        return;
    // A system-event row gives UID 0, and that value goes to ClearEventsOf as it is.
    const qint64 uid = selected.first()->data(0, KeyRole).toLongLong();
    m_state.SelectedMonitorUID = uid;
    // Nothing is cleared unless the user confirms.
    if (!m_services.asker->confirmClearEventLog())
        return;
    QString error;
    if (!ClearEventsOf(*m_services.data, uid, &error))
        m_services.asker->tell(QMessageBox::Critical, error);
    // The event list is read again even after a failed clear.
    UpdateEventView();
}

} // namespace kv
