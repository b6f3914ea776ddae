/*
 * Shows the event log in a modal dialog. currentSearch turns the filter boxes into a LogSearch,
 * and search passes it to ReadLog on the console's database and refills the list. The toolbar, the
 * row pop-up menu and the export commands all start from either the list's selected row or that
 * same search. Each show by the program clears the filters and searches at once. done empties the
 * list and has the views refresh the main event list, since events may have been cleared here. The
 * clear commands are registered with the views, so their enabled state follows the service.
 */
#include "LogViewer.h"
#include "Asker.h"
#include "BusyCursor.h"
#include "ConsoleContext.h"
#include "ConsoleIcons.h"
#include "ConsoleWidgets.h"
#include "KorvaneData.h"
#include "MonitorDialog.h"
#include "ProgramNotices.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QShowEvent>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// Shown by the count label before any search and again after done, so a reopened dialog never
// shows an old count.
const QString NoEntries = QStringLiteral("No entries shown!");

} // namespace

LogViewer::LogViewer(const ConsoleContext &console, QWidget *parent) : QDialog(parent), m_console(console)
{
    setObjectName(QStringLiteral("LogViewer"));
    setWindowTitle(QStringLiteral("Log Viewer"));
    buildWidgets();
    resize(640, 480);
}

void LogViewer::buildWidgets()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);

    auto *toolbar = new QToolBar(this);
    toolbar->setObjectName(QStringLiteral("ToolBar1"));
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *searchAction = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView),
                                            QStringLiteral("S&earch"), this, &LogViewer::search);
    searchAction->setObjectName(QStringLiteral("SearchButton"));
    auto *saveAction = toolbar->addAction(style()->standardIcon(QStyle::SP_DialogSaveButton), QStringLiteral("&Save"), this,
                                          &LogViewer::exportAll);
    saveAction->setObjectName(QStringLiteral("SaveButton"));
    // Save is a split button: its face exports the whole log, and the arrow offers the whole log
    // or only the rows the current filters select.
    auto *saveMenu = new QMenu(this);
    saveMenu->setObjectName(QStringLiteral("SaveMenu"));
    saveMenu->addAction(QStringLiteral("All Entries"), this, &LogViewer::exportAll)->setObjectName(QStringLiteral("AllEntries"));
    saveMenu->addAction(QStringLiteral("Selected Entries"), this, &LogViewer::exportQuery)
        ->setObjectName(QStringLiteral("SelectedEntries"));
    saveAction->setMenu(saveMenu);
    // MenuButtonPopup keeps the face clickable and gives the menu its own arrow; without it a
    // click would only open the menu.
    if (auto *button = qobject_cast<QToolButton *>(toolbar->widgetForAction(saveAction)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    m_clear = toolbar->addAction(style()->standardIcon(QStyle::SP_TrashIcon), QStringLiteral("&Clear"), this,
                                 &LogViewer::clearEverything);
    m_clear->setObjectName(QStringLiteral("ClearButton"));
    layout->addWidget(toolbar);

    auto *filters = new QGridLayout;
    filters->setHorizontalSpacing(8);
    m_serverFilter = new QLineEdit(this);
    m_serverFilter->setObjectName(QStringLiteral("Edit1"));
    m_messageFilter = new QLineEdit(this);
    m_messageFilter->setObjectName(QStringLiteral("Edit2"));
    auto *serverLabel = new QLabel(QStringLiteral("Server/Friendlyname Filter:"), this);
    serverLabel->setBuddy(m_serverFilter);
    auto *messageLabel = new QLabel(QStringLiteral("Message Filter:"), this);
    messageLabel->setBuddy(m_messageFilter);
    m_allShown = new QRadioButton(QStringLiteral("All shown"), this);
    m_allShown->setObjectName(QStringLiteral("RadioButton1"));
    m_maximumShown = new QRadioButton(QStringLiteral("Maximum shown:"), this);
    m_maximumShown->setObjectName(QStringLiteral("RadioButton2"));
    // A limited search is the default, so opening the viewer never reads the whole table.
    m_maximumShown->setChecked(true);
    m_limit = new QLineEdit(QString::number(DefaultLogLimit), this);
    m_limit->setObjectName(QStringLiteral("Edit3"));
    // Only digits are accepted; an empty box still gets through, and LogLimitOf turning it into 0
    // is what currentSearch and showEvent check for.
    m_limit->setValidator(DigitsOnly(m_limit));
    m_limit->setMaximumWidth(70);
    m_systemEvents = new QCheckBox(QStringLiteral("Show system events"), this);
    m_systemEvents->setObjectName(QStringLiteral("CheckBox1"));
    m_systemEvents->setChecked(true);
    m_matchBoth = new QCheckBox(QStringLiteral("Match both filters"), this);
    m_matchBoth->setObjectName(QStringLiteral("CheckBox2"));
    m_matchBoth->setChecked(true);
    filters->addWidget(serverLabel, 0, 0);
    filters->addWidget(m_serverFilter, 0, 1);
    filters->addWidget(m_allShown, 0, 2);
    filters->addWidget(m_systemEvents, 0, 4);
    filters->addWidget(messageLabel, 1, 0);
    filters->addWidget(m_messageFilter, 1, 1);
    filters->addWidget(m_maximumShown, 1, 2);
    filters->addWidget(m_limit, 1, 3);
    filters->addWidget(m_matchBoth, 1, 4);
    filters->setColumnStretch(1, 1);
    layout->addLayout(filters);
    // Return in either filter box runs the search, as the toolbar's Search does.
    connect(m_serverFilter, &QLineEdit::returnPressed, this, &LogViewer::search);
    connect(m_messageFilter, &QLineEdit::returnPressed, this, &LogViewer::search);

    m_list = MakeList(QStringLiteral("EventList"),
                      {QStringLiteral("Entry"), QStringLiteral("Server"), QStringLiteral("Message")}, this);
    m_list->setAllColumnsShowFocus(true);
    m_list->setColumnWidth(0, 140);
    m_list->setColumnWidth(1, 100);
    m_list->setColumnWidth(2, 350);
    m_list->setAlternatingRowColors(true);
    layout->addWidget(m_list, 1);
    // The clicked column is remembered, so the next search sorts its new rows the same way.
    connect(m_list->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_sortColumn = column;
        m_list->sortItems(column, Qt::AscendingOrder);
    });
    // A double click opens the row's monitor; showMonitor itself ignores rows without a monitor.
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { showMonitor(); });

    m_count = new QLabel(NoEntries, this);
    m_count->setObjectName(QStringLiteral("Label1"));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(m_count);

    m_rowMenu = new QMenu(this);
    m_rowMenu->setObjectName(QStringLiteral("PopupMenu1"));
    m_showMonitor = m_rowMenu->addAction(QStringLiteral("Show Monitor"), this, &LogViewer::showMonitor);
    m_showMonitor->setObjectName(QStringLiteral("ShowMonitor"));
    m_showMonitor->setShortcut(Qt::Key_Return);
    // WidgetShortcut limits Return to the list having focus, so Return in a filter box still
    // searches.
    m_showMonitor->setShortcutContext(Qt::WidgetShortcut);
    m_list->addAction(m_showMonitor); // Enter on the list
    m_clearRow = m_rowMenu->addAction(QStringLiteral("Clear Events For This Monitor"), this, &LogViewer::clearRowEvents);
    m_clearRow->setObjectName(QStringLiteral("ClearMonitorEvents"));
    // The menu's items are set from the selection just before it opens.
    connect(m_rowMenu, &QMenu::aboutToShow, this, &LogViewer::prepareRowMenu);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // No menu on an empty selection, so every item can rely on a selected row.
        if (!m_list->selectedItems().isEmpty())
            m_rowMenu->popup(m_list->viewport()->mapToGlobal(at));
    });

    // Both clear actions join the views' list of commands that wait for the service; the clear
    // methods also check isEnabled, so a direct call obeys the same state.
    m_console.views.FollowServiceState(m_clear);
    m_console.views.FollowServiceState(m_clearRow);
}

