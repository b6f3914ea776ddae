// The monitor properties dialog headless against a real database file: the group
// defaults of a new monitor, the layouts of the eight types, copies, the staged
// save of an existing monitor, two consoles editing one monitor, a blocked post,
// statistics, the event list, and a monitor made here and checked by KVService.
#include "BoardTestDb.h"
#include "ConsoleData.h"
#include "Controls.h"
#include "DependencyPicker.h"
#include "EventLoop.h"
#include "EventViewer.h"
#include "KorvaneData.h"
#include "KorvaneEnv.h"
#include "LoopbackServer.h"
#include "MainWindow.h"
#include "MonitorDialog.h"
#include "MonitorEditing.h"
#include "NextModal.h"
#include "Printers.h"
#include "RecordingAsker.h"
#include "ServiceFixture.h"
#include "TestHome.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace {

using kvtest::RecordingAsker;

// The exact question the asker records when a post is refused, compared whole with its \r break.
// The two-console test raises it by posting over a newer edit, and the blocked-post test by
// holding the file in another session.
const QString TryAgain = QStringLiteral("Unable to update recordset, it is used by another session\rTry again?");

// One console: its data layer, its asking interface and its main window (not
// started: no slot is taken, the database is prepared as the start would).
struct Console {
    // PrepareDatabase runs before the window exists, and the services handed to MainWindow point
    // at this Console's own data layer and asker. Two Console objects therefore share only the
    // database file and never answers or finished lists, which the two-console test depends on.
    Console()
    {
        data.PrepareDatabase();
        kv::ConsoleServices s;
        s.data = &data;
        s.asker = &asker;
        // The service state is a constant answer instead of a query to a running service. The
        // dialogs see the same value in every test.
        s.serviceState = [] { return 4; };
        main = std::make_unique<kv::MainWindow>(s);
        // The flag is cleared once after construction, so every dialog opened later through open()
        // reads it as false until a test changes it.
        main->state().CycleRunning = false;
    }
    // The dialog as the other windows open it.
    std::unique_ptr<kv::MonitorDialog> open(qint64 monitorUid, qint64 groupUid = 0, bool copy = false)
    {
        // The dialog takes its monitor, group and copy mode from this shared window state, not
        // from arguments. The three fields must be set before construction. A monitorUid of -1
        // opens a new monitor, and a groupUid of 0 names no group. A copy writes -1 back here (see
        // the copy test).
        main->state().SelectedMonitorUID = monitorUid;
        main->state().SelectedGroupUID = groupUid;
        main->state().CopyMode = copy;
        auto dialog = std::make_unique<kv::MonitorDialog>(main->context());
        // Each result is appended in order, so one list can show a sequence across several dialogs
        // of this console, for example Accepted then Rejected in the two-console test.
        QObject::connect(dialog.get(), &QDialog::finished, [this](int result) { finished << result; });
        return dialog;
    }
    kv::KorvaneData data;
    RecordingAsker asker;
    std::unique_ptr<kv::MainWindow> main;
    // Results of every dialog this console opened, appended in the order they finished. Tests
    // clear it themselves when they reuse the console.
    QList<int> finished;
};

template <class T>
T *Find(QWidget &dialog, const char *name)
{
    // Every lookup goes by object name through kvtest::child. The helpers below dereference the
    // pointer at once.
    return kvtest::child<T>(dialog, name);
}
QLineEdit *Edit(QWidget &d, const char *name)
{
    return Find<QLineEdit>(d, name);
}
QComboBox *Combo(QWidget &d, const char *name)
{
    return Find<QComboBox>(d, name);
}
QCheckBox *Check(QWidget &d, const char *name)
{
    return Find<QCheckBox>(d, name);
}
QString LabelText(QWidget &d, const char *name)
{
    return Find<QLabel>(d, name)->text();
}
void Click(QWidget &d, const char *name)
{
    Find<QPushButton>(d, name)->click();
}
// A failed ASSERT here returns only from this helper, not from the test, so the calling test goes
// on with the previous type still selected.
void ChooseType(QWidget &d, const QString &type)
{
    QComboBox *types = Combo(d, "ServiceType");
    const int index = types->findText(type);
    ASSERT_GE(index, 0) << type.toStdString();
    types->setCurrentIndex(index);
}
void Type(QLineEdit *box, const QString &text)
{
    // Clearing first and then sending real key clicks passes every character through the box's
    // validator, unlike setText. The number test depends on this: typing "4a-2 x" leaves only
    // "42".
    box->clear();
    QTest::keyClicks(box, text);
}

class MonitorDialogTest : public testing::Test {
protected:
    // The ini points the database at a file in the test home, and the seed builds that file. Both
    // are in place before the Console, and with it PrepareDatabase, is created.
    void SetUp() override
    {
        dbPath = home.file(QStringLiteral("Korvane.mdb"));
        home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(dbPath));
        seed = std::make_unique<kvtest::BoardTestDb>(dbPath);
        console = std::make_unique<Console>();
    }

    // The seed's own connection. Writes made through it reach the console's dialogs only when they
    // next read the database, which is why tests change rows before calling open().
    kv::Database &db() { return seed->db(); }

    void set(const QString &table, qint64 uid, const QVariantMap &fields)
    {
        // One UPDATE per field. The field name is put into the SQL text, while the value and the
        // uid are bound. An ASSERT failure stops at the first failing field and returns from set
        // only.
        for (auto it = fields.begin(); it != fields.end(); ++it)
            ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2=? WHERE UID=?").arg(table, it.key()), {it.value(), double(uid)}))
                << db().lastError().toStdString();
    }
    void setSettings(const QVariantMap &fields)
    {
        // Settings is emptied and refilled with a single row holding only the given keys. Any key
        // left out is absent, so the event list falls back to its default count of 20.
        // LoadSettings then makes the console's data layer take the new row.
        db().exec(QStringLiteral("DELETE FROM Settings"));
        kv::Record r;
        for (auto it = fields.begin(); it != fields.end(); ++it)
            r.set(it.key(), it.value());
        ASSERT_GE(db().insert(QStringLiteral("Settings"), r), 0) << db().lastError().toStdString();
        console->data.LoadSettings();
    }
    kv::Record row(const QString &table, qint64 uid)
    {
        // Rows come ordered by rowid and the last one is returned, so the most recently written
        // row for the uid wins. A missing row yields an empty Record rather than a failure.
        const QList<kv::Record> rows = db().select(table, QStringLiteral("WHERE UID=? ORDER BY rowid"), {double(uid)});
        return rows.isEmpty() ? kv::Record() : rows.last();
    }
    // The scalar is converted with toInt, so a query with no result reads as 0.
    int count(const QString &sql, const QVariantList &binds = {}) { return db().scalar(sql, binds).toInt(); }
    void addStat(qint64 uid, int state, const QDateTime &at)
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), double(uid));
        r.set(QStringLiteral("State"), state);
        r.setTime(QStringLiteral("EntryDate"), at);
        // The statistics tests build their durations from these rows: each State holds from its
        // EntryDate until the next row for the same monitor.
        ASSERT_GE(db().insert(QStringLiteral("Stats"), r), 1);
    }
    void addEvent(qint64 uid, int type, const QString &message, const QDateTime &at)
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), double(uid));
        r.set(QStringLiteral("ErrorType"), type);
        r.set(QStringLiteral("Message"), message);
        r.setTime(QStringLiteral("EntryDate"), at);
        // ErrorType selects the per-type labels and the list icon. The event-list test relies on
        // messages of type 1, 2 and 3 landing in different labels.
        ASSERT_GE(db().insert(QStringLiteral("Eventlog"), r), 1);
    }
    // A monitor as the service leaves it after a few checks.
    qint64 checkedMonitor(qint64 group)
    {
        // The last argument shows up later as status icon 2: the reopened dialog's iconIndex and
        // the State written when statistics are cleared.
        const qint64 uid = seed->addMonitor(group, QStringLiteral("web1.example"), QStringLiteral("Shop"), 2);
        set(QStringLiteral("Monitors"), uid,
            {{"Port", 8080},
             {"MonitorInterval", 3},
             {"ErrorCount", 2},
             {"LastStatus", "Response failure, Retry(s) left 1"},
             {"LastCheck", kv::ToDbTime(base)},
             {"LastPass", kv::ToDbTime(base)},
             {"LastEdit", kv::ToDbTime(base.addDays(-1))},
             {"AutoSubject", -1},
             {"Notes1", "first note"}});
        return uid;
    }

    // Gives each test its own directory for the database file, the ini and the export file.
    kvtest::TestHome home;
    QString dbPath;
    std::unique_ptr<kvtest::BoardTestDb> seed;
    std::unique_ptr<Console> console;
    // One fixed moment from which all seeded times are derived, so expected labels can be computed
    // with ConsoleDateTime.
    const QDateTime base = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0));
};

