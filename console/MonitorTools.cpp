/*
 * Carries out the monitor dialog's tool buttons: testing a monitor, filling Send/Recieve/Port
 * automatically, browsing services, verifying an account, and test mails, messages, sounds and
 * commands. Each action reads the dialog's values by field name, runs the slow work under a
 * BusyCursor that ends before any message box appears, and reports through the Asker. chooseFile
 * and showModal are replaceable callables, with defaults set in the constructor. Auto uses
 * pickEvent only when it has been set.
 */
#include "MonitorTools.h"

#include "AlertText.h"
#include "Asker.h"
#include "BusyCursor.h"
#include "CheckSkeleton.h"
#include "CommandLauncher.h"
#include "DiskFree.h"
#include "EventLog.h"
#include "FileChecksum.h"
#include "KorvaneData.h"
#include "MailNotification.h"
#include "MonitorTest.h"
#include "NetMessage.h"
#include "Ping.h"
#include "ProbePort.h"
#include "Record.h"
#include "RemoteSession.h"
#include "ServerResponseViewer.h"
#include "ServiceControl.h"
#include "ServicesList.h"
#include "SoundPlayer.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>

namespace kv {

namespace {

using Icon = QMessageBox::Icon;
// Local names for the four message box icons the tools use.
constexpr auto kError = QMessageBox::Critical;
constexpr auto kWarning = QMessageBox::Warning;
constexpr auto kInformation = QMessageBox::Information;
constexpr auto kConfirmation = QMessageBox::Question;

QString Field(const Record &values, const char *name)
{
    return values.text(QLatin1String(name));
}
int Number(const Record &values, const char *name)
{
    return ReadLeadingInteger(Field(values, name));
}

} // namespace

// The sound player is owned through a unique_ptr and lives as long as the tools object.
MonitorTools::MonitorTools(KorvaneData &data, Asker &asker, QWidget *parent)
    : m_data(data), m_asker(asker), m_parent(parent), m_player(std::make_unique<ProcessSoundPlayer>())
{
    chooseFile = [this](const QString &title, const QString &start, const QString &filter) {
        return QFileDialog::getOpenFileName(m_parent, title, start, filter);
    };
    // The dialog is centred over the parent widget when there is one, and the exec() result is
    // returned so callers can check for Accepted.
    showModal = [this](QDialog &dialog) {
        if (m_parent)
            dialog.move(m_parent->geometry().center() - dialog.rect().center());
        return dialog.exec();
    };
}

MonitorTools::~MonitorTools() = default;

Asker &MonitorTools::asker() const
{
    return m_asker;
}
KorvaneData &MonitorTools::data() const
{
    return m_data;
}

void MonitorTools::tell(QMessageBox::Icon icon, const QString &text) const
{
    asker().tell(icon, text);
}

bool MonitorTools::askYesNo(QMessageBox::Icon icon, const QString &text) const
{
    return asker().ask(icon, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// ---- "&Test" ------------------------------------------------------------------

void MonitorTools::Test(const Record &values)
{
    const int type = Number(values, "ServiceType");
    // Types that are not monitor types return silently, without any message.
    if (!IsMonitorType(type))
        return;
    MonitorTestOutcome outcome;
    {
        BusyCursor busy;
        // The scope ends the busy cursor before any message box is shown.
        outcome = RunMonitorTest(data(), values, connectionTimeoutMs);
    }
    static const QHash<int, Icon> icons = {{MonitorTestOutcome::Confirmation, kConfirmation},
                                           {MonitorTestOutcome::Information, kInformation},
                                           {MonitorTestOutcome::Warning, kWarning},
                                           {MonitorTestOutcome::Error, kError}};
    // An outcome kind missing from the table gives a default-constructed icon, which is NoIcon.
    const Icon icon = icons.value(outcome.kind);
    // When the outcome carries a question, answering Yes shows the server's response lines in a
    // modal viewer.
    if (outcome.question.isEmpty())
        tell(icon, outcome.text);
    else if (askYesNo(icon, outcome.question))
        ShowResponse(outcome.response);
}

void MonitorTools::ShowResponse(const QStringList &lines)
{
    ServerResponseViewer viewer(m_parent);
    viewer.SetLines(lines);
    showModal(viewer);
}

// ---- "<< Auto" -------------------------------------------------------------------

MonitorTools::AutoFill MonitorTools::Auto(const Record &values)
{
    const int type = Number(values, "ServiceType");
    const QString server = Field(values, "Server");
    AutoFill fill;
    switch (MonitorType(type)) {
    case MonitorType::Connection: {
        // The greeting or reply that each well-known service starts with.
        QString send, recieve;
        // Other ports set both Send and Recieve to empty strings.
        switch (Number(values, "Port")) {
        case 21:
        case 25: recieve = QStringLiteral("220"); break;
        case 80:
            send = QStringLiteral("GET http://") + server + QStringLiteral("/ HTTP/1.0~^~^");
            recieve = QStringLiteral("http/1.");
            break;
        case 110:
        case 143: recieve = QStringLiteral("ready"); break;
        case 119: recieve = QStringLiteral("200"); break;
        default: break;
        }
        fill.send = send;
        fill.recieve = recieve;
        break;
    }
    case MonitorType::ServiceCounter: {
        // The session object is held for the whole case, so both counts run while it exists.
        RemoteTestSession session(values, true);
        int all, active;
        {
            BusyCursor busy;
            all = CountServices(server, ServiceClass::All);
            // The active count is only attempted when the total count succeeded; -1 marks a
            // failure.
            active = all < 0 ? -1 : CountServices(server, ServiceClass::Active);
        }
        if (all < 0 || active < 0) {
            tell(kError, QStringLiteral("Service count failed!"));
            break;
        }
        fill.send = QString::number(all);
        fill.recieve = QString::number(active);
        break;
    }
    case MonitorType::FileIntegrity: {
        const QString file = chooseFile(QStringLiteral("Open"), Field(values, "Send"), QStringLiteral("All files (*)"));
        // Cancelling the file dialog leaves the fill empty.
        if (file.isEmpty())
            break;
        BusyCursor busy;
        fill.send = file;
        fill.recieve = QString::number(FileChecksum(file));
        break;
    }
    case MonitorType::EventLogItem: {
        if (!pickEvent)
            break;
        EventPick pick;
        if (pickEvent(NormalizeUncServer(server), Field(values, "Send"), &pick)) {
            fill.send = pick.logName;
            fill.recieve = pick.source;
            // The picked event's ID goes into the Port field.
            fill.port = pick.eventId;
        }
        break;
    }
    case MonitorType::EventLogError: {
        RemoteTestSession session(values, true);
        QStringList names;
        {
            BusyCursor busy;
            names = ListEventLogNames(NormalizeUncServer(server));
        }
        // With no logs found, Send is set to "N/A" and disabled.
        if (names.isEmpty()) {
            fill.send = QStringLiteral("N/A");
            fill.sendEnabled = false;
            tell(kError, QStringLiteral("Unable to locate eventlogs!"));
            break;
        }
        const QString previous = Field(values, "Send");
        fill.logNames = names;
        fill.sendAsList = true;
        // The previous Send value is kept when it is still among the listed logs, and otherwise
        // the first log is chosen.
        fill.send = names.contains(previous) ? previous : names.first();
        tell(kInformation, QStringLiteral("Eventlogs available in dropdown!"));
        break;
    }
    case MonitorType::Ping:
        fill.send = QStringLiteral("32");
        fill.recieve = QStringLiteral("4000");
        break;
    default: // Service and DiskFree: nothing to fill
        break;
    }
    return fill;
}

// ---- services "B&rowse" -----------------------------------------------------------

std::optional<QString> MonitorTools::BrowseServices(const Record &values)
{
    const QString server = Field(values, "Server");
    RemoteTestSession session(values, true);
    QList<ServiceInfo> services;
    bool listed;
    {
        BusyCursor busy;
        listed = ListServices(server, &services);
    }
    // Returns nullopt when the listing fails, when the dialog is not accepted, or when nothing was
    // chosen.
    if (!listed) {
        tell(kWarning, QStringLiteral("Unable to list services!\rMake sure you have sufficiant rights!"));
        return std::nullopt;
    }
    ServicesList list(m_parent);
    list.setWindowTitle(QStringLiteral("Services found on ") + server);
    list.Fill(services);
    if (showModal(list) != QDialog::Accepted)
        return std::nullopt;
    const QString chosen = list.chosenService();
    if (chosen.isEmpty())
        return std::nullopt;
    return chosen;
}

// ---- account "Verify" -------------------------------------------------------------

void MonitorTools::VerifyAccount(const QString &user, const QString &password, const QString &server)
{
    // A missing username is only reported; verification still goes on without an account.
    if (user.isEmpty())
        tell(kInformation, QStringLiteral("No username specified"));
    if (server.trimmed().isEmpty()) {
        tell(kError, QStringLiteral("SSH logon failed: no server specified!"));
        return;
    }
    // A local server needs no logon, so nothing is tried.
    if (IsLocalServer(server)) {
        tell(kInformation, server.trimmed() + QStringLiteral(" is this computer: its checks run here, without an SSH logon."));
        return;
    }
    IpcResult logon;
    {
        BusyCursor busy;
        if (user.isEmpty()) {
            // No account: the logon that the checks would make with this
            // program's own keys is the one to prove.
            logon.ok = RemoteSessionFor(server, &logon.detail, &logon.failure) != nullptr;
        } else {
            logon = ConnectIpcShare(user, password, server);
        }
        // Both disconnects run whether or not the logon worked, so the check leaves no share or
        // session open.
        DisconnectIpcShare(server);
        DisconnectAllRemoteSessions();
    }
    if (logon.ok) {
        tell(kConfirmation, QStringLiteral("User is authorized to logon"));
        return;
    }
    // A failure with no reason is reported as Other, so the message always names a cause.
    const LogonFailure why = logon.failure == LogonFailure::None ? LogonFailure::Other : logon.failure;
    tell(kError, QStringLiteral("SSH logon failed: ") + LogonFailureText(why) + QStringLiteral("!\r") + logon.detail);
}

// ---- mail, network message ---------------------------------------------------------

QString MonitorTools::TestMailSubject(const QString &subjectUp)
{
    // The test subject is the up subject with a "Test: " prefix and the current time appended.
    return QStringLiteral("Test: ") + subjectUp + QLatin1Char(' ') + AlertTimeText(QDateTime::currentDateTime());
}

void MonitorTools::TestMail(const Record &values)
{
    TestMail(Field(values, "MailtoPrimary"), Field(values, "MailtoSecondary"), TestMailSubject(Field(values, "MailSubjectUP")));
}

void MonitorTools::TestMail(const QString &recipients, const QString &copyRecipients, const QString &subject)
{
    if (!askYesNo(kConfirmation, QStringLiteral("Send test notification to all recipients?")))
        return;
    bool sent = false;
    {
        BusyCursor busy;
        try {
            // If reloading throws, the settings already loaded are used.
            data().LoadSettings(); // the settings as they are now, also when another console changed them
        } catch (const std::exception &) {
            // the loaded settings stand
        }
        const KorvaneSettings &s = data().Settings;
        MailMessage message;
        message.fromAddress = s.SMTPFROM1;
        message.fromName = s.SMTPNAME1;
        message.recipients = recipients;
        message.copyRecipients = copyRecipients;
        message.subject = subject;
        message.date = QDateTime::currentDateTime();
        message.body = QStringLiteral("This is a test notification, sent from Korvane!");
        // Only the primary SMTP settings (the fields ending in 1) are used for the test.
        sent = SendMailThrough(s.SMTPHOST1, s.SMTPID1, s.SMTPPORT1, s.SMTPUSERNAME1, s.SMTPUSERPASSWORD1, s.SMTPTIMEOUT1,
                               message);
    }
    if (sent)
        tell(kInformation, QStringLiteral("Test notification message successfully sent."));
    else
        tell(kError,
             QStringLiteral("Errors occures while sending the test notification(s)!\r\r"
                            "Please verify your security cridentials for your primary SMTP and try again!"));
}

void MonitorTools::TestNetMessage(const QString &primary, const QString &secondary)
{
    const QString text = QStringLiteral("Korvane Test Message:\r\rTest alert");
    struct List {
        const QString &recipients;
        const char *failure;
    } lists[] = {{primary, "One or more primary recipient not found."},
                 {secondary, "One or more secondary recipient not found."}};
    // Each non-empty list is sent on its own, and a failure shows that list's own message; empty
    // lists are skipped silently.
    for (const List &list : lists) {
        if (list.recipients.isEmpty())
            continue;
        int status;
        {
            BusyCursor busy;
            status = SendNetMessageList(list.recipients, text);
            DisconnectAllRemoteSessions(); // sessions opened for "user@host" recipients
        }
        if (status != 0)
            tell(kError, QString::fromLatin1(list.failure));
    }
}

// ---- the event list ---------------------------------------------------------------------

bool MonitorTools::AddEventEntry(qint64 monitorUid)
{
    // A UID of zero or less means the monitor has not been saved yet, so there is nothing to
    // attach the entry to.
    if (monitorUid <= 0) {
        tell(kInformation, QStringLiteral("You need to save your monitor first!"));
        return false;
    }
    bool confirmed = false;
    const QString remark = asker().inputText(QStringLiteral("Enter Log Remark"), QStringLiteral("Message:"), &confirmed);
    if (!confirmed)
        return false;
    // A confirmed but empty remark records nothing, yet still returns true.
    if (!remark.isEmpty())
        data().RecordEvent(EventType::Notice, double(monitorUid), remark);
    return true;
}

// ---- sounds and commands -------------------------------------------------------------

bool MonitorTools::PlaySound(const QString &file)
{
    bool started = false;
    // Playback is only tried for an existing regular file; a missing file and a failed start both
    // show the same error.
    if (!file.isEmpty() && QFileInfo(file).isFile()) {
        m_player->play(file);
        started = m_player->lastStarted();
    }
    if (!started)
        tell(kError, QStringLiteral("Failed to play wave file, verify your filename."));
    return started;
}

std::optional<QString> MonitorTools::ChooseSound(const QString &current)
{
    const QString file = chooseFile(QStringLiteral("Open"), current, QStringLiteral("Wav files (*.Wav) (*.wav *.Wav *.WAV)"));
    // Cancelling the file dialog gives nullopt, so the caller keeps its current value.
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

std::optional<QString> MonitorTools::ChooseCommand(const QString &current)
{
    const QString file = chooseFile(QStringLiteral("Open"), current,
                                    QStringLiteral("Program file (*.EXE/BAT/COM) (*.EXE *.BAT *.COM *.exe *.bat *.com);;"
                                                   "All Files (*.*) (*)"));
    // Cancelling gives nullopt, as in ChooseSound.
    if (file.isEmpty())
        return std::nullopt;
    return file;
}

bool MonitorTools::TestCommand(const QString &file)
{
    // The file's existence is checked before asking for confirmation. The result is false when the
    // file is missing or the user declines, and otherwise whatever RunAlertCommand returns.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        tell(kWarning, QStringLiteral("File not found."));
        return false;
    }
    if (!askYesNo(kWarning, QStringLiteral("Are you sure you want to launch this program.")))
        return false;
    return RunAlertCommand(file);
}

} // namespace kv
