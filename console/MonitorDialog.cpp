/*
 * The monitor edit dialog: eight tabbed pages of boxes, built once in the constructor and then
 * filled by load() from the selected monitor, from a copy of it, or from a new monitor's presets.
 * A field table built in buildFieldTable links each stored field to its box in both directions:
 * show pushes a MonitorFields into the boxes, and take reads them back for values(), which Test,
 * Auto and save all use. The monitor type decides through applyTypeLayout which boxes show and
 * whether Send and Recieve are edit boxes or lists, so the type is shown before any other field.
 * save() writes through SaveMonitor against m_base, the row as it was loaded, and on a clash with
 * another session merges that session's changes into the boxes for the next try. The statistics,
 * latest-message and event log pages read history by m_uid, which is -1 for a new monitor or a
 * copy.
 */
#include "MonitorDialog.h"
#include "Asker.h"
#include "BusyCursor.h"
#include "ConsoleContext.h"
#include "ConsoleData.h"
#include "ConsoleIcons.h"
#include "ConsoleWidgets.h"
#include "DependencyPicker.h"
#include "DiskFree.h"
#include "EventViewer.h"
#include "KorvaneData.h"
#include "MonitorEditing.h"
#include "MonitorTools.h"
#include "ProgramNotices.h"
#include "RemoteSession.h"
#include "Trace.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kv {

namespace {

// The most characters each Notes memo keeps; LimitText cuts longer text down to this.
constexpr int NotesLimit = 255;

// Tab indexes, in the order buildWidgets adds the pages; the currentChanged handler and the
// setTabVisible calls depend on the two orders matching.
enum Page { MonitorPage, UserPage, NotifierPage, AlertsPage, StatisticsPage, CommandsPage, EventLogPage, NotesPage };

// Entries of the Recieve list for EventLogError. The stored Recieve value is the index into this
// list, which the field table clamps to 0..2.
const char *const WatchFor[] = {"Errors", "Warnings", "All non success"};

// One entry of the Port button's menu: the number put into the Port box, the menu caption, and the
// text shown as both tooltip and status tip (empty for some entries).
struct WellKnownPort {
    int number;
    const char *caption;
    const char *hint;
};
// Choosing an entry only writes its number into the Port box; no other value of the monitor
// changes.
const WellKnownPort WellKnownPorts[] = {
    {21, "FTP (21/tcp)", "#FTP. control"},
    {25, "SMTP (25/tcp) mail", "#Simple Mail Transfer Protocol"},
    {42, "NAMESERVER (42/tcp) name", "#Host Name Server"},
    {53, "DOMAIN (53/tcp)", "#Domain Name Server"},
    {80, "HTTP (80/tcp) web", "#World Wide Web"},
    {88, "KERBEROS (88/tcp) krb5", "#Kerberos"},
    {110, "POP3 (110/tcp)", "#Post Office Protocol"},
    {119, "NNTP (119/tcp) usenet", "#Network News Transfer Protocol"},
    {135, "EPMAP (135/tcp) loc-srv", "#DCE endpoint resolution"},
    {139, "NETBIOS-SSN (139/tcp) nbsession ", "#NETBIOS Session Service"},
    {143, "IMAP (143/tcp)", "#Internet Message Access Protocol"},
    {389, "LDAP (389/tcp)", "#Lightweight Directory Access Protocol"},
    {443, "HTTPS (443/tcp) MCom", ""},
    {445, "MICROSOFT-DS (445/tcp)", ""},
    {464, "KPASSWD (464/tcp)", "#Kerberos (v5)"},
    {636, "LDAPS (636/tcp) sldap", "#LDAP over TLS/SSL"},
};

// Edit box for the integer settings; the Port box narrows its length further, to 5.
QLineEdit *NumberBox(const QString &name, QWidget *parent)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setValidator(DigitsOnly(box));
    // Nine digits stay below the 32-bit limit (999,999,999 < 2,147,483,647), so toInt on this text
    // cannot overflow.
    box->setMaxLength(9); // always a number the column holds
    return box;
}

// The length cap applies to typed text and to text set from the database alike, because QLineEdit
// truncates setText to maxLength.
QLineEdit *TextBox(const QString &name, int maxLength, QWidget *parent)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setMaxLength(maxLength);
    return box;
}

QCheckBox *CheckBox(const QString &name, const QString &text, QWidget *parent)
{
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

// With autoDefault off, a focused button never becomes the dialog's default, so Return in an edit
// box does not press it.
QPushButton *Button(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// Plain text, so captions and values read from the database show exactly as stored and never as
// rich text. Only labels that are looked up by name get an object name.
QLabel *Label(const QString &text, QWidget *parent, const QString &name = QString())
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A wrapping label for the hint lines under the boxes.
QLabel *Note(const QString &text, QWidget *parent)
{
    QLabel *label = Label(text, parent);
    label->setWordWrap(true);
    return label;
}

// Notes keep at most 255 characters, whatever way the text came in.
void LimitText(QPlainTextEdit *edit, int limit)
{
    // Each change re-reads the whole text. The signal is blocked while the cut text is set, so the
    // handler does not run again for its own change, and the cursor goes to the end. For example,
    // pasting 300 characters into an empty memo leaves its first 255.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, limit] {
        const QString text = edit->toPlainText();
        if (text.size() <= limit)
            return;
        const QSignalBlocker block(edit);
        edit->setPlainText(text.left(limit));
        edit->moveCursor(QTextCursor::End);
    });
}

} // namespace

// A value box that is an edit box or a fixed drop-down list, as the monitor type
// wants (Send and Recieve).
class EntryBox : public QStackedWidget {
public:
    // Both pages are made at once. The edit page is added first, so the box starts out as an edit
    // box. Its height is fixed to the combo box's, so switching pages never shifts the rows of the
    // grid.
    EntryBox(const QString &name, QWidget *parent) : QStackedWidget(parent)
    {
        setObjectName(name);
        // The edit page takes up to 250 characters; a list's entries have no such cap.
        m_edit = TextBox(name + QStringLiteral("Edit"), 250, this);
        m_list = new QComboBox(this);
        m_list->setObjectName(name + QStringLiteral("List"));
        addWidget(m_edit);
        addWidget(m_list);
        setSizePolicy(m_edit->sizePolicy());
        setFixedHeight(m_list->sizeHint().height());
    }
    // Whichever page is on show decides how text() and currentIndex() read the value.
    bool isList() const { return currentWidget() == m_list; }
    // Switches to the edit page. Its validator is replaced every time: digits only, or none at
    // all.
    void setPlainEdit(bool digitsOnly)
    {
        setCurrentWidget(m_edit);
        m_edit->setValidator(digitsOnly ? DigitsOnly(m_edit) : nullptr);
    }
    // An editable list also takes a value that is not among its entries.
    void setList(const QStringList &entries, int chosen, bool editable = false)
    {
        // The list is cleared before the new entries go in, so entries left over from the previous
        // type never remain. Callers pass a chosen index of 0 or more, so some entry is always
        // selected.
        m_list->setEditable(editable);
        m_list->clear();
        m_list->addItems(entries);
        m_list->setCurrentIndex(chosen);
        setCurrentWidget(m_list);
    }
    QString text() const { return isList() ? m_list->currentText() : m_edit->text(); }
    // Three cases. On the edit page the text goes in as given. On an editable list (DiskFree's
    // drives) an exact, case-sensitive match is chosen; an unknown non-empty path is appended and
    // chosen, so a stored mount point survives; empty text selects entry 0. On a fixed list the
    // match ignores letter case, and entry 0 is taken when nothing matches.
    void setText(const QString &text)
    {
        if (!isList()) {
            m_edit->setText(text);
        } else if (m_list->isEditable()) {
            // Paths: exactly as stored, added when the host does not list it.
            int index = m_list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index < 0 && !text.isEmpty()) {
                m_list->addItem(text);
                index = m_list->count() - 1;
            }
            m_list->setCurrentIndex(qMax(0, index));
        } else {
            // For example, "warnings" on the Watch-for list selects "Warnings", and "nothing"
            // selects "Errors".
            m_list->setCurrentIndex(qMax(0, m_list->findText(text, Qt::MatchFixedString))); // any letter case
        }
    }
    // -1 on the edit page, which the Recieve entry of the field table turns into 0 with qMax.
    int currentIndex() const { return isList() ? m_list->currentIndex() : -1; }
    // Acts on the list even while the edit page is on show; the field table calls it only for
    // EventLogError, whose layout has already switched to the list.
    void setCurrentIndex(int index) { m_list->setCurrentIndex(index); }
    QLineEdit *edit() const { return m_edit; }

private:
    QLineEdit *m_edit;
    QComboBox *m_list;
};