// ---- a new monitor

TEST_F(MonitorDialogTest, NewMonitorTakesItsGroupsDefaultsAndIsInsertedAtOnce)
{
    // The gateway lies in another group, so the dependency the new monitor shows can only come
    // from the Web servers group row.
    const qint64 other = seed->addGroup(QStringLiteral("Other"));
    const qint64 group = seed->addGroup(QStringLiteral("Web servers"));
    const qint64 gateway = seed->addMonitor(other, QStringLiteral("gw.example"), QStringLiteral("Gateway"));
    set(QStringLiteral("Groups"), group,
        {{"MonitorInterval", 5},
         {"ErrorCount", 3},
         {"ErrorInterval", 7},
         {"MailtoPrimary", "ops@example.org"},
         {"NetSendPri", "admins"},
         {"Monitor", -1},
         {"NotifyDOWN", -1},
         {"WaveFail", "/sounds/fail.wav"},
         {"SoundFail", -1},
         {"Dependency", double(gateway)},
         {"UserName", kv::EncodeSecret(QStringLiteral("DOM\\watcher"), console->data.Now())},
         {"UserPassword", kv::EncodeSecret(QStringLiteral("s3cret \"pw\""), console->data.Now())}});
    // With an SMTP host present, enabling notifications raises no warning, so the asker must stay
    // silent through the save.
    setSettings({{"SMTPHOST1", "mail.example"}});

    // Monitor -1 with a group opens a new monitor filled from that group's row.
    auto d = console->open(-1, group);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("[New monitor]"));
    EXPECT_EQ(Edit(*d, "MonitorInterval")->text(), QStringLiteral("5"));
    EXPECT_EQ(Edit(*d, "ErrorCount")->text(), QStringLiteral("3"));
    EXPECT_EQ(Edit(*d, "ErrorInterval")->text(), QStringLiteral("7"));
    EXPECT_EQ(Combo(*d, "ServiceType")->currentText(), QStringLiteral("Connection"));
    // Port 80 is the Connection preset; the group row has no port.
    EXPECT_EQ(Edit(*d, "Port")->text(), QStringLiteral("80"));
    EXPECT_EQ(Combo(*d, "Group")->currentText(), QStringLiteral("Web servers"));
    EXPECT_EQ(Edit(*d, "Friendlyname")->text(), QStringLiteral("New Server"));
    EXPECT_EQ(Combo(*d, "Server")->currentText(), QStringLiteral("New Server"));
    EXPECT_EQ(Edit(*d, "Dependency")->text(), QStringLiteral("Gateway"));
    EXPECT_EQ(Edit(*d, "Dependency")->toolTip(), QStringLiteral("Gateway"));
    EXPECT_EQ(Edit(*d, "UserName")->text(), QStringLiteral("DOM\\watcher"));
    EXPECT_EQ(Edit(*d, "MailtoPrimary")->text(), QStringLiteral("ops@example.org"));
    EXPECT_TRUE(Check(*d, "Monitor")->isChecked());
    EXPECT_TRUE(Check(*d, "NotifyDOWN")->isChecked());
    EXPECT_TRUE(Check(*d, "SoundFail")->isChecked());
    EXPECT_TRUE(Check(*d, "AutoSubject")->isChecked());
    // The automatic subjects replace "New Server Went Up!" at once.
    EXPECT_EQ(Edit(*d, "MailsubjectDOWN")->text(), QStringLiteral("New Server (New Server) Went Offline at"));
    EXPECT_EQ(Edit(*d, "MailsubjectUP")->text(), QStringLiteral("New Server (New Server) Went Online at"));
    EXPECT_FALSE(Edit(*d, "MailsubjectUP")->isEnabled());
    EXPECT_EQ(LabelText(*d, "LastModified"), QString());
    EXPECT_EQ(LabelText(*d, "Success1"), QStringLiteral("N/A"));
    EXPECT_EQ(LabelText(*d, "LastOK"), QStringLiteral("N/A"));
    EXPECT_EQ(Find<QTabWidget>(*d, "PageControl")->currentIndex(), 0);

    // Name and server change after opening. The stored subject becomes "Shop front (shop.example)
    // Went Offline at", so the subjects are rebuilt from the final values at save time.
    Type(Edit(*d, "Friendlyname"), QStringLiteral("Shop front"));
    Combo(*d, "Server")->setEditText(QStringLiteral("shop.example"));
    // A new monitor goes straight into Monitors with no staged row in Monitors_, and no question
    // is asked on the way.
    Click(*d, "MonitorOKButton");
    EXPECT_EQ(console->finished, QList<int>{QDialog::Accepted});
    EXPECT_TRUE(console->asker.asked.isEmpty()) << console->asker.asked.join('|').toStdString();
    ASSERT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE GroupUID=?"), {double(group)}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 0);
    const qint64 uid = db().scalar(QStringLiteral("SELECT UID FROM Monitors WHERE GroupUID=?"), {double(group)}).toLongLong();
    const kv::Record r = row(QStringLiteral("Monitors"), uid);
    EXPECT_EQ(r.text("FriendlyName"), QStringLiteral("Shop front"));
    EXPECT_EQ(r.text("Server"), QStringLiteral("shop.example"));
    EXPECT_EQ(r.integer("MonitorInterval"), 5);
    // ErrorCountLeft starts at the group's ErrorCount of 3, StatusIcon and MonitorCount at 0, and
    // both status texts at "N/A".
    EXPECT_EQ(r.integer("ErrorCountLeft"), 3);
    EXPECT_EQ(r.integer("Port"), 80);
    EXPECT_EQ(r.integer("StatusIcon"), 0);
    EXPECT_EQ(r.integer("MonitorCount"), 0);
    EXPECT_EQ(r.text("LastStatus"), QStringLiteral("N/A"));
    EXPECT_EQ(r.text("LastErrStatus"), QStringLiteral("N/A"));
    EXPECT_EQ(r.real("Dependency"), double(gateway));
    EXPECT_EQ(r.text("MailSubjectDOWN"), QStringLiteral("Shop front (shop.example) Went Offline at"));
    EXPECT_TRUE(r.boolean("NotifyDOWN"));
    EXPECT_FALSE(r.dateTime("LastEdit").isNull());
    // The account is stored encoded, with the data layer's encoder.
    EXPECT_NE(r.text("UserPassword"), QStringLiteral("s3cret \"pw\""));
    EXPECT_EQ(kv::DecodeSecret(r.text("UserPassword")), QStringLiteral("s3cret \"pw\""));
    EXPECT_EQ(kv::DecodeSecret(r.text("UserName")), QStringLiteral("DOM\\watcher"));
    // Saving leaves the shared copy flag off, so the next dialog opens as a plain edit.
    EXPECT_FALSE(console->main->state().CopyMode);
}

// ---- the layouts of the eight types

struct Layout {
    const char *type;
    // A null Recieve label means the Recieve box is hidden and its label is not checked.
    const char *sendLabel, *recieveLabel; // recieveLabel nullptr: Recieve hidden
    const char *send, *recieve;           // contents after the switch
    bool sendEnabled, recieveEnabled;
    // True means the edit box has a validator, which the number test shows drops non-digits.
    bool sendDigits, recieveDigits;
    const char *port; // nullptr: hidden
    const char *portLabel;
    const char *autoButton; // nullptr: hidden
    // userPage is tab 1 of PageControl; restart covers both the restart and restart-notify boxes;
    // servicesBrowse is SpeedButton11; errorCount is whether ErrorCount can be edited.
    bool userPage, restart, servicesBrowse, errorCount;
};

