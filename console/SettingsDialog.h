#pragma once
#include "ConsoleContext.h"

#include <QDialog>
#include <QList>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace kv {

struct KorvaneSettings;

// The settings dialog: edits the single Settings row and the version-check keys
// of the console's INI file, and carries the console's tools for the database
// (its location, compaction, removal of old events), the service (start, stop,
// where its database is) and the two mail servers (test mail, test login).
// Reads and writes through the data layer; sends the status request (ReportState) to the
// service, whose answer (ServiceDatabase) the main window hands to showServiceDatabase().
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDialog(const ConsoleContext &console, QWidget *parent = nullptr);

    // Fills every page afresh from the database, the INI file and the service,
    // and makes the first page active; called before each show.
    void reload();
    // The service's answer to the status request: its database.
    void showServiceDatabase(const QString &fileName, const QString &directory);
    // The compaction and cleanup buttons work only while the service is not in a cycle.
    void setServiceBusy(bool busy);
    // How long Start and Stop wait for the service at most.
    void setServiceWaitMs(int ms) { m_serviceWaitMs = ms; }

    static const QString &ServiceName();

private:
    QWidget *buildSettingsPage();
    QWidget *buildSmtpPage(int server);
    QWidget *buildSystemPage();
    QWidget *buildMaintenancePage();
    QLineEdit *lineEdit(const QString &name, bool digitsOnly = false);

    void fill(const KorvaneSettings &s);
    bool chosen(KorvaneSettings *s); // false (after saying why) when a number box holds no number
    void save();
    void refreshServiceGroup(); // asks the service for its database and shows its state
    void showServiceState(int state);
    int serviceState() const;
    void startService();
    void stopService();
    void browseDatabase();
    void askService();
    void compactDatabase();
    void removeOldEvents(bool systemEvents);
    void testServer(int server);
    void testUser(int server);

    // The control that shows a column of the settings table; a number box also
    // with what it stands for when empty and how a message names it.
    struct SettingControl {
        const char *column;
        QWidget *control;
        int emptyMeans = 0;
        QString label;
    };
    QList<SettingControl> settingControls() const;

    // The boxes of one mail server page.
    struct SmtpBoxes {
        QLineEdit *host = nullptr, *port = nullptr, *timeout = nullptr, *helo = nullptr;
        QLineEdit *user = nullptr, *password = nullptr, *fromName = nullptr, *fromAddress = nullptr;
    };

    ConsoleContext m_console;
    int m_serviceWaitMs = 30000;
    QTabWidget *m_pages = nullptr;

    QCheckBox *m_runAll = nullptr, *m_allPaused = nullptr, *m_logMess = nullptr, *m_logDb = nullptr;
    QLineEdit *m_secondWait = nullptr, *m_logEntries = nullptr, *m_monitorEntries = nullptr;
    SmtpBoxes m_smtp[2];

    QLineEdit *m_dbLocation = nullptr, *m_dbLocation2 = nullptr;
    QPushButton *m_askService = nullptr, *m_compact = nullptr;
    QGroupBox *m_serviceGroup = nullptr;
    QPushButton *m_start = nullptr, *m_stop = nullptr;
    QCheckBox *m_updateCheck = nullptr, *m_updateNotify = nullptr;

    QGroupBox *m_runCleanupGroup = nullptr;
    QRadioButton *m_daily = nullptr, *m_weekly = nullptr, *m_monthly = nullptr, *m_never = nullptr;
    QComboBox *m_cleanupDay = nullptr;
    QLineEdit *m_cleanupAt = nullptr;
    QCheckBox *m_removeLog = nullptr, *m_removeSystem = nullptr, *m_compress = nullptr, *m_backup = nullptr;
    QLineEdit *m_removeLogDays = nullptr, *m_removeSystemDays = nullptr;
    QPushButton *m_cleanLogNow = nullptr, *m_cleanSystemNow = nullptr;
};

} // namespace kv