void LogViewer::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restore after
    // minimising, and must not wipe the filters.
    if (event->spontaneous())
        return;
    // Asks the service to report its state, so the clear commands get an up-to-date enabled state.
    SendToService(ServiceRequest::ReportState);
    m_serverFilter->clear();
    m_messageFilter->clear();
    // A limit box left empty or at 0 by an earlier session is set back before the first search
    // reads it.
    if (LogLimitOf(m_limit->text()) == 0)
        m_limit->setText(QString::number(DefaultLogLimit));
    m_serverFilter->setFocus();
    // Each opening starts sorted by the Entry column, whatever was clicked the last time.
    m_sortColumn = 0;
    search(); // the newest entries at once, not an empty list until "Search"
}

void LogViewer::done(int result)
{
    // Clears the rows so a later opening never shows them before its own search has run.
    m_list->clear();
    m_serverFilter->clear();
    m_count->setText(NoEntries);
    // Events may have been cleared here, so the main window's event list is read again.
    m_console.views.UpdateEventView();
    QDialog::done(result);
}

LogSearch LogViewer::currentSearch()
{
    // Built from the widgets each time, so a search and a query export made after a filter edit
    // both see that edit.
    LogSearch s;
    s.serverFilter = m_serverFilter->text();
    s.messageFilter = m_messageFilter->text();
    s.matchBoth = m_matchBoth->isChecked();
    s.showSystemEvents = m_systemEvents->isChecked();
    s.limit = LogLimitOf(m_limit->text());
    // LogLimitOf gives 0 for text it cannot use; the box is corrected too, so the user sees the
    // limit that was applied.
    if (s.limit == 0) {
        m_limit->setText(QString::number(DefaultLogLimit));
        s.limit = DefaultLogLimit;
    }
    // With All shown checked the limit travels as 0, after the box has been corrected, so
    // switching back to Maximum shows a usable number.
    if (m_allShown->isChecked())
        s.limit = 0;
    return s;
}

