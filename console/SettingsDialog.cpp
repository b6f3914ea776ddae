/*
 * Edits the console's settings row and two ini flags across five tabs, and also drives the local
 * service, database maintenance and SMTP tests. reload fills every box from the ini file and from
 * KorvaneData's freshly loaded settings. save validates all number boxes through chosen, applies a
 * database location change to the ini file, writes the row and then reloads it. settingControls is
 * the one table that ties each box to its setting column, its empty default and its error label;
 * fill and chosen both walk it, so a new setting needs only an entry there with a control that
 * matches its kind. Every message and question goes through the console's Asker.
 */
#include "SettingsDialog.h"
#include "Asker.h"
#include "BusyCursor.h"
#include "ConsoleContext.h"
#include "ConsoleWidgets.h"
#include "IniFile.h"
#include "KorvaneData.h"
#include "KorvaneEnv.h"
#include "MailNotification.h"
#include "ProgramNotices.h"
#include "ServiceControl.h"
#include "ServicePresence.h"
#include "SettingsChecks.h"
#include "Trace.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace kv {

namespace {

// Shown in DBLocation2 until showServiceDatabase replaces it with the service's answer.
const QString kWaitingForService = QStringLiteral("<Waiting for service reply>");
// The ini section that holds the UpdatesCheck and NotifyUpdates flags.
const QString kSettingsSection = QStringLiteral("Settings");

// A number box lets digits through and swallows every other character typed;
// editing and moving keys work as anywhere, and pasted text is checked on saving.
class TypedDigitsOnly : public QObject {
public:
    using QObject::QObject;

protected:
    // A key counts as typed when its text starts with a printable character and Ctrl, Alt and Meta
    // are all up. It is swallowed if any of its characters is outside 0–9, so "5" passes while "a"
    // and "-" are dropped. Backspace, the arrow keys and Ctrl+V still reach the box.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            const QString text = key->text();
            const bool typed = !text.isEmpty() && text.at(0).isPrint()
                && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            if (typed && std::any_of(text.begin(), text.end(), [](QChar c) { return c < u'0' || c > u'9'; }))
                return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Puts the widgets left to right with a stretch after them, so they keep their natural widths at
// the left edge.
QHBoxLayout *Row(std::initializer_list<QWidget *> widgets)
{
    auto *row = new QHBoxLayout;
    for (QWidget *w : widgets)
        row->addWidget(w);
    row->addStretch(1);
    return row;
}

// Not auto-default, so focusing this narrow button does not take Enter away from the dialogue's
// default Ok.
QPushButton *DotsButton(const QString &name, QWidget *parent)
{
    auto *b = new QPushButton(QStringLiteral("...."), parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setFixedWidth(36);
    return b;
}

// Server index 0 is the primary and 1 the backup; the same titles appear in error labels, so
// messages name the page that holds the box.
QString PageName(int server)
{
    return server == 0 ? QStringLiteral("SMTP Primary") : QStringLiteral("SMTP Backup");
}

} // namespace

// A function-local static built from ServiceUnitName on the first call.
const QString &SettingsDialog::ServiceName()
{
    static const QString name = ServiceUnitName;
    return name;
}

SettingsDialog::SettingsDialog(const ConsoleContext &console, QWidget *parent) : QDialog(parent), m_console(console)
{
    setObjectName(QStringLiteral("SettingsDialog"));
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);

    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    m_pages->addTab(buildSettingsPage(), QStringLiteral(" Settings"));
    m_pages->addTab(buildSmtpPage(0), PageName(0));
    m_pages->addTab(buildSmtpPage(1), PageName(1));
    m_pages->addTab(buildSystemPage(), QStringLiteral("System"));
    // The tab order sets the order in which chosen reports a bad number box; reload always opens
    // on the first tab.
    m_pages->addTab(buildMaintenancePage(), QStringLiteral("Maintenance"));

    auto *ok = new QPushButton(QStringLiteral("&Ok"), this);
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    cancel->setAutoDefault(false);
    // save calls accept itself, and only when it finishes; Cancel rejects without writing
    // anything.
    connect(ok, &QPushButton::clicked, this, &SettingsDialog::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_pages, 1);
    layout->addLayout(buttons);
}

// The filter is parented to the box and goes away with it; only digit boxes get the width cap of
// 70.
QLineEdit *SettingsDialog::lineEdit(const QString &name, bool digitsOnly)
{
    auto *edit = new QLineEdit(this);
    edit->setObjectName(name);
    if (digitsOnly) {
        edit->installEventFilter(new TypedDigitsOnly(edit));
        edit->setMaximumWidth(70);
    }
    return edit;
}

// ---------------------------------------------------------------- pages

QWidget *SettingsDialog::buildSettingsPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    auto *initial = new QGroupBox(QStringLiteral(" Initial Settings "), page);
    auto *initialLayout = new QVBoxLayout(initial);
    m_runAll = new QCheckBox(QStringLiteral("Set all monitors to pending on startup"), initial);
    m_runAll->setObjectName(QStringLiteral("Runall"));
    m_allPaused = new QCheckBox(QStringLiteral("Pause all monitors on startup ( for test purpose only )"), initial);
    m_allPaused->setObjectName(QStringLiteral("Allpaused"));
    m_secondWait = lineEdit(QStringLiteral("Secondwait"), true);
    // The tick size is fixed at 60 and appears in no settingControls entry, so it is never loaded
    // or saved.
    auto *tick = lineEdit(QStringLiteral("Edit1"));
    tick->setText(QStringLiteral("60"));
    ShowReadOnly(tick);
    tick->setFocusPolicy(Qt::NoFocus); // nothing to do there
    tick->setMaximumWidth(70);
    initialLayout->addWidget(m_runAll);
    initialLayout->addWidget(m_allPaused);
    initialLayout->addLayout(Row({new QLabel(QStringLiteral("Wait"), initial), m_secondWait,
                                  new QLabel(QStringLiteral("seconds before running monitor cycle."), initial)}));
    initialLayout->addLayout(Row({new QLabel(QStringLiteral("Wait"), initial), tick,
                                  new QLabel(QStringLiteral("between each run. ( Tick Size )"), initial)}));