// The order matters: the widgets are made first, then the field table that points at them, then
// the tool buttons found by their object names, and only then load(), which fills every box.
// commandStatesChanged keeps the two Clear buttons following the service's busy state while the
// dialog is open.
MonitorDialog::MonitorDialog(const ConsoleContext &console, QWidget *parent) : QDialog(parent), m_console(console)
{
    setObjectName(QStringLiteral("MonitorDialog"));
    buildWidgets();
    buildFieldTable();
    connectTools();
    connect(&m_console.views, &ConsoleViews::commandStatesChanged, this, &MonitorDialog::updateCommandStates);
    load();
}

MonitorDialog::~MonitorDialog() = default;

// ---------------------------------------------------------------- widgets

void MonitorDialog::buildWidgets()
{
    // Pages are added in the order of the Page enum; the tab handler below and applyTypeLayout
    // address tabs by those indexes.
    auto *layout = new QVBoxLayout(this);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl"));
    m_pages->addTab(buildMonitorPage(), QStringLiteral("Monitor"));
    m_pages->addTab(buildUserPage(), QStringLiteral("User"));
    m_pages->addTab(buildNotifierPage(), QStringLiteral("Notifier"));
    m_pages->addTab(buildAlertsPage(), QStringLiteral("Alerts"));
    m_pages->addTab(buildStatisticsPage(), QStringLiteral("Statistics"));
    m_pages->addTab(buildCommandsPage(), QStringLiteral("Fail Commands"));
    m_pages->addTab(buildEventLogPage(), QStringLiteral("Event Log"));
    m_pages->addTab(buildNotesPage(), QStringLiteral("Notes"));
    layout->addWidget(m_pages, 1);

    auto *bottom = new QHBoxLayout;
    // Grey text at the bottom left, filled by load() with the stored LastEdit time and left empty
    // for new monitors and copies.
    m_lastModified = Label(QString(), this, QStringLiteral("LastModified"));
    m_lastModified->setStyleSheet(QStringLiteral("color: grey"));
    QPushButton *ok = Button(QStringLiteral("MonitorOKButton"), QStringLiteral("&Ok"), this);
    QPushButton *cancel = Button(QStringLiteral("CancelButton"), QStringLiteral("Cancel"), this);
    bottom->addWidget(m_lastModified, 1);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);
    // Ok runs save(), which closes the dialog only after a successful write or after the user
    // gives up on a clash.
    connect(ok, &QPushButton::clicked, this, &MonitorDialog::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Switching tabs refreshes derived values: the Notifier page recomputes the automatic subjects
    // from the current boxes, and the User page shows the server as NormalizeUncServer gives it.
    connect(m_pages, &QTabWidget::currentChanged, this, [this](int page) {
        if (page == NotifierPage)
            applyAutoSubjects();
        else if (page == UserPage)
            m_userServer->setText(NormalizeUncServer(m_server->currentText()));
    });
    setMinimumWidth(680); // all eight page tabs in sight
}

QWidget *MonitorDialog::buildMonitorPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);

    // Identification grid: captions in column 0, boxes in column 1, and buttons or two-column
    // spans reaching into column 2.
    auto *identification = new QGroupBox(QStringLiteral(" Server Identification "), page);
    auto *grid = new QGridLayout(identification);
    int row = 0;
    m_friendlyName = TextBox(QStringLiteral("Friendlyname"), 200, identification);
    grid->addWidget(Label(QStringLiteral("Friendly name:"), identification), row, 0);
    grid->addWidget(m_friendlyName, row++, 1, 1, 2);
    // Editable with NoInsert, so a typed server name is kept as text without being added to the
    // drop-down; fillServerList supplies the entries.
    m_server = new QComboBox(identification);
    m_server->setObjectName(QStringLiteral("Server"));
    m_server->setEditable(true);
    m_server->setInsertPolicy(QComboBox::NoInsert);
    m_server->lineEdit()->setMaxLength(200);
    grid->addWidget(Label(QStringLiteral("Server name/IP:"), identification), row, 0);
    grid->addWidget(m_server, row++, 1, 1, 2);
    m_group = new QComboBox(identification);
    m_group->setObjectName(QStringLiteral("Group"));
    grid->addWidget(Label(QStringLiteral("Monitor Group:"), identification), row, 0);
    grid->addWidget(m_group, row++, 1, 1, 2);
    // Read-only: only Browse changes it, and it goes through setDependency so the shown name and
    // m_dependencyUid stay paired.
    m_dependency = new QLineEdit(identification);
    m_dependency->setObjectName(QStringLiteral("Dependency"));
    m_dependency->setReadOnly(true);
    m_dependencyBrowse = Button(QStringLiteral("SpeedButton17"), QStringLiteral("&Browse"), identification);
    grid->addWidget(Label(QStringLiteral("Dependency:"), identification), row, 0);
    grid->addWidget(m_dependency, row, 1);
    grid->addWidget(m_dependencyBrowse, row++, 2);
    m_serviceType = new QComboBox(identification);
    m_serviceType->setObjectName(QStringLiteral("ServiceType"));
    // Type names are sorted regardless of letter case, and each item carries its type index as
    // data, so currentType() never depends on the row position.
    QStringList names = MonitorTypeNames();
    names.sort(Qt::CaseInsensitive);
    for (const QString &name : std::as_const(names))
        m_serviceType->addItem(name, MonitorTypeIndex(name));
    m_test = Button(QStringLiteral("SpeedButton1"), QStringLiteral("&Test"), identification);
    grid->addWidget(Label(QStringLiteral("Monitor Type:"), identification), row, 0);
    grid->addWidget(m_serviceType, row, 1);
    grid->addWidget(m_test, row++, 2);

    // The Port label and the Port button share one cell; applyTypeLayout shows the button for
    // Connection and the label for the other port types.
    m_portLabel = Label(QStringLiteral("Port:"), identification, QStringLiteral("Label36"));
    m_portButton = Button(QStringLiteral("PortButton"), QStringLiteral("&Port"), identification);
    auto *portMenu = new QMenu(m_portButton);
    portMenu->setObjectName(QStringLiteral("PortMenu"));
    portMenu->setToolTipsVisible(true);
    for (const WellKnownPort &p : WellKnownPorts) {
        QAction *a = portMenu->addAction(QString::fromLatin1(p.caption));
        a->setToolTip(QString::fromLatin1(p.hint));
        a->setStatusTip(QString::fromLatin1(p.hint));
        a->setData(p.number);
        // The number is captured by value, so each action writes its own port.
        connect(a, &QAction::triggered, this, [this, number = p.number] { m_port->setText(QString::number(number)); });
    }
    // The menu pops up at the mouse position rather than under the button.
    connect(m_portButton, &QPushButton::clicked, portMenu, [portMenu] { portMenu->popup(QCursor::pos()); });
    m_port = NumberBox(QStringLiteral("Port"), identification);
    // Five digits are enough for any port up to 65535.
    m_port->setMaxLength(5);
    auto *portLabels = new QHBoxLayout;
    portLabels->setContentsMargins(0, 0, 0, 0);
    portLabels->addWidget(m_portLabel);
    portLabels->addWidget(m_portButton);
    grid->addLayout(portLabels, row, 0);
    grid->addWidget(m_port, row++, 1);

    m_sendLabel = Label(QStringLiteral("Send"), identification, QStringLiteral("Label6"));
    m_send = new EntryBox(QStringLiteral("Send"), identification);
    // Its caption turns into "<< Open" for FileIntegrity; both captions run the same Auto tool.
    m_auto = Button(QStringLiteral("SpeedButton12"), QStringLiteral("<< Auto"), identification);
    m_servicesBrowse = Button(QStringLiteral("SpeedButton11"), QStringLiteral("B&rowse"), identification);
    auto *sendButtons = new QHBoxLayout;
    sendButtons->setContentsMargins(0, 0, 0, 0);
    sendButtons->addWidget(m_auto);
    sendButtons->addWidget(m_servicesBrowse);
    grid->addWidget(m_sendLabel, row, 0);
    grid->addWidget(m_send, row, 1);
    grid->addLayout(sendButtons, row++, 2);
    m_recieveLabel = Label(QStringLiteral("Recieve"), identification, QStringLiteral("Label35"));
    m_recieve = new EntryBox(QStringLiteral("Recieve"), identification);
    grid->addWidget(m_recieveLabel, row, 0);
    grid->addWidget(m_recieve, row++, 1);
    grid->setColumnStretch(1, 1);
    layout->addWidget(identification);

    auto *settings = new QGroupBox(QStringLiteral(" Monitor Settings "), page);
    auto *form = new QGridLayout(settings);
    // Tick settings: the interval, the number of error ticks before a fail, and the interval used
    // after a fail; save() writes 0 for any box left empty.
    m_monitorInterval = NumberBox(QStringLiteral("MonitorInterval"), settings);
    m_errorCount = NumberBox(QStringLiteral("ErrorCount"), settings);
    m_errorInterval = NumberBox(QStringLiteral("ErrorInterval"), settings);
    m_monitor = CheckBox(QStringLiteral("Monitor"), QStringLiteral("Monitor This Server"), settings);
    m_restartService =
        CheckBox(QStringLiteral("ReStartService"), QStringLiteral("Try to restart service if it fails"), settings);
    form->addWidget(Label(QStringLiteral("Tick Interval:"), settings), 0, 0);
    form->addWidget(m_monitorInterval, 0, 1);
    form->addWidget(m_monitor, 0, 2);
    form->addWidget(Label(QStringLiteral("Error ticks before fail:"), settings), 1, 0);
    form->addWidget(m_errorCount, 1, 1);
    form->addWidget(m_restartService, 1, 2);
    form->addWidget(Label(QStringLiteral("Tick interval after fail:"), settings), 2, 0);
    form->addWidget(m_errorInterval, 2, 1);
    form->setColumnStretch(2, 1);
    layout->addWidget(settings);
    layout->addStretch(1);

    // A change of type by the user re-lays the page and loads the new type's presets into Send,
    // Recieve and Port. While a stored row is being shown, the field table blocks this signal and
    // calls applyTypeLayout itself.
    connect(m_serviceType, &QComboBox::currentIndexChanged, this, [this] { applyTypeLayout(currentType()); });
    return page;
}