void LogViewer::search()
{
    const LogSearch s = currentSearch();
    bool ok = false;
    QList<LogEntry> entries;
    {
        // The busy cursor is held only while the database is read, not while the list is filled.
        BusyCursor wait;
        entries = ReadLog(m_console.services.data->db(), &s, &ok);
    }
    // Repainting is off while the rows are replaced, so thousands of rows cause one repaint
    // instead of one per row.
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(entries.size());
    for (const LogEntry &e : std::as_const(entries)) {
        auto *item = new ListItem(QStringList{LogDateTimeText(e.entryDate), e.name, e.message});
        // The date goes in its own role beside the display text, and the server UID goes in
        // KeyRole, which selectedServerUid reads back later.
        item->setData(0, DateRole, e.entryDate);
        item->setData(0, KeyRole, e.serverUid);
        item->setData(0, IconIndexRole, e.errorType);
        item->setIcon(0, EventTypeIcon(e.errorType));
        items << item;
    }
    m_list->addTopLevelItems(items);
    // Sorting after all rows are added costs one sort instead of one per insert.
    m_list->sortItems(m_sortColumn, Qt::AscendingOrder);
    m_list->resizeColumnToContents(0); // date and time in full
    m_list->setUpdatesEnabled(true);
    m_count->setText(QString::number(items.size()) + QStringLiteral(" entries shown"));
    // Whatever rows were read are still shown; the error text is taken from the database's last
    // error.
    if (!ok)
        m_console.services.asker->tell(
            QMessageBox::Critical, QStringLiteral("Unable to read the eventlog:\r") + m_console.services.data->db().lastError());
}