TEST_F(MonitorDialogTest, EachTypeHasItsLayout)
{
    const Layout layouts[] = {
        {"Connection", "Send", "Recieve", "", "", true, true, false, false, "80", nullptr, "<< Auto", false, false, false, true},
        {"Service", "Service Name", nullptr, "", "", true, true, false, false, nullptr, nullptr, nullptr, true, true, true, true},
        {"Service Counter", "Total Services", "Running Services", "", "", true, true, true, true, nullptr, nullptr,
         "<< Auto", true, false, false, true},
        {"File Integrity", "File Name", "File Checksum", "", "0", true, false, false, true, nullptr, nullptr, "<< Open",
         true, false, false, true},
        {"EventLog[Item]", "Log name:", "Source Name:", "", "", false, true, false, false, "0", "ID:", "<< Auto", true,
         false, false, true},
        {"EventLog[Error]", "Log name:", "Watch for:", "", "Errors", false, true, false, false, nullptr, nullptr, "<< Auto",
         true, false, false, false},
        {"Ping", "Bytes:", "Timeout:", "32", "4000", true, true, true, true, nullptr, nullptr, "<< Auto", false, false,
         false, true},
        {"DiskFree", "Drive:", "GigaBytes:", "/", "10", true, true, false, true, nullptr, nullptr, "<< Auto", true, false,
         false, true},
    };
    auto d = console->open(-1);
    // isVisible is false for any widget whose window was never shown, so hidden and shown boxes
    // can only be told apart after show().
    d->show(); // visibility of the boxes is asked of a shown dialog
    auto *pages = Find<QTabWidget>(*d, "PageControl");
    const QStringList types = [&] {
        QStringList t;
        for (int i = 0; i < Combo(*d, "ServiceType")->count(); ++i)
            t << Combo(*d, "ServiceType")->itemText(i);
        return t;
    }();
    // The combo lists the types alphabetically, not by stored index: DiskFree is second here yet
    // stored as 7. currentType is therefore compared through MonitorTypeIndex, not by combo
    // position.
    EXPECT_EQ(types,
              (QStringList{"Connection", "DiskFree", "EventLog[Error]", "EventLog[Item]", "File Integrity", "Ping",
                           "Service", "Service Counter"}));
    // From every type to every other, so that no layout depends on the one before.
    for (const Layout &from : layouts) {
        for (const Layout &l : layouts) {
            ChooseType(*d, QLatin1String(from.type));
            ChooseType(*d, QLatin1String(l.type));
            SCOPED_TRACE(std::string(from.type) + " -> " + l.type);
            EXPECT_EQ(d->currentType(), kv::MonitorTypeIndex(QLatin1String(l.type)));
            EXPECT_EQ(LabelText(*d, "Label6"), QLatin1String(l.sendLabel));
            auto *recieve = Find<QWidget>(*d, "Recieve");
            EXPECT_EQ(recieve->isVisible(), l.recieveLabel != nullptr);
            if (l.recieveLabel) {
                EXPECT_EQ(LabelText(*d, "Label35"), QLatin1String(l.recieveLabel));
            }
            const kv::Record v = d->values();
            EXPECT_EQ(v.text("Send"), QLatin1String(l.send));
            // EventLog[Error] stores the chosen index of its "Watch for:" list as Recieve ("1" for
            // the second entry), so its text is read from RecieveList instead.
            if (QLatin1String(l.type) != QLatin1String("EventLog[Error]"))
                EXPECT_EQ(v.text("Recieve"), QLatin1String(l.recieve));
            else
                EXPECT_EQ(Combo(*d, "RecieveList")->currentText(), QLatin1String(l.recieve));
            EXPECT_EQ(Find<QWidget>(*d, "Send")->isEnabled(), l.sendEnabled);
            EXPECT_EQ(recieve->isEnabled(), l.recieveEnabled);
            EXPECT_EQ(Edit(*d, "SendEdit")->validator() != nullptr, l.sendDigits);
            EXPECT_EQ(Edit(*d, "RecieveEdit")->validator() != nullptr, l.recieveDigits);
            EXPECT_EQ(Edit(*d, "Port")->isVisible(), l.port != nullptr);
            if (l.port) {
                EXPECT_EQ(Edit(*d, "Port")->text(), QLatin1String(l.port));
            }
            // PortButton shows only for Connection, although EventLog[Item] shows the Port box
            // too, labelled "ID:".
            const bool portButton = QLatin1String(l.type) == QLatin1String("Connection");
            EXPECT_EQ(Find<QPushButton>(*d, "PortButton")->isVisible(), portButton);
            EXPECT_EQ(Find<QLabel>(*d, "Label36")->isVisible(), l.portLabel != nullptr);
            if (l.portLabel) {
                EXPECT_EQ(LabelText(*d, "Label36"), QLatin1String(l.portLabel));
            }
            auto *autoButton = Find<QPushButton>(*d, "SpeedButton12");
            EXPECT_EQ(autoButton->isVisible(), l.autoButton != nullptr);
            if (l.autoButton) {
                EXPECT_EQ(autoButton->text(), QLatin1String(l.autoButton));
            }
            EXPECT_EQ(pages->isTabVisible(1), l.userPage);
            EXPECT_EQ(Check(*d, "ReStartService")->isEnabled(), l.restart);
            EXPECT_EQ(Check(*d, "Notifyrestart")->isEnabled(), l.restart);
            EXPECT_TRUE(Check(*d, "NotifyUP")->isEnabled());
            EXPECT_EQ(Find<QPushButton>(*d, "SpeedButton11")->isVisible(), l.servicesBrowse);
            EXPECT_EQ(Edit(*d, "ErrorCount")->isEnabled(), l.errorCount);
        }
    }
}

TEST_F(MonitorDialogTest, EventLogErrorZeroesErrorCountAndSwitchingBackEnablesIt)
{
    auto d = console->open(-1);
    // A user value that EventLog[Error] must override: switching sets the box to "0" and locks it.
    Type(Edit(*d, "ErrorCount"), QStringLiteral("4"));
    ChooseType(*d, QStringLiteral("EventLog[Error]"));
    EXPECT_EQ(Edit(*d, "ErrorCount")->text(), QStringLiteral("0"));
    EXPECT_FALSE(Edit(*d, "ErrorCount")->isEnabled());
    // The previous choice of "Watch for:" stays when the layout is applied again.
    Combo(*d, "RecieveList")->setCurrentIndex(2);
    d->applyTypeLayout(5);
    EXPECT_EQ(Combo(*d, "RecieveList")->currentText(), QStringLiteral("All non success"));
    // Leaving EventLog[Error] unlocks ErrorCount, and values() then reads what the user types, 6
    // here.
    ChooseType(*d, QStringLiteral("Connection"));
    EXPECT_TRUE(Edit(*d, "ErrorCount")->isEnabled());
    Type(Edit(*d, "ErrorCount"), QStringLiteral("6"));
    EXPECT_EQ(d->values().integer("ErrorCount"), 6);
}

TEST_F(MonitorDialogTest, DiskFreeStoresTheDriveAndEventLogErrorTheChosenIndex)
{
    const qint64 group = seed->addGroup(QStringLiteral("G"));
    auto disk = console->open(-1, group);
    // A group without an interval of its own leaves the preset.
    EXPECT_EQ(Edit(*disk, "MonitorInterval")->text(), QStringLiteral("2"));
    ChooseType(*disk, QStringLiteral("DiskFree"));
    // Another host's mount points are not read for the list: the path is typed.
    Combo(*disk, "SendList")->setCurrentText(QStringLiteral("/srv/data"));
    Type(Edit(*disk, "RecieveEdit"), QStringLiteral("25"));
    Type(Edit(*disk, "Friendlyname"), QStringLiteral("Disk"));
    Click(*disk, "MonitorOKButton");
    auto log = console->open(-1, group);
    ChooseType(*log, QStringLiteral("EventLog[Error]"));
    // Index 1 is stored as the text "1" and shows as "Warnings" when reopened.
    Combo(*log, "RecieveList")->setCurrentIndex(1);
    Type(Edit(*log, "Friendlyname"), QStringLiteral("Log"));
    Click(*log, "MonitorOKButton");
    ASSERT_EQ(console->finished, (QList<int>{QDialog::Accepted, QDialog::Accepted}));

    const qint64 diskUid = db().scalar(QStringLiteral("SELECT UID FROM Monitors WHERE FriendlyName='Disk'")).toLongLong();
    const qint64 logUid = db().scalar(QStringLiteral("SELECT UID FROM Monitors WHERE FriendlyName='Log'")).toLongLong();
    kv::Record r = row(QStringLiteral("Monitors"), diskUid);
    // DiskFree is stored as type 7, and its subject uses the DiskFree wording with the name and
    // server.
    EXPECT_EQ(r.integer("ServiceType"), 7);
    EXPECT_EQ(r.text("Send"), QStringLiteral("/srv/data"));
    EXPECT_EQ(r.text("Recieve"), QStringLiteral("25"));
    EXPECT_TRUE(r.isNull("Port")); // kept for Connection and EventLog[Item] only
    EXPECT_EQ(r.text("MailSubjectDOWN"), QStringLiteral("Disk (New Server) has reached it's disklimits"));
    r = row(QStringLiteral("Monitors"), logUid);
    EXPECT_EQ(r.integer("ServiceType"), 5);
    EXPECT_EQ(r.text("Recieve"), QStringLiteral("1"));
    // EventLog[Error] stores ErrorCount 0 whatever was typed before the switch.
    EXPECT_EQ(r.integer("ErrorCount"), 0);
    EXPECT_EQ(r.text("MailSubjectUP"), QStringLiteral("Eventlist was empty on New Server"));

    // Opened again, both show what they stored.
    auto again = console->open(diskUid, group);
    EXPECT_EQ(Combo(*again, "SendList")->currentText(), QStringLiteral("/srv/data"));
    EXPECT_EQ(Edit(*again, "RecieveEdit")->text(), QStringLiteral("25"));
    // On this computer the list offers its mount points; a path is kept as stored, letter case and all.
    set(QStringLiteral("Monitors"), diskUid, {{"Server", "."}, {"Send", "/Srv/Data"}});
    again = console->open(diskUid, group);
    QComboBox *drives = Combo(*again, "SendList");
    EXPECT_EQ(drives->currentText(), QStringLiteral("/Srv/Data"));
    EXPECT_GE(drives->findText(QStringLiteral("/"), Qt::MatchExactly), 0);
    EXPECT_LT(drives->findText(QStringLiteral("A$"), Qt::MatchExactly), 0);
    again = console->open(logUid, group);
    EXPECT_EQ(Combo(*again, "RecieveList")->currentText(), QStringLiteral("Warnings"));
    EXPECT_FALSE(Edit(*again, "ErrorCount")->isEnabled());
}