QWidget *MonitorDialog::buildUserPage()
{
    m_userPage = new QWidget;
    auto *layout = new QVBoxLayout(m_userPage);
    auto *box = new QGroupBox(QLatin1String(SshAccountTitle), m_userPage);
    auto *grid = new QGridLayout(box);
    m_userName = TextBox(QStringLiteral("UserName"), 100, box);
    m_userServer = new QLineEdit(box);
    m_userServer->setObjectName(QStringLiteral("UserServer"));
    m_userServer->setReadOnly(true);
    // Its text is copied from the Server box each time the page is opened, and by the field table
    // on show.
    m_userServer->setEnabled(false); // grey: shown, never stored
    m_userPassword = TextBox(QStringLiteral("UserPassword"), 100, box);
    m_userPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(Label(QStringLiteral("User Account:"), box), 0, 0);
    grid->addWidget(m_userName, 0, 1);
    // The Verify button is connected in connectTools by its object name.
    grid->addWidget(Button(QStringLiteral("VerifyButton"), QStringLiteral("Verify"), box), 0, 2);
    grid->addWidget(Label(QStringLiteral("Server:"), box), 1, 0);
    grid->addWidget(m_userServer, 1, 1);
    grid->addWidget(Button(QStringLiteral("DefaultButton"), QStringLiteral("Default"), box), 1, 2);
    grid->addWidget(Label(QStringLiteral("Password:"), box), 2, 0);
    grid->addWidget(m_userPassword, 2, 1);
    grid->addWidget(Button(QStringLiteral("ClearAccountButton"), QStringLiteral("Clear"), box), 2, 2);
    layout->addWidget(box);
    layout->addWidget(SshAccountNotes(m_userPage));
    layout->addStretch(1);
    // These buttons were made inline in the grid, so they are found again by object name to
    // connect them.
    connect(m_userPage->findChild<QPushButton *>(QStringLiteral("DefaultButton")), &QPushButton::clicked, this,
            &MonitorDialog::defaultAccount);
    // Clear empties only the two boxes; nothing is stored until the dialog is saved.
    connect(m_userPage->findChild<QPushButton *>(QStringLiteral("ClearAccountButton")), &QPushButton::clicked, this, [this] {
        m_userName->clear();
        m_userPassword->clear();
    });
    return m_userPage;
}

QWidget *MonitorDialog::buildNotifierPage()
{
    m_notifierPage = new QWidget;
    auto *layout = new QVBoxLayout(m_notifierPage);
    auto *mail = new QGroupBox(QStringLiteral(" Up / Down Email Notifier "), m_notifierPage);
    auto *grid = new QGridLayout(mail);
    m_mailtoPrimary = TextBox(QStringLiteral("MailtoPrimary"), 250, mail);
    m_mailtoSecondary = TextBox(QStringLiteral("Mailtosecondary"), 250, mail);
    // When checked, applyAutoSubjects disables both subject boxes and fills them.
    m_autoSubject = CheckBox(QStringLiteral("AutoSubject"), QStringLiteral("AutoSubject"), mail);
    m_subjectUp = TextBox(QStringLiteral("MailsubjectUP"), 250, mail);
    m_subjectDown = TextBox(QStringLiteral("MailsubjectDOWN"), 250, mail);
    grid->addWidget(Label(QStringLiteral("Email ( TO: )"), mail), 0, 0);
    grid->addWidget(m_mailtoPrimary, 0, 1);
    // This Test button (SpeedButton18) is connected in connectTools to the mail test with the
    // current values.
    grid->addWidget(Button(QStringLiteral("SpeedButton18"), QStringLiteral("&Test"), mail), 0, 2);
    grid->addWidget(Label(QStringLiteral("Email ( CC: )"), mail), 1, 0);
    grid->addWidget(m_mailtoSecondary, 1, 1);
    grid->addWidget(Note(QStringLiteral("Delimit recipients with semicolon."), mail), 2, 1);
    grid->addWidget(m_autoSubject, 3, 1);
    grid->addWidget(Label(QStringLiteral("Subject ( on up ):"), mail), 4, 0);
    grid->addWidget(m_subjectUp, 4, 1, 1, 2);
    grid->addWidget(Label(QStringLiteral("Subject ( on down ):"), mail), 5, 0);
    grid->addWidget(m_subjectDown, 5, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(mail);
    auto *events = new QGroupBox(QStringLiteral(" Notify on these events "), m_notifierPage);
    auto *column = new QVBoxLayout(events);
    m_notifyUp =
        CheckBox(QStringLiteral("NotifyUP"), QStringLiteral("Send notification when server/service returns online"), events);
    m_notifyRestart =
        CheckBox(QStringLiteral("Notifyrestart"), QStringLiteral("Send notification when service is restarted."), events);
    m_notifyDown =
        CheckBox(QStringLiteral("NotifyDOWN"), QStringLiteral("Send notification when server/service fails."), events);
    column->addWidget(m_notifyUp);
    column->addWidget(m_notifyRestart);
    column->addWidget(m_notifyDown);
    layout->addWidget(events);
    layout->addStretch(1);
    // clicked fires only on the user's clicks, not on setChecked, so showing a stored row does not
    // overwrite the stored subjects.
    connect(m_autoSubject, &QCheckBox::clicked, this, &MonitorDialog::applyAutoSubjects);
    return m_notifierPage;
}

QWidget *MonitorDialog::buildAlertsPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *net = new QGroupBox(QStringLiteral(" Network Message "), page);
    auto *grid = new QGridLayout(net);
    m_netSendPri = TextBox(QStringLiteral("NetSendPRI"), 200, net);
    m_netSendSec = TextBox(QStringLiteral("NetSendSec"), 200, net);
    grid->addWidget(Label(QStringLiteral("Primary Recipient"), net), 0, 0);
    grid->addWidget(m_netSendPri, 0, 1);
    // This Test button (SpeedButton16) sends a test message to the two recipient boxes, via
    // connectTools.
    grid->addWidget(Button(QStringLiteral("SpeedButton16"), QStringLiteral("Test"), net), 0, 2);
    grid->addWidget(Label(QStringLiteral("Backup Recipient"), net), 1, 0);
    grid->addWidget(m_netSendSec, 1, 1);
    grid->addWidget(Note(QStringLiteral("Delimit recipients with semicolon."), net), 2, 1);
    m_netSendFail = CheckBox(QStringLiteral("NetSendFail"), QStringLiteral("Errors/fails"), net);
    m_netSendWarn = CheckBox(QStringLiteral("NetSendWarn"), QStringLiteral("Warnings"), net);
    m_netSendSuccess = CheckBox(QStringLiteral("NetSendSuccess"), QStringLiteral("Success"), net);
    auto *on = new QHBoxLayout;
    on->addWidget(Label(QStringLiteral("Send message on:"), net));
    on->addWidget(m_netSendFail);
    on->addWidget(m_netSendWarn);
    on->addWidget(m_netSendSuccess);
    on->addStretch(1);
    grid->addLayout(on, 3, 0, 1, 3);
    grid->setColumnStretch(1, 1);
    layout->addWidget(net);

    auto *audio = new QGroupBox(QStringLiteral(" Audio alert  "), page);
    auto *sounds = new QGridLayout(audio);
    // Each sound box's object name also names its Choose and Play buttons, which connectTools
    // finds by that name plus "Choose" or "Play".
    const struct {
        QLineEdit **box;
        const char *name, *label;
    } waves[] = {{&m_waveFail, "WaveFail", "Errors/Fails sound:"},
                 {&m_waveWarn, "WaveWarn", "Warnings sound:"},
                 {&m_waveSuccess, "WaveSuccess", "Success/up sound:"}};
    int row = 0;
    for (const auto &w : waves) {
        const QString name = QLatin1String(w.name);
        *w.box = TextBox(name, 200, audio);
        sounds->addWidget(Label(QLatin1String(w.label), audio), row, 0);
        sounds->addWidget(*w.box, row, 1);
        QPushButton *choose = Button(name + QStringLiteral("Choose"), QStringLiteral("...."), audio);
        // Wide enough for the four dots plus 24 pixels of button margin.
        choose->setFixedWidth(choose->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 24);
        sounds->addWidget(choose, row, 2);
        QPushButton *play = Button(name + QStringLiteral("Play"), QString(), audio);
        play->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
        play->setToolTip(QStringLiteral("Play"));
        sounds->addWidget(play, row++, 3);
    }
    m_soundFail = CheckBox(QStringLiteral("SoundFail"), QStringLiteral("Errors/fails"), audio);
    m_soundWarn = CheckBox(QStringLiteral("SoundWarn"), QStringLiteral("Warnings"), audio);
    m_soundSuccess = CheckBox(QStringLiteral("SoundSuccess"), QStringLiteral("Success"), audio);
    auto *on2 = new QHBoxLayout;
    on2->addWidget(Label(QStringLiteral("Sound alert on:"), audio));
    on2->addWidget(m_soundFail);
    on2->addWidget(m_soundWarn);
    on2->addWidget(m_soundSuccess);
    on2->addStretch(1);
    // The sound check boxes span all four columns, under the last sound row.
    sounds->addLayout(on2, row, 0, 1, 4);
    sounds->setColumnStretch(1, 1);
    layout->addWidget(audio);
    layout->addStretch(1);
    return page;
}