    auto *displays = new QGroupBox(QStringLiteral(" Event Log Displays "), page);
    auto *displaysLayout = new QVBoxLayout(displays);
    m_logEntries = lineEdit(QStringLiteral("LOGENTRIES"), true);
    m_monitorEntries = lineEdit(QStringLiteral("MONITORENTRIES"), true);
    displaysLayout->addLayout(Row({new QLabel(QStringLiteral("Show"), displays), m_logEntries,
                                   new QLabel(QStringLiteral("last events on main view."), displays)}));
    displaysLayout->addLayout(Row({new QLabel(QStringLiteral("Show"), displays), m_monitorEntries,
                                   new QLabel(QStringLiteral("last events on monitor/group view."), displays)}));

    auto *logging = new QGroupBox(QStringLiteral(" Logging "), page);
    auto *loggingLayout = new QVBoxLayout(logging);
    m_logMess = new QCheckBox(QStringLiteral("Log message events"), logging);
    m_logMess->setObjectName(QStringLiteral("LOG_MESS"));
    m_logDb = new QCheckBox(QStringLiteral("Log database events"), logging);
    m_logDb->setObjectName(QStringLiteral("LOG_DB"));
    loggingLayout->addWidget(m_logMess);
    loggingLayout->addWidget(m_logDb);

    layout->addWidget(initial);
    layout->addWidget(displays);
    layout->addWidget(logging);
    layout->addStretch(1);
    return page;
}

