#pragma once
#include "ConsoleContext.h"
#include "ConsoleServices.h"
#include "ConsoleState.h"
#include "ConsoleWidgets.h"
#include "SlotCodes.h"
#include "SlotMessage.h"

#include <QMainWindow>
#include <QUrl>
#include <functional>

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolBar;
class QTreeWidget;

namespace kv {

class Asker;
class KorvaneData;
struct GroupCommandInfo;
class Mailslot;
class RemoteShutdownWindow;
class SettingsDialog;
class VersionWindow;
struct SlotSender;

// The console's main window: the group list over the event list, the status bar
// and progress bars fed by the service, and the commands of its toolbars and menus.
// It owns the state the other console windows share.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ConsoleServices services, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Takes the slot QRL_GUI, prepares the database, asks the service for its state
    // and loads both lists. False (after saying why) when the console has to end.
    bool startUp();

    ConsoleState &state() { return m_state; }
    const ConsoleServices &services() const { return m_services; }
    // What the console's other windows are given.
    ConsoleContext context();

    // Item data of both lists: the row's UID (the monitor's for an event) and the
    // index of its picture in the console's image list.
    static constexpr int KeyRole = kv::KeyRole;
    static constexpr int IconIndexRole = kv::IconIndexRole;

    // The settings dialog, made at its first use and kept for the whole run.
    SettingsDialog &settingsDialog();

    void UpdateGroupView();
    void UpdateEventView();
    // The Problems view: every enabled monitor in warning, failure or waiting on a
    // failed dependency, worst and oldest first; the selected row stays selected.
    void UpdateProblemView();
    // Size and place as the user left them (services' layoutFile), else a size where
    // the lists' columns show their content, in the middle of the screen.
    void placeOnScreen();
    void showFind();
    void UpdateCommandStates(bool busy);
    void SetStatus(const QString &caption, const QString &detail);
    // Asks for a file to save a log to and clears the way for it: the chosen path,
    // or empty when the user cancels or an old file of that name cannot be removed.
    QString SaveLogFile(const QString &title, const QString &defaultName);
    // "Clear Entire Eventlog": the question, then every event removed and noted.
    void clearAllEvents();
    // A command of another window that, like the deleting commands here, is
    // enabled only while the service is free; followed until it is destroyed.
    void FollowServiceState(QAction *action);
    void showLogViewer();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWidgets();
    void buildCommands();
    QAction *command(const QString &objectName, const QString &text, void (MainWindow::*slot)() = nullptr);
    void adjustColumnWidths();
    // Column widths as shares of the list's width. Until the user drags a column,
    // no column is narrower than its content; the user's widths then become the shares.
    struct Columns {
        QList<int> shares; // percent; once the user dragged, pixels at a list room of `room`
        bool byUser = false;
        int room = 0;
    };
    void fitColumns(QTreeWidget *list, const Columns &columns);
    void followColumnDrags(QTreeWidget *list, Columns *columns);
    void placeProblems(bool beside); // a tab beside the events' tab, or a panel beside the event list
    void showProblemCount();         // in the tab's caption, or "No problems" instead of an empty list
    void fitToolBars(); // every command on show: the second toolbar on a row of its own when the first leaves no room
    void saveLayout();
    void updateGroupCommands(); // the commands that need a selected group follow the selection
    void clearSelectedEvents(); // Delete in the event list: the selected event's monitor (or the system's) events
    void openMonitor(qint64 uid);
    void openProblem();
    void handleSlotMessage(const SlotMessage &msg, bool fromNetwork, const SlotSender &sender);
    void sendToService(ServiceRequest request);
    void showPaused(bool paused); // the "Enable"/"Disable" pair and the console's copy of the flag
    qint64 selectedGroupUid(QString *name = nullptr) const;
    bool selectedGroupStatus(qint64 groupUid, int *icon, QString *lastCheck) const;

    void enableMonitors();
    void disableMonitors();
    void runNow();
    void pauseAll();
    void refresh();
    void launchBoard();
    void clearSystemEvents();
    void clearGroupEvents();
    void deleteGroup();
    void newGroup();
    void showGroupProperties();
    void showGroupMonitors();
    void showEventMonitor();
    void runGroupCommand(const GroupCommandInfo &info);
    void showAbout();
    void showSettings();
    void showGuide();
    void progress(const QString &text);
    bool takeSlotOver(); // asks the console that holds QRL_GUI to give it up; true once this one has it

    class Views;
    ConsoleServices m_services;
    ConsoleState m_state;
    Views *m_views = nullptr; // the other windows follow the service's busy state and the group list through it
    bool m_serviceFound = false;
    Mailslot *m_slot = nullptr;
    RemoteShutdownWindow *m_remoteShutdown = nullptr;
    SettingsDialog *m_settings = nullptr; // made at its first use, kept for the whole run

    QSplitter *m_splitter = nullptr;
    QTreeWidget *m_groupList = nullptr;
    QTreeWidget *m_eventList = nullptr;
    QTreeWidget *m_problemList = nullptr;
    QStackedWidget *m_problemPage = nullptr; // the list, or "No problems"
    QWidget *m_lower = nullptr;              // holds the tabs or the side-by-side panels
    QTabWidget *m_lowerTabs = nullptr;
    QSplitter *m_lowerSplitter = nullptr;
    QAction *m_problemsBeside = nullptr;
    QTimer *m_problemTimer = nullptr; // one reading of the problems for a burst of status messages
    QToolBar *m_bar1 = nullptr, *m_bar2 = nullptr;
    Columns m_groupColumns, m_eventColumns, m_problemColumns;
    bool m_settingWidths = false;
    bool m_lowerSizesRestored = false; // the side-by-side division came from the user's layout
    bool m_busy = true;
    QList<QAction *> m_needGroup; // enabled only while a group is selected
    QLabel *m_statusPanels[2] = {nullptr, nullptr};
    QProgressBar *m_progress = nullptr;
    QProgressBar *m_progress2 = nullptr;
    QMenu *m_groupMenu = nullptr;
    QMenu *m_eventMenu = nullptr;

    QActionGroup *m_enableGroup = nullptr;
    QAction *m_enable = nullptr, *m_disable = nullptr, *m_runNow = nullptr, *m_runMonitorsNow = nullptr;
    QAction *m_pauseAll = nullptr, *m_monitor = nullptr;
    QList<QAction *> m_freeOnly; // enabled exactly when the service is not busy
};

} // namespace kv