qint64 LogViewer::selectedServerUid(bool *selected) const
{
    const QList<QTreeWidgetItem *> rows = m_list->selectedItems();
    if (selected)
        *selected = !rows.isEmpty();
    // Only the first selected row counts. A row with server UID 0, a system event, returns 0, the
    // same value as no selection, which is why callers ask for the selected flag.
    return rows.isEmpty() ? 0 : rows.first()->data(0, KeyRole).toLongLong();
}

void LogViewer::prepareRowMenu()
{
    bool selected = false;
    const qint64 uid = selectedServerUid(&selected);
    // Only a real selection changes SelectedMonitorUID; a system-event row sets it to 0.
    if (selected)
        m_console.state.SelectedMonitorUID = uid;
    // Show Monitor is hidden for system events, and the clear item's text says which kind of
    // events it removes.
    m_showMonitor->setVisible(uid > 0);
    m_clearRow->setText(uid == 0 ? QStringLiteral("Clear system events") : QStringLiteral("Clear events for this monitor"));
}

void LogViewer::showMonitor()
{
    bool selected = false;
    const qint64 uid = selectedServerUid(&selected);
    // System events, with UID 0, have no monitor to open.
    if (!selected || uid <= 0)
        return;
    m_console.state.SelectedMonitorUID = uid;
    // State is set before the dialog is built from the context, and CopyMode is off so the monitor
    // opens as itself, not as a copy.
    m_console.state.CopyMode = false;
    MonitorDialog dialog(m_console, this);
    dialog.exec();
}

void LogViewer::clearRowEvents()
{
    bool selected = false;
    const qint64 uid = selectedServerUid(&selected);
    // A disabled action can still be reached through a direct call, so the enabled state is
    // checked here as well.
    if (!selected || !m_clearRow->isEnabled())
        return;
    m_console.state.SelectedMonitorUID = uid;
    Asker &asker = *m_console.services.asker;
    if (!asker.confirmClearEventLog())
        return;
    QString error;
    // The row's UID goes to ClearEventsOf unchanged, including 0 for a system-event row. The list
    // is searched again even after a failure.
    if (!ClearEventsOf(*m_console.services.data, uid, &error))
        asker.tell(QMessageBox::Critical, error);
    search();
}

void LogViewer::clearEverything()
{
    // Returns while the service is busy, the same rule that disables the action.
    if (!m_clear->isEnabled())
        return;
    m_console.views.clearAllEvents();
    search();
}

void LogViewer::exportAll()
{
    exportTo(QStringLiteral("Export entire log"), QStringLiteral("Completelog.txt"), false);
}

void LogViewer::exportQuery()
{
    exportTo(QStringLiteral("Export log, based on query"), QStringLiteral("Partiallog.txt"), true);
}

void LogViewer::exportTo(const QString &title, const QString &defaultName, bool query)
{
    // An empty path means the user cancelled or an existing file could not be removed; SaveLogFile
    // has already said which.
    const QString path = m_console.views.SaveLogFile(title, defaultName);
    if (path.isEmpty())
        return;
    // A whole-log export builds no search and passes nullptr; a query export uses the boxes as
    // they are now and may correct the limit box.
    const LogSearch s = query ? currentSearch() : LogSearch();
    QString error;
    bool ok = false;
    {
        BusyCursor wait;
        // The current time is handed to ExportLog together with the path.
        ok = ExportLog(m_console.services.data->db(), query ? &s : nullptr, path, QDateTime::currentDateTime(), &error);
    }
    Asker &asker = *m_console.services.asker;
    if (ok)
        asker.tell(QMessageBox::Information, QStringLiteral("Log file saved"));
    else
        asker.tell(QMessageBox::Critical, QStringLiteral("Unable to save the log file ") + path + QStringLiteral(":\r") + error);
}

} // namespace kv