QWidget *SettingsDialog::buildSmtpPage(int server)
{
    const bool primary = server == 0;
    const auto name = [primary](const char *first, const char *backup) {
        return QString::fromLatin1(primary ? first : backup);
    };
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *group = new QGroupBox(primary ? QStringLiteral(" Primary SMTP ") : QStringLiteral(" Backup SMTP "), page);
    auto *grid = new QGridLayout(group);
    // The boxes are stored per server index, so settingControls, testServer and testUser all reach
    // a page's boxes through 0 or 1.
    SmtpBoxes &b = m_smtp[server];
    b.host = lineEdit(name("SMTP1", "SMTP2"));
    b.port = lineEdit(name("PORT1", "PORT2"), true);
    // Only the primary time-out filters its keys; both are checked on saving.
    b.timeout = lineEdit(name("Timeout1", "TimeOut2"), primary);
    // The backup time-out is not a digit box, so lineEdit did not cap its width; it is capped
    // here.
    if (!primary)
        b.timeout->setMaximumWidth(70);
    b.helo = lineEdit(name("USERID1", "USERID2"));
    b.user = lineEdit(name("USERNAME1", "USERNAME2"));
    b.password = lineEdit(name("USERPASSWORD1", "USERPASSWORD2"));
    b.password->setEchoMode(QLineEdit::Password);
    b.fromName = lineEdit(name("From1", "FROM2"));
    b.fromAddress = lineEdit(name("ADDRESS1", "ADDRESS2"));
    const QList<QPair<QString, QLineEdit *>> rows = {
        {QStringLiteral("SMTP Server:"), b.host},
        {QStringLiteral("Port:"), b.port},
        {QStringLiteral("Connection timeout:"), b.timeout},
        {QStringLiteral("User/Helo ID:"), b.helo},
        {QStringLiteral("User Name:"), b.user},
        {QStringLiteral("Password:"), b.password},
        {QStringLiteral("From ( Name ):"), b.fromName},
        {QStringLiteral("From ( Address ):"), b.fromAddress},
    };
    for (int i = 0; i < rows.size(); ++i) {
        auto *label = new QLabel(rows[i].first, group);
        // The buddy lets a label's mnemonic move focus to its box.
        label->setBuddy(rows[i].second);
        grid->addWidget(label, i, 0);
        grid->addWidget(rows[i].second, i, 1);
    }
    grid->setColumnStretch(1, 1);

    auto *userButton = new QPushButton(QStringLiteral("Test User"), page);
    userButton->setObjectName(name("TestUser1", "TestUser2"));
    userButton->setAutoDefault(false);
    auto *serverButton = new QPushButton(QStringLiteral("Test Server"), page);
    serverButton->setObjectName(name("TestServer1", "TestServer2"));
    serverButton->setAutoDefault(false);
    // The server index is captured by value, so each page's buttons test that page's own boxes.
    connect(userButton, &QPushButton::clicked, this, [this, server] { testUser(server); });
    connect(serverButton, &QPushButton::clicked, this, [this, server] { testServer(server); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(userButton);
    buttons->addWidget(serverButton);

    layout->addWidget(group);
    layout->addLayout(buttons);
    layout->addStretch(1);
    return page;
}

QWidget *SettingsDialog::buildSystemPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);

    auto *database = new QGroupBox(QStringLiteral(" Database "), page);
    auto *grid = new QGridLayout(database);
    m_dbLocation = lineEdit(QStringLiteral("DBLocation"));
    auto *browse = DotsButton(QStringLiteral("DBBrowse"), database);
    m_dbLocation2 = lineEdit(QStringLiteral("DBLocation2"));
    // DBLocation2 only shows what the service reports and cannot be edited.
    ShowReadOnly(m_dbLocation2);
    m_askService = DotsButton(QStringLiteral("AskService"), database);
    m_askService->setToolTip(QStringLiteral("Ask KVService"));
    m_compact = DotsButton(QStringLiteral("CompactBtn"), database);
    grid->addWidget(new QLabel(QStringLiteral("GUI Database:"), database), 0, 0);
    grid->addWidget(m_dbLocation, 0, 1);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("KVService Database:"), database), 1, 0);
    grid->addWidget(m_dbLocation2, 1, 1);
    grid->addWidget(m_askService, 1, 2);
    auto *compactLabel = new QLabel(QStringLiteral("Compact/Compress database now:"), database);
    compactLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(compactLabel, 2, 0, 1, 2);
    grid->addWidget(m_compact, 2, 2);
    grid->setColumnStretch(1, 1);
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::browseDatabase);
    connect(m_askService, &QPushButton::clicked, this, &SettingsDialog::askService);
    connect(m_compact, &QPushButton::clicked, this, &SettingsDialog::compactDatabase);

    m_serviceGroup = new QGroupBox(QStringLiteral(" Korvane Service "), page);
    m_serviceGroup->setObjectName(QStringLiteral("ServiceGroup"));
    auto *serviceLayout = new QHBoxLayout(m_serviceGroup);
    m_start = new QPushButton(QStringLiteral("Start"), m_serviceGroup);
    m_start->setObjectName(QStringLiteral("StartBtn"));
    m_stop = new QPushButton(QStringLiteral("Stop"), m_serviceGroup);
    m_stop->setObjectName(QStringLiteral("StopBtn"));
    // The exclusive group keeps at most one of Start and Stop checked; showServiceState decides
    // which one.
    auto *pair = new QButtonGroup(m_serviceGroup);
    pair->setExclusive(true);
    for (QPushButton *b : {m_start, m_stop}) {
        b->setCheckable(true);
        b->setAutoDefault(false);
        pair->addButton(b);
        serviceLayout->addWidget(b);
    }
    serviceLayout->addWidget(
        new QLabel(QStringLiteral("Use the buttons to start and stop the Korvane service."), m_serviceGroup), 1);
    connect(m_start, &QPushButton::clicked, this, &SettingsDialog::startService);
    connect(m_stop, &QPushButton::clicked, this, &SettingsDialog::stopService);

    auto *version = new QGroupBox(QStringLiteral(" Version Check "), page);
    auto *versionLayout = new QVBoxLayout(version);
    m_updateCheck = new QCheckBox(QStringLiteral("Check Website For New Version On Startup"), version);
    m_updateCheck->setObjectName(QStringLiteral("UpdateCheck"));
    m_updateNotify = new QCheckBox(QStringLiteral("Display Dialog When New Updates Are Available"), version);
    m_updateNotify->setObjectName(QStringLiteral("UpdateNotify"));
    versionLayout->addWidget(m_updateCheck);
    versionLayout->addWidget(m_updateNotify);

    layout->addWidget(database);
    layout->addWidget(m_serviceGroup);
    layout->addWidget(version);
    layout->addStretch(1);
    return page;
}