QWidget *MonitorDialog::buildStatisticsPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *overall = new QGroupBox(QStringLiteral(" Overall Statistics "), page);
    auto *grid = new QGridLayout(overall);
    // Column 2 holds the up/down share, column 3 the overall share, and column 1 the plain figure.
    grid->addWidget(Label(QStringLiteral("Up/Dn Pct:"), overall), 0, 2);
    grid->addWidget(Label(QStringLiteral("Overall Pct:"), overall), 0, 3);
    // Label names are the row name plus the column number, e.g. "Success1", "Success2",
    // "Success3". Rows without upDown skip column 2, so "Waits2" and "Missed2" do not exist;
    // showStatistics looks up exactly the names made here.
    const struct {
        const char *caption, *name;
        bool upDown;
    } rows[] = {{"Success:", "Success", true},
                {"Non monitored:", "Waits", false},
                {"Errors:", "Missed", false},
                {"Fails:", "Fails", true}};
    int row = 1;
    for (const auto &r : rows) {
        grid->addWidget(Label(QLatin1String(r.caption), overall), row, 0);
        for (int column = 1; column <= 3; ++column) {
            if (column == 2 && !r.upDown)
                continue;
            const QString name = QLatin1String(r.name) + QString::number(column);
            QLabel *figure = Label(QStringLiteral("N/A"), overall, name);
            // Every figure label is kept by name so that clearStatistics can reset them all and
            // showStatistics can address each one.
            m_statLabels.insert(name, figure);
            grid->addWidget(figure, row, column);
        }
        ++row;
    }
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(2, 1);
    grid->setColumnStretch(3, 1);
    m_clearStatistics = Button(QStringLiteral("SpeedButton10"), QStringLiteral("Clear statistics"), overall);
    grid->addWidget(m_clearStatistics, row, 3);
    layout->addWidget(overall);
    connect(m_clearStatistics, &QPushButton::clicked, this, &MonitorDialog::clearStatisticsClicked);

    auto *monitor = new QGroupBox(QStringLiteral(" Monitor "), page);
    auto *state = new QGridLayout(monitor);
    // The state icon of the last check; showState sets both the picture and its index.
    m_statusImage = Label(QString(), monitor, QStringLiteral("StatusImage"));
    m_lastCheck = Label(QStringLiteral("N/A"), monitor, QStringLiteral("LastCheck"));
    m_lastStatus = Label(QStringLiteral("N/A"), monitor, QStringLiteral("Label13"));
    m_lastStatus->setWordWrap(true);
    state->addWidget(Label(QStringLiteral("Last check:"), monitor), 0, 0);
    state->addWidget(m_statusImage, 0, 1);
    state->addWidget(m_lastCheck, 0, 2);
    state->addWidget(m_lastStatus, 1, 1, 1, 2);
    state->setColumnStretch(2, 1);
    layout->addWidget(monitor);

    auto *latest = new QGroupBox(QStringLiteral(" Latest Messages "), page);
    auto *messages = new QGridLayout(latest);
    // The row order here must match the order of the types that showLatestMessages reads.
    const struct {
        const char *caption, *date, *message, *colour;
    } kinds[] = {{"Last success:", "LastOK", "Label54", "green"},
                 {"Last failure:", "LastError", "Label14", "maroon"},
                 {"Last warning:", "LastFail", "Label50", "olive"},
                 {"Last message:", "Lastmessdate", "lastmess", "navy"}};
    for (int i = 0; i < 4; ++i) {
        messages->addWidget(Label(QLatin1String(kinds[i].caption), latest), i, 0);
        for (int j = 0; j < 2; ++j) {
            QLabel *label = Label(QStringLiteral("N/A"), latest, QLatin1String(j == 0 ? kinds[i].date : kinds[i].message));
            label->setStyleSheet(QStringLiteral("color: ") + QLatin1String(kinds[i].colour));
            // m_latest[row][0] holds the date label and m_latest[row][1] the message label.
            m_latest[i][j] = label;
            messages->addWidget(label, i, j + 1);
        }
    }
    messages->setColumnStretch(2, 1);
    layout->addWidget(latest);
    layout->addStretch(1);
    return page;
}

QWidget *MonitorDialog::buildCommandsPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    const struct {
        QLineEdit **box;
        const char *title, *name, *note;
    } commands[] = {
        {&m_downCommand, " Server Fail Command ", "ServerDOWNcmd", "Execute the above command when server fails!"},
        {&m_upCommand, " Server Up Command ", "ServerUPcmd", "Execute the above command when server comes back online!"}};
    for (const auto &c : commands) {
        auto *box = new QGroupBox(QLatin1String(c.title), page);
        auto *grid = new QGridLayout(box);
        const QString name = QLatin1String(c.name);
        *c.box = TextBox(name, 250, box);
        grid->addWidget(*c.box, 0, 0);
        // Browse and Test are named from the box's object name, e.g. "ServerDOWNcmdTest", and
        // connectTools connects them under those names.
        QPushButton *browse = Button(name + QStringLiteral("Browse"), QStringLiteral("..."), box);
        browse->setFixedWidth(browse->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 24);
        grid->addWidget(browse, 0, 1);
        grid->addWidget(Button(name + QStringLiteral("Test"), QStringLiteral("Test"), box), 0, 2);
        grid->addWidget(Note(QLatin1String(c.note), box), 1, 0, 1, 3);
        grid->setColumnStretch(0, 1);
        layout->addWidget(box);
    }
    layout->addStretch(1);
    return page;
}

QWidget *MonitorDialog::buildEventLogPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    m_eventList = new QTreeWidget(page);
    m_eventList->setObjectName(QStringLiteral("Eventlist"));
    m_eventList->setRootIsDecorated(false);
    m_eventList->setUniformRowHeights(true);
    m_eventList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Read-only rows; Add Entry and Clear are the only ways this list changes.
    m_eventList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_eventList->setHeaderLabels({QStringLiteral("Entry"), QStringLiteral("Message")});
    m_eventList->setColumnWidth(0, 140);
    m_eventList->setColumnWidth(1, 235);
    m_eventList->setStyleSheet(
        QStringLiteral("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"));
    m_eventList->header()->setSectionsClickable(true);
    // The clicked column is remembered so that loadEventList sorts the same way after each reload;
    // the order is always ascending.
    connect(m_eventList->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        m_eventSortColumn = column;
        m_eventList->sortItems(column, Qt::AscendingOrder);
    });
    layout->addWidget(m_eventList, 1);
    auto *buttons = new QHBoxLayout;
    // Add Entry is connected in connectTools, which reloads the list once an entry is added.
    buttons->addWidget(Button(QStringLiteral("AddEntryButton"), QStringLiteral("&Add Entry"), page));
    QPushButton *saveButton = Button(QStringLiteral("SaveEventsButton"), QStringLiteral("&Save"), page);
    m_clearEvents = Button(QStringLiteral("ClearEventsButton"), QStringLiteral("&Clear"), page);
    buttons->addWidget(saveButton);
    buttons->addWidget(m_clearEvents);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(saveButton, &QPushButton::clicked, this, &MonitorDialog::saveEvents);
    connect(m_clearEvents, &QPushButton::clicked, this, &MonitorDialog::clearEvents);
    return page;
}