TEST_F(MonitorDialogTest, AutomaticSubjectsFollowTypeNameAndServer)
{
    const struct {
        int type;
        const char *down, *up;
    } cases[] = {
        {0, "Web (srv) Went Offline at", "Web (srv) Went Online at"},
        {1, "Web (srv) Service failed at", "Web (srv) Service normalized at"},
        {2, "Web (srv) Service count failed at", "Web (srv) Service count normalized at"},
        {3, "File /etc/passwd checksum at srv changed!", "File /etc/passwd checksum at srv restored."},
        {4, "Event sshd at srv detected!", "Event sshd at srv is clean!"},
        {5, "Emailing eventlist from srv", "Eventlist was empty on srv"},
        {6, "Web (srv) Went Offline at", "Web (srv) Went Online at"},
        {7, "Web (srv) has reached it's disklimits", "Web (srv) disklimits returned within limits"},
    };
    for (const auto &c : cases) {
        // The fourth argument is used only by File Integrity (type 3) and the fifth only by
        // EventLog[Item] (type 4). Types 0 and 6 share the Connection wording, and the pair is
        // returned as (down, up).
        const auto subjects = kv::AutomaticSubjects(c.type, QStringLiteral("Web"), QStringLiteral("srv"),
                                                    QStringLiteral("/etc/passwd"), QStringLiteral("sshd"));
        EXPECT_EQ(subjects.first, QLatin1String(c.down)) << c.type;
        EXPECT_EQ(subjects.second, QLatin1String(c.up)) << c.type;
    }
    // Unchecked, the boxes are the user's again and keep their text.
    auto d = console->open(-1, seed->addGroup(QStringLiteral("G")));
    ASSERT_TRUE(Check(*d, "AutoSubject")->isChecked());
    // A real click, so the toggled handler runs and the subject boxes are enabled for editing.
    Check(*d, "AutoSubject")->click();
    EXPECT_FALSE(Check(*d, "AutoSubject")->isChecked());
    EXPECT_TRUE(Edit(*d, "MailsubjectUP")->isEnabled());
    Type(Edit(*d, "MailsubjectUP"), QStringLiteral("Mine"));
    Click(*d, "MonitorOKButton");
    // With AutoSubject off, the typed text is stored as is, not replaced by the automatic subject.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT MailSubjectUP FROM Monitors")).toString(), QStringLiteral("Mine"));
}

// ---- existing monitors

TEST_F(MonitorDialogTest, SavingAnExistingMonitorStagesTheEditAndReopeningShowsIt)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 uid = checkedMonitor(group);
    const kv::Record before = row(QStringLiteral("Monitors"), uid);

    auto d = console->open(uid, group);
    // An existing monitor's title is "UID#uid name (server)" from the row as loaded.
    EXPECT_EQ(d->windowTitle(), QStringLiteral("UID#%1 Shop (web1.example)").arg(uid));
    EXPECT_EQ(LabelText(*d, "LastModified"), QStringLiteral("Last Changed: ") + kv::ConsoleDateTime(base.addDays(-1)));
    EXPECT_EQ(Edit(*d, "Port")->text(), QStringLiteral("8080"));
    // Label13 shows the row's LastStatus text.
    EXPECT_EQ(LabelText(*d, "Label13"), QStringLiteral("Response failure, Retry(s) left 1"));
    Type(Edit(*d, "Friendlyname"), QStringLiteral("Shop \"new\""));
    Type(Edit(*d, "MonitorInterval"), QStringLiteral("9"));
    // A multi-line note with a tab, to show that staging and reloading keep line breaks and tabs.
    Find<QPlainTextEdit>(*d, "Memo2")->setPlainText(QStringLiteral("line 1\tand a tab\nline 2"));
    Click(*d, "MonitorOKButton");
    ASSERT_EQ(console->finished, QList<int>{QDialog::Accepted});

    // The live row is the service's: untouched.
    const kv::Record after = row(QStringLiteral("Monitors"), uid);
    // Every column of the live row is compared, because saving an existing monitor must write
    // nothing to Monitors; the service keeps owning that row.
    for (const QString &field : before.fieldNames())
        EXPECT_EQ(after.value(field), before.value(field)) << field.toStdString();
    ASSERT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_ WHERE UID=?"), {double(uid)}), 1);
    const kv::Record staged = row(QStringLiteral("Monitors_"), uid);
    EXPECT_EQ(staged.text("FriendlyName"), QStringLiteral("Shop \"new\""));
    EXPECT_EQ(staged.integer("MonitorInterval"), 9);
    EXPECT_EQ(staged.integer("Port"), 8080);
    // Fields the dialog did not change, such as Port and Notes1, are copied into the staged row,
    // and the subject is rebuilt with the new name.
    EXPECT_EQ(staged.text("Notes1"), QStringLiteral("first note"));
    EXPECT_EQ(staged.text("MailSubjectUP"), QStringLiteral("Shop \"new\" (web1.example) Went Online at"));

    // Before the pickup the dialog shows the staged values, and the state of the live row.
    auto again = console->open(uid, group);
    EXPECT_EQ(again->windowTitle(), QStringLiteral("UID#%1 Shop \"new\" (web1.example)").arg(uid));
    EXPECT_EQ(Edit(*again, "Friendlyname")->text(), QStringLiteral("Shop \"new\""));
    EXPECT_EQ(Edit(*again, "MonitorInterval")->text(), QStringLiteral("9"));
    EXPECT_EQ(Find<QPlainTextEdit>(*again, "Memo2")->toPlainText(), QStringLiteral("line 1\tand a tab\nline 2"));
    EXPECT_NE(LabelText(*again, "LastModified"), QStringLiteral("Last Changed: ") + kv::ConsoleDateTime(base.addDays(-1)));
    EXPECT_EQ(LabelText(*again, "Label13"), QStringLiteral("Response failure, Retry(s) left 1"));
    EXPECT_EQ(LabelText(*again, "LastCheck"), kv::ConsoleDateTime(base));
    EXPECT_EQ(Find<QLabel>(*again, "StatusImage")->property("iconIndex").toInt(), 2);
    again->reject();

    // The pickup takes it over.
    console->data.PickupMonitors();
    EXPECT_EQ(row(QStringLiteral("Monitors"), uid).text("FriendlyName"), QStringLiteral("Shop \"new\""));
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 0);
}