QWidget *SettingsDialog::buildMaintenancePage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    auto *cleanup = new QGroupBox(QStringLiteral(" Database Cleanup "), page);
    auto *cleanupLayout = new QVBoxLayout(cleanup);

    m_runCleanupGroup = new QGroupBox(QStringLiteral(" Run Cleanup "), cleanup);
    m_runCleanupGroup->setObjectName(QStringLiteral("RunCleanupGroup"));
    auto *run = new QGridLayout(m_runCleanupGroup);
    m_daily = new QRadioButton(QStringLiteral("Daily"), m_runCleanupGroup);
    m_daily->setObjectName(QStringLiteral("Daily"));
    m_weekly = new QRadioButton(QStringLiteral("Weekly"), m_runCleanupGroup);
    m_weekly->setObjectName(QStringLiteral("Weekly"));
    m_monthly = new QRadioButton(QStringLiteral("Monthly"), m_runCleanupGroup);
    m_monthly->setObjectName(QStringLiteral("Monthly"));
    m_never = new QRadioButton(QStringLiteral("Never"), m_runCleanupGroup);
    m_never->setObjectName(QStringLiteral("Never"));
    m_cleanupDay = new QComboBox(m_runCleanupGroup);
    m_cleanupDay->setObjectName(QStringLiteral("Cleanupday"));
    m_cleanupDay->addItems({QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                            QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
                            QStringLiteral("Sunday")});
    m_cleanupAt = lineEdit(QStringLiteral("Cleanupat"));
    m_cleanupAt->setInputMask(QStringLiteral("09:99;_")); // HH:MM, the first hour digit may stay blank
    // Five characters, HH:MM, the colon included.
    m_cleanupAt->setMaxLength(5);
    m_cleanupAt->setMaximumWidth(70);
    run->addWidget(m_daily, 0, 0);
    run->addWidget(m_weekly, 1, 0);
    run->addWidget(m_monthly, 2, 0);
    run->addWidget(m_never, 3, 0);
    run->addWidget(new QLabel(QStringLiteral("Weekday:"), m_runCleanupGroup), 0, 1);
    run->addWidget(m_cleanupDay, 0, 2);
    run->addWidget(new QLabel(QStringLiteral("Start Cleanup At:"), m_runCleanupGroup), 1, 1);
    run->addLayout(Row({m_cleanupAt, new QLabel(QStringLiteral("Hours"), m_runCleanupGroup)}), 1, 2);
    run->setColumnStretch(3, 1);

    auto *logCleanup = new QGroupBox(QStringLiteral(" Log Cleanup "), cleanup);
    auto *logGrid = new QGridLayout(logCleanup);
    m_removeLog = new QCheckBox(QStringLiteral("Remove Log Entries Older Than"), logCleanup);
    m_removeLog->setObjectName(QStringLiteral("RemoveLog"));
    m_removeLogDays = lineEdit(QStringLiteral("RemoveLogDays"), true);
    m_removeSystem = new QCheckBox(QStringLiteral("Remove System Entries Older Than"), logCleanup);
    m_removeSystem->setObjectName(QStringLiteral("RemoveSystem"));
    m_removeSystemDays = lineEdit(QStringLiteral("RemoveSystemDays"), true);
    m_cleanLogNow = new QPushButton(QStringLiteral("!"), logCleanup);
    m_cleanLogNow->setObjectName(QStringLiteral("CleanLogNow"));
    m_cleanSystemNow = new QPushButton(QStringLiteral("!"), logCleanup);
    m_cleanSystemNow->setObjectName(QStringLiteral("CleanSystemNow"));
    for (QPushButton *b : {m_cleanLogNow, m_cleanSystemNow}) {
        b->setToolTip(QStringLiteral("Run Cleanup Now!"));
        b->setAutoDefault(false);
        b->setFixedWidth(28);
    }
    logGrid->addWidget(m_removeLog, 0, 0);
    logGrid->addWidget(m_removeLogDays, 0, 1);
    logGrid->addWidget(new QLabel(QStringLiteral("Days"), logCleanup), 0, 2);
    logGrid->addWidget(m_cleanLogNow, 0, 3);
    logGrid->addWidget(m_removeSystem, 1, 0);
    logGrid->addWidget(m_removeSystemDays, 1, 1);
    logGrid->addWidget(new QLabel(QStringLiteral("Days"), logCleanup), 1, 2);
    logGrid->addWidget(m_cleanSystemNow, 1, 3);
    logGrid->setColumnStretch(4, 1);
    // false cleans log entries from RemoveLogDays; true cleans system entries from
    // RemoveSystemDays.
    connect(m_cleanLogNow, &QPushButton::clicked, this, [this] { removeOldEvents(false); });
    connect(m_cleanSystemNow, &QPushButton::clicked, this, [this] { removeOldEvents(true); });

    auto *file = new QGroupBox(QStringLiteral(" Database File "), cleanup);
    auto *fileLayout = new QVBoxLayout(file);
    m_compress = new QCheckBox(QStringLiteral("Compress After Cleanup"), file);
    m_compress->setObjectName(QStringLiteral("CompressDatabase"));
    m_backup = new QCheckBox(QStringLiteral("Backup Before Cleanup"), file);
    m_backup->setObjectName(QStringLiteral("BackupDataBase"));
    fileLayout->addWidget(m_compress);
    fileLayout->addWidget(m_backup);

    cleanupLayout->addWidget(m_runCleanupGroup);
    cleanupLayout->addWidget(logCleanup);
    cleanupLayout->addWidget(file);
    layout->addWidget(cleanup);
    layout->addStretch(1);
    return page;
}

// ---------------------------------------------------------------- show and save

void SettingsDialog::reload()
{
    // m_console.services.data must be set before the dialogue is reloaded.
    KorvaneData &data = *m_console.services.data;
    const IniFile ini(KorvaneIniPath());
    m_updateCheck->setChecked(ini.readBool(kSettingsSection, QStringLiteral("UpdatesCheck"), true));
    m_updateNotify->setChecked(ini.readBool(kSettingsSection, QStringLiteral("NotifyUpdates"), true));
    refreshServiceGroup();
    m_dbLocation->setText(data.DatabaseDisplayName()); // a server address without its password
    m_dbLocation2->setText(kWaitingForService);
    // This runs after the placeholder is set, so an answer that arrives now is not overwritten by
    // it.
    QCoreApplication::processEvents(); // the service's answer may fill DBLocation2 now
    m_pages->setCurrentIndex(0);
    // The row is reloaded before fill, so the boxes show what is stored now and not an older copy.
    data.LoadSettings();
    fill(data.Settings);
    // A new installation has not cleaned up yet.
    const QString lastRun = data.Settings.LastCleanUp.isValid()
        ? QLocale::system().toString(data.Settings.LastCleanUp, QLocale::ShortFormat)
        : QStringLiteral("never");
    m_runCleanupGroup->setTitle(QStringLiteral(" Run Cleanup ( Last run: ") + lastRun + QStringLiteral(" ) "));
    // Compact and both "!" buttons stay disabled while the console's state shows the monitor cycle
    // running.
    setServiceBusy(m_console.state.CycleRunning);
}