QWidget *MonitorDialog::buildNotesPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    const struct {
        QPlainTextEdit **memo;
        const char *title, *name;
    } notes[] = {{&m_notes1, " Administrative Comments  ", "Memo1"}, {&m_notes2, " Monitor Comments ", "Memo2"}};
    for (const auto &n : notes) {
        auto *box = new QGroupBox(QLatin1String(n.title), page);
        auto *column = new QVBoxLayout(box);
        *n.memo = new QPlainTextEdit(box);
        (*n.memo)->setObjectName(QLatin1String(n.name));
        (*n.memo)->setTabChangesFocus(false); // tabs are text here
        // The cap applies to typing and pasting as well as to setPlainText from the field table.
        LimitText(*n.memo, NotesLimit);
        column->addWidget(*n.memo);
        layout->addWidget(box, 1);
    }
    return page;
}

void MonitorDialog::connectTools()
{
    // The tools work on the console's data and asker; the dialog owns them through m_tools.
    m_tools = std::make_unique<MonitorTools>(*m_console.services.data, *m_console.services.asker, this);
    MonitorTools *tools = m_tools.get(); // lives as long as the dialog
    // Buttons are looked up by object name among all the dialog's children, including those on
    // other pages.
    const auto button = [this](const QString &name) { return findChild<QPushButton *>(name); };
    // A name with no button is skipped, and the action is stored in the connection.
    const auto onClick = [this, &button](const QString &name, const std::function<void()> &act) {
        if (QPushButton *b = button(name))
            connect(b, &QPushButton::clicked, this, act);
    };

    // Tests the values as they stand in the boxes, saved or not.
    onClick(QStringLiteral("SpeedButton1"), [this, tools] { tools->Test(values()); });
    onClick(QStringLiteral("SpeedButton12"), [this, tools] {
        // Three outcomes for Send: a list of log names with the given one chosen (or the first), a
        // fixed value in a disabled plain box, or new text in the box as it is. Recieve and Port
        // change only when the tool returns a value for them.
        const MonitorTools::AutoFill fill = tools->Auto(values());
        if (fill.sendAsList) {
            m_send->setList(fill.logNames, qMax(0, int(fill.logNames.indexOf(fill.send.value_or(QString())))));
            m_send->setEnabled(true);
        } else if (!fill.sendEnabled) {
            m_send->setPlainEdit(false);
            m_send->setText(fill.send.value_or(QString()));
            m_send->setEnabled(false);
        } else if (fill.send) {
            m_send->setText(*fill.send);
        }
        if (fill.recieve)
            m_recieve->setText(*fill.recieve);
        if (fill.port)
            m_port->setText(QString::number(*fill.port));
    });
    onClick(QStringLiteral("SpeedButton11"), [this, tools] {
        if (const std::optional<QString> service = tools->BrowseServices(values()))
            m_send->setText(*service);
    });
    // The check uses the Server box on the Monitor page, not the normalized copy on the User page.
    onClick(QStringLiteral("VerifyButton"),
            [this, tools] { tools->VerifyAccount(m_userName->text(), m_userPassword->text(), m_server->currentText()); });
    onClick(QStringLiteral("SpeedButton18"), [this, tools] { tools->TestMail(values()); });
    onClick(QStringLiteral("SpeedButton16"),
            [this, tools] { tools->TestNetMessage(m_netSendPri->text(), m_netSendSec->text()); });
    // m_uid is -1 for a new monitor or a copy; the list is reloaded only when an entry was added.
    onClick(QStringLiteral("AddEntryButton"), [this, tools] {
        if (tools->AddEventEntry(m_uid))
            loadEventList();
    });
    // One Play and one Choose button per sound box; Choose replaces the box text only when a file
    // is picked.
    for (QLineEdit *wave : {m_waveFail, m_waveWarn, m_waveSuccess}) {
        onClick(wave->objectName() + QStringLiteral("Play"), [wave, tools] { tools->PlaySound(wave->text()); });
        onClick(wave->objectName() + QStringLiteral("Choose"), [wave, tools] {
            if (const std::optional<QString> file = tools->ChooseSound(wave->text()))
                wave->setText(*file);
        });
    }
    // Same pattern for the two commands: Test runs the box's text, and Browse replaces it with the
    // chosen file.
    for (QLineEdit *command : {m_downCommand, m_upCommand}) {
        onClick(command->objectName() + QStringLiteral("Test"), [command, tools] { tools->TestCommand(command->text()); });
        onClick(command->objectName() + QStringLiteral("Browse"), [command, tools] {
            if (const std::optional<QString> file = tools->ChooseCommand(command->text()))
                command->setText(*file);
        });
    }
    // "<< Auto" of EventLog[Item]: the event double-clicked in the event viewer.
    tools->pickEvent = [this](const QString &server, const QString &logName, MonitorTools::EventPick *pick) {
        // Empty when the user closes the viewer without choosing; the event's number becomes the
        // pick's event ID.
        const std::optional<EventChoice> choice = EventViewer::PickEvent(*m_console.services.asker, server, logName, this);
        if (!choice)
            return false;
        pick->logName = choice->logName;
        pick->source = choice->source;
        pick->eventId = choice->eventNumber;
        return true;
    };
    connect(m_dependencyBrowse, &QPushButton::clicked, this, [this] {
        // The picker starts from the current dependency and hands back the new UID and name
        // through these locals.
        qint64 uid = m_dependencyUid;
        QString name = m_dependency->text();
        // It is given the selected monitor's UID and the tick interval typed so far; it returns
        // false when the user cancels, which leaves everything as it was.
        if (!DependencyPicker::choose(*m_console.services.data, m_console.state.SelectedMonitorUID, this,
                                      m_monitorInterval->text().toInt(), &uid, &name))
            return;
        // A new monitor has no UID yet that anything could depend on.
        if (m_uid > 0) {
            // A non-empty message means the chosen monitor's dependency chain would lead back to
            // this one; the message is shown and the choice is dropped.
            const QString loop = DependencyLoopProblem(m_console.services.data->db(), m_uid, uid);
            if (!loop.isEmpty()) {
                m_console.services.asker->tell(QMessageBox::Critical, loop);
                return; // the dependency stays as it was
            }
        }
        setDependency(uid, name);
    });
}

// ---------------------------------------------------------------- type layout

int MonitorDialog::currentType() const
{
    // The item data set in buildMonitorPage is the type index; toInt gives 0 if nothing is
    // selected.
    return m_serviceType->currentData().toInt();
}

