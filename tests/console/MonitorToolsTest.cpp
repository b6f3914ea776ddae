// The monitor dialog's tests and tools against the peers the checks use: TCP
// servers on loopback, systemd on a private bus, sshd on loopback with a test
// account (its systemctl and journalctl answer from fixture files), a tmpfs
// volume, aiosmtpd, pseudo-terminals named in a utmp file and fake programs on
// PATH. Every message goes through a recording Asker; the modal windows through
// a hook that looks at them and chooses as a user would.
#include "AlertTestEnv.h"
#include "CheckRig.h"
#include "Controls.h"
#include "FileChecksum.h"
#include "KorvaneData.h"
#include "LoopbackServer.h"
#include "MainWindow.h"
#include "MonitorDialog.h"
#include "MonitorTools.h"
#include "NextModal.h"
#include "Ping.h"
#include "RecordingAsker.h"
#include "RemoteSession.h"
#include "ServerResponseViewer.h"
#include "ServicesList.h"
#include "TestPeers.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <functional>

using kv::MonitorTools;
using kvtest::RecordingAsker;

namespace {

// The test account's name and password as QStrings; TypeTest puts them in place of a UserName of
// "ACCOUNT", and the Verify, Auto and dialog tests type them in directly.
const QString kUser = QString::fromLatin1(kvtest::TestAccount::kUser);
const QString kPassword = QString::fromLatin1(kvtest::TestAccount::kPassword);

// The pointer is kept only so that registration happens during static initialisation, before any
// test runs; nothing reads it afterwards, hence [[maybe_unused]].
[[maybe_unused]] auto *const busEnvironment = kvtest::AddEnvironment(new kvtest::PrivateSystemBusEnvironment);

// The platform trusts the host; its journal holds an error and a warning of
// source srv with event ID 7, and it knows two services.
class SshEnvironment : public kvtest::SshdEnvironment {
public:
    // Each step depends on the one before: the sshd must be running before it can be trusted, and
    // trusted before the account-based cases can log on to read the journal and unit fixtures
    // written below.
    void SetUp() override
    {
        kvtest::SshdEnvironment::SetUp();
        // An ASSERT inside the base SetUp leaves only that function, so without this check the
        // fixtures below would be written for an sshd that never started.
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(kvtest::TrustSshd(sshd(), scratchDir()));
        using kvtest::ExportEntry;
        using kvtest::T0;
        // The two entries are 10 seconds apart and differ only in PRIORITY and MESSAGE. The item
        // cases match both by source "srv" and event 7 (2 found, event 8 finds none). The error
        // cases expect one match each: "disk on fire" for Recieve 0 and a single entry for Recieve
        // 1.
        const QByteArray journal = ExportEntry(T0 + 100)
                                       .field("PRIORITY", "3")
                                       .field("SYSLOG_IDENTIFIER", "srv")
                                       .field("EVENT_ID", "7")
                                       .field("MESSAGE", "disk on fire")
                                       .text()
            + ExportEntry(T0 + 110)
                  .field("PRIORITY", "4")
                  .field("SYSLOG_IDENTIFIER", "srv")
                  .field("EVENT_ID", "7")
                  .field("MESSAGE", "disk warm")
                  .text();
        ASSERT_TRUE(kvtest::MakeJournal(journal, sshd().fixtureDir() + "/journal/system.journal"));
        // The host's fake systemctl answers from these files: web.service's properties, two loaded
        // units (only web active) and two unit files. BrowseAndCountAnotherHostUnderTheAccount
        // expects their union of three rows (db, extra, web), so it counts 3 found and 1 active.
        ASSERT_TRUE(kvtest::WriteHostFixture(
            sshd(), "units/web.service", "LoadState=loaded\nActiveState=active\nSubState=running\nFreezerState=running\n"));
        ASSERT_TRUE(kvtest::WriteHostFixture(sshd(), "list-units",
                                             "web.service loaded active running Web\ndb.service loaded inactive dead Db\n"));
        ASSERT_TRUE(kvtest::WriteHostFixture(sshd(), "list-unit-files",
                                             "web.service enabled enabled\nextra.service disabled enabled\n"));
    }
};
// The pointer is kept so that tests can reach the sshd's address, port and scratch directory after
// the environment has started it.
SshEnvironment *const ssh = kvtest::AddEnvironment(new SshEnvironment);

// A monitor's values as the dialog hands them over.
kv::Record Values(const QVariantMap &fields)
{
    // The fields are copied one by one through Record::set in QVariantMap's key order; an empty
    // map gives an empty record.
    kv::Record r;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        r.set(it.key(), it.value());
    return r;
}

// What a modal window showed.
struct Shown {
    QString kind; // "response" or "services"
    QString caption;
    QStringList lines; // the viewer's lines, or the list's rows "name|service|state"
};

// MainWindow is built over the test database and the recording asker, and MonitorTools is built
// from MainWindow's own services, so both write to the same data and record into the same asker.
// Modal windows and file choosers are replaced by synchronous hooks, so no test waits on a user.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kv::ConsoleServices s;
        s.data = &db.data;
        s.asker = &asker;
        s.serviceState = [] { return 3; };
        main = std::make_unique<kv::MainWindow>(s);
        tools = std::make_unique<MonitorTools>(*main->services().data, *main->services().asker, main.get());
        // This is the 1 s connection time-out that the 30 s elapsed-time checks in TypeTest and
        // VerifyTest count on.
        tools->connectionTimeoutMs = 1000;
        // The hook returns the window's result code as exec would, but without running an event
        // loop, so the test keeps control and can read the window's contents.
        tools->showModal = [this](QDialog &dialog) { return showModal(dialog); };
        // Each request is recorded as "title|start|filter". fileAnswer is handed back as the
        // chosen path; the tests clear it to act as a cancelled chooser.
        tools->chooseFile = [this](const QString &title, const QString &start, const QString &filter) {
            fileQuestions << title + '|' + start + '|' + filter;
            return fileAnswer;
        };
    }
    // This runs after every test body, including failing ones, so an SSH session or override
    // cursor left open is charged to the test that opened it. The override cursor is
    // application-wide and would otherwise carry into later tests.
    void TearDown() override
    {
        // Whatever a tool opened is closed again, whichever way it ended.
        EXPECT_FALSE(kv::HasRemoteSession(ssh->sshd().server()));
        EXPECT_FALSE(QApplication::overrideCursor()) << "the busy cursor stayed";
    }

    // A response viewer is recorded and accepted at once. A services list is recorded row by row;
    // then the first row whose service column equals serviceToChoose is selected and OkBtn
    // clicked, otherwise the list is rejected. Any other dialog is rejected without being
    // recorded.
    int showModal(QDialog &dialog)
    {
        Shown s;
        s.caption = dialog.windowTitle();
        if (auto *viewer = qobject_cast<kv::ServerResponseViewer *>(&dialog)) {
            s.kind = QStringLiteral("response");
            s.lines = viewer->lines();
            shown << s;
            return QDialog::Accepted;
        }
        auto *list = qobject_cast<kv::ServicesList *>(&dialog);
        if (!list)
            return QDialog::Rejected;
        s.kind = QStringLiteral("services");
        QTreeWidget *view = list->list();
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = view->topLevelItem(i);
            // Rows are read in the view's current order, as "name|service|state" from columns 0, 1
            // and 2; these are the strings the browse tests compare.
            s.lines << item->text(0) + '|' + item->text(1) + '|' + item->text(2);
        }
        shown << s;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            if (view->topLevelItem(i)->text(1) == serviceToChoose) {
                view->setCurrentItem(view->topLevelItem(i));
                // Clicking the list's own OkBtn, rather than calling accept, takes the same path
                // as a user's click, so the list sets its chosen service itself; result() then
                // reports what that click decided.
                list->findChild<QPushButton *>(QStringLiteral("OkBtn"))->click();
                return list->result();
            }
        // With no matching row, for example when serviceToChoose has been cleared, this stands for
        // the user's Cancel, and the caller sees a rejected result.
        list->reject();
        return list->result();
    }

    // A copy of every message the tools showed, in the order shown, with each as its caller passed
    // it.
    QStringList asked() const { return asker.asked; }
    // The sshd's server string as the tools are given it in Server values; it also appears in the
    // captions "Services found on …".
    QString remote() const { return ssh->sshd().server(); }

    kvtest::AlertDb db;
    RecordingAsker asker;
    std::unique_ptr<kv::MainWindow> main;
    std::unique_ptr<MonitorTools> tools;
    // One entry per modal window the hook was given, in order; windows of other types are not
    // added.
    QList<Shown> shown;
    // The service name, from column 1, that the hook selects in a services list; left empty, the
    // list is cancelled.
    QString serviceToChoose;
    QStringList fileQuestions;
    // The path the chooser hook hands back; an empty string is the cancelled chooser.
    QString fileAnswer;
};