// Each entry holds a column name and its control; number boxes add the value an empty box stands
// for and the label used in errors. Entries without a label are not number boxes.
QList<SettingsDialog::SettingControl> SettingsDialog::settingControls() const
{
    const QString primary = QStringLiteral(" (") + PageName(0) + QLatin1Char(')');
    const QString backup = QStringLiteral(" (") + PageName(1) + QLatin1Char(')');
    const SmtpBoxes &b1 = m_smtp[0];
    const SmtpBoxes &b2 = m_smtp[1];
    // In the order of the pages, which is the order the number boxes are checked in.
    return {
        {"RUNALL", m_runAll},
        {"ALLPAUSED", m_allPaused},
        {"SECONDWAIT", m_secondWait, 60, QStringLiteral("Seconds before running the monitor cycle")},
        {"LOGENTRIES", m_logEntries, 7, QStringLiteral("Events on the main view")},
        {"MONITORENTRIES", m_monitorEntries, 7, QStringLiteral("Events on the monitor/group view")},
        {"LOGMESS", m_logMess},
        {"LOGDB", m_logDb},
        {"SMTPHOST1", b1.host},
        {"SMTPPORT1", b1.port, 25, QStringLiteral("Port") + primary},
        {"SMTPTIMEOUT1", b1.timeout, 1500, QStringLiteral("Connection timeout") + primary},
        {"SMTPID1", b1.helo},
        {"SMTPUSERNAME1", b1.user},
        {"SMTPUSERPASSWORD1", b1.password},
        {"SMTPNAME1", b1.fromName},
        {"SMTPFROM1", b1.fromAddress},
        {"SMTPHOST2", b2.host},
        {"SMTPPORT2", b2.port, 25, QStringLiteral("Port") + backup},
        {"SMTPTIMEOUT2", b2.timeout, 1500, QStringLiteral("Connection timeout") + backup},
        {"SMTPID2", b2.helo},
        {"SMTPUSERNAME2", b2.user},
        {"SMTPUSERPASSWORD2", b2.password},
        {"SMTPNAME2", b2.fromName},
        {"SMTPFROM2", b2.fromAddress},
        {"CleanupWhen", m_runCleanupGroup},
        {"CleanupDay", m_cleanupDay},
        {"CleanupAt", m_cleanupAt},
        {"RemoveLog", m_removeLog},
        {"RemoveLogDays", m_removeLogDays, 90, QStringLiteral("Days of log entries")},
        {"RemoveSystem", m_removeSystem},
        {"RemoveSystemDays", m_removeSystemDays, 90, QStringLiteral("Days of system entries")},
        {"CompressDatabase", m_compress},
        {"BackupDatabase", m_backup},
    };
}

void SettingsDialog::fill(const KorvaneSettings &s)
{
    for (const SettingControl &c : settingControls()) {
        // The result is dereferenced unchecked, so every column in the table must be a known
        // setting field, and the casts below rely on each field's kind matching its control's
        // type.
        const SettingField &f = *FindSettingField(QLatin1String(c.column));
        const QVariant value = SettingValue(s, f);
        switch (f.kind) {
        case SettingKind::Text:
        case SettingKind::Secret: static_cast<QLineEdit *>(c.control)->setText(value.toString()); break;
        case SettingKind::Integer: static_cast<QLineEdit *>(c.control)->setText(QString::number(value.toInt())); break;
        case SettingKind::Flag: static_cast<QCheckBox *>(c.control)->setChecked(value.toBool()); break;
        // 1 Daily, 2 Weekly, 3 Monthly; 0, 5 or any other value checks Never.
        case SettingKind::Schedule: {
            const int when = value.toInt();
            m_daily->setChecked(when == 1);
            m_weekly->setChecked(when == 2);
            m_monthly->setChecked(when == 3);
            m_never->setChecked(when < 1 || when > 3);
            break;
        }
        case SettingKind::Weekday: {
            // Loaded as 1 (Monday) to 7 (Sunday); before any row is read, Sunday as a null day reads.
            const int day = value.toInt();
            // For example 3 selects index 2 (Wednesday), while 0 or 9 select Sunday.
            static_cast<QComboBox *>(c.control)->setCurrentIndex((day >= 1 && day <= 7 ? day : 7) - 1);
            break;
        }
        case SettingKind::TimeOfDay:
            // Shown as HH:mm; an invalid time leaves the box empty.
            static_cast<QLineEdit *>(c.control)->setText(value.toTime().toString(QStringLiteral("HH:mm")));
            break;
        case SettingKind::Stamp: break;
        }
    }
}