void MonitorDialog::applyTypeLayout(int type)
{
    // What holds for every type unless the type says otherwise.
    const QString previousRecieve = m_recieve->text();
    const MonitorType t = MonitorType(type);
    // Send takes digits only for ServiceCounter and Ping; every other type gets a free-text edit
    // box until its case below changes it.
    m_send->setPlainEdit(t == MonitorType::ServiceCounter || t == MonitorType::Ping);
    m_send->setEnabled(true);
    m_recieve->setPlainEdit(t == MonitorType::ServiceCounter || t == MonitorType::FileIntegrity || t == MonitorType::Ping
                            || t == MonitorType::DiskFree);
    m_recieve->setEnabled(true);
    m_recieve->setVisible(true);
    m_recieveLabel->setVisible(true);
    m_notifyUp->setEnabled(true);
    m_errorCount->setEnabled(true);
    // The restart options start disabled and are enabled only in the Service case.
    m_restartService->setEnabled(false);
    m_notifyRestart->setEnabled(false);
    m_servicesBrowse->setVisible(false);
    m_port->setVisible(false);
    m_portLabel->setVisible(false);
    m_portButton->setVisible(false);
    m_auto->setVisible(true);
    m_auto->setText(QStringLiteral("<< Auto"));
    // The User page shows for every type except Connection and Ping, which hide it below.
    m_pages->setTabVisible(UserPage, true);

    // The boxes' new contents are the type's presets.
    const Record preset = TypePresetValues(type);
    // Sets both captions and loads the preset Send and Recieve texts.
    const auto texts = [this, &preset](const char *sendLabel, const char *recieveLabel) {
        m_sendLabel->setText(QLatin1String(sendLabel));
        m_send->setText(preset.text(QStringLiteral("Send")));
        m_recieveLabel->setText(QLatin1String(recieveLabel));
        m_recieve->setText(preset.text(QStringLiteral("Recieve")));
    };
    const auto presetPort = [this, &preset] { m_port->setText(QString::number(preset.integer(QStringLiteral("Port")))); };
    switch (MonitorType(type)) {
    case MonitorType::Connection:
        texts("Send", "Recieve");
        m_port->setVisible(true);
        // Connection keeps its label hidden, so the port row's cell shows only the button.
        m_portButton->setVisible(true); // the button with its menu stands where the label was
        presetPort();
        m_pages->setTabVisible(UserPage, false);
        break;
    case MonitorType::Service:
        texts("Service Name", "Recieve");
        // Service has no Recieve row and no Auto button; Browse lists the host's services instead,
        // and the restart options apply.
        m_recieve->setVisible(false);
        m_recieveLabel->setVisible(false);
        m_auto->setVisible(false);
        m_restartService->setEnabled(true);
        m_notifyRestart->setEnabled(true);
        m_servicesBrowse->setVisible(true);
        break;
    case MonitorType::ServiceCounter: texts("Total Services", "Running Services"); break;
    case MonitorType::FileIntegrity:
        texts("File Name", "File Checksum");
        // The checksum box is disabled; "<< Open" fills it through the Auto tool.
        m_recieve->setEnabled(false);
        m_auto->setText(QStringLiteral("<< Open"));
        break;
    // Send is disabled (the Auto tool or an event picked in the viewer fills it), and the Port box
    // holds the event ID.
    case MonitorType::EventLogItem:
        texts("Log name:", "Source Name:");
        m_send->setEnabled(false);
        m_port->setVisible(true);
        m_portLabel->setVisible(true);
        m_portLabel->setText(QStringLiteral("ID:"));
        presetPort();
        break;
    // Send is cleared and disabled. Recieve becomes the fixed Watch-for list, keeping the previous
    // choice when its text was one of the entries, else "Errors". The error count is forced to the
    // preset and locked.
    case MonitorType::EventLogError: {
        m_sendLabel->setText(QStringLiteral("Log name:"));
        m_send->setText(QString());
        m_send->setEnabled(false);
        m_recieveLabel->setText(QStringLiteral("Watch for:"));
        QStringList entries;
        for (const char *e : WatchFor)
            entries << QLatin1String(e);
        m_recieve->setList(entries, qMax(0, int(entries.indexOf(previousRecieve))));
        presetPort();
        m_errorCount->setText(QString::number(preset.integer(QStringLiteral("ErrorCount"))));
        m_errorCount->setEnabled(false);
        break;
    }
    case MonitorType::Ping:
        texts("Bytes:", "Timeout:");
        presetPort();
        m_pages->setTabVisible(UserPage, false);
        break;
    case MonitorType::DiskFree: {
        m_sendLabel->setText(QStringLiteral("Drive:"));
        // A Linux host's drives are its mount points. Those of this computer are listed;
        // another host is not logged on to for a type switch: any path may be typed.
        QStringList drives;
        if (IsLocalServer(m_server->currentText()))
            drives = ListMountPoints(QString());
        if (drives.isEmpty())
            drives << QStringLiteral("/");
        // Editable, so a stored or typed path is kept even when it is not among the listed mount
        // points; if nothing was found, the list holds only "/".
        m_send->setList(drives, 0, true);
        m_recieveLabel->setText(QStringLiteral("GigaBytes:"));
        m_recieve->setText(preset.text(QStringLiteral("Recieve")));
        presetPort();
        break;
    }
    // Other types keep the general layout, with captions and presets left as they were.
    default: break;
    }
    // Restores the caption an earlier EventLogItem layout renamed to "ID:"; Connection is skipped
    // because its label stays hidden behind the button.
    if (t != MonitorType::Connection)
        m_portLabel->setText(t == MonitorType::EventLogItem ? QStringLiteral("ID:") : QStringLiteral("Port:"));
}

// ---------------------------------------------------------------- show

void MonitorDialog::fillServerList()
{
    // The servers of the selected group fill the drop-down; clearing it also empties the text,
    // which the field table sets again afterwards.
    m_server->clear();
    m_server->addItems(ReadGroupServers(m_console.services.data->db(), m_console.state.SelectedGroupUID));
}

void MonitorDialog::fillGroupList()
{
    m_group->clear();
    // Each item carries its group UID as data, which the GroupUID field looks up with findData.
    for (const auto &[uid, name] : ReadGroupNames(m_console.services.data->db()))
        m_group->addItem(name, uid);
}

void MonitorDialog::load()
{
    KorvaneData &data = *m_console.services.data;
    ConsoleState &state = m_console.state;
    // The busy cursor lasts for the whole load, database reads included.
    BusyCursor wait;
    data.EnsureConnected();
    m_uid = state.SelectedMonitorUID;
    // Copy mode counts only when an existing monitor is selected; with none, the dialog opens a
    // new monitor.
    const bool copy = state.CopyMode && m_uid > 0;
    // Per-load state is reset first, so nothing from an earlier monitor carries into a new or
    // copied one.
    m_base = Record();
    m_wasMonitored = false;
    m_lastPass = QDateTime();
    fillServerList();
    fillGroupList();
    // All figures read N/A until showStatistics fills them, which happens for existing monitors
    // only.
    clearStatistics();
    m_pages->setCurrentIndex(MonitorPage);

    Record row;
    // A row that cannot be read is treated like no selection: the dialog opens as a new monitor.
    if (m_uid > 0 && ReadMonitorForEdit(data, m_uid, &row)) {
        showValues(row);
        const QString who = QStringLiteral("UID#") + QString::number(m_uid) + QLatin1Char(' ')
            + row.text(QStringLiteral("FriendlyName")) + QStringLiteral(" (") + row.text(QStringLiteral("Server"))
            + QLatin1Char(')');
        setWindowTitle(copy ? QStringLiteral("Copy Of ") + who : who);
        const QDateTime edited = row.dateTime(QStringLiteral("LastEdit"));
        m_lastModified->setText(edited.isValid() ? QStringLiteral("Last Changed: ") + ConsoleDateTime(edited) : QString());
        // A copy keeps the boxes' values but drops its UID, the last-change time and the state,
        // and resets the console's selection to -1 so nothing treats it as the original.
        if (copy) {
            // From here on the copy is a new monitor, with no history.
            m_uid = -1;
            state.SelectedMonitorUID = -1;
            m_lastModified->clear();
            showState(Record());
        } else {
            // m_base is the baseline save() compares against to find another session's edits; it
            // stays empty for new monitors and copies.
            m_base = row;
            // Remembered so that save() records a not-monitored mark only when monitoring is
            // switched off.
            m_wasMonitored = row.boolean(QStringLiteral("Monitor"));
            showState(row);
        }
    } else {
        m_uid = -1;
        loadNew();
    }
    showLatestMessages();
    // Uses m_lastPass, which showState set from the row just shown.
    if (m_uid != -1)
        showStatistics(m_lastPass);

    applyAutoSubjects();
    loadEventList();
    // Set again after the fields are shown, so the dialog always opens on the Monitor page with
    // the focus in the name box.
    m_pages->setCurrentIndex(MonitorPage);
    m_friendlyName->setFocus();
    SendToService(ServiceRequest::ReportState);
    // The prefix is added after the stored name was shown; e.g. "Mail" opens as "Copy of Mail".
    if (copy)
        m_friendlyName->setText(QStringLiteral("Copy of ") + m_friendlyName->text());
    // Sets the Clear buttons from the console's current cycle state; after this,
    // commandStatesChanged keeps them up to date.
    updateCommandStates(state.CycleRunning);
}

void MonitorDialog::loadNew()
{
    KorvaneData &data = *m_console.services.data;
    setWindowTitle(QStringLiteral("[New monitor]"));
    m_lastModified->clear();
    // Presets for a new monitor in the selected group.
    Record preset = NewMonitorValues(data, m_console.state.SelectedGroupUID);
    // Without that group the dialog offers the first of its list.
    if (preset.real(QStringLiteral("GroupUID")) == 0 && m_group->count())
        preset.set(QStringLiteral("GroupUID"), m_group->itemData(0));
    showValues(preset);
    // An empty row: N/A for the status and the last check.
    showState(Record());
}