// ---- "&Test" for the eight types ------------------------------------------------

// SERVER stands for the sshd test host, CLOSED for 127.0.0.1 with a port where
// nothing listens; PORT for the test's TCP server.
struct TestCase {
    const char *name;
    QVariantMap values;
    // Which peer the test starts before calling Test. Closed and None start nothing: Closed cases
    // reach a port where nothing listens through CLOSED, and None cases need no peer or use the
    // sshd environment.
    enum Peer { None, Greeter, Echoer, Silent, Closed, Systemd, Volume } peer;
    // The button the recording asker returns to any question, such as "Show server response?"; it
    // decides whether a viewer appears.
    QMessageBox::StandardButton answer;
    // The one message the case expects, compared in full, with '\r' as the line break the tools
    // use inside a message.
    QString text;
    // The icon expected beside that message: Critical for failures, Question for confirmations,
    // Warning and Information as the cases list them.
    QMessageBox::Icon icon;
    QStringList response; // lines the viewer showed; {"*"}: not shown
};

// gtest finds this overload by argument-dependent lookup and prints the case name in failure
// output, instead of a byte dump of the struct.
void PrintTo(const TestCase &c, std::ostream *os)
{
    *os << c.name;
}

// A response of exactly {"*"} means no modal window may appear; {"MATCHES"} asks for the journal
// check; anything else is the viewer's exact lines.
const QStringList kNotShown = {QStringLiteral("*")};

// For Systemd cases, the private-bus mock holds three loaded services and one installed-only unit
// file. The counter cases expect 4 found and 2 active, because web and frozen are both in
// ActiveState "active" while frozen is expected to report as paused.
class TypeTest : public ToolsTest, public ::testing::WithParamInterface<TestCase> {
protected:
    void SetUp() override
    {
        ToolsTest::SetUp();
        if (GetParam().peer == TestCase::Systemd) {
            ASSERT_TRUE(mock.Start());
            ASSERT_TRUE(mock.AddService("web.service", "Web", "active", "running"));
            ASSERT_TRUE(mock.AddService("stopped.service", "Stopped one", "inactive", "dead"));
            ASSERT_TRUE(mock.AddService("frozen.service", "Frozen one", "active", "running", "frozen"));
            ASSERT_TRUE(mock.AddUnitFile("installed-only.service"));
        }
    }
    kvtest::SystemdMock mock;
};

TEST_P(TypeTest, ShowsItsText)
{
    const TestCase &c = GetParam();
    std::unique_ptr<kvtest::LoopbackServer> server;
    std::unique_ptr<kvtest::SizedVolume> volume;
    QString port;
    // Greet and Echo both open with "220 Mail Ready\r\n". The expected viewer line is "220 mail
    // ready", so the reply is expected to reach the viewer lower-cased.
    if (c.peer == TestCase::Greeter)
        server = std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Greet, "220 Mail Ready\r\n");
    if (c.peer == TestCase::Echoer)
        server = std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Echo, "220 Mail Ready\r\n");
    if (c.peer == TestCase::Silent)
        server = std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Silent);
    // The port text is set only when a server was started; for every other peer, PORT in a value
    // is replaced by an empty string.
    if (server)
        port = QString::number(server->port());
    if (c.peer == TestCase::Volume) {
        // A 64 MB volume reports 0.06 GB free, so a Recieve limit of 0 is within limits and a
        // limit of 1 is below it.
        volume = std::make_unique<kvtest::SizedVolume>(QStringLiteral("64m"));
        ASSERT_TRUE(volume->ok());
    }
    // The watched file gets fixed contents, so that CRC can be replaced by kv::FileChecksum of
    // that same file. In FileMissing, "FILE.gone" becomes the path plus ".gone", a file that is
    // never created.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("watched.bin"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("contents the checksum is taken of");
    }

    QVariantMap values = c.values;
    // Every value, ServiceType included, is turned into text by this loop, so the tools receive
    // numbers as strings, as the dialog's edit boxes would give them. Only values holding a key
    // word change; the rest keep their text.
    for (auto it = values.begin(); it != values.end(); ++it) {
        QString v = it.value().toString();
        v.replace("CLOSED", "127.0.0.1:" + QString::number(kvtest::LoopbackServer::closedPort()))
            .replace("SERVER", remote())
            .replace("PORT", port)
            .replace("FILE", file)
            .replace("CRC", QString::number(kv::FileChecksum(file)))
            .replace("VOLUME", volume ? volume->path() : QString());
        it.value() = v;
    }
    // Only the literal "ACCOUNT" brings in the password as well. Cases that name their own user,
    // such as ErrorsWrongPassword or the "someone" cases, keep their own password.
    if (values.value("UserName") == "ACCOUNT") {
        values["UserName"] = kUser;
        values["UserPassword"] = kPassword;
    }
    // The answer is set before Test runs, because the question about the server response is asked
    // inside that call.
    asker.answer = c.answer;
    QElapsedTimer timer;
    timer.start();
    // Test runs to the end synchronously: every message and window it produces is recorded before
    // it returns.
    tools->Test(Values(values));
    // A failing test ends within its time-outs (1 s for a connection, 5 s for
    // an SSH logon, tried with the account and then with own keys), never unbounded.
    EXPECT_LT(timer.elapsed(), 30000);

    // PingTooBig's expected text is produced by kv::IcmpStatusText with the same code, so the case
    // does not repeat that text.
    const QString text = c.text == "ICMPSTATUS11009" ? kv::IcmpStatusText(11009) : c.text;
    // Exactly one message per case; a second or missing message fails here, before the icon is
    // looked at.
    ASSERT_EQ(asked(), QStringList{text});
    // value(0) gives a default icon when nothing was recorded, instead of reading past the end of
    // the list.
    EXPECT_EQ(asker.icons.value(0), c.icon);
    if (c.response == kNotShown) {
        EXPECT_TRUE(shown.isEmpty());
    } else if (c.response == QStringList{"MATCHES"}) {
        // The blocks of the entries the selector picked, and no other.
        ASSERT_EQ(shown.size(), 1);
        // With Recieve 0 only the priority-3 entry may be shown; the presence of "disk warm" would
        // mean the priority-4 entry was picked too.
        const QString lines = shown[0].lines.join('\n');
        EXPECT_TRUE(lines.contains("disk on fire")) << lines.toStdString();
        EXPECT_FALSE(lines.contains("disk warm")) << lines.toStdString();
    } else {
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown[0].caption, "Server Response");
        EXPECT_EQ(shown[0].lines, c.response);
    }
    // PortZero starts a greeter only so that zero connections can be counted, which proves that a
    // port of 0 is rejected before any connection is attempted.
    if (server && c.name == std::string("PortZero")) {
        EXPECT_EQ(server->connections(), 0) << "port 0 connects nowhere";
    }
    // Both tables must stay empty: running a check from the dialog is expected neither to save the
    // monitor nor to log an event.
    EXPECT_TRUE(db.data.db().scalar("SELECT Count(*) FROM Monitors").toInt() == 0
                && db.data.db().scalar("SELECT Count(*) FROM Eventlog").toInt() == 0)
        << "a test stores nothing";
}

using Box = QMessageBox;
const auto Error = Box::Critical;
const auto Warning = Box::Warning;
const auto Information = Box::Information;
// Confirmation is the Question icon, used for success messages such as "Connection is up" as well
// as for Yes/No questions.
const auto Confirmation = Box::Question;