bool SettingsDialog::chosen(KorvaneSettings *s)
{
    const QList<SettingControl> controls = settingControls();
    const auto isNumberBox = [](const SettingControl &c) { return !c.label.isEmpty(); };
    // Every box is checked before anything is written.
    for (const SettingControl &c : controls) {
        if (!isNumberBox(c))
            continue;
        auto *box = static_cast<QLineEdit *>(c.control);
        int value = 0;
        // A failed box shows its tab, gets focus with its text selected, and the method returns
        // before anything is written into s.
        if (!NumberBoxValue(box->text(), c.emptyMeans, &value)) {
            // The walk climbs from the box through its ancestors until one is a tab page and makes
            // that page current.
            for (QWidget *w = box->parentWidget(); w; w = w->parentWidget())
                if (m_pages->indexOf(w) >= 0)
                    m_pages->setCurrentWidget(w);
            box->setFocus();
            box->selectAll();
            m_console.services.asker->tell(QMessageBox::Critical,
                                           c.label + QStringLiteral(": '") + box->text()
                                               + QStringLiteral("' is not a valid integer value.\rNothing was saved."));
            return false;
        }
    }
    for (const SettingControl &c : controls) {
        const SettingField &f = *FindSettingField(QLatin1String(c.column));
        QVariant value;
        switch (f.kind) {
        case SettingKind::Text:
        case SettingKind::Secret: value = static_cast<QLineEdit *>(c.control)->text(); break;
        case SettingKind::Integer: {
            auto *box = static_cast<QLineEdit *>(c.control);
            // An empty box is given its default first, so after saving an empty RemoveLogDays
            // shows 90.
            if (box->text().isEmpty())
                box->setText(QString::number(c.emptyMeans));
            // Starts from the stored value; the first pass has already accepted every number box,
            // so NumberBoxValue replaces it here.
            int number = SettingValue(*s, f).toInt();
            NumberBoxValue(box->text(), c.emptyMeans, &number);
            value = number;
            break;
        }
        case SettingKind::Flag: value = static_cast<QCheckBox *>(c.control)->isChecked(); break;
        case SettingKind::Schedule:
            // With no radio checked the value is 0, which fill shows as Never.
            value = m_daily->isChecked() ? 1 : m_weekly->isChecked() ? 2 : m_monthly->isChecked() ? 3 : 0;
            break;
        // The inverse of fill: Monday's index 0 is saved as 1, Sunday's 6 as 7.
        case SettingKind::Weekday: value = static_cast<QComboBox *>(c.control)->currentIndex() + 1; break;
        case SettingKind::TimeOfDay: {
            auto *box = static_cast<QLineEdit *>(c.control);
            const QTime at = CleanupTimeFromBox(box->text());
            // The box is rewritten with the time that is actually saved, in HH:mm.
            box->setText(at.toString(QStringLiteral("HH:mm")));
            value = at;
            break;
        }
        case SettingKind::Stamp: continue;
        }
        // Values go into the caller's copy only; data.Settings changes only through the later
        // SaveSettings and LoadSettings.
        SetSettingValue(*s, f, value);
    }
    return true;
}

void SettingsDialog::save()
{
    KorvaneData &data = *m_console.services.data;
    Asker &asker = *m_console.services.asker;
    // Working on a copy means a failed check in chosen leaves the loaded settings untouched.
    KorvaneSettings values = data.Settings;
    if (!chosen(&values))
        return;

    IniFile ini(KorvaneIniPath());
    const QString typed = m_dbLocation->text().trimmed();
    // Invalid stops before the row is written. Changed writes the trimmed path to Database/MDBFile
    // in the ini file, and the row is still saved after the restart notice. Unchanged goes
    // straight on.
    switch (CheckDatabaseLocation(data.DatabaseDisplayName(), m_dbLocation->text(), KorvaneHome())) {
    case DatabaseLocation::Invalid: asker.tell(QMessageBox::Critical, QStringLiteral("Invalid databasename")); return;
    case DatabaseLocation::Changed:
        if (!ini.writeString(QStringLiteral("Database"), QStringLiteral("MDBFile"), typed)) {
            asker.tell(QMessageBox::Critical, QStringLiteral("Unable to write the database location to ") + ini.path());
            return;
        }
        asker.tell(QMessageBox::Information, QStringLiteral("Restart GUI and KVService for the database location to change!"));
        break;
    case DatabaseLocation::Unchanged: break;
    }

    bool saved = false;
    {
        // The busy cursor is scoped so that it is back to normal before any question that follows.
        BusyCursor wait;
        saved = data.SaveSettings(values);
    }
    // A failed write asks once; Yes keeps the dialogue open, while No closes it with the old row
    // loaded.
    const bool tryAgain = !saved
        && asker.ask(QMessageBox::Warning,
                     QStringLiteral("Unable to update recordset, it is used by another session\rTry again?"),
                     QMessageBox::Yes | QMessageBox::No)
            == QMessageBox::Yes;
    // The console's copy follows the row: the new one, or the old one after a failed post.
    data.LoadSettings();
    // The update flags go to the ini file after every write attempt, including a failed one,
    // because they are not part of the row.
    ini.writeBool(kSettingsSection, QStringLiteral("NotifyUpdates"), m_updateNotify->isChecked());
    ini.writeBool(kSettingsSection, QStringLiteral("UpdatesCheck"), m_updateCheck->isChecked());
    if (tryAgain)
        return; // "&Ok" may be pressed again
    // The event view is refreshed from the settings just loaded before the dialogue closes.
    m_console.views.UpdateEventView();
    accept();
}