void MonitorDialog::buildFieldTable()
{
    FieldTable<MonitorFields> &t = m_fields;
    using F = MonitorFields;
    // The type first: its layout decides which boxes the values go into.
    t.add({"ServiceType", m_serviceType,
           [this](const F &f) {
               {
                   // Blocked so that the currentIndexChanged handler does not lay the page out a
                   // second time; a type not in the list selects row 0.
                   const QSignalBlocker block(m_serviceType);
                   m_serviceType->setCurrentIndex(qMax(0, m_serviceType->findData(f.serviceType)));
               }
               // The layout loads the type's presets; the entries after this one then overwrite
               // them with the row's values.
               applyTypeLayout(currentType());
               // Handles pending events other than user input before the remaining fields fill the
               // boxes.
               QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
           },
           [this](F &f) { f.serviceType = currentType(); }});
    t.text("FriendlyName", m_friendlyName, &F::friendlyName);
    // setEditText keeps the stored server even when it is not in the group's server list.
    t.add({"Server", m_server, [this](const F &f) { m_server->setEditText(f.server); },
           [this](F &f) { f.server = m_server->currentText(); }});
    // An unknown group UID leaves no row selected, and take then stores 0.
    t.add({"GroupUID", m_group, [this](const F &f) { m_group->setCurrentIndex(m_group->findData(f.groupUid)); },
           [this](F &f) { f.groupUid = m_group->currentIndex() >= 0 ? m_group->currentData().toLongLong() : 0; }});
    // Without a port of its own the type's default stays.
    t.add({"Port", m_port,
           [this](const F &f) {
               // A row with no port leaves the preset that applyTypeLayout put in the box.
               if (f.port)
                   m_port->setText(QString::number(*f.port));
           },
           [this](F &f) { f.port = m_port->text().toInt(); }});
    // EventLogError keeps the chosen kind's index; the other types a text.
    t.add({"Recieve", m_recieve,
           [this](const F &f) {
               // The stored index is clamped: "5" selects entry 2 and "abc" selects entry 0.
               if (MonitorType(f.serviceType) == MonitorType::EventLogError)
                   m_recieve->setCurrentIndex(qBound(0, f.recieve.toInt(), 2));
               else
                   m_recieve->setText(f.recieve);
           },
           [this](F &f) {
               // Needs f.serviceType to be filled already by the ServiceType entry, which was
               // added first.
               f.recieve = MonitorType(f.serviceType) == MonitorType::EventLogError
                   ? QString::number(qMax(0, m_recieve->currentIndex()))
                   : m_recieve->text();
           }});
    t.add({"Send", m_send, [this](const F &f) { m_send->setText(f.send); }, [this](F &f) { f.send = m_send->text(); }});
    t.number("MonitorInterval", m_monitorInterval, &F::monitorInterval);
    t.number("ErrorCount", m_errorCount, &F::errorCount);
    t.number("ErrorInterval", m_errorInterval, &F::errorInterval);
    t.check("Monitor", m_monitor, &F::monitor);
    t.check("RestartService", m_restartService, &F::restartService);
    t.text("UserName", m_userName, &F::userName);
    t.text("UserPassword", m_userPassword, &F::userPassword);
    // A show-only entry: the User page's server copy has no take, so it is never stored.
    t.add({"Server", m_userServer, [this](const F &f) { m_userServer->setText(NormalizeUncServer(f.server)); }, {}});
    t.text("MailtoPrimary", m_mailtoPrimary, &F::mailtoPrimary);
    t.text("MailtoSecondary", m_mailtoSecondary, &F::mailtoSecondary);
    // The automatic subjects before the stored ones: these are shown as stored.
    t.check("AutoSubject", m_autoSubject, &F::autoSubject);
    t.text("MailSubjectUP", m_subjectUp, &F::mailSubjectUp);
    t.text("MailSubjectDOWN", m_subjectDown, &F::mailSubjectDown);
    t.check("NotifyUP", m_notifyUp, &F::notifyUp);
    t.check("NotifyDOWN", m_notifyDown, &F::notifyDown);
    t.check("NotifyRestart", m_notifyRestart, &F::notifyRestart);
    t.text("NetSendPri", m_netSendPri, &F::netSendPri);
    t.text("NetSendSec", m_netSendSec, &F::netSendSec);
    t.check("NetSendFail", m_netSendFail, &F::netSendFail);
    t.check("NetSendWarn", m_netSendWarn, &F::netSendWarn);
    t.check("NetSendSuccess", m_netSendSuccess, &F::netSendSuccess);
    t.text("WaveFail", m_waveFail, &F::waveFail);
    t.text("WaveWarn", m_waveWarn, &F::waveWarn);
    t.text("WaveSuccess", m_waveSuccess, &F::waveSuccess);
    t.check("SoundFail", m_soundFail, &F::soundFail);
    t.check("SoundWarn", m_soundWarn, &F::soundWarn);
    t.check("SoundSuccess", m_soundSuccess, &F::soundSuccess);
    t.text("ServerDOWNcmd", m_downCommand, &F::serverDownCmd);
    t.text("ServerUPcmd", m_upCommand, &F::serverUpCmd);
    t.memo("Notes1", m_notes1, &F::notes1);
    t.memo("Notes2", m_notes2, &F::notes2);
    // The dependency is stored by UID; its shown name is looked up for display only.
    t.add(
        {"Dependency", m_dependency,
         [this](const F &f) { setDependency(f.dependency, MonitorDisplayName(m_console.services.data->db(), f.dependency)); },
         [this](F &f) { f.dependency = m_dependencyUid; }});
}

void MonitorDialog::showValues(const Record &row)
{
    m_fields.show(MonitorFields::FromRecord(row));
}

void MonitorDialog::showState(const Record &row)
{
    // An empty row: a new monitor or a copy, nothing checked yet.
    const QDateTime lastCheck = row.dateTime(QStringLiteral("LastCheck"));
    m_lastCheck->setText(ConsoleDateTime(lastCheck));
    // The icon is clamped to the range from Unchecked to Failure before it is drawn, so any
    // out-of-range stored value still shows a valid picture.
    const int icon = qBound(int(StateIcon::Unchecked), row.integer(QStringLiteral("StatusIcon")), int(StateIcon::Failure));
    m_statusImage->setPixmap(GroupStateIcon(icon).pixmap(16, 16));
    // The index is kept on the label as the "iconIndex" property next to its picture.
    m_statusImage->setProperty("iconIndex", icon);
    m_lastStatus->setText(row.isNull(QStringLiteral("LastStatus")) ? QStringLiteral("N/A")
                                                                   : row.text(QStringLiteral("LastStatus")));
    // The last pass time bounds the history read by showStatistics.
    m_lastPass = row.dateTime(QStringLiteral("LastPass"));
}

void MonitorDialog::showLatestMessages()
{
    Database &db = m_console.services.data->db();
    // The four event types in the order of the Latest Messages rows built in buildStatisticsPage.
    const int types[4] = {1, 3, 2, -1};
    for (int i = 0; i < 4; ++i) {
        QDateTime at;
        QString message;
        // A new monitor or copy (m_uid -1) reads nothing and shows N/A in every row.
        const bool found = m_uid != -1 && ReadLatestEvent(db, m_uid, types[i], &at, &message);
        m_latest[i][0]->setText(found ? ConsoleDateTime(at) : QStringLiteral("N/A"));
        m_latest[i][1]->setText(found ? message : QStringLiteral("N/A"));
    }
}

void MonitorDialog::clearStatistics()
{
    // Resets every figure label, including the ones showStatistics does not fill.
    for (QLabel *label : std::as_const(m_statLabels))
        label->setText(QStringLiteral("N/A"));
}

void MonitorDialog::showStatistics(const QDateTime &lastPass)
{
    const MonitorHistory h = ReadMonitorHistory(m_console.services.data->db(), m_uid, lastPass);
    // days[0] feeds the Waits row, [1] Success, [2] Missed and [3] Fails; the overall shares use
    // the sum of all four.
    const double all = h.days[0] + h.days[1] + h.days[2] + h.days[3];
    m_statLabels[QStringLiteral("Success1")]->setText(FormatDays(h.days[1]));
    m_statLabels[QStringLiteral("Waits1")]->setText(FormatDays(h.days[0]));
    m_statLabels[QStringLiteral("Missed1")]->setText(FormatDays(h.days[2]));
    m_statLabels[QStringLiteral("Fails1")]->setText(FormatDays(h.days[3]));
    // The up/down shares count only success and fail time. GetFloat takes the total first and the
    // part second: with days {1, 8, 0, 1}, Success2 gets (9, 8) and Success3 gets (10, 8).
    m_statLabels[QStringLiteral("Success2")]->setText(GetFloat(h.days[1] + h.days[3], h.days[1]));
    m_statLabels[QStringLiteral("Fails2")]->setText(GetFloat(h.days[3] + h.days[1], h.days[3]));
    m_statLabels[QStringLiteral("Success3")]->setText(GetFloat(all, h.days[1]));
    m_statLabels[QStringLiteral("Waits3")]->setText(GetFloat(all, h.days[0]));
    m_statLabels[QStringLiteral("Missed3")]->setText(GetFloat(all, h.days[2]));
    m_statLabels[QStringLiteral("Fails3")]->setText(GetFloat(all, h.days[3]));
}