// A few worked cases: CountersIncorrect sends 5 and receives 2, and gets "4 found - 5 expected!"
// with "2 active - 2 expected!", so a correct count is still listed. CountersIgnored has Send 0
// and an empty Recieve, which mark both counts "(Ignored)". The last argument names each test
// after its case, so names must stay plain identifiers.
INSTANTIATE_TEST_SUITE_P(
    Types, TypeTest,
    ::testing::Values(
        // Connection
        TestCase{"PortZero",
                 {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", "0"}},
                 TestCase::Greeter,
                 Box::No,
                 "Please supply a valid port number!",
                 Error,
                 kNotShown},
        TestCase{"PortEmpty",
                 {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", ""}},
                 TestCase::None,
                 Box::No,
                 "Please supply a valid port number!",
                 Error,
                 kNotShown},
        TestCase{"ConnectionUp",
                 {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", "PORT"}},
                 TestCase::Greeter,
                 Box::No,
                 "Connection is up",
                 Confirmation,
                 kNotShown},
        TestCase{"ConnectionUpShowsTheReply",
                 {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", "PORT"}, {"Send", "HELO x~^"}, {"Recieve", "ready"}},
                 TestCase::Echoer,
                 Box::Yes,
                 "Connection is up\rShow server response?",
                 Confirmation,
                 {"220 mail ready"}},
        TestCase{"ConnectionUpReplyNotWanted",
                 {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", "PORT"}, {"Recieve", "220"}},
                 TestCase::Greeter,
                 Box::No,
                 "Connection is up\rShow server response?",
                 Confirmation,
                 kNotShown},
        TestCase{"ExpectedReplyMissing",
                 {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", "PORT"}, {"Recieve", "+OK"}},
                 TestCase::Greeter,
                 Box::Yes,
                 "Connection failed!\rShow server response?",
                 Error,
                 {"220 mail ready"}},
        TestCase{"PortClosed",
                 {{"ServiceType", 0}, {"Server", "CLOSED"}, {"Port", "1"}},
                 TestCase::Closed,
                 Box::No,
                 "Connection failed!",
                 Error,
                 kNotShown},
        TestCase{"SilentPortWithinTheTimeout",
                 {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", "PORT"}, {"Recieve", "220"}},
                 TestCase::Silent,
                 Box::No,
                 "Connection failed!\rShow server response?",
                 Error,
                 kNotShown},
        // Service
        TestCase{"ServiceRunning",
                 {{"ServiceType", 1}, {"Server", ""}, {"Send", "web"}},
                 TestCase::Systemd,
                 Box::No,
                 "Service is running",
                 Confirmation,
                 kNotShown},
        TestCase{"ServiceStopped",
                 {{"ServiceType", 1}, {"Server", "."}, {"Send", "stopped"}},
                 TestCase::Systemd,
                 Box::No,
                 "Service is stopped",
                 Warning,
                 kNotShown},
        TestCase{"ServicePaused",
                 {{"ServiceType", 1}, {"Server", ""}, {"Send", "frozen"}},
                 TestCase::Systemd,
                 Box::No,
                 "Service is paused",
                 Warning,
                 kNotShown},
        TestCase{"ServiceMissing",
                 {{"ServiceType", 1}, {"Server", ""}, {"Send", "nosuch"}},
                 TestCase::Systemd,
                 Box::No,
                 "Service or Server not found!",
                 Error,
                 kNotShown},
        TestCase{"ServiceOnAnotherHostUnderTheAccount",
                 {{"ServiceType", 1}, {"Server", "SERVER"}, {"Send", "web"}, {"UserName", "ACCOUNT"}},
                 TestCase::None,
                 Box::No,
                 "Service is running",
                 Confirmation,
                 kNotShown},
        TestCase{"ServiceOnASilentHost",
                 {{"ServiceType", 1}, {"Server", "127.0.0.1:PORT"}, {"Send", "web"}, {"UserName", "someone"}, {"UserPassword", "x"}},
                 TestCase::Silent,
                 Box::No,
                 "Service or Server not found!",
                 Error,
                 kNotShown},
        TestCase{"ServiceOnAHostThatIsNotThere",
                 {{"ServiceType", 1}, {"Server", "CLOSED"}, {"Send", "web"}, {"UserName", "someone"}, {"UserPassword", "x"}},
                 TestCase::None,
                 Box::No,
                 "Service or Server not found!",
                 Error,
                 kNotShown},
        // Service Counter: web, stopped, frozen and the installed unit file; two active
        TestCase{"CountersCorrect",
                 {{"ServiceType", 2}, {"Server", ""}, {"Send", "4"}, {"Recieve", "2"}},
                 TestCase::Systemd,
                 Box::No,
                 "Service counters correct\r\r4 found\r2 active",
                 Confirmation,
                 kNotShown},
        TestCase{"CountersIgnored",
                 {{"ServiceType", 2}, {"Server", ""}, {"Send", "0"}, {"Recieve", ""}},
                 TestCase::Systemd,
                 Box::No,
                 "Service counters correct\r\r4 found - (Ignored)\r2 active - (Ignored)",
                 Confirmation,
                 kNotShown},
        TestCase{"CountersIncorrect",
                 {{"ServiceType", 2}, {"Server", ""}, {"Send", "5"}, {"Recieve", "2"}},
                 TestCase::Systemd,
                 Box::No,
                 "Service counters incorrect!\r\r4 found - 5 expected!\r2 active - 2 expected!",
                 Error,
                 kNotShown},
        TestCase{"RunningCountIncorrect",
                 {{"ServiceType", 2}, {"Server", ""}, {"Send", "0"}, {"Recieve", "3"}},
                 TestCase::Systemd,
                 Box::No,
                 "Service counters incorrect!\r\r4 found\r2 active - 3 expected!",
                 Error,
                 kNotShown},
        TestCase{"CountOnAHostThatIsNotThere",
                 {{"ServiceType", 2}, {"Server", "CLOSED"}, {"Send", "4"}},
                 TestCase::None,
                 Box::No,
                 "Service count failed!",
                 Error,
                 kNotShown},
        // File Integrity
        TestCase{"FileIntact",
                 {{"ServiceType", 3}, {"Send", "FILE"}, {"Recieve", "CRC"}},
                 TestCase::None,
                 Box::No,
                 "File CRC is intact.",
                 Confirmation,
                 kNotShown},
        TestCase{"FileChanged",
                 {{"ServiceType", 3}, {"Send", "FILE"}, {"Recieve", "12345"}},
                 TestCase::None,
                 Box::No,
                 "File has been changed!",
                 Error,
                 kNotShown},
        TestCase{"FileMissing",
                 {{"ServiceType", 3}, {"Send", "FILE.gone"}, {"Recieve", "12345"}},
                 TestCase::None,
                 Box::No,
                 "File has been changed!",
                 Error,
                 kNotShown},
        // EventLog[Item] on the sshd host's journal
        TestCase{
            "ItemsFound",
            {{"ServiceType", 4}, {"Server", "SERVER"}, {"Send", "System"}, {"Recieve", "srv"}, {"Port", "7"}, {"UserName", "ACCOUNT"}},
            TestCase::None,
            Box::No,
            "2 events found in eventlog!",
            Confirmation,
            kNotShown},
        TestCase{
            "NoItems",
            {{"ServiceType", 4}, {"Server", "SERVER"}, {"Send", "System"}, {"Recieve", "srv"}, {"Port", "8"}, {"UserName", "ACCOUNT"}},
            TestCase::None,
            Box::No,
            "No matches found in eventlog!",
            Confirmation,
            kNotShown},
        TestCase{"ItemsUnreadable",
                 {{"ServiceType", 4}, {"Server", "CLOSED"}, {"Send", "System"}, {"Recieve", "srv"}, {"Port", "7"}},
                 TestCase::None,
                 Box::No,
                 "Unable to read eventlog!",
                 Error,
                 kNotShown},
        // EventLog[Error]
        TestCase{"ErrorsFoundAndShown",
                 {{"ServiceType", 5}, {"Server", "SERVER"}, {"Send", "System"}, {"Recieve", "0"}, {"UserName", "ACCOUNT"}},
                 TestCase::None,
                 Box::Yes,
                 "1 events found in eventlog! View Results?",
                 Confirmation,
                 {"MATCHES"}},
        TestCase{"WarningsFoundNotShown",
                 {{"ServiceType", 5}, {"Server", "SERVER"}, {"Send", "System"}, {"Recieve", "1"}, {"UserName", "ACCOUNT"}},
                 TestCase::None,
                 Box::No,
                 "1 events found in eventlog! View Results?",
                 Confirmation,
                 kNotShown},
        TestCase{"ErrorsUnreadable",
                 {{"ServiceType", 5}, {"Server", "CLOSED"}, {"Send", "System"}, {"Recieve", "0"}},
                 TestCase::None,
                 Box::No,
                 "Unable to read eventlog!",
                 Error,
                 kNotShown},
        TestCase{"ErrorsWrongPassword",
                 {{"ServiceType", 5},
                  {"Server", "SERVER"},
                  {"Send", "System"},
                  {"Recieve", "0"},
                  {"UserName", "kvplattest"},
                  {"UserPassword", "wrong"}},
                 TestCase::None,
                 Box::No,
                 "Unable to read eventlog!",
                 Error,
                 kNotShown},
        // Ping
        TestCase{"PingAnswered",
                 {{"ServiceType", 6}, {"Server", "127.0.0.1"}, {"Send", "32"}, {"Recieve", "1000"}},
                 TestCase::None,
                 Box::No,
                 "Server responded to ping!",
                 Confirmation,
                 kNotShown},
        TestCase{"PingTooBig",
                 {{"ServiceType", 6}, {"Server", "127.0.0.1"}, {"Send", "70000"}, {"Recieve", "1000"}},
                 TestCase::None,
                 Box::No,
                 "ICMPSTATUS11009",
                 Error,
                 kNotShown},
        // DiskFree on a 64 MB volume (0.06 GB)
        TestCase{"DiskWithinLimits",
                 {{"ServiceType", 7}, {"Server", ""}, {"Send", "VOLUME"}, {"Recieve", "0"}},
                 TestCase::Volume,
                 Box::No,
                 "Disk has 0.06GB Free, and withing limits",
                 Information,
                 kNotShown},
        TestCase{"DiskBelowTheLimit",
                 {{"ServiceType", 7}, {"Server", ""}, {"Send", "VOLUME"}, {"Recieve", "1"}},
                 TestCase::Volume,
                 Box::No,
                 "Disk has only 0.06GB Free",
                 Warning,
                 kNotShown},
        TestCase{"DiskOnAShareNotThere",
                 {{"ServiceType", 7}, {"Server", "CLOSED"}, {"Send", "/"}, {"Recieve", "1"}},
                 TestCase::None,
                 Box::No,
                 "Unable to check disk!",
                 Error,
                 kNotShown}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- "<< Auto" ------------------------------------------------------------------

struct AutoCase {
    // The Auto cases give the case name, the input values, the expected boxes and the expected
    // messages.
    const char *name;
    QVariantMap values;
    // std::nullopt means Auto leaves that box as it was; an empty string means Auto clears it, as
    // in the Https case.
    std::optional<QString> send, recieve;
    // Every message Auto is expected to show; most cases expect none.
    QStringList asked;
};

// This lets gtest print the case name in failure messages.
void PrintTo(const AutoCase &c, std::ostream *os)
{
    *os << c.name;
}

class AutoTest : public ToolsTest, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(AutoTest, FillsTheBoxes)
{
    const AutoCase &c = GetParam();
    // This mock differs from TypeTest's: web active, stopped inactive and one unit file, so the
    // ServiceCount case expects 3 found and 1 active.
    kvtest::SystemdMock mock;
    ASSERT_TRUE(mock.Start());
    ASSERT_TRUE(mock.AddService("web.service", "Web", "active", "running"));
    ASSERT_TRUE(mock.AddService("stopped.service", "Stopped one", "inactive", "dead"));
    ASSERT_TRUE(mock.AddUnitFile("installed-only.service"));
    QVariantMap values = c.values;
    // Only a Server of exactly "CLOSED" is replaced, by the loopback address with a port where
    // nothing listens.
    if (values.value("Server") == "CLOSED")
        values["Server"] = "127.0.0.1:" + QString::number(kvtest::LoopbackServer::closedPort());
    const MonitorTools::AutoFill fill = tools->Auto(Values(values));
    EXPECT_EQ(fill.send, c.send);
    EXPECT_EQ(fill.recieve, c.recieve);
    // No case here sets a port; only the event-viewer pick fills one.
    EXPECT_FALSE(fill.port);
    EXPECT_EQ(asked(), c.asked);
}

// Well-known ports get fixed send and receive texts; HTTP builds its request from the Server
// value, so "web1" appears in it. HTTPS clears both boxes, even when they held text. The Service
// and DiskFree types leave both boxes untouched and ask nothing. A failed count leaves them too,
// and says so.
INSTANTIATE_TEST_SUITE_P(
    Types, AutoTest,
    ::testing::Values(
        AutoCase{"Ftp", {{"ServiceType", 0}, {"Port", "21"}}, "", "220", {}},
        AutoCase{"Smtp", {{"ServiceType", 0}, {"Port", "25"}}, "", "220", {}},
        AutoCase{"Http", {{"ServiceType", 0}, {"Port", "80"}, {"Server", "web1"}}, "GET http://web1/ HTTP/1.0~^~^", "http/1.", {}},
        AutoCase{"Pop3", {{"ServiceType", 0}, {"Port", "110"}}, "", "ready", {}},
        AutoCase{"Imap", {{"ServiceType", 0}, {"Port", "143"}}, "", "ready", {}},
        AutoCase{"Nntp", {{"ServiceType", 0}, {"Port", "119"}}, "", "200", {}},
        AutoCase{"Https", {{"ServiceType", 0}, {"Port", "443"}, {"Send", "x"}, {"Recieve", "y"}}, "", "", {}},
        AutoCase{"ServiceCount", {{"ServiceType", 2}, {"Server", ""}}, "3", "1", {}},
        AutoCase{"ServiceCountFails", {{"ServiceType", 2}, {"Server", "CLOSED"}}, std::nullopt, std::nullopt, {"Service count failed!"}},
        AutoCase{"Ping", {{"ServiceType", 6}}, "32", "4000", {}},
        AutoCase{"ServiceNothing", {{"ServiceType", 1}, {"Send", "web"}}, std::nullopt, std::nullopt, {}},
        AutoCase{"DiskFreeNothing", {{"ServiceType", 7}, {"Send", "/"}}, std::nullopt, std::nullopt, {}}),
    [](const auto &info) { return std::string(info.param.name); });

// The file name holds a blank and quotes, and must come back unchanged. The chooser is asked with
// the old Send path as its start. Recieve must equal kv::ChecksumOfBytes over the bytes written,
// so checking the file and checking its contents must give the same number.
TEST_F(ToolsTest, AutoFileIntegrityTakesTheChosenFilesChecksum)
{
    QTemporaryDir dir;
    fileAnswer = dir.filePath(QStringLiteral("chosen file 'x'.dat"));
    const QByteArray content = "\x01\x02 some bytes of the chosen file";
    {
        QFile f(fileAnswer);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    MonitorTools::AutoFill fill = tools->Auto(Values({{"ServiceType", 3}, {"Send", "/etc/old"}}));
    EXPECT_EQ(fileQuestions, QStringList{"Open|/etc/old|All files (*)"});
    EXPECT_EQ(fill.send, fileAnswer);
    EXPECT_EQ(fill.recieve, QString::number(kv::ChecksumOfBytes(content)));

    // Clearing the answer stands for a cancelled chooser: Auto must report no change, so the
    // dialog keeps the old path and checksum.
    fileAnswer.clear(); // cancelled: the boxes stay
    fill = tools->Auto(Values({{"ServiceType", 3}, {"Send", "/etc/old"}}));
    EXPECT_FALSE(fill.changed());
}

TEST_F(ToolsTest, AutoEventLogItemThroughTheEventViewer)
{
    // Without the event viewer nothing happens.
    EXPECT_FALSE(tools->Auto(Values({{"ServiceType", 4}, {"Server", "host1"}})).changed());

    QString openedOn;
    // The event viewer receives the server with two leading backslashes and the current log name.
    // Server "host1" with Send "System" gives "\\host1|System". The viewer's choice of log, source
    // and event ID becomes send, recieve and port, so 1100 lands in the port box.
    tools->pickEvent = [&](const QString &server, const QString &logName, MonitorTools::EventPick *pick) {
        openedOn = server + '|' + logName;
        pick->logName = "Security";
        pick->source = "sshd";
        pick->eventId = 1100;
        return true;
    };
    const MonitorTools::AutoFill fill = tools->Auto(Values({{"ServiceType", 4}, {"Server", "host1"}, {"Send", "System"}}));
    EXPECT_EQ(openedOn, "\\\\host1|System");
    EXPECT_EQ(fill.send, "Security");
    EXPECT_EQ(fill.recieve, "sshd");
    EXPECT_EQ(fill.port, 1100);

    // Returning false stands for a viewer closed without a choice; Auto must leave every box as it
    // was.
    tools->pickEvent = [](const QString &, const QString &, MonitorTools::EventPick *) { return false; }; // closed without a choice
    EXPECT_FALSE(tools->Auto(Values({{"ServiceType", 4}, {"Server", "host1"}})).changed());
}

// On the sshd host, Auto turns Send into an enabled drop-down holding the host's log names. The
// previous choice is kept when it is still listed; otherwise the first name is taken. A host that
// cannot be reached disables Send, sets it to "N/A" and reports the failure with the Critical
// icon.
TEST_F(ToolsTest, AutoEventLogErrorListsTheHostsLogs)
{
    const QVariantMap account = {{"ServiceType", 5}, {"Server", remote()}, {"UserName", kUser}, {"UserPassword", kPassword}};
    QVariantMap values = account;
    values["Send"] = "Security";
    MonitorTools::AutoFill fill = tools->Auto(Values(values));
    EXPECT_TRUE(fill.sendAsList);
    EXPECT_TRUE(fill.sendEnabled);
    for (const char *log : {"System", "Kernel", "Security", "Application"})
        EXPECT_TRUE(fill.logNames.contains(log)) << log;
    EXPECT_EQ(fill.send, "Security"); // the previous choice stays
    EXPECT_EQ(asked(), QStringList{"Eventlogs available in dropdown!"});
    EXPECT_EQ(asker.icons.value(0), Information);

    values["Send"] = "Gone";
    fill = tools->Auto(Values(values));
    EXPECT_EQ(fill.send, fill.logNames.value(0)); // else the first

    // Only the server changes, so the drop-down and enabled state in the next fill come from the
    // failure alone.
    values["Server"] = "127.0.0.1:" + QString::number(kvtest::LoopbackServer::closedPort());
    fill = tools->Auto(Values(values));
    EXPECT_FALSE(fill.sendEnabled);
    EXPECT_FALSE(fill.sendAsList);
    EXPECT_EQ(fill.send, "N/A");
    EXPECT_EQ(asked().last(), "Unable to locate eventlogs!");
    EXPECT_EQ(asker.icons.last(), Error);
}

// ---- services "B&rowse" -----------------------------------------------------------

class BrowseTest : public ToolsTest {
protected:
    // Descriptions mix upper and lower case, and the three ActiveState values (active, inactive,
    // activating) are expected to show as "Running.", "Not running." and "Starting.".
    void SetUp() override
    {
        ToolsTest::SetUp();
        ASSERT_TRUE(mock.Start());
        ASSERT_TRUE(mock.AddService("web.service", "Web server", "active", "running"));
        ASSERT_TRUE(mock.AddService("cron.service", "apache cron", "inactive", "dead"));
        ASSERT_TRUE(mock.AddService("starting.service", "Zeta starting", "activating", "start"));
    }
    kvtest::SystemdMock mock;
};

// "." names this computer; it is kept in the caption as typed, and nothing is asked along the way.
TEST_F(BrowseTest, ChoosingAServiceHandsBackItsName)
{
    serviceToChoose = "cron.service";
    EXPECT_EQ(tools->BrowseServices(Values({{"ServiceType", 1}, {"Server", "."}})), QString("cron.service"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, "Services found on .");
    EXPECT_TRUE(shown[0].lines.contains("Web server|web.service|Running."));
    EXPECT_TRUE(shown[0].lines.contains("apache cron|cron.service|Not running."));
    EXPECT_TRUE(shown[0].lines.contains("Zeta starting|starting.service|Starting."))
        << shown[0].lines.join(" / ").toStdString();
    EXPECT_TRUE(asked().isEmpty());
}

// The windows as the console shows them: modal, until the user closes them.
TEST_F(BrowseTest, RealModalWindows)
{
    // This MonitorTools keeps its default hooks, so the windows really run modally; each has to be
    // closed from inside by the OnNextModal callback, registered before the call that opens it.
    MonitorTools plain(*main->services().data, *main->services().asker, main.get());
    QString seen;
    // The callback selects web.service and clicks OkBtn, which ends the modal window;
    // BrowseServices then returns the chosen name.
    kvtest::OnNextModal([&seen](QWidget *modal) {
        auto *list = qobject_cast<kv::ServicesList *>(modal);
        ASSERT_NE(list, nullptr);
        seen = list->windowTitle();
        QTreeWidget *view = list->list();
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            if (view->topLevelItem(i)->text(1) == "web.service")
                view->setCurrentItem(view->topLevelItem(i));
        list->findChild<QPushButton *>("OkBtn")->click();
    });
    EXPECT_EQ(plain.BrowseServices(Values({{"ServiceType", 1}, {"Server", ""}})), QString("web.service"));
    EXPECT_EQ(seen, "Services found on ");

    // The greeting "+OK ready" is expected back lower-cased as "+ok ready", and the Recieve text
    // "+ok" matches it, so the connection counts as up.
    kvtest::LoopbackServer echo(kvtest::LoopbackServer::Mode::Echo, "+OK ready\r\n");
    QStringList lines;
    kvtest::OnNextModal([&lines](QWidget *modal) {
        auto *viewer = qobject_cast<kv::ServerResponseViewer *>(modal);
        ASSERT_NE(viewer, nullptr);
        lines = viewer->lines();
        viewer->findChild<QPushButton *>("CloseBtn")->click();
    });
    // Yes to "Show server response?" opens the real viewer, which the second callback reads and
    // closes with CloseBtn.
    asker.answer = QMessageBox::Yes;
    plain.Test(Values(
        {{"ServiceType", 0}, {"Server", "127.0.0.1"}, {"Port", echo.port()}, {"Send", "USER x~^"}, {"Recieve", "+ok"}}));
    EXPECT_EQ(asked(), QStringList{"Connection is up\rShow server response?"});
    EXPECT_EQ(lines, QStringList{"+ok ready"});
}

TEST_F(BrowseTest, CancelHandsBackNothing)
{
    serviceToChoose.clear();
    // A cancelled list gives std::nullopt, yet the window was shown once, so cancelling differs
    // from failing to list.
    EXPECT_EQ(tools->BrowseServices(Values({{"ServiceType", 1}, {"Server", ""}})), std::nullopt);
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(BrowseTest, AHostThatCannotBeListedIsSaidSo)
{
    // A host that cannot be listed opens no window at all; instead one warning tells the user to
    // check their rights.
    EXPECT_EQ(tools->BrowseServices(Values({{"ServiceType", 1},
                                            {"Server", "127.0.0.1:" + QString::number(kvtest::LoopbackServer::closedPort())},
                                            {"UserName", "someone"},
                                            {"UserPassword", "x"}})),
              std::nullopt);
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_EQ(asked(), QStringList{"Unable to list services!\rMake sure you have sufficiant rights!"});
    EXPECT_EQ(asker.icons.value(0), Warning);
}

// Rows come from the sshd's fixture files sorted by name. extra.service exists only as a unit file
// without a description, so its service name fills the name column, and with no active state it
// shows as not running.
TEST_F(ToolsTest, BrowseAndCountAnotherHostUnderTheAccount)
{
    const kv::Record values =
        Values({{"ServiceType", 1}, {"Server", remote()}, {"UserName", kUser}, {"UserPassword", kPassword}});
    serviceToChoose = "db.service";
    EXPECT_EQ(tools->BrowseServices(values), QString("db.service"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, "Services found on " + remote());
    EXPECT_EQ(
        shown[0].lines,
        QStringList({"Db|db.service|Not running.", "extra.service|extra.service|Not running.", "Web|web.service|Running."}));

    // Only the type changes; the same host and account give counts from those fixtures: db, extra
    // and web make 3, and only web is active.
    kv::Record counter = values;
    counter.set("ServiceType", 2);
    const MonitorTools::AutoFill fill = tools->Auto(counter);
    EXPECT_EQ(fill.send, "3");
    EXPECT_EQ(fill.recieve, "1");
    EXPECT_TRUE(asked().isEmpty());
}

// The list itself: sorting by any column without regard to case, and the choice.
TEST_F(ToolsTest, ServicesListSortsAndChooses)
{
    kv::ServicesList list;
    // The names, services and states are all out of order, and the capitals differ, so each
    // column's sort is visible on its own.
    list.Fill({{"b.service", "alpha", kv::ServiceRunning},
               {"A.service", "Charlie", kv::ServiceStopped},
               {"c.service", "bravo", kv::ServicePending}});
    QTreeWidget *view = list.list();
    auto column = [view](int c) {
        QStringList texts;
        for (int i = 0; i < view->topLevelItemCount(); ++i)
            texts << view->topLevelItem(i)->text(c);
        return texts;
    };
    EXPECT_EQ(view->headerItem()->text(0), "Name");
    EXPECT_EQ(view->headerItem()->text(1), "Service");
    EXPECT_EQ(view->headerItem()->text(2), "State");
    EXPECT_EQ(view->columnWidth(0), 250);
    // Emitting the header's signal stands for a click on that column header. The expected orders
    // put "Charlie" after "bravo", which shows that the sort ignores case.
    emit view->header()->sectionClicked(0);
    EXPECT_EQ(column(0), QStringList({"alpha", "bravo", "Charlie"}));
    emit view->header()->sectionClicked(1);
    EXPECT_EQ(column(1), QStringList({"A.service", "b.service", "c.service"}));
    emit view->header()->sectionClicked(2);
    EXPECT_EQ(column(2), QStringList({"Not running.", "Running.", "Starting."}));

    // "Ok" without a selection does nothing.
    list.show();
    view->clearSelection();
    view->setCurrentItem(nullptr);
    list.findChild<QPushButton *>("OkBtn")->click();
    EXPECT_TRUE(list.isVisible());
    // A double click on a row chooses it.
    QTreeWidgetItem *row = view->topLevelItem(0);
    view->setCurrentItem(row);
    emit view->itemDoubleClicked(row, 0);
    EXPECT_FALSE(list.isVisible());
    EXPECT_EQ(list.result(), QDialog::Accepted);
    EXPECT_EQ(list.chosenService(), "A.service");
    // Closing empties the view, so a later Fill starts from an empty list instead of adding to the
    // old rows.
    EXPECT_EQ(view->topLevelItemCount(), 0); // closing clears the list

    // Escape closes without a choice.
    list.Fill({{"b.service", "alpha", kv::ServiceRunning}});
    list.show();
    view->setCurrentItem(view->topLevelItem(0));
    // Escape closes the list without a choice, even with a row selected, and chosenService comes
    // back empty.
    QTest::keyClick(&list, Qt::Key_Escape);
    EXPECT_FALSE(list.isVisible());
    EXPECT_EQ(list.chosenService(), "");
}

TEST_F(ToolsTest, ResponseViewerShowsAndClearsItsLines)
{
    kv::ServerResponseViewer viewer;
    EXPECT_EQ(viewer.windowTitle(), "Server Response");
    viewer.SetLines({"220 ready", "second line"});
    EXPECT_EQ(viewer.lines(), QStringList({"220 ready", "second line"}));
    viewer.show();
    // Both ways of closing are checked; each must clear the lines so the next SetLines starts
    // empty.
    QTest::keyClick(&viewer, Qt::Key_Escape);
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_TRUE(viewer.lines().isEmpty());
    viewer.SetLines({"x"});
    viewer.show();
    viewer.findChild<QPushButton *>("CloseBtn")->click();
    EXPECT_FALSE(viewer.isVisible());
    EXPECT_TRUE(viewer.lines().isEmpty());
}

// ---- account "Verify" ---------------------------------------------------------------

struct VerifyCase {
    const char *name;
    QString user, password, server; // SERVER: the sshd host; CLOSED: nothing listens
    // The expected first line of each message, in order; a failure's further lines are checked
    // separately.
    QStringList asked;
};

void PrintTo(const VerifyCase &c, std::ostream *os)
{
    *os << c.name;
}

class VerifyTest : public ToolsTest, public ::testing::WithParamInterface<VerifyCase> {};

// The user and server texts may contain MARKER, replaced by a file path that a "touch" would
// create if the text were run by a shell. The silent loopback server gives a host that accepts
// connections but never answers, for the time-out case.
TEST_P(VerifyTest, SaysWhetherTheAccountLogsOn)
{
    const VerifyCase &c = GetParam();
    QTemporaryDir dir;
    const QString marker = dir.filePath("injected");
    kvtest::LoopbackServer silent(kvtest::LoopbackServer::Mode::Silent);
    QString user = c.user, server = c.server;
    user.replace("MARKER", marker);
    server.replace("SERVER", remote())
        .replace("CLOSED", "127.0.0.1:" + QString::number(kvtest::LoopbackServer::closedPort()))
        .replace("SILENT", "127.0.0.1:" + QString::number(silent.port()))
        .replace("MARKER", marker);
    QElapsedTimer timer;
    timer.start();
    tools->VerifyAccount(user, c.password, server);
    EXPECT_LT(timer.elapsed(), 30000);
    // Each message's first line says what happened; a failure's next line says more.
    QStringList firstLines;
    for (const QString &m : asked())
        firstLines << m.section('\r', 0, 0);
    EXPECT_EQ(firstLines, c.asked) << qPrintable(asked().join('\n'));
    // Failed logons to a named server must explain themselves on the line after the first; the
    // empty-server case is left out because its first line already says enough.
    for (const QString &m : asked())
        if (m.startsWith("SSH logon failed") && c.server != "")
            EXPECT_FALSE(m.section('\r', 1).trimmed().isEmpty()) << qPrintable(m);
    // The marker can only appear if the user or server text was run as shell code.
    EXPECT_FALSE(QFile::exists(marker)) << "a name was run as a command";
}

const QString kAuthorized = QStringLiteral("User is authorized to logon");
const QString kBadPassword = QStringLiteral("SSH logon failed: no such user or wrong password!");
const QString kUnreachable = QStringLiteral("SSH logon failed: refused or unreachable!");

INSTANTIATE_TEST_SUITE_P(
    Accounts, VerifyTest,
    ::testing::Values(
        VerifyCase{"RightPassword", kUser, kPassword, "SERVER", {kAuthorized}},
        VerifyCase{"WrongPassword", kUser, "wrong", "SERVER", {kBadPassword}},
        VerifyCase{"HostNotThere", kUser, kPassword, "CLOSED", {kUnreachable}},
        VerifyCase{"SilentHost", kUser, kPassword, "SILENT", {"SSH logon failed: time-out!"}},
        VerifyCase{"NoServer", kUser, kPassword, "", {"SSH logon failed: no server specified!"}},
        VerifyCase{"NoUserAndNoKeys", "", "", "SERVER", {"No username specified", "SSH logon failed: key refused!"}},
        VerifyCase{"UserNameIsData", "x'\"; touch MARKER; $(touch MARKER) Ärger", kPassword, "SERVER", {kBadPassword}},
        VerifyCase{"ServerNameIsData", kUser, kPassword, "127.0.0.1; touch MARKER $(touch MARKER)", {kUnreachable}},
        // This computer under its other names: checked here, no logon to prove.
        VerifyCase{
            "Localhost", kUser, kPassword, "localhost", {"localhost is this computer: its checks run here, without an SSH logon."}},
        VerifyCase{"LoopbackAddress",
                   kUser,
                   "wrong",
                   "\\\\127.0.0.1",
                   {"\\\\127.0.0.1 is this computer: its checks run here, without an SSH logon."}},
        VerifyCase{"LoopbackV6", kUser, kPassword, "::1", {"::1 is this computer: its checks run here, without an SSH logon."}}),
    [](const auto &info) { return std::string(info.param.name); });

// An unknown host key is never taken on trust; the message says how to accept it,
// and a changed one how to replace it.
TEST_F(ToolsTest, VerifySaysHowToAcceptAnUnknownHostKey)
{
    QTemporaryDir dir;
    // With an empty known_hosts, the host is unknown. The message must carry the key's SHA256
    // fingerprint and an ssh-keyscan line that appends to this directory's known_hosts.
    ASSERT_TRUE(kvtest::WriteKnownHosts(dir.path(), QString()));
    tools->VerifyAccount(kUser, kPassword, remote());
    ASSERT_EQ(asked().size(), 1);
    const QString port = QString::number(ssh->sshd().port());
    EXPECT_TRUE(asked()[0].startsWith("SSH logon failed: host key unknown!\r")) << qPrintable(asked()[0]);
    EXPECT_TRUE(asked()[0].contains("SHA256:")) << qPrintable(asked()[0]);
    EXPECT_TRUE(asked()[0].contains("ssh-keyscan -p " + port + " 127.0.0.1 >> " + dir.filePath("known_hosts")))
        << qPrintable(asked()[0]);

    // The entry uses OpenSSH's "[host]:port" form for a port other than 22, holding a key the test
    // expects to differ from the sshd's, so the logon must report a changed key with the matching
    // ssh-keygen -R command.
    ASSERT_TRUE(kvtest::WriteKnownHosts(dir.path(),
                                        QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 "
                                                       "AAAAC3NzaC1lZDI1NTE5AAAAIMLiemZaqRPzRsBgXdi+yYM+hZgeh7pkKNeHasqsH7Fk\n")
                                            .arg(port)));
    tools->VerifyAccount(kUser, kPassword, remote());
    ASSERT_EQ(asked().size(), 2);
    EXPECT_TRUE(asked()[1].startsWith("SSH logon failed: host key changed!\r")) << qPrintable(asked()[1]);
    EXPECT_TRUE(asked()[1].contains("ssh-keygen -R '[127.0.0.1]:" + port + "' -f " + dir.filePath("known_hosts")))
        << qPrintable(asked()[1]);
    // Nothing was added on its own: the next logon fails the same way.
    tools->VerifyAccount(kUser, kPassword, remote());
    EXPECT_TRUE(asked().value(2).startsWith("SSH logon failed: host key changed!")) << qPrintable(asked().value(2));
    // Trust is restored at the end, because the account-based tests that follow need the sshd's
    // key to be known again.
    ASSERT_TRUE(kvtest::TrustSshd(ssh->sshd(), ssh->scratchDir()));
}

// ---- service names with shell characters reach systemctl as data ----------------------

TEST_F(ToolsTest, RemoteServiceNameIsData)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath("injected");
    // The name holds ";", "$( )", quotes and non-ASCII letters. Passed to systemctl as one
    // argument, it matches no unit, so the only result is "not found" and no marker file.
    tools->Test(Values({{"ServiceType", 1},
                        {"Server", remote()},
                        {"Send", "web; touch " + marker + " $(touch " + marker + ") 'x\" Ä"},
                        {"UserName", kUser},
                        {"UserPassword", kPassword}}));
    EXPECT_EQ(asked(), QStringList{"Service or Server not found!"});
    EXPECT_FALSE(QFile::exists(marker));
}

// ---- mail test -------------------------------------------------------------------------

class MailToolTest : public ToolsTest {
protected:
    // Server 1 is the primary under test; server 2 is always the fixture's backup SMTP server, so
    // a mail reaching it would show a fallback.
    void useServer(const QString &host, int port)
    {
        db.writeSettings({{"SMTPHOST1", host},
                          {"SMTPPORT1", port},
                          {"SMTPTIMEOUT1", 1500},
                          {"SMTPFROM1", "korvane@example.test"},
                          {"SMTPNAME1", "Primary sender"},
                          {"SMTPID1", "kvhelo.example"},
                          {"SMTPHOST2", "127.0.0.1"},
                          {"SMTPPORT2", backup.port()},
                          {"SMTPFROM2", "backup@example.test"}});
    }
    // Primary and secondary recipients and the subject the test mail is expected to use.
    kv::Record monitor =
        Values({{"MailtoPrimary", "ops@example.test"}, {"MailtoSecondary", "boss@example.test"}, {"MailSubjectUP", "Web up"}});
    kvtest::SmtpServer backup;
};

TEST_F(MailToolTest, SendsOneMailThroughThePrimaryServer)
{
    kvtest::SmtpServer smtp;
    useServer(smtp.host(), smtp.port());
    asker.answer = QMessageBox::Yes;
    tools->TestMail(monitor);
    EXPECT_EQ(asked(),
              QStringList({"Send test notification to all recipients?", "Test notification message successfully sent."}));
    EXPECT_EQ(asker.icons.value(1), Information);
    const QList<kvtest::SmtpServer::Mail> mails = smtp.mails();
    ASSERT_EQ(mails.size(), 1);
    // The primary recipient goes in To and the secondary in Cc of a single mail; the subject is
    // "Test: " followed by the monitor's up subject.
    EXPECT_TRUE(mails[0].header("Subject").startsWith("Test: Web up 20")) << mails[0].header("Subject").toStdString();
    EXPECT_EQ(mails[0].header("To"), "ops@example.test");
    EXPECT_EQ(mails[0].header("Cc"), "boss@example.test");
    EXPECT_TRUE(mails[0].header("From").contains("korvane@example.test"));
    EXPECT_TRUE(mails[0].bodyLines().contains("This is a test notification, sent from Korvane!"));
    EXPECT_TRUE(backup.mails().isEmpty());
}

TEST_F(MailToolTest, NoSendsNothing)
{
    kvtest::SmtpServer smtp;
    useServer(smtp.host(), smtp.port());
    // Answering No to the confirmation ends the tool: no further message and no mail.
    asker.answer = QMessageBox::No;
    tools->TestMail(monitor);
    EXPECT_EQ(asked(), QStringList{"Send test notification to all recipients?"});
    EXPECT_TRUE(smtp.mails().isEmpty());
}

TEST_F(MailToolTest, APrimaryServerNotThereFailsWithoutTheBackup)
{
    // The primary points at a port where nothing listens; the tool is expected to report an error
    // and not fall back to the backup.
    useServer("127.0.0.1", kvtest::LoopbackServer::closedPort());
    asker.answer = QMessageBox::Yes;
    tools->TestMail(monitor);
    EXPECT_EQ(asked().value(1),
              "Errors occures while sending the test notification(s)!\r\r"
              "Please verify your security cridentials for your primary SMTP and try again!");
    EXPECT_EQ(asker.icons.value(1), Error);
    EXPECT_TRUE(backup.mails().isEmpty());
}

// ---- network-message test ----------------------------------------------------------------

TEST_F(ToolsTest, NetMessageTestReachesTheRecipientsTerminal)
{
    kvtest::TestTerminal terminal;
    kvtest::TestLogins logins;
    // A login record ties kvnetuser to the test terminal's line, so the tool can find where to
    // write.
    logins.add("kvnetuser", terminal.line());
    tools->TestNetMessage("kvnetuser", "");
    EXPECT_TRUE(asked().isEmpty());
    EXPECT_TRUE(terminal.read().contains("Korvane Test Message:")) << "the text reached the terminal";

    // Recipient lists are split on ";". One missing primary and one missing secondary give one
    // message each, even though kvnetuser is found.
    tools->TestNetMessage("nobody-here", "kvnetuser;also-nobody");
    EXPECT_EQ(asked(), QStringList({"One or more primary recipient not found.", "One or more secondary recipient not found."}));
}

// ---- the event list's "&Add Entry" ---------------------------------------------------------

TEST_F(ToolsTest, AddEntryRecordsTheRemarkForASavedMonitor)
{
    // The monitor is saved first so that its UID exists for the event rows.
    const double uid = db.addMonitor({{"Server", "web1"}}).real("UID");
    auto remarks = [&] {
        QStringList out;
        for (const auto &[type, message] : db.events(uid))
            out << QString::number(type) + ' ' + message;
        return out;
    };
    // -1 marks an unsaved monitor; the tool refuses and asks for the monitor to be saved.
    EXPECT_FALSE(tools->AddEventEntry(-1));
    EXPECT_EQ(asked(), QStringList{"You need to save your monitor first!"});

    // The remark contains quotes, "$( )" and non-ASCII letters; it must be stored exactly as
    // typed.
    asker.textAnswer = "Disk swapped; 'RAID' \"ok\" $(none) Ärger";
    EXPECT_TRUE(tools->AddEventEntry(qint64(uid)));
    EXPECT_EQ(asked().last(), "Enter Log Remark|Message:");
    // An empty answer confirmed with OK returns true, so the list reloads, but stores nothing. A
    // null QString stands for Cancel and returns false; the asker tells the two apart this way.
    asker.textAnswer = ""; // confirmed empty: nothing recorded, the list reloads
    EXPECT_TRUE(tools->AddEventEntry(qint64(uid)));
    asker.textAnswer = QString(); // cancelled
    EXPECT_FALSE(tools->AddEventEntry(qint64(uid)));
    // Only the first remark is stored, with type 0, as "type message".
    EXPECT_EQ(remarks(), QStringList{"0 Disk swapped; 'RAID' \"ok\" $(none) Ärger"});
}

// ---- sounds and commands -------------------------------------------------------------------

TEST_F(ToolsTest, SoundPlaysAnExistingFileAndSaysWhenItCannot)
{
    // TestPath(true) leaves only the scripts added here on PATH, so the fake pw-play answers in
    // place of any real player.
    kvtest::TestPath path(true);
    QTemporaryDir dir;
    const QString log = dir.filePath("played.log");
    // The script appends its first argument to the log, so the wave path, which holds a quote and
    // "$(x)", must arrive as one argument unchanged.
    path.addScript("pw-play", QStringLiteral("echo \"$1\" >> '%1'").arg(log));
    const QString wave = dir.filePath("alarm it's $(x).wav");
    QFile(wave).open(QIODevice::WriteOnly);

    EXPECT_TRUE(tools->PlaySound(wave));
    // The player may write after PlaySound returns, so the test waits for the line to appear.
    EXPECT_EQ(kvtest::waitForLines(log, 1), QStringList{wave});
    EXPECT_TRUE(asked().isEmpty());

    // A missing file and an empty name each give the same failure message, so two copies are
    // expected.
    EXPECT_FALSE(tools->PlaySound(dir.filePath("missing.wav")));
    EXPECT_FALSE(tools->PlaySound(""));
    EXPECT_EQ(asked(), QStringList(2, "Failed to play wave file, verify your filename."));
}

TEST_F(ToolsTest, NoPlayerProgramIsAFailureToPlay)
{
    // With no player on PATH, an existing wave file must still be reported as a failure to play.
    kvtest::TestPath path(true); // nothing on PATH
    QTemporaryDir dir;
    const QString wave = dir.filePath("a.wav");
    QFile(wave).open(QIODevice::WriteOnly);
    EXPECT_FALSE(tools->PlaySound(wave));
    EXPECT_EQ(asked(), QStringList{"Failed to play wave file, verify your filename."});
}

TEST_F(ToolsTest, ChoosersHandBackTheChosenFile)
{
    fileAnswer = "/tmp/x.wav";
    EXPECT_EQ(tools->ChooseSound("/old.wav"), QString("/tmp/x.wav"));
    fileAnswer = "/usr/bin/true";
    EXPECT_EQ(tools->ChooseCommand("/old"), QString("/usr/bin/true"));
    fileAnswer.clear();
    EXPECT_EQ(tools->ChooseSound("/old.wav"), std::nullopt);
    EXPECT_EQ(tools->ChooseCommand("/old"), std::nullopt);
    // Cancelled choices are recorded too, so four questions are expected. The sound and command
    // choosers use their own filters, with the old value as the start.
    ASSERT_EQ(fileQuestions.size(), 4);
    EXPECT_TRUE(fileQuestions[0].startsWith("Open|/old.wav|Wav files (*.Wav)"));
    EXPECT_TRUE(fileQuestions[1].startsWith("Open|/old|Program file (*.EXE/BAT/COM)"));
}

TEST_F(ToolsTest, CommandTestRunsTheFileAsDataAfterTheQuestion)
{
    QTemporaryDir dir;
    const QString ran = dir.filePath("ran");
    // A "touch" run by a shell would create the marker in the current directory, or in dir; both
    // places are checked.
    const QString marker = QDir::current().filePath("kvtools-injected");
    // A program whose name holds quotes, ";", "$()", blanks and non-ASCII letters.
    const QString program = dir.filePath("fail 'cmd\"; touch kvtools-injected $(touch kvtools-injected) Ärger.sh");
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\ntouch '%1'\n").arg(ran).toUtf8());
    }
    // The program is made executable for its owner only, which is enough for the test user to run
    // it.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // No to the warning must launch nothing and return false.
    asker.answer = QMessageBox::No;
    EXPECT_FALSE(tools->TestCommand(program));
    EXPECT_EQ(asked(), QStringList{"Are you sure you want to launch this program."});
    EXPECT_EQ(asker.icons.value(0), Warning);

    asker.answer = QMessageBox::Yes;
    EXPECT_TRUE(tools->TestCommand(program));
    QElapsedTimer t;
    t.start();
    // The program may finish after TestCommand returns, so the test polls for its file for up to 5
    // s.
    while (!QFile::exists(ran) && t.elapsed() < 5000)
        QTest::qWait(20);
    EXPECT_TRUE(QFile::exists(ran));
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(QFile::exists(dir.filePath("kvtools-injected")));

    // A missing program gives "File not found." and returns false.
    EXPECT_FALSE(tools->TestCommand(dir.filePath("missing")));
    EXPECT_EQ(asked().last(), "File not found.");
}

// ---- through the monitor dialog's buttons ---------------------------------------------------

class DialogToolsTest : public ToolsTest {
protected:
    // A group is saved, and the main window's state is set to a new monitor (UID -1) in that
    // group, not in copy mode, before the dialog reads that state. The dialog's own tools then get
    // the fixture's hooks, whose lambdas still record into this fixture.
    void SetUp() override
    {
        ToolsTest::SetUp();
        kv::Record group;
        group.set("GroupName", "Web");
        group.set("MonitorInterval", 5);
        const qint64 groupUid = db.data.db().insert("Groups", group);
        ASSERT_GE(groupUid, 1);
        main->state().SelectedMonitorUID = -1;
        main->state().SelectedGroupUID = groupUid;
        main->state().CopyMode = false;
        dialog = std::make_unique<kv::MonitorDialog>(main->context());
        dialog->tools().showModal = tools->showModal;
        dialog->tools().chooseFile = tools->chooseFile;
    }
    // The check for a stored monitor runs before the base TearDown, so every dialog test also gets
    // the session and cursor checks.
    void TearDown() override
    {
        EXPECT_EQ(db.data.db().scalar("SELECT Count(*) FROM Monitors").toInt(), 0) << "a tool stored the monitor";
        ToolsTest::TearDown();
    }
    // Finds a child of the dialog by object name; the tests use the dialog's own widget names.
    template <class T>
    T *find(const char *name)
    {
        return kvtest::child<T>(*dialog, name);
    }
    QLineEdit *edit(const char *name) { return find<QLineEdit>(name); }
    void click(const char *name) { find<QPushButton>(name)->click(); }
    // Chooses the type by its text. An unknown text gives index -1 and an empty current text, so
    // the assert stops the test before a wrong type is used.
    void chooseType(const char *type)
    {
        QComboBox *types = find<QComboBox>("ServiceType");
        types->setCurrentIndex(types->findText(type));
        ASSERT_EQ(types->currentText(), type);
    }
    void setServer(const QString &server) { find<QComboBox>("Server")->setEditText(server); }
    std::unique_ptr<kv::MonitorDialog> dialog;
};

// Clicking SpeedButton1 runs Test and SpeedButton12 runs Auto. Port 110 fills the boxes as in the
// Pop3 Auto case, clearing Send and setting Recieve to "ready".
TEST_F(DialogToolsTest, ConnectionTestAndAuto)
{
    kvtest::LoopbackServer greeter(kvtest::LoopbackServer::Mode::Greet, "220 ready\r\n");
    chooseType("Connection");
    setServer("127.0.0.1");
    edit("Port")->setText(QString::number(greeter.port()));
    click("SpeedButton1");
    EXPECT_EQ(asked(), QStringList{"Connection is up"});

    edit("Port")->setText("110");
    edit("SendEdit")->setText("old");
    click("SpeedButton12");
    EXPECT_EQ(edit("SendEdit")->text(), "");
    EXPECT_EQ(edit("RecieveEdit")->text(), "ready");

    edit("Port")->setText("0");
    click("SpeedButton1");
    EXPECT_EQ(asked().last(), "Please supply a valid port number!");
}

// The Auto button must replace whatever Send and Recieve held with ping's 32 and 4000.
TEST_F(DialogToolsTest, PingAuto)
{
    chooseType("Ping");
    edit("SendEdit")->setText("1");
    edit("RecieveEdit")->setText("2");
    click("SpeedButton12");
    EXPECT_EQ(edit("SendEdit")->text(), "32");
    EXPECT_EQ(edit("RecieveEdit")->text(), "4000");
}

// Browsing writes the chosen service into SendEdit; the following Test reads it from there and
// finds the mock's running service.
TEST_F(DialogToolsTest, BrowseWritesTheChosenServiceAndTestFindsIt)
{
    kvtest::SystemdMock mock;
    ASSERT_TRUE(mock.Start());
    ASSERT_TRUE(mock.AddService("web.service", "Web", "active", "running"));
    chooseType("Service");
    setServer(".");
    serviceToChoose = "web.service";
    click("SpeedButton11");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].caption, "Services found on .");
    EXPECT_EQ(edit("SendEdit")->text(), "web.service");
    click("SpeedButton1");
    EXPECT_EQ(asked(), QStringList{"Service is running"});
}

// After Auto, the Send stack shows the SendList drop-down. Choosing System and testing finds the
// single error entry. The unreachable host then turns the stack back to a disabled SendEdit
// holding "N/A".
TEST_F(DialogToolsTest, EventLogErrorAutoFillsTheLogListAndTestReads)
{
    chooseType("EventLog[Error]");
    setServer(remote());
    edit("UserName")->setText(kUser);
    edit("UserPassword")->setText(kPassword);
    click("SpeedButton12");
    QComboBox *logs = find<QComboBox>("SendList");
    EXPECT_EQ(find<QStackedWidget>("Send")->currentWidget(), logs); // a drop-down list now
    EXPECT_TRUE(find<QWidget>("Send")->isEnabled());
    EXPECT_GE(logs->findText("System"), 0);
    logs->setCurrentIndex(logs->findText("System"));
    asker.answer = QMessageBox::Yes;
    click("SpeedButton1");
    EXPECT_EQ(asked().last(), "1 events found in eventlog! View Results?");
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].lines.join('\n').contains("disk on fire"));

    setServer("127.0.0.1:" + QString::number(kvtest::LoopbackServer::closedPort()));
    click("SpeedButton12");
    EXPECT_EQ(asked().last(), "Unable to locate eventlogs!");
    EXPECT_FALSE(find<QWidget>("Send")->isEnabled());
    EXPECT_EQ(edit("SendEdit")->text(), "N/A");
    EXPECT_EQ(find<QStackedWidget>("Send")->currentWidget(), edit("SendEdit"));
}

// The account is read from the typed boxes at each click: the same host gives success first, then
// a wrong-password failure with a second line.
TEST_F(DialogToolsTest, VerifyTheAccountTyped)
{
    chooseType("Service");
    setServer(remote());
    edit("UserName")->setText(kUser);
    edit("UserPassword")->setText(kPassword);
    click("VerifyButton");
    edit("UserPassword")->setText("wrong");
    click("VerifyButton");
    ASSERT_EQ(asked().size(), 2);
    EXPECT_EQ(asked()[0], "User is authorized to logon");
    EXPECT_TRUE(asked()[1].startsWith("SSH logon failed: no such user or wrong password!\r")) << qPrintable(asked()[1]);
}

// The choosers write into their edit boxes. Testing a missing command, playing an empty sound box
// and adding an entry to an unsaved monitor each give their message, in the order clicked.
TEST_F(DialogToolsTest, AlertsAndCommandsAndEvents)
{
    fileAnswer = "/tmp/chosen.wav";
    click("WaveFailChoose");
    EXPECT_EQ(edit("WaveFail")->text(), "/tmp/chosen.wav");
    fileAnswer = "/usr/local/bin/on-fail";
    click("ServerDOWNcmdBrowse");
    EXPECT_EQ(edit("ServerDOWNcmd")->text(), "/usr/local/bin/on-fail");
    edit("ServerUPcmd")->setText("/nonexistent/cmd");
    click("ServerUPcmdTest");
    click("WaveWarnPlay"); // empty box
    click("AddEntryButton");
    EXPECT_EQ(asked(),
              QStringList({"File not found.", "Failed to play wave file, verify your filename.",
                           "You need to save your monitor first!"}));
}

} // namespace