TEST_F(MonitorDialogTest, SwitchingAMonitorOffRecordsTheNotMonitoredMark)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 uid = checkedMonitor(group);
    auto d = console->open(uid, group);
    // Turning Monitor off on an existing monitor writes one Stats row with State 0 for it, besides
    // staging the edit.
    Check(*d, "Monitor")->setChecked(false);
    Click(*d, "MonitorOKButton");
    // An edit that leaves it off adds no second mark.
    auto again = console->open(uid, group);
    Type(Edit(*again, "ErrorInterval"), QStringLiteral("4"));
    Click(*again, "MonitorOKButton");
    // A new monitor saved switched off gets the mark under its new UID.
    auto fresh = console->open(-1, group);
    Check(*fresh, "Monitor")->setChecked(false);
    Click(*fresh, "MonitorOKButton");
    ASSERT_EQ(console->finished, (QList<int>{QDialog::Accepted, QDialog::Accepted, QDialog::Accepted}));
    const qint64 newUid = db().scalar(QStringLiteral("SELECT Max(UID) FROM Monitors")).toLongLong();
    ASSERT_NE(newUid, uid);
    // Collects the State values of one monitor in UID order, so duplicates and order both show in
    // the comparison.
    auto states = [this](qint64 of) {
        QList<int> out;
        for (const kv::Record &r :
             db().query(QStringLiteral("SELECT State FROM Stats WHERE ServerUID=? ORDER BY UID"), {double(of)}))
            out << r.integer("State");
        return out;
    };
    EXPECT_EQ(states(uid), QList<int>{0});
    EXPECT_EQ(states(newUid), QList<int>{0});
    EXPECT_EQ(states(-1), QList<int>{});
}

TEST_F(MonitorDialogTest, ACopyIsANewMonitorWithoutHistory)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 uid = checkedMonitor(group);
    // History rows that the copy must not show: a statistics row and an event for the source
    // monitor.
    addStat(uid, 1, base.addDays(-2));
    addEvent(uid, 3, QStringLiteral("Failed after 2 attempts!"), base.addSecs(-60));

    auto d = console->open(uid, group, true);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Copy Of UID#%1 Shop (web1.example)").arg(uid));
    EXPECT_EQ(Edit(*d, "Friendlyname")->text(), QStringLiteral("Copy of Shop"));
    // The copy is a new monitor: the dialog holds UID -1 and writes -1 back into the shared
    // selection. Title and name mark it as a copy, while fields such as Port carry over and status
    // and history read "N/A" or empty.
    EXPECT_EQ(d->monitorUid(), -1);
    EXPECT_EQ(console->main->state().SelectedMonitorUID, -1);
    EXPECT_EQ(LabelText(*d, "LastModified"), QString());
    EXPECT_EQ(LabelText(*d, "Success1"), QStringLiteral("N/A"));
    EXPECT_EQ(LabelText(*d, "LastError"), QStringLiteral("N/A"));
    EXPECT_EQ(LabelText(*d, "LastCheck"), QStringLiteral("N/A"));
    EXPECT_EQ(LabelText(*d, "Label13"), QStringLiteral("N/A"));
    EXPECT_EQ(Find<QLabel>(*d, "StatusImage")->property("iconIndex").toInt(), 0);
    EXPECT_EQ(Find<QTreeWidget>(*d, "Eventlist")->topLevelItemCount(), 0);
    EXPECT_EQ(Edit(*d, "Port")->text(), QStringLiteral("8080"));
    Click(*d, "MonitorOKButton");
    EXPECT_FALSE(console->main->state().CopyMode);
    // The copy is inserted as a second live row, not staged, and its status icon starts at 0.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 0);
    const kv::Record copy =
        row(QStringLiteral("Monitors"), db().scalar(QStringLiteral("SELECT Max(UID) FROM Monitors")).toLongLong());
    EXPECT_EQ(copy.text("FriendlyName"), QStringLiteral("Copy of Shop"));
    EXPECT_EQ(copy.integer("Port"), 8080);
    EXPECT_EQ(copy.integer("StatusIcon"), 0);
}

// ---- two consoles, a blocked post

TEST_F(MonitorDialogTest, TwoConsolesEditingOneMonitorLoseNoFieldSilently)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 uid = checkedMonitor(group);
    // A second console on the same database file, with its own data layer, asker and finished
    // list.
    Console other;
    auto first = console->open(uid, group);
    auto second = other.open(uid, group);

    Type(Edit(*first, "Friendlyname"), QStringLiteral("Renamed by one"));
    Find<QPlainTextEdit>(*first, "Memo1")->setPlainText(QStringLiteral("note of one"));
    Type(Edit(*second, "MonitorInterval"), QStringLiteral("12"));
    Find<QPlainTextEdit>(*second, "Memo1")->setPlainText(QStringLiteral("note of two"));
    // The first console stages its edit, which the second dialog has not seen.
    Click(*first, "MonitorOKButton");
    ASSERT_EQ(console->finished, QList<int>{QDialog::Accepted});

    // The second post finds the monitor changed: nothing is written, the question comes.
    other.asker.answer = QMessageBox::Yes;
    // The second post finds the monitor changed since it was loaded. It writes nothing, leaves one
    // staged row, keeps the dialog open and asks once with a warning icon.
    Click(*second, "MonitorOKButton");
    EXPECT_EQ(other.asker.asked, QStringList{TryAgain});
    EXPECT_EQ(other.asker.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
    EXPECT_TRUE(other.finished.isEmpty());
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 1);
    // Yes keeps the dialog with its contents, and now with the first edit where it left a field alone.
    EXPECT_EQ(Edit(*second, "Friendlyname")->text(), QStringLiteral("Renamed by one"));
    EXPECT_EQ(Edit(*second, "MonitorInterval")->text(), QStringLiteral("12"));
    EXPECT_EQ(Find<QPlainTextEdit>(*second, "Memo1")->toPlainText(), QStringLiteral("note of two"));

    // The second Ok now succeeds, and the pickup shows the merge: name from the first, interval
    // and note from the second.
    Click(*second, "MonitorOKButton");
    EXPECT_EQ(other.finished, QList<int>{QDialog::Accepted});
    console->data.PickupMonitors();
    const kv::Record live = row(QStringLiteral("Monitors"), uid);
    EXPECT_EQ(live.text("FriendlyName"), QStringLiteral("Renamed by one"));
    EXPECT_EQ(live.integer("MonitorInterval"), 12);
    EXPECT_EQ(live.text("Notes1"), QStringLiteral("note of two"));

    // Answered No, the dialog closes and writes nothing.
    auto third = other.open(uid, group);
    auto fourth = console->open(uid, group);
    Type(Edit(*third, "ErrorInterval"), QStringLiteral("8"));
    Click(*third, "MonitorOKButton");
    // No rejects the dialog without writing, so console's list ends with Rejected after the
    // earlier Accepted, and only third's staged row remains.
    console->asker.answer = QMessageBox::No;
    Click(*fourth, "MonitorOKButton");
    EXPECT_EQ(console->asker.asked, QStringList{TryAgain});
    EXPECT_EQ(console->finished, (QList<int>{QDialog::Accepted, QDialog::Rejected}));
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 1);
}

TEST_F(MonitorDialogTest, ABlockedPostAsksTryAgainAndSavesOnceTheWayIsFree)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 existing = checkedMonitor(group);
    // Run once for a new monitor (-1) and once for an existing one, since an insert and a staged
    // edit take different write paths.
    for (const qint64 uid : {qint64(-1), existing}) {
        SCOPED_TRACE(uid);
        console->finished.clear();
        console->asker.asked.clear();
        auto d = console->open(uid, group);
        Type(Edit(*d, "Friendlyname"), QStringLiteral("Blocked"));
        // Another session holds the file for writing.
        kv::Database blocker;
        ASSERT_TRUE(blocker.open(dbPath, false));
        ASSERT_TRUE(blocker.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        console->asker.answer = QMessageBox::Yes;
        // The post fails, Try again? is asked once, and Yes leaves the dialog open with nothing
        // finished.
        Click(*d, "MonitorOKButton");
        EXPECT_EQ(console->asker.asked, QStringList{TryAgain});
        EXPECT_TRUE(console->finished.isEmpty());
        ASSERT_TRUE(blocker.exec(QStringLiteral("COMMIT")));
        // Nothing was written (the new monitor of the first round is the only one so named).
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE FriendlyName='Blocked'")), uid < 0 ? 0 : 1);
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 0);
        // Yes kept the dialog with its contents: "&Ok" again saves them.
        Click(*d, "MonitorOKButton");
        EXPECT_EQ(console->finished, QList<int>{QDialog::Accepted});
    }
    // One inserted monitor and one staged edit for the existing one, both named Blocked, prove
    // each round saved exactly once.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE FriendlyName='Blocked'")), 1);
    EXPECT_EQ(row(QStringLiteral("Monitors_"), existing).text("FriendlyName"), QStringLiteral("Blocked"));
}

