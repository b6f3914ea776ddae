#pragma once
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QDialog;
class QWidget;

namespace kv {

class Asker;
class KorvaneData;
class Record;
class ProcessSoundPlayer;

// The buttons of the monitor dialog that act at once on the values typed into
// it, before anything is saved: "&Test", "<< Auto", services "B&rowse",
// account "Verify", the mail, network-message, sound and command tests. They
// run the check primitives the service uses, in the console's process; nothing
// they do is stored. Every message and question goes through the main window's
// Asker. A test that waits shows the busy cursor, restored on every way out,
// and every remote session opened for it is closed on every way out.
//
// `values` are the dialog's current values with the Monitors field names
// (Server, ServiceType, Port, Send, Recieve, UserName, UserPassword,
// MailtoPrimary, MailtoSecondary, MailSubjectUP, NetSendPRI, NetSendSEC, ...),
// the account as typed (UserName and UserPassword plain, not encoded). For
// EventLog[Error] (type 5) `Recieve` holds the chosen entry's index (0 errors,
// 1 warnings, 2 all non success) as the dialog stores it.
class MonitorTools {
public:
    MonitorTools(KorvaneData &data, Asker &asker, QWidget *parent);
    ~MonitorTools();
    MonitorTools(const MonitorTools &) = delete;
    MonitorTools &operator=(const MonitorTools &) = delete;

    // "&Test": the check of values' ServiceType against the boxes; shows its
    // outcome (and the server response viewer when asked to).
    void Test(const Record &values);

    // What "<< Auto" (and "<< Open" for File Integrity) puts into the boxes.
    // A field left empty (nullopt) keeps the box as it is.
    struct AutoFill {
        std::optional<QString> send;
        std::optional<QString> recieve;
        std::optional<int> port;
        // EventLog[Error]: the log names for Send's drop-down (sendAsList) with
        // `send` the one to choose; on failure Send becomes a disabled edit box
        // holding "N/A" (sendEnabled false, sendAsList false).
        QStringList logNames;
        bool sendAsList = false;
        bool sendEnabled = true;
        bool changed() const { return send || recieve || port || !logNames.isEmpty() || !sendEnabled; }
    };
    AutoFill Auto(const Record &values);

    // Services "B&rowse": the services of values' Server in the services list;
    // the service name chosen there for Send, nullopt when none was chosen or
    // the services could not be listed.
    std::optional<QString> BrowseServices(const Record &values);

    // Account "Verify" of the monitor's and the group's page "User": an SSH
    // logon to server with the account (shared with the group dialog).
    void VerifyAccount(const QString &user, const QString &password, const QString &server);

    // Mail "&Test": after the question, one mail through the primary SMTP
    // server of the settings to the recipient lists with the subject given
    // (the monitor dialog: "Test: " + MailSubjectUP + " " + now; the group
    // dialog its own). Shared with the group dialog.
    void TestMail(const QString &recipients, const QString &copyRecipients, const QString &subject);
    // The monitor dialog's mail test over values (MailtoPrimary,
    // MailtoSecondary, MailSubjectUP).
    void TestMail(const Record &values);
    // The subject of the monitor dialog's test mail.
    static QString TestMailSubject(const QString &subjectUp);

    // Network message "Test": the test text to the primary and then the
    // secondary recipients. Shared with the group dialog.
    void TestNetMessage(const QString &primary, const QString &secondary);

    // A sound's play button: plays file without waiting; a file missing or a
    // sound that cannot start is reported. True when it started.
    bool PlaySound(const QString &file);
    // A sound's "...." button: the chosen wave file, nullopt when cancelled.
    std::optional<QString> ChooseSound(const QString &current);

    // A fail command's "..." button: the chosen program, nullopt when cancelled.
    std::optional<QString> ChooseCommand(const QString &current);
    // A fail command's "Test" button: after the question, starts the file as
    // the alerts do. True when it started.
    bool TestCommand(const QString &file);

    // The event list's "&Add Entry": asks for a remark and records it as an
    // event of type 0 for the monitor. True when the list is to be reloaded
    // (the question was confirmed, also with an empty text, which records
    // nothing). A monitor not saved yet (uid <= 0) is refused.
    bool AddEventEntry(qint64 monitorUid);

    // ---- What the surroundings provide (tests replace them) ----

    // The event viewer in pick mode for EventLog[Item]'s "<< Auto": opened on
    // the normalised server with the log now in Send preselected; true with the
    // chosen log name, source and event ID, false when nothing was chosen.
    // Until it is set, "<< Auto" for EventLog[Item] does nothing. The event
    // viewer's EventViewer::PickEvent(main, server, logName, parent) fits it.
    struct EventPick {
        QString logName;
        QString source;
        int eventId = 0;
    };
    std::function<bool(const QString &server, const QString &logName, EventPick *pick)> pickEvent;

    // Asks for an existing file to open (title, start path, filter); empty
    // when cancelled. Default: QFileDialog.
    std::function<QString(const QString &title, const QString &start, const QString &filter)> chooseFile;

    // Shows a modal window (services list, server response viewer) and
    // returns its result. Default: centred on the parent, exec().
    std::function<int(QDialog &)> showModal;

    // Time-outs of the waits (milliseconds).
    int connectionTimeoutMs = 5000;

private:
    Asker &asker() const;
    KorvaneData &data() const;
    void tell(QMessageBox::Icon icon, const QString &text) const;
    bool askYesNo(QMessageBox::Icon icon, const QString &text) const;
    void ShowResponse(const QStringList &lines);
    KorvaneData &m_data;
    Asker &m_asker;
    QWidget *m_parent;
    std::unique_ptr<ProcessSoundPlayer> m_player;
};

} // namespace kv
