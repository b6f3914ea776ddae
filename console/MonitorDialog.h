#pragma once
#include "ConsoleContext.h"
#include "FieldTable.h"
#include "MonitorEditing.h"
#include "Record.h"

#include <QDialog>
#include <QMap>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QWidget;

namespace kv {

class EntryBox;
class MonitorTools;

// The monitor properties dialog: creates, edits and copies one monitor. Which one
// comes from the console state (SelectedMonitorUID, -1 for a new one; CopyMode;
// SelectedGroupUID for a new monitor's defaults). A new monitor is inserted at once;
// an edit of an existing one is staged for the service to take over. exec()
// returns Accepted when it saved.
class MonitorDialog : public QDialog {
    Q_OBJECT
public:
    explicit MonitorDialog(const ConsoleContext &console, QWidget *parent = nullptr);
    ~MonitorDialog() override;

    // The boxes' current values with the Monitors field names (MonitorDialogFields);
    // UserName and UserPassword in plain text.
    Record values() const;
    // The UID being edited: -1 for a new monitor or a copy not saved yet.
    qint64 monitorUid() const { return m_uid; }
    // Applies the layout of a type code (0 Connection ... 7 DiskFree) to the boxes.
    void applyTypeLayout(int type);
    int currentType() const;

    // Reads the monitor named by the console state again.
    void load();
    // Reloads the latest events of the monitor.
    void loadEventList();

    void done(int result) override;

    // The tests and tools behind the dialog's buttons (tests set its hooks).
    MonitorTools &tools() { return *m_tools; }

private:
    void buildWidgets();
    QWidget *buildMonitorPage();
    QWidget *buildUserPage();
    QWidget *buildNotifierPage();
    QWidget *buildAlertsPage();
    QWidget *buildStatisticsPage();
    QWidget *buildCommandsPage();
    QWidget *buildEventLogPage();
    QWidget *buildNotesPage();
    void connectTools();
    void buildFieldTable();

    void loadNew();
    void showValues(const Record &row); // every edited field, through the field table
    void showState(const Record &row);
    void showLatestMessages();
    void showStatistics(const QDateTime &lastPass);
    void clearStatistics();
    void setDependency(qint64 uid, const QString &name);
    void applyAutoSubjects();
    void updateCommandStates(bool busy);
    void fillServerList();
    void fillGroupList();

    void save();
    bool confirmNotifications();
    void takeOverChanges(const Record &theirs);

    void clearEvents();
    void saveEvents();
    void clearStatisticsClicked();
    void defaultAccount();

    ConsoleContext m_console;
    std::unique_ptr<MonitorTools> m_tools;
    FieldTable<MonitorFields> m_fields; // the edited fields, the type first
    qint64 m_uid = -1;
    Record m_base; // the configuration the edit started from (existing monitors)
    bool m_wasMonitored = false;
    QDateTime m_lastPass;
    int m_eventSortColumn = 0;

    QTabWidget *m_pages = nullptr;
    QLabel *m_lastModified = nullptr;
    // page "Monitor"
    QLineEdit *m_friendlyName = nullptr;
    QComboBox *m_server = nullptr;
    QComboBox *m_group = nullptr;
    QLineEdit *m_dependency = nullptr;
    qint64 m_dependencyUid = 0;
    QComboBox *m_serviceType = nullptr;
    QLineEdit *m_port = nullptr;
    QLabel *m_portLabel = nullptr; // Label36
    QPushButton *m_portButton = nullptr;
    EntryBox *m_send = nullptr;
    EntryBox *m_recieve = nullptr;
    QLabel *m_sendLabel = nullptr;    // Label6
    QLabel *m_recieveLabel = nullptr; // Label35
    QPushButton *m_test = nullptr, *m_auto = nullptr, *m_servicesBrowse = nullptr, *m_dependencyBrowse = nullptr;
    QLineEdit *m_monitorInterval = nullptr, *m_errorCount = nullptr, *m_errorInterval = nullptr;
    QCheckBox *m_monitor = nullptr, *m_restartService = nullptr;
    // page "User"
    QWidget *m_userPage = nullptr;
    QLineEdit *m_userName = nullptr, *m_userServer = nullptr, *m_userPassword = nullptr;
    // page "Notifier"
    QWidget *m_notifierPage = nullptr;
    QLineEdit *m_mailtoPrimary = nullptr, *m_mailtoSecondary = nullptr;
    QCheckBox *m_autoSubject = nullptr;
    QLineEdit *m_subjectUp = nullptr, *m_subjectDown = nullptr;
    QCheckBox *m_notifyUp = nullptr, *m_notifyRestart = nullptr, *m_notifyDown = nullptr;
    // page "Alerts"
    QLineEdit *m_netSendPri = nullptr, *m_netSendSec = nullptr;
    QCheckBox *m_netSendFail = nullptr, *m_netSendWarn = nullptr, *m_netSendSuccess = nullptr;
    QLineEdit *m_waveFail = nullptr, *m_waveWarn = nullptr, *m_waveSuccess = nullptr;
    QCheckBox *m_soundFail = nullptr, *m_soundWarn = nullptr, *m_soundSuccess = nullptr;
    // page "Statistics"
    QMap<QString, QLabel *> m_statLabels; // the ten figures by control name
    QLabel *m_lastCheck = nullptr, *m_statusImage = nullptr, *m_lastStatus = nullptr;
    QLabel *m_latest[4][2] = {}; // success, failure, warning, any: date and message
    QPushButton *m_clearStatistics = nullptr;
    // page "Fail Commands"
    QLineEdit *m_downCommand = nullptr, *m_upCommand = nullptr;
    // page "Event Log"
    QTreeWidget *m_eventList = nullptr;
    QPushButton *m_clearEvents = nullptr;
    // page "Notes"
    QPlainTextEdit *m_notes1 = nullptr, *m_notes2 = nullptr;
};

} // namespace kv