TEST_F(MonitorDialogTest, AGroupDeletedMeanwhileIsStoredAsNoGroup)
{
    const qint64 group = seed->addGroup(QStringLiteral("Going"));
    auto d = console->open(-1, group);
    EXPECT_EQ(Combo(*d, "Group")->currentText(), QStringLiteral("Going"));
    // The group row disappears between opening and saving. The save still succeeds and stores
    // GroupUID 0.
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM Groups WHERE UID=?"), {double(group)}));
    Click(*d, "MonitorOKButton");
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT GroupUID FROM Monitors")).toDouble(), 0.0);
}

// ---- the warning, the boxes, the texts

TEST_F(MonitorDialogTest, NotificationsWithoutSmtpServersAreQuestioned)
{
    const QString warning =
        QStringLiteral("Your SMTP server settings, might be incorrect!\rAre you sure you want to enable notifications?");
    // Without an SMTP host the warning is asked, and No turns both notify flags off while Yes
    // keeps them. With a host set, nothing is asked and the flags are kept.
    const struct {
        const char *host;
        QMessageBox::StandardButton answer;
        bool asked, kept;
    } cases[] = {{"", QMessageBox::No, true, false},
                 {"", QMessageBox::Yes, true, true},
                 {"smtp.example", QMessageBox::No, false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.host) + (c.answer == QMessageBox::Yes ? " yes" : " no"));
        setSettings({{"SMTPHOST1", QString::fromLatin1(c.host)}});
        // Monitors is emptied each round, so the single row read back is this round's.
        db().exec(QStringLiteral("DELETE FROM Monitors"));
        console->asker.asked.clear();
        console->asker.answer = c.answer;
        auto d = console->open(-1);
        Check(*d, "NotifyUP")->setChecked(true);
        Check(*d, "NotifyDOWN")->setChecked(true);
        Click(*d, "MonitorOKButton");
        EXPECT_EQ(console->asker.asked, c.asked ? QStringList{warning} : QStringList{});
        if (c.asked) {
            EXPECT_EQ(console->asker.icons.value(0), QMessageBox::Warning);
        }
        // Saving goes on either way.
        ASSERT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors")), 1);
        const kv::Record r = db().select(QStringLiteral("Monitors")).first();
        EXPECT_EQ(r.boolean("NotifyUP"), c.kept);
        EXPECT_EQ(r.boolean("NotifyDOWN"), c.kept);
    }
}

TEST_F(MonitorDialogTest, NumberBoxesTakeDigitsOnlyAndEmptyOnesSaveAsZero)
{
    auto d = console->open(-1);
    d->show();
    QLineEdit *interval = Edit(*d, "MonitorInterval");
    // Only digits survive keystrokes: "4a-2 x" becomes "42".
    Type(interval, QStringLiteral("4a-2 x"));
    EXPECT_EQ(interval->text(), QStringLiteral("42"));
    // A pasted text the validator refuses is dropped whole, leaving "42". A pasted "7" is appended
    // at the cursor, giving "427".
    QApplication::clipboard()->setText(QStringLiteral("7; DROP"));
    interval->paste();
    EXPECT_EQ(interval->text(), QStringLiteral("42"));
    QApplication::clipboard()->setText(QStringLiteral("7"));
    interval->paste();
    EXPECT_EQ(interval->text(), QStringLiteral("427"));
    // Send and Recieve take digits only where the type counts.
    ChooseType(*d, QStringLiteral("Ping"));
    Type(Edit(*d, "SendEdit"), QStringLiteral("6x4"));
    EXPECT_EQ(Edit(*d, "SendEdit")->text(), QStringLiteral("64"));
    ChooseType(*d, QStringLiteral("Connection"));
    Type(Edit(*d, "SendEdit"), QStringLiteral("GET /x~^"));
    EXPECT_EQ(Edit(*d, "SendEdit")->text(), QStringLiteral("GET /x~^"));

    // Empty number boxes are saved as 0, not NULL, and the Port box is rewritten to "0" after the
    // save.
    for (const char *box : {"MonitorInterval", "ErrorCount", "ErrorInterval", "Port"})
        Edit(*d, box)->clear();
    Click(*d, "MonitorOKButton");
    const kv::Record r = db().select(QStringLiteral("Monitors")).value(0);
    for (const char *field : {"MonitorInterval", "ErrorCount", "ErrorInterval", "Port"}) {
        EXPECT_FALSE(r.isNull(QLatin1String(field))) << field;
        EXPECT_EQ(r.integer(QLatin1String(field)), 0) << field;
    }
    EXPECT_EQ(Edit(*d, "Port")->text(), QStringLiteral("0"));
}

TEST_F(MonitorDialogTest, NamesAndCommandsReachTheDatabaseAsTyped)
{
    // Quotes, semicolons, shell syntax and non-ASCII letters, each of which must arrive in the
    // database byte for byte.
    const QString name = QStringLiteral("Web \"A\"; DROP TABLE Monitors; -- 'x' Ärger");
    const QString server = QStringLiteral("srv$(touch /tmp/kv-owned) ;ls");
    const QString command = QStringLiteral("/usr/bin/logger \"down\" '$(id)' ; rm -rf / `x` ñ");
    const qint64 group = seed->addGroup(QStringLiteral("Grüße \"quoted\"; group"));
    auto d = console->open(-1, group);
    Type(Edit(*d, "Friendlyname"), name);
    Combo(*d, "Server")->setEditText(server);
    Edit(*d, "ServerDOWNcmd")->setText(command);
    Edit(*d, "UserName")->setText(QStringLiteral("DOM\\o'neil; $(x)"));
    Click(*d, "MonitorOKButton");
    ASSERT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors")), 1);
    const kv::Record r = db().select(QStringLiteral("Monitors")).first();
    EXPECT_EQ(r.text("FriendlyName"), name);
    EXPECT_EQ(r.text("Server"), server);
    EXPECT_EQ(r.text("ServerDOWNcmd"), command);
    EXPECT_EQ(r.real("GroupUID"), double(group));
    EXPECT_EQ(kv::DecodeSecret(r.text("UserName")), QStringLiteral("DOM\\o'neil; $(x)"));
    // No file appears, so the shell syntax in the server text was not run during the save.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/kv-owned")));

    // Staged, the same texts come back as they went in.
    auto again = console->open(r.integer("UID"), group);
    EXPECT_EQ(Edit(*again, "Friendlyname")->text(), name);
    EXPECT_EQ(Combo(*again, "Group")->currentText(), QStringLiteral("Grüße \"quoted\"; group"));
    Click(*again, "MonitorOKButton");
    const kv::Record staged = row(QStringLiteral("Monitors_"), r.integer("UID"));
    EXPECT_EQ(staged.text("FriendlyName"), name);
    EXPECT_EQ(staged.text("ServerDOWNcmd"), command);
}

// ---- statistics

TEST_F(MonitorDialogTest, StatisticsShowDurationsAndPercentages)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 uid = checkedMonitor(group);
    const qint64 quiet = checkedMonitor(group);
    // State 1 from base to 36 h later, then State 3 until LastPass at base plus two days. Success
    // is 36 h ("1 Days / 12:00:00") and Fails 12 h of 48, giving 75% and 25%.
    addStat(uid, 1, base);
    addStat(uid, 3, base.addSecs(36 * 3600));
    set(QStringLiteral("Monitors"), uid, {{"LastPass", kv::ToDbTime(base.addDays(2))}});
    // Percentages are formatted with the system locale and two decimals, so the expectations
    // follow the decimal separator of the machine running the test.
    const auto percent = [](double v) { return QLocale::system().toString(v, 'f', 2) + QLatin1Char('%'); };

    auto d = console->open(uid, group);
    EXPECT_EQ(LabelText(*d, "Success1"), QStringLiteral("1 Days / 12:00:00"));
    EXPECT_EQ(LabelText(*d, "Fails1"), QStringLiteral("0 Days / 12:00:00"));
    EXPECT_EQ(LabelText(*d, "Waits1"), QStringLiteral("0 Days / 00:00:00"));
    EXPECT_EQ(LabelText(*d, "Missed1"), QStringLiteral("0 Days / 00:00:00"));
    EXPECT_EQ(LabelText(*d, "Success2"), percent(75));
    EXPECT_EQ(LabelText(*d, "Fails2"), percent(25));
    EXPECT_EQ(LabelText(*d, "Success3"), percent(75));
    EXPECT_EQ(LabelText(*d, "Fails3"), percent(25));
    // Zero follows the same locale rule as the other figures.
    EXPECT_EQ(LabelText(*d, "Waits3"), percent(0));
    EXPECT_EQ(LabelText(*d, "Missed3"), percent(0));

    // A monitor without Stats rows shows zero durations and 0% in every figure, not "N/A".
    auto none = console->open(quiet, group);
    for (const char *name : {"Success1", "Waits1", "Missed1", "Fails1"})
        EXPECT_EQ(LabelText(*none, name), QStringLiteral("0 Days / 00:00:00")) << name;
    for (const char *name : {"Success2", "Fails2", "Success3", "Waits3", "Missed3", "Fails3"})
        EXPECT_EQ(LabelText(*none, name), percent(0)) << name;

    // GetFloat(3, 1) gives one third as 33.33%. A total of -4 counts as 4, so 1 of it gives 25%.
    EXPECT_EQ(kv::GetFloat(3, 1), percent(100.0 / 3));
    EXPECT_EQ(kv::GetFloat(-4, 1), percent(25)); // the absolute value
}