void MonitorDialog::setDependency(qint64 uid, const QString &name)
{
    // The UID and the shown name always change together; the tooltip shows a name too long for the
    // box.
    m_dependencyUid = uid;
    m_dependency->setText(name);
    m_dependency->setToolTip(name);
}

void MonitorDialog::applyAutoSubjects()
{
    // With automatic subjects the boxes are disabled and overwritten; without them the boxes are
    // editable and left as they are.
    const bool automatic = m_autoSubject->isChecked();
    for (QLineEdit *subject : {m_subjectUp, m_subjectDown})
        subject->setEnabled(!automatic);
    if (!automatic)
        return;
    // The pair is built from the boxes as they stand now; first is the down subject and second the
    // up subject.
    const QPair<QString, QString> subjects =
        AutomaticSubjects(currentType(), m_friendlyName->text(), m_server->currentText(), m_send->text(), m_recieve->text());
    m_subjectDown->setText(subjects.first);
    m_subjectUp->setText(subjects.second);
}

void MonitorDialog::loadEventList()
{
    KorvaneData &data = *m_console.services.data;
    // MONITORENTRIES limits the rows read; 0 or less falls back to 20.
    const int limit = data.Settings.MONITORENTRIES > 0 ? data.Settings.MONITORENTRIES : 20;
    m_eventList->clear();
    QList<QTreeWidgetItem *> items;
    for (const EventListRow &row : ReadMonitorEvents(data.db(), m_uid, limit)) {
        auto *item = new ListItem(QStringList{ConsoleDateTime(row.entryDate), row.message});
        // The raw date is stored beside the displayed text, alongside the event type as the icon
        // index.
        item->setData(0, DateRole, row.entryDate);
        item->setIcon(0, EventTypeIcon(row.errorType));
        item->setData(0, IconIndexRole, row.errorType);
        items << item;
    }
    m_eventList->addTopLevelItems(items);
    // Sorted by the column last clicked in the header, ascending.
    m_eventList->sortItems(m_eventSortColumn, Qt::AscendingOrder);
    // 140 pixels, or what the date and time need in the desktop's font.
    m_eventList->resizeColumnToContents(0);
    m_eventList->setColumnWidth(0, qMax(140, m_eventList->columnWidth(0)));
}

void MonitorDialog::updateCommandStates(bool busy)
{
    // A new monitor (-1) keeps both Clear buttons enabled; an existing one allows clearing only
    // while the service is not busy.
    const bool free = m_uid == -1 || !busy;
    m_clearEvents->setEnabled(free);
    m_clearStatistics->setEnabled(free);
}

// ---------------------------------------------------------------- values and saving

Record MonitorDialog::values() const
{
    // The field table reads every box into a MonitorFields, which is then turned into a record;
    // show-only entries add nothing.
    MonitorFields f;
    m_fields.take(&f);
    return f.toRecord();
}

bool MonitorDialog::confirmNotifications()
{
    // No notification is checked: nothing needs asking.
    if (!m_notifyUp->isChecked() && !m_notifyDown->isChecked() && !m_notifyRestart->isChecked())
        return true;
    if (MailServerConfigured(m_console.services.data->db()))
        return true;
    // Notifications are on but no mail server is set up: true only if the user answers Yes.
    return m_console.services.asker->ask(QMessageBox::Warning,
                                         QStringLiteral("Your SMTP server settings, might be incorrect!\r"
                                                        "Are you sure you want to enable notifications?"),
                                         QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes;
}

void MonitorDialog::save()
{
    // Declining the warning saves the monitor with all three notifications switched off.
    if (!confirmNotifications()) {
        m_notifyUp->setChecked(false);
        m_notifyDown->setChecked(false);
        m_notifyRestart->setChecked(false);
    }
    // Automatic subjects are recomputed so that the saved subjects match the final values.
    applyAutoSubjects();
    // Empty number boxes are saved as 0.
    for (QLineEdit *box : {m_monitorInterval, m_errorInterval, m_errorCount, m_port})
        if (box->text().isEmpty())
            box->setText(QStringLiteral("0"));

    KorvaneData &data = *m_console.services.data;
    const Record mine = values();
    // A copy of the UID, because SaveMonitor writes the new monitor's UID into it.
    qint64 uid = m_uid;
    Record theirs;
    // SaveMonitor compares against m_base; on a clash it reports Changed and hands back the other
    // session's row in theirs.
    const SaveResult result = SaveMonitor(data, &uid, mine, m_base, &theirs);
    if (result == SaveResult::Saved) {
        // Switched off: the history gets its not-monitored mark, as when the group
        // monitors window switches a monitor off.
        if (!mine.boolean(QStringLiteral("Monitor")) && (m_uid == -1 || m_wasMonitored))
            data.RecordStat(double(uid), int(StateIcon::Unchecked));
        accept();
        return;
    }
    // Changed merges the other edit into the boxes; any other failure shows the database's error.
    if (result == SaveResult::Changed)
        takeOverChanges(theirs);
    else
        EditError(data.db().lastError());
    // Yes keeps the dialog open, with the merged values where there was a clash, for another Ok;
    // No closes it without saving.
    if (m_console.services.asker->ask(QMessageBox::Warning,
                                      QStringLiteral("Unable to update recordset, it is used by another session\rTry again?"),
                                      QMessageBox::Yes | QMessageBox::No)
        != QMessageBox::Yes)
        reject();
}

void MonitorDialog::takeOverChanges(const Record &theirs)
{
    // The other session's edit shows in the boxes wherever this one left a field as
    // it was; where both changed a field, this one's value stays. The next "&Ok"
    // saves over the other edit, now seen.
    Record merged = values();
    // For each field: kept as loaded here but changed by the other session, so theirs is taken.
    // For example, Port loaded as 80 and set to 8080 elsewhere shows 8080; if this dialog had set
    // 443, 443 stays.
    for (const QString &field : MonitorDialogFields())
        if (SameFieldValue(merged, m_base, field) && !SameFieldValue(theirs, m_base, field))
            merged.set(field, theirs.value(field));
    // The other session's row becomes the new baseline, so the next save no longer sees its edits
    // as a clash.
    m_base = theirs;
    showValues(merged);
    applyAutoSubjects();
}

// ---------------------------------------------------------------- the dialog's own data

void MonitorDialog::clearEvents()
{
    Asker &asker = *m_console.services.asker;
    // Nothing happens unless the user confirms.
    if (!asker.confirmClearEventLog())
        return;
    QString error;
    if (!ClearMonitorEvents(*m_console.services.data, m_uid, &error))
        asker.tell(QMessageBox::Critical, error);
    // The list is reloaded after a failed clear as well, so it shows what is actually stored.
    loadEventList();
}

void MonitorDialog::saveEvents()
{
    const QString name = m_friendlyName->text(), server = m_server->currentText();
    // The default file name is the friendly name, or the server when the name is empty, plus
    // ".TXT"; an empty path means the user cancelled.
    const QString path = m_console.views.SaveLogFile(QStringLiteral("Export monitor log"),
                                                     (name.isEmpty() ? server : name) + QStringLiteral(".TXT"));
    if (path.isEmpty())
        return;
    QString error;
    bool written = false;
    {
        // The busy cursor covers only the writing, so the message box that follows shows the
        // normal cursor.
        BusyCursor wait;
        written = WriteMonitorLog(*m_console.services.data, m_uid, name, server, path, &error);
    }
    if (written)
        m_console.services.asker->tell(QMessageBox::Information, QStringLiteral("Log file saved"));
    else
        m_console.services.asker->tell(QMessageBox::Critical, error);
}

void MonitorDialog::clearStatisticsClicked()
{
    Asker &asker = *m_console.services.asker;
    // Asked with askDestroying; only Yes clears anything.
    if (asker.askDestroying(QMessageBox::Warning, QStringLiteral("Are you sure you want to clear these statistics?"),
                            QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes) {
        QString error;
        // The labels go back to N/A only after the statistics were cleared in the database.
        if (ClearMonitorStatistics(*m_console.services.data, m_uid, &error))
            clearStatistics();
        else
            asker.tell(QMessageBox::Critical, error);
    }
    // The event list is reloaded whether or not anything was cleared.
    loadEventList();
}

void MonitorDialog::defaultAccount()
{
    QString user, password;
    // The selected group's account; when it cannot be read, both boxes keep their text.
    if (!ReadGroupAccount(*m_console.services.data, m_console.state.SelectedGroupUID, &user, &password))
        return;
    m_userName->setText(user);
    m_userPassword->setText(password);
}

void MonitorDialog::done(int result)
{
    // Reset on every close, whether accepted or rejected, so the next opening edits the monitor
    // instead of copying it.
    m_console.state.CopyMode = false;
    // The list is emptied before the dialog closes, so no old rows remain.
    m_eventList->clear();
    QDialog::done(result);
}

} // namespace kv