void SettingsDialog::setServiceBusy(bool busy)
{
    // These buttons act on the database file and its events.
    for (QPushButton *b : {m_compact, m_cleanLogNow, m_cleanSystemNow})
        b->setEnabled(!busy);
}

// ---------------------------------------------------------------- the service

int SettingsDialog::serviceState() const
{
    const ConsoleServices &services = m_console.services;
    // A serviceState hook in the console's services takes precedence; otherwise the local machine
    // (".") is queried for the unit.
    return services.serviceState ? services.serviceState() : QueryServiceState(QStringLiteral("."), ServiceName());
}

void SettingsDialog::refreshServiceGroup()
{
    // The service is asked to report before the title is reset and the state queried at this
    // moment is shown.
    SendToService(ServiceRequest::ReportState);
    m_serviceGroup->setTitle(QStringLiteral(" Korvane service "));
    showServiceState(serviceState());
}

void SettingsDialog::showServiceState(int state)
{
    // Only stopped and running enable the pair. Pending, paused, running outside systemd or
    // unavailable disable both and leave whichever button was checked before.
    const bool known = state == ServiceStopped || state == ServiceRunning;
    if (state == ServiceStopped) {
        m_serviceGroup->setTitle(QStringLiteral(" Korvane service (Stopped)"));
        m_stop->setChecked(true);
    } else if (state == ServiceRunning) {
        m_serviceGroup->setTitle(QStringLiteral(" Korvane service (Started)"));
        m_start->setChecked(true);
    } else {
        m_serviceGroup->setTitle(state == ServiceRunningOutsideSystemd
                                     ? QStringLiteral(" Korvane service (Running, not under systemd)")
                                     : QStringLiteral(" Korvane service (Unavailable)"));
    }
    m_start->setEnabled(known);
    m_stop->setEnabled(known);
}