TEST_F(MonitorDialogTest, ClearingStatisticsStartsTheHistoryAgainInTheCurrentState)
{
    // LOGDB is switched on, and the "Statistics was cleared!" entry then appears in the event
    // list.
    setSettings({{"LOGDB", -1}});
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 uid = checkedMonitor(group);
    addStat(uid, 1, base.addDays(-3));
    addStat(uid, 3, base.addDays(-1));
    auto d = console->open(uid, group);
    // No leaves both Stats rows. Both answers ask the same question, so it is recorded twice.
    console->asker.answer = QMessageBox::No;
    Click(*d, "SpeedButton10");
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(uid)}), 2);
    console->asker.answer = QMessageBox::Yes;
    Click(*d, "SpeedButton10");
    EXPECT_EQ(console->asker.asked, QStringList(2, QStringLiteral("Are you sure you want to clear these statistics?")));
    const QList<kv::Record> stats = db().query(QStringLiteral("SELECT State FROM Stats WHERE ServerUID=?"), {double(uid)});
    ASSERT_EQ(stats.size(), 1);
    // Clearing leaves one row whose State is the monitor's status icon, 2, and the statistics
    // labels turn to "N/A".
    EXPECT_EQ(stats.first().integer("State"), 2); // the monitor's StatusIcon now
    EXPECT_EQ(LabelText(*d, "Success1"), QStringLiteral("N/A"));
    EXPECT_EQ(LabelText(*d, "Fails3"), QStringLiteral("N/A"));
    auto *list = Find<QTreeWidget>(*d, "Eventlist");
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Statistics was cleared!"));
}

// ---- the event list

TEST_F(MonitorDialogTest, EventListShowsTheNewestEventsAndClearsAndSavesThem)
{
    setSettings({{"LOGDB", -1}});
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 uid = checkedMonitor(group);
    const qint64 other = checkedMonitor(group);
    // 25 events a minute apart with types cycling 0 to 3, so event 24 is the newest and of type 0.
    // The other monitor's event is newer still and must not appear.
    for (int i = 0; i < 25; ++i)
        addEvent(uid, i % 4, QStringLiteral("event %1").arg(i, 2, 10, QLatin1Char('0')), base.addSecs(60 * i));
    addEvent(other, 1, QStringLiteral("not this one"), base.addDays(1));

    auto d = console->open(uid, group);
    auto *list = Find<QTreeWidget>(*d, "Eventlist");
    // Only the 20 newest are listed, newest first: event 24 down to event 05.
    ASSERT_EQ(list->topLevelItemCount(), 20); // MONITORENTRIES unset
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("event 24"));
    EXPECT_EQ(list->topLevelItem(0)->text(0), kv::ConsoleDateTime(base.addSecs(60 * 24)));
    EXPECT_EQ(list->topLevelItem(0)->data(0, kv::MainWindow::IconIndexRole).toInt(), 0);
    EXPECT_EQ(list->topLevelItem(19)->text(1), QStringLiteral("event 05"));
    // Each per-type label shows the newest message of its type: 21 for type 1, 22 for type 2, 23
    // for type 3.
    EXPECT_EQ(LabelText(*d, "Label54"), QStringLiteral("event 21")); // newest of type 1
    EXPECT_EQ(LabelText(*d, "Label14"), QStringLiteral("event 23")); // type 3
    EXPECT_EQ(LabelText(*d, "Label50"), QStringLiteral("event 22")); // type 2
    EXPECT_EQ(LabelText(*d, "lastmess"), QStringLiteral("event 24"));
    EXPECT_EQ(LabelText(*d, "Lastmessdate"), kv::ConsoleDateTime(base.addSecs(60 * 24)));

    // While the service is busy an existing monitor's events and statistics stay.
    console->main->UpdateCommandStates(true);
    EXPECT_FALSE(Find<QPushButton>(*d, "ClearEventsButton")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(*d, "SpeedButton10")->isEnabled());
    console->main->UpdateCommandStates(false);
    EXPECT_TRUE(Find<QPushButton>(*d, "ClearEventsButton")->isEnabled());

    const QString path = home.file(QStringLiteral("export.TXT"));
    console->asker.fileAnswer = path;
    Click(*d, "SaveEventsButton");
    // The save dialog is offered the friendly name plus ".TXT" with the text filter, and a
    // confirmation follows.
    EXPECT_EQ(console->asker.asked.value(0), QStringLiteral("Export monitor log|Shop.TXT|Delimited text file (*.TXT *.txt)"));
    EXPECT_EQ(console->asker.asked.value(1), QStringLiteral("Log file saved"));
    const QStringList lines = home.readFile(QStringLiteral("export.TXT")).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 29);
    EXPECT_EQ(lines[0], QStringLiteral("Korvane log export for Shop (web1.example)"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Created on: ")));
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(lines[3], QStringLiteral("Event,EntryDate,Message"));
    EXPECT_EQ(lines[4], QStringLiteral("0,") + kv::ConsoleDateTime(base.addSecs(60 * 24)) + QStringLiteral(",event 24"));
    EXPECT_EQ(lines[28], QStringLiteral("0,") + kv::ConsoleDateTime(base) + QStringLiteral(",event 00"));

    console->asker.asked.clear();
    console->asker.answer = QMessageBox::Yes;
    // Clearing deletes only this monitor's events. The list keeps one note with icon 8, while the
    // other monitor's event stays in Eventlog.
    Click(*d, "ClearEventsButton");
    EXPECT_EQ(console->asker.asked, QStringList{QStringLiteral("Are you sure you want to clear this eventlog?")});
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("Event entries deleted!"));
    EXPECT_EQ(list->topLevelItem(0)->data(0, kv::MainWindow::IconIndexRole).toInt(), 8);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(other)}), 1);

    // Closing empties the list.
    d->reject();
    EXPECT_EQ(list->topLevelItemCount(), 0);
}

TEST_F(MonitorDialogTest, PortMenuWritesTheChosenPort)
{
    auto d = console->open(-1);
    auto *menu = Find<QMenu>(*d, "PortMenu");
    QStringList captions;
    for (QAction *a : menu->actions())
        captions << a->text();
    // The menu holds 16 entries. Each action's data is its port number, and triggering one writes
    // that number into the Port box.
    EXPECT_EQ(captions.size(), 16);
    EXPECT_EQ(captions.value(9), QStringLiteral("NETBIOS-SSN (139/tcp) nbsession "));
    for (QAction *a : menu->actions())
        if (a->data().toInt() == 443)
            a->trigger();
    EXPECT_EQ(Edit(*d, "Port")->text(), QStringLiteral("443"));
    EXPECT_EQ(menu->actions().value(0)->toolTip(), QStringLiteral("#FTP. control"));
}

// Browses for the dependency and picks a row of the picker (uid -1: presses
// Escape) while the dialog waits for it.
void BrowseDependency(QWidget &dialog, qint64 uid)
{
    // The callback is registered before the click, because the picker runs modally and the click
    // returns only after it closes.
    kvtest::OnNextModal([uid](QWidget *modal) {
        auto *picker = qobject_cast<kv::DependencyPicker *>(modal);
        ASSERT_NE(picker, nullptr);
        auto *list = picker->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
        // Rows are matched on KeyRole. A uid of 0 reaches the row keyed 0, which the dialog shows
        // as "[None]". Return accepts the current row and Escape closes without a choice.
        if (uid >= 0)
            for (int i = 0; i < list->topLevelItemCount(); ++i)
                if (list->topLevelItem(i)->data(0, kv::MainWindow::KeyRole).toLongLong() == uid)
                    list->setCurrentItem(list->topLevelItem(i));
        QTest::keyClick(list, uid >= 0 ? Qt::Key_Return : Qt::Key_Escape);
    });
    Click(dialog, "SpeedButton17");
}

TEST_F(MonitorDialogTest, DependencyBrowseTakesThePickersChoiceAndEscapeKeepsTheValue)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 gateway = seed->addMonitor(group, QStringLiteral("gw.example"), QStringLiteral("Gateway"));
    auto d = console->open(-1, group);
    // The group has no dependency, so the new monitor shows "[None]".
    EXPECT_EQ(Edit(*d, "Dependency")->text(), QStringLiteral("[None]"));
    const auto browse = [&](qint64 uid) { BrowseDependency(*d, uid); };
    browse(gateway);
    EXPECT_EQ(Edit(*d, "Dependency")->text(), QStringLiteral("Gateway"));
    EXPECT_EQ(Edit(*d, "Dependency")->toolTip(), QStringLiteral("Gateway"));
    // Escape keeps both the shown name and the stored UID of the earlier choice.
    browse(-1);
    EXPECT_EQ(Edit(*d, "Dependency")->text(), QStringLiteral("Gateway"));
    EXPECT_EQ(d->values().real("Dependency"), double(gateway));
    browse(0);
    EXPECT_EQ(Edit(*d, "Dependency")->text(), QStringLiteral("[None]"));
    EXPECT_EQ(d->values().real("Dependency"), 0.0);
    browse(gateway);
    Click(*d, "MonitorOKButton");
    // The saved monitor, the one row not being the gateway, stores the gateway's UID as its
    // dependency.
    EXPECT_EQ(db().scalar(QStringLiteral("SELECT Dependency FROM Monitors WHERE UID<>?"), {double(gateway)}).toDouble(),
              double(gateway));
}

TEST_F(MonitorDialogTest, DependencyThatClosesALoopIsRefusedWithTheLoopNamed)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 web = seed->addMonitor(group, QStringLiteral("web1.example"), QStringLiteral("web1"));
    const qint64 db = seed->addMonitor(group, QStringLiteral("db1.example"), QStringLiteral("db1"));
    const qint64 cache = seed->addMonitor(group, QStringLiteral("cache1.example"), QStringLiteral("cache1"));
    set(QStringLiteral("Monitors"), db, {{QStringLiteral("Dependency"), double(cache)}});
    set(QStringLiteral("Monitors"), cache, {{QStringLiteral("Dependency"), double(web)}});
    auto d = console->open(web, group);
    // The loop is refused with a critical message naming the whole chain, and the dependency stays
    // 0.
    BrowseDependency(*d, db);
    EXPECT_EQ(console->asker.asked, QStringList{QStringLiteral("Dependency loop: web1 -> db1 -> cache1 -> web1")});
    EXPECT_EQ(console->asker.icons.value(0), QMessageBox::Critical);
    EXPECT_EQ(Edit(*d, "Dependency")->text(), QStringLiteral("[None]"));
    EXPECT_EQ(d->values().real("Dependency"), 0.0);

    // Where the chain ends elsewhere the choice is taken.
    set(QStringLiteral("Monitors"), cache, {{QStringLiteral("Dependency"), 0.0}});
    console->asker.asked.clear();
    BrowseDependency(*d, db);
    EXPECT_TRUE(console->asker.asked.isEmpty()) << console->asker.asked.join('|').toStdString();
    EXPECT_EQ(Edit(*d, "Dependency")->text(), QStringLiteral("db1"));
}

TEST_F(MonitorDialogTest, AutoOfEventLogItemOpensTheEventViewerToPickFrom)
{
    auto d = console->open(-1);
    ChooseType(*d, QStringLiteral("EventLog[Item]"));
    // This computer: its journal is read here, no connection is made.
    Combo(*d, "Server")->setEditText(kv::ComputerName());
    Type(Edit(*d, "RecieveEdit"), QStringLiteral("sshd"));
    QString computer;
    bool viewer = false;
    // The viewer's Edit1 box is read before closing it without a choice. RecieveEdit and Port must
    // then keep their values.
    kvtest::OnNextModal([&](QWidget *modal) {
        auto *v = qobject_cast<kv::EventViewer *>(modal);
        viewer = v != nullptr;
        if (auto *box = modal->findChild<QLineEdit *>(QStringLiteral("Edit1")))
            computer = box->text();
        modal->close(); // closed without a double click: nothing chosen
    });
    Click(*d, "SpeedButton12");
    EXPECT_TRUE(viewer);
    EXPECT_TRUE(computer.endsWith(kv::ComputerName())) << computer.toStdString(); // the monitor's server
    EXPECT_EQ(Edit(*d, "RecieveEdit")->text(), QStringLiteral("sshd"));
    EXPECT_EQ(Edit(*d, "Port")->text(), QStringLiteral("0"));
}

// ---- the service takes it over

TEST_F(MonitorDialogTest, AMonitorMadeHereIsCheckedByTheRunningService)
{
    // A local peer that answers the given status line and records the request it receives. The
    // closed port serves as the target of a failing check.
    kvtest::LoopbackServer peer(kvtest::LoopbackServer::Mode::Echo, "HTTP/1.0 200 OK\r\n\r\n", "\r\n\r\n");
    const int closed = kvtest::LoopbackServer::closedPort();
    setSettings({{"SECONDWAIT", 3600}, {"LOGDB", -1}, {"LOGMESS", -1}});
    const qint64 group = seed->addGroup(QStringLiteral("Loopback"));
    set(QStringLiteral("Groups"), group, {{"MonitorInterval", 0}, {"Monitor", -1}});

    auto d = console->open(-1, group);
    Type(Edit(*d, "Friendlyname"), QStringLiteral("Local web"));
    Combo(*d, "Server")->setEditText(QStringLiteral("127.0.0.1"));
    Type(Edit(*d, "Port"), QString::number(peer.port()));
    // Each "~^" reaches the peer as CR LF: the peer records "GET / HTTP/1.0\r\n\r\n".
    Type(Edit(*d, "SendEdit"), QStringLiteral("GET / HTTP/1.0~^~^"));
    Type(Edit(*d, "RecieveEdit"), QStringLiteral("200 OK"));
    Click(*d, "MonitorOKButton");
    ASSERT_EQ(console->finished, QList<int>{QDialog::Accepted});
    const qint64 uid = db().scalar(QStringLiteral("SELECT UID FROM Monitors")).toLongLong();

    // Records messages on the named slot. cycle clears them, sends the service one request and
    // waits up to 20 s for the message with the given code and value.
    SlotRecorder consoleSlot(QStringLiteral("QRL_GUI"));
    ServiceProcess service;
    ASSERT_TRUE(service.start());
    const auto cycle = [&] {
        consoleSlot.messages.clear();
        EXPECT_TRUE(sendToService(3, 81));
        return consoleSlot.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 599; }, 20000);
    };
    ASSERT_TRUE(cycle()) << qPrintable(service.output());
    kv::Record r = row(QStringLiteral("Monitors"), uid);
    // After one cycle the live row shows icon 1 and "Connection is up".
    EXPECT_EQ(r.integer("StatusIcon"), 1);
    EXPECT_EQ(r.text("LastStatus"), QStringLiteral("Connection is up"));
    EXPECT_EQ(peer.lastRequest(), QByteArray("GET / HTTP/1.0\r\n\r\n"));

    // An edit staged here is taken over at the start of the next cycle and checked in it.
    auto edit = console->open(uid, group);
    Type(Edit(*edit, "Port"), QString::number(closed));
    Type(Edit(*edit, "SendEdit"), QString());
    Type(Edit(*edit, "RecieveEdit"), QString());
    Click(*edit, "MonitorOKButton");
    ASSERT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 1);
    ASSERT_TRUE(cycle()) << qPrintable(service.output());
    r = row(QStringLiteral("Monitors"), uid);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 0);
    EXPECT_EQ(r.integer("Port"), closed);
    EXPECT_EQ(r.integer("StatusIcon"), 3);
    EXPECT_EQ(r.text("LastStatus"), QStringLiteral("Connection went down!"));
    // The service is stopped and must exit within 10 s, so it does not outlive the test's
    // database.
    service.terminate();
    EXPECT_TRUE(service.waitForExit(10000));
}

} // namespace