void SettingsDialog::startService()
{
    // A start is only offered while the service is stopped; in any other state the pair is just
    // redrawn.
    const int state = serviceState();
    if (state != ServiceStopped) {
        showServiceState(state); // a click does not change the pair; nothing else happens
        return;
    }
    if (m_console.services.asker->ask(QMessageBox::Information, QStringLiteral("Start Korvane Service?"),
                                      QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        BusyCursor wait;
        StartServiceAndWait(QStringLiteral("."), ServiceName(), m_serviceWaitMs); // the state shows the outcome
    }
    // This second busy cursor covers the refresh on both answers; the inner one has already ended.
    BusyCursor wait;
    refreshServiceGroup();
}

void SettingsDialog::stopService()
{
    const int state = serviceState();
    if (state != ServiceRunning) {
        showServiceState(state);
        return;
    }
    if (m_console.services.asker->ask(QMessageBox::Warning, QStringLiteral("Stop Korvane Service?"),
                                      QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        BusyCursor wait;
        // The result is not checked; the refresh below shows the state the wait ended in.
        StopServiceAndWait(QStringLiteral("."), ServiceName(), m_serviceWaitMs);
    }
    BusyCursor wait;
    refreshServiceGroup();
}

void SettingsDialog::askService()
{
    // The button is off while the request is sent. If the service is not running, the placeholder
    // stays in DBLocation2.
    m_askService->setEnabled(false);
    m_dbLocation2->setText(kWaitingForService);
    if (serviceState() == ServiceRunning)
        SendToService(ServiceRequest::ReportState);
    else
        m_console.services.asker->tell(QMessageBox::Information, QStringLiteral("Korvane Service is not running!"));
    m_askService->setEnabled(true);
}

void SettingsDialog::showServiceDatabase(const QString &fileName, const QString &directory)
{
    // ServiceDatabaseText turns the service's file name and folder into the text shown.
    m_dbLocation2->setText(ServiceDatabaseText(fileName, directory));
}

// ---------------------------------------------------------------- the database

void SettingsDialog::browseDatabase()
{
    const QString file = m_console.services.asker->openFileName(QStringLiteral("Korvane Database"),
                                                                QStringLiteral("Korvane Database (*.mdb *.MDB)"));
    // A cancelled dialogue keeps the typed location.
    if (!file.isEmpty())
        m_dbLocation->setText(file);
}

void SettingsDialog::compactDatabase()
{
    KorvaneData &data = *m_console.services.data;
    Asker &asker = *m_console.services.asker;
    if (asker.ask(QMessageBox::Warning, QStringLiteral("Are you sure you want to start the database compression now?"),
                  QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::No)
        return;
    // The console's own data is closed first, then the file at DatabasePath is compacted.
    data.CloseAll();
    bool compacted = false;
    {
        BusyCursor wait;
        compacted = data.CompactDatabase(data.DatabasePath());
    }
    // Both outcomes are recorded as an event with uid 0 and then told to the user.
    if (compacted) {
        data.RecordEvent(EventType::System, 0, QStringLiteral("Database compression completed!"));
        asker.tell(QMessageBox::Information, QStringLiteral("Database compression completed"));
    } else {
        data.RecordEvent(EventType::DatabaseError, 0,
                         QStringLiteral("Database compression failed, the file is locked by the service!"));
        asker.tell(QMessageBox::Critical,
                   QStringLiteral("Database compression failed\rWait for the service to complete "
                                  "it's cycle or pause it, and try again"));
    }
}

void SettingsDialog::removeOldEvents(bool systemEvents)
{
    KorvaneData &data = *m_console.services.data;
    Asker &asker = *m_console.services.asker;
    if (asker.askDestroying(QMessageBox::Warning,
                            systemEvents ? QStringLiteral("Are you sure you want remove old system entries now?")
                                         : QStringLiteral("Are you sure you want remove old entries now?"),
                            QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        return;
    QLineEdit *box = systemEvents ? m_removeSystemDays : m_removeLogDays;
    // As in chosen, an empty box means 90 days and is shown that way.
    if (box->text().isEmpty())
        box->setText(QStringLiteral("90"));
    int days = 0;
    // A bad value stops here, after the confirmation and before anything is removed.
    if (!NumberBoxValue(box->text(), 90, &days)) {
        box->setFocus();
        asker.tell(QMessageBox::Critical,
                   QStringLiteral("'") + box->text() + QStringLiteral("' is not a valid integer value.\rNothing was removed."));
        return;
    }
    QString error;
    bool removed = false;
    {
        BusyCursor wait;
        removed = data.RemoveEventsOlderThan(systemEvents, days, &error);
        // The maintenance event is recorded only when the removal succeeded, still under the busy
        // cursor.
        if (removed)
            data.RecordEvent(EventType::System, 0,
                             systemEvents ? QStringLiteral("System event entries cleaned up from maintenance panel!")
                                          : QStringLiteral("Log entries cleaned up from maintenance panel!"));
    }
    if (!removed)
        asker.tell(QMessageBox::Critical, error);
}

// ---------------------------------------------------------------- mail tests

void SettingsDialog::testServer(int server)
{
    KorvaneData &data = *m_console.services.data;
    Asker &asker = *m_console.services.asker;
    const bool primary = server == 0;
    const SmtpBoxes &b = m_smtp[server];
    // The test uses the typed boxes, not the saved settings, and writes back the numbers it used;
    // a backup time-out of 500 becomes 1000, and an unreadable port is read as NumberBoxOrZero
    // gives it.
    int timeout = NumberBoxOrZero(b.timeout->text());
    if (!primary)
        timeout = std::max(timeout, 1000); // the backup server gets at least a second
    const int port = NumberBoxOrZero(b.port->text());
    b.timeout->setText(QString::number(timeout));
    b.port->setText(QString::number(port));

    bool ok = false;
    const QString recipients =
        asker.inputText(primary ? QStringLiteral("Primary SMTP test") : QStringLiteral("Secondary SMTP test"),
                        primary ? QStringLiteral("Enter Email") : QStringLiteral("Enter Email(s)"), &ok);
    // A cancelled input sends nothing; the recipients are passed on as typed.
    if (!ok)
        return;
    MailMessage m;
    m.date = data.Now();
    m.recipients = recipients;
    m.fromAddress = b.fromAddress->text();
    m.fromName = b.fromName->text();
    m.body = QStringLiteral("Korvane Test Notification message!");
    m.subject = primary ? QStringLiteral("Korvane test message for primary server!")
                        : QStringLiteral("Korvane test message for secondary server!");
    QString error;
    bool sent = false;
    {
        BusyCursor wait;
        // Host, Helo ID, account and sender are all taken from the boxes of the same page.
        sent = SendMailThrough(b.host->text(), b.helo->text(), port, b.user->text(), b.password->text(), timeout, m, &error);
    }
    if (sent) {
        asker.tell(QMessageBox::Information, QStringLiteral("Test notification message successfully sent."));
        return;
    }
    // The error detail goes only to the trace; the user sees a general message.
    TraceTrack(QStringLiteral("Test mail through [") + b.host->text() + QStringLiteral("] failed: ") + error);
    asker.tell(QMessageBox::Critical,
               QStringLiteral("Errors occures while sending the test notification(s)!\r\r"
                              "Verify your security cridentials and try again!"));
}

void SettingsDialog::testUser(int server)
{
    KorvaneData &data = *m_console.services.data;
    Asker &asker = *m_console.services.asker;
    const SmtpBoxes &b = m_smtp[server];
    // Both name and password must be filled before the login is tried.
    if (b.user->text().isEmpty() || b.password->text().isEmpty()) {
        asker.tell(QMessageBox::Information, QStringLiteral("Please supply username and password!"));
        return;
    }
    // Unlike testServer, no minimum is applied to the backup server's time-out here.
    const int timeout = NumberBoxOrZero(b.timeout->text());
    const int port = NumberBoxOrZero(b.port->text());
    b.timeout->setText(QString::number(timeout));
    b.port->setText(QString::number(port));
    QString error;
    bool accepted = false;
    {
        BusyCursor wait;
        // Only the login is checked; no mail is sent.
        accepted = CheckSmtpLogin(b.host->text(), b.helo->text(), port, b.user->text(), b.password->text(), timeout, &error);
    }
    if (accepted) {
        asker.tell(QMessageBox::Information, QStringLiteral("User Authentication was successfull!"));
        return;
    }
    TraceTrack(QStringLiteral("Login test at [") + b.host->text() + QStringLiteral("] failed: ") + error);
    asker.tell(QMessageBox::Critical, QStringLiteral("Failed to Authenticate user!"));
}

} // namespace kv
