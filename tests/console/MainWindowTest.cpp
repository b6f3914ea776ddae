// The console's main window headless: the two lists from a real database file,
// the service's messages on QRL_GUI, the requests to a slot standing in for
// KVCORE, the deleting commands, and the start of the Korvane program.
#include "BoardTestDb.h"
#include "ConsoleData.h"
#include "Controls.h"
#include "EventLoop.h"
#include "GroupCommands.h"
#include "IniFile.h"
#include "KorvaneData.h"
#include "KorvaneEnv.h"
#include "Mailslot.h"
#include "MainWindow.h"
#include "RecordingAsker.h"
#include "ServiceFixture.h"
#include "SingleInstance.h"
#include "TestAccounts.h"
#include "TestHome.h"
#include "VersionWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

using kvtest::PumpUntil;
using kvtest::RecordingAsker;

// Builds a message as the service would send it to the console. Code 513 marks it as the
// service's: MessagesOtherThanTheServicesChangeNothing shows that the same message with Code 512
// is ignored. Value picks what the message says, and the two params and two texts carry its data,
// all zero or empty unless given.
kv::SlotMessage FromService(int value, int param1 = 0, int param2 = 0, const QString &text1 = QString(),
                            const QString &text2 = QString())
{
    kv::SlotMessage m;
    m.Code = 513;
    m.Value = value;
    m.Param1 = param1;
    m.Param2 = param2;
    m.Text1 = text1;
    m.Text2 = text2;
    return m;
}

// A name that must show as typed and never change a statement.
const QString OddName = QStringLiteral("Web \"A\" 100% & Co; <b>x</b>' Ärger");

// Every test gets a fresh fixture: its own home directory, an INI file naming the database, a
// seeded database, one data object and one recording asker for the console, and a recorder on the
// KVCORE slot that keeps whatever the console sends there. The fields near the end are read by
// start() when it builds the window's services, so a test sets them before it calls start().
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The database lives inside the test home, so each test works on its own file.
        dbPath = home.file(QStringLiteral("Korvane.mdb"));
        // The database is named in full, so starting the console leaves the INI file as it is.
        home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(dbPath));
        // The console opens the same file the seed writes through db(). Tests that replace the
        // file call seed->close() first.
        seed = std::make_unique<kvtest::BoardTestDb>(dbPath);
    }

    kv::Database &db() { return seed->db(); }

    // Table and field are spliced into the SQL text, and only the value and UID are bound. The UID
    // is bound as a double, as every UID in this file is.
    void setField(const QString &table, qint64 uid, const QString &field, const QVariant &value)
    {
        ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2=? WHERE UID=?").arg(table, field), {value, double(uid)}))
            << db().lastError().toStdString();
    }

    // EXPECT rather than ASSERT, so a failed insert is reported while the test goes on with
    // whatever UID insert returned.
    qint64 addEvent(double serverUid, int type, const QString &message, const QDateTime &when)
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), serverUid);
        r.set(QStringLiteral("ErrorType"), type);
        r.set(QStringLiteral("Message"), message);
        r.setTime(QStringLiteral("EntryDate"), when);
        const qint64 uid = db().insert(QStringLiteral("Eventlog"), r);
        EXPECT_GE(uid, 1) << db().lastError().toStdString();
        return uid;
    }

    // One Stats row per monitor; GroupDelete counts these rows to see which monitors' history was
    // removed.
    void addStat(double serverUid)
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), serverUid);
        r.set(QStringLiteral("State"), 1);
        r.setTime(QStringLiteral("EntryDate"), base);
        EXPECT_GE(db().insert(QStringLiteral("Stats"), r), 1) << db().lastError().toStdString();
    }

    // Settings is handled as a single row: the first call on an empty table inserts it, and every
    // later call updates all rows, so one test can set several fields.
    void setSettings(const QString &field, const QVariant &value)
    {
        if (db().scalar(QStringLiteral("SELECT Count(*) FROM Settings")).toInt() == 0)
            ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO Settings (%1) VALUES (?)").arg(field), {value}));
        else
            ASSERT_TRUE(db().exec(QStringLiteral("UPDATE Settings SET %1=?").arg(field), {value}));
    }

    int count(const QString &sql, const QVariantList &binds = {}) { return db().scalar(sql, binds).toInt(); }

    // The real main window, started; serviceState 3 is a running service, 4 none.
    std::unique_ptr<kv::MainWindow> start(int serviceState = 3, kv::VersionWindow *versionWindow = nullptr,
                                          kv::KorvaneData *otherData = nullptr, RecordingAsker *otherAsker = nullptr)
    {
        // versionWindow may be null. The data and asker default to the fixture's own, and the
        // two-console tests pass a second pair so each console records its own questions.
        kv::ConsoleServices s;
        s.versionWindow = versionWindow;
        s.data = otherData ? otherData : &data;
        s.asker = otherAsker ? otherAsker : &asker;
        s.remoteShutdownTickMs = remoteShutdownTickMs;
        s.guideFile = guideFile;
        // The console opens URLs through this hook: the URL is recorded and browserOpens decides
        // whether opening reports success.
        s.openUrl = [this](const QUrl &url) {
            openedUrls << url;
            return browserOpens;
        };
        // The service state is captured by value, so the console sees the same answer for the
        // whole test.
        s.serviceState = [serviceState] { return serviceState; };
        s.trayProgram = trayProgram;
        s.boardProgram = boardProgram;
        // Programs are never really launched here. The name is recorded and programsStart decides
        // the result the console sees.
        s.startProgram = [this](const QString &program) {
            startedPrograms << program;
            return programsStart;
        };
        auto window = std::make_unique<kv::MainWindow>(s);
        window->resize(900, 600);
        // started holds the result of the latest start() only. Tests that start two consoles check
        // it right after each call. The window is shown only when startUp succeeded, so
        // isVisible() also tells whether it came up.
        started = window->startUp();
        if (started)
            window->show();
        return window;
    }

    // Finds a list by object name and returns null when no such list exists.
    static QTreeWidget *list(kv::MainWindow &w, const char *name) { return w.findChild<QTreeWidget *>(QLatin1String(name)); }
    static QAction *action(kv::MainWindow &w, const char *name) { return kvtest::child<QAction>(w, name); }
    // Reads status panel i through the label named StatusPanel<i>. A missing label is
    // dereferenced, so only panels the window creates may be asked for.
    static QString panel(kv::MainWindow &w, int i)
    {
        return w.findChild<QLabel *>(QStringLiteral("StatusPanel%1").arg(i))->text();
    }
    // Linear search for the row whose KeyRole holds uid. It returns null when no row matches,
    // which tests use to check that a row is there or gone.
    static QTreeWidgetItem *row(QTreeWidget *list, qint64 uid)
    {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->data(0, kv::MainWindow::KeyRole).toLongLong() == uid)
                return list->topLevelItem(i);
        return nullptr;
    }
    // A null item gives an empty list, so a missing row fails the comparison instead of crashing
    // the test.
    static QStringList texts(QTreeWidgetItem *item)
    {
        QStringList t;
        for (int i = 0; item && i < item->columnCount(); ++i)
            t << item->text(i);
        return t;
    }

    // Tells the window something as the service would, and waits until it is handled.
    void tell(kv::MainWindow &w, const kv::SlotMessage &m, const std::function<bool()> &handled)
    {
        // The message goes through the real QRL_GUI slot, so the window reads it on a later turn
        // of the event loop. PumpUntil runs events until handled() turns true. A failing ASSERT
        // here returns from this helper only, and the calling test goes on.
        ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), m));
        ASSERT_TRUE(PumpUntil(handled));
    }
    // The same for a message whose effect may already show: a status message sent
    // after it shows when both are handled.
    void tellAndWait(kv::MainWindow &w, const kv::SlotMessage &m)
    {
        // The message itself is sent first. A status message with a fresh marker text follows it,
        // and once panel 0 shows the marker the earlier message has been handled too.
        ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), m));
        // Each call gets a new number, so a marker left in panel 0 by an earlier call cannot
        // satisfy this wait.
        const QString marker = QStringLiteral("Marker %1").arg(++markers);
        tell(w, FromService(595, 0, 0, marker), [&] { return panel(w, 0) == marker; });
    }
    // Counts the markers handed out by tellAndWait.
    int markers = 0;

    kvtest::TestHome home;
    QString dbPath;
    std::unique_ptr<kvtest::BoardTestDb> seed;
    kv::KorvaneData data;
    RecordingAsker asker;
    // Built with the fixture, so it is already listening when start() makes the console send its
    // first request.
    SlotRecorder core{QStringLiteral("KVCORE")};
    bool started = false;
    QString trayProgram, boardProgram;
    QStringList startedPrograms;
    // Result returned by the startProgram hook; set to false to make every launch fail.
    bool programsStart = true;
    // Tick length in milliseconds handed to the console's remote-shutdown countdown. The small
    // default keeps those tests fast, and tests that must click Cancel first raise it to 20.
    int remoteShutdownTickMs = 5;
    // Points at the guide file named by the build; tests replace it to make the guide missing.
    QString guideFile = QStringLiteral(KV_GUIDE_FILE);
    QList<QUrl> openedUrls;
    bool browserOpens = true;
    // Fixed time that every event, check time and expected date text is derived from, so
    // ConsoleDateTime gives the same text the window shows.
    const QDateTime base = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0));
};

// ---- the group list

TEST_F(ConsoleTest, GroupListShowsEachGroupWithTheSummaryOfItsMonitors)
{
    // A group with no monitors, expected to show zero counts and N/A for both times.
    const qint64 empty = seed->addGroup(QStringLiteral("Empty"), QStringLiteral("nothing yet"));
    // The odd name and a description full of markup and quotes must come back unchanged, which
    // checks that they are neither escaped nor built into SQL.
    const qint64 odd = seed->addGroup(OddName, QStringLiteral("50% <i>off</i> & \"more\""));
    const qint64 up = seed->addMonitor(odd, QStringLiteral("srv1"), QStringLiteral("HTTP"), 1);
    const qint64 down = seed->addMonitor(odd, QStringLiteral("srv2"), QStringLiteral("FTP"), 3);
    const qint64 warn = seed->addMonitor(odd, QStringLiteral("srv3"), QStringLiteral("SMTP"), 2);
    // The fifth MonitorRow field false makes this fourth monitor the disabled one, so the odd
    // group counts 3 of 4.
    const qint64 off = seed->addMonitor(kvtest::MonitorRow{odd, QStringLiteral("srv4"), QStringLiteral("SSH"), 0, false});
    // Each state field is set on a different monitor, so the two summary columns after the times
    // can be seen to count per monitor.
    setField(QStringLiteral("Monitors"), up, QStringLiteral("StateUP"), -1);
    setField(QStringLiteral("Monitors"), down, QStringLiteral("StateDOWN"), -1);
    setField(QStringLiteral("Monitors"), warn, QStringLiteral("StateFAIL"), -1);
    // The up monitor was checked at base and the down one at base+60, so the group's check column
    // must show base+60, the later of the two. The only error time is base+30.
    setField(QStringLiteral("Monitors"), up, QStringLiteral("LastCheck"), kv::ToDbTime(base));
    setField(QStringLiteral("Monitors"), down, QStringLiteral("LastCheck"), kv::ToDbTime(base.addSecs(60)));
    setField(QStringLiteral("Monitors"), down, QStringLiteral("LastError"), kv::ToDbTime(base.addSecs(30)));
    // The off monitor is used only for the counts, not by name.
    Q_UNUSED(off);

    auto w = start();
    // On a failed start the streamed text joins everything the console asked, which is usually why
    // it stopped.
    ASSERT_TRUE(started) << asker.asked.join(QLatin1Char('|')).toStdString();
    QTreeWidget *groups = list(*w, "MonitorList");
    ASSERT_EQ(groups->topLevelItemCount(), 2);

    // The empty group: 0 of 0 enabled, no check or error time, and zero in the two count columns.
    EXPECT_EQ(texts(row(groups, empty)),
              (QStringList{QStringLiteral("Empty"), QStringLiteral("nothing yet"), QStringLiteral("0/0"),
                           QStringLiteral("N/A"), QStringLiteral("N/A"), QStringLiteral("0/(0)"), QStringLiteral("0")}));
    // With no monitors the group's icon index is 0.
    EXPECT_EQ(row(groups, empty)->data(0, kv::MainWindow::IconIndexRole).toInt(), 0);

    // The odd group: 3 of 4 enabled, the latest check (base+60), the error time (base+30), then
    // one in each count column.
    EXPECT_EQ(texts(row(groups, odd)),
              (QStringList{OddName, QStringLiteral("50% <i>off</i> & \"more\""), QStringLiteral("3/4"),
                           kv::ConsoleDateTime(base.addSecs(60)), kv::ConsoleDateTime(base.addSecs(30)),
                           QStringLiteral("1/(1)"), QStringLiteral("1")}));
    // Its monitors were given 1, 3, 2 and 0, and the group shows 3, the largest of them.
    EXPECT_EQ(row(groups, odd)->data(0, kv::MainWindow::IconIndexRole).toInt(), 3);
    // Sorted by name, without regard to case.
    EXPECT_EQ(groups->topLevelItem(0)->text(0), QStringLiteral("Empty"));
}

// The group row may have staged copies in Groups_. The newest by LastEdit decides the shown name
// and description, and the icon is moved into the edited range.
TEST_F(ConsoleTest, AStagedGroupEditShowsItsNameAndTheEditedIcon)
{
    const qint64 group = seed->addGroup(QStringLiteral("Old"), QStringLiteral("old text"));
    seed->addMonitor(group, QStringLiteral("srv1"), QStringLiteral("HTTP"), 2);
    // Two staged copies of the same group, edited at base+1 minute and base+5 minutes. Only the
    // 5-minute one, "New; name", may show.
    for (const auto &[name, minutes] : {std::pair{QStringLiteral("Older edit"), 1}, std::pair{QStringLiteral("New; name"), 5}}) {
        kv::Record staged;
        staged.set(QStringLiteral("UID"), double(group));
        staged.set(QStringLiteral("GroupName"), name);
        staged.set(QStringLiteral("Description"), QStringLiteral("staged"));
        staged.setTime(QStringLiteral("LastEdit"), base.addSecs(60 * minutes));
        // ASSERT_GE 0, because the staged rows carry the group's own UID rather than a new one.
        ASSERT_GE(db().insert(QStringLiteral("Groups_"), staged), 0) << db().lastError().toStdString();
    }
    auto w = start();
    ASSERT_TRUE(started);
    QTreeWidgetItem *item = row(list(*w, "MonitorList"), group);
    ASSERT_NE(item, nullptr);
    // The semicolon in the name checks that the staged name is not split or cut.
    EXPECT_EQ(item->text(0), QStringLiteral("New; name"));
    EXPECT_EQ(item->text(1), QStringLiteral("staged"));
    // Two staged rows do not count the monitor twice.
    EXPECT_EQ(item->text(2), QStringLiteral("1/1"));
    // Its one monitor was given 2, and the staged edit adds 9 to that, so the expected index is
    // 11.
    EXPECT_EQ(item->data(0, kv::MainWindow::IconIndexRole).toInt(), 2 + 9);
}

// ---- the event list

TEST_F(ConsoleTest, EventListShowsTheNewestEventsAsLogEntriesSays)
{
    // LOGENTRIES caps the event list. Nine events are added below, so the two oldest, "old 0" and
    // "old 1", must not show.
    setSettings(QStringLiteral("LOGENTRIES"), 7);
    const qint64 group = seed->addGroup(OddName);
    const qint64 named = seed->addMonitor(group, QStringLiteral("srv1"), QStringLiteral("Web & mail"), 1);
    // This monitor's name is null, so its row falls back to the host, srv2.example.
    const qint64 unnamed = seed->addMonitor(kvtest::MonitorRow{group, QStringLiteral("srv2.example"), std::nullopt, 1});
    // Group UID 0 belongs to no group, so its events show [SYSTEM] as the group but keep the
    // monitor's name.
    const qint64 orphan = seed->addMonitor(kvtest::MonitorRow{0, QStringLiteral("lost"), QStringLiteral("Lost"), 1});
    for (int i = 0; i < 6; ++i)
        addEvent(double(named), 1, QStringLiteral("old %1").arg(i), base.addSecs(i));
    addEvent(double(unnamed), 3, QStringLiteral("Failed <b>%s</b> 'x'"), base.addSecs(100));
    // ServerUID 0 marks an event of no monitor, which shows [SYSTEM] in both name columns.
    addEvent(0, 8, QStringLiteral("System ünïcode"), base.addSecs(200));
    addEvent(double(orphan), 2, QStringLiteral("orphan"), base.addSecs(150));

    auto w = start();
    ASSERT_TRUE(started);
    QTreeWidget *events = list(*w, "EventList");
    // Newest first: +200 s, +150 s, +100 s, then "old 5" down to "old 2", seven rows in all.
    ASSERT_EQ(events->topLevelItemCount(), 7);
    EXPECT_EQ(texts(events->topLevelItem(0)),
              (QStringList{kv::ConsoleDateTime(base.addSecs(200)), QStringLiteral("[SYSTEM]"), QStringLiteral("[SYSTEM]"),
                           QStringLiteral("System ünïcode")}));
    // An event row's key is its ServerUID. It is 0 for the system event and the monitor UID
    // elsewhere, as row 2 checks.
    EXPECT_EQ(events->topLevelItem(0)->data(0, kv::MainWindow::KeyRole).toLongLong(), 0);
    // The icon index follows the event's ErrorType, 8 here.
    EXPECT_EQ(events->topLevelItem(0)->data(0, kv::MainWindow::IconIndexRole).toInt(), 8);
    EXPECT_EQ(texts(events->topLevelItem(1)),
              (QStringList{kv::ConsoleDateTime(base.addSecs(150)), QStringLiteral("[SYSTEM]"), QStringLiteral("Lost"),
                           QStringLiteral("orphan")}));
    EXPECT_EQ(texts(events->topLevelItem(2)),
              (QStringList{kv::ConsoleDateTime(base.addSecs(100)), OddName, QStringLiteral("srv2.example"),
                           QStringLiteral("Failed <b>%s</b> 'x'")}));
    EXPECT_EQ(events->topLevelItem(2)->data(0, kv::MainWindow::KeyRole).toLongLong(), unnamed);
    // Column 0 is left out, since only the group, the name and the text matter for the first of
    // the old events.
    EXPECT_EQ(texts(events->topLevelItem(3)).mid(1),
              (QStringList{OddName, QStringLiteral("Web & mail"), QStringLiteral("old 5")}));
    // The seventh row, and the last one allowed, is "old 2".
    EXPECT_EQ(events->topLevelItem(6)->text(3), QStringLiteral("old 2"));
}

// ---- start and the service's messages

TEST_F(ConsoleTest, StartAsksTheServiceAndWaitsForItsAnswer)
{
    // One group, so Delete has something to act on once the service's answers free the console.
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    auto w = start(3);
    ASSERT_TRUE(started);
    list(*w, "MonitorList")->setCurrentItem(row(list(*w, "MonitorList"), group)); // Delete needs a group
    // Right after start the console sends Code 3 with Value 84 to KVCORE, and it stays waiting
    // until the service replies.
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 3 && m.Value == 84; }, 5000));
    EXPECT_EQ(panel(*w, 0), QStringLiteral("Service"));
    // Until the service answers, the console counts as paused and busy, so both Run Now and Delete
    // stay disabled.
    EXPECT_EQ(panel(*w, 1), QStringLiteral("Waiting for service reply!"));
    EXPECT_FALSE(action(*w, "RunNowButton")->isEnabled());
    EXPECT_FALSE(action(*w, "DeleteButton")->isEnabled());
    EXPECT_TRUE(action(*w, "DisableButton")->isChecked());

    // The service answers: not paused, not busy.
    tell(*w, FromService(515, 0), [&] { return !w->state().Paused; });
    tell(*w, FromService(514, 0), [&] { return !w->state().CycleRunning; });
    // Now free and not paused, so the commands become enabled and Enable is the checked one of the
    // pair.
    EXPECT_TRUE(action(*w, "RunNowButton")->isEnabled());
    EXPECT_TRUE(action(*w, "DeleteButton")->isEnabled());
    EXPECT_TRUE(action(*w, "EnableButton")->isChecked());
    EXPECT_FALSE(action(*w, "DisableButton")->isChecked());
}

TEST_F(ConsoleTest, TheStartUpWindowShowsTheProgressAndClosesByItsTimer)
{
    // The version window asks its own service-state callback, which answers 4, no service, to
    // match start(4).
    kv::VersionWindow versionWindow(QString(), [] { return 4; });
    versionWindow.show();
    auto w = start(4, &versionWindow);
    ASSERT_TRUE(started);
    // After the start it shows the final progress text and the service state it was given.
    EXPECT_EQ(versionWindow.findChild<QLabel *>(QStringLiteral("TheMessage"))->text(), QStringLiteral("Done"));
    EXPECT_EQ(versionWindow.findChild<QLabel *>(QStringLiteral("ServiceState"))->text(), QStringLiteral("Service not found!"));
    // It closes by its own timer, not by the main window.
    ASSERT_TRUE(versionWindow.closeTimerRunning());
    ASSERT_TRUE(PumpUntil([&] { return !versionWindow.isVisible(); }, 5000));
    EXPECT_TRUE(w->isVisible());
}

TEST_F(ConsoleTest, WithoutTheServiceTheConsoleWorksOnTheDatabaseAlone)
{
    // Without a service there are no replies to wait for, so the console must come up usable at
    // once on the database alone.
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    auto w = start(4);
    ASSERT_TRUE(started);
    list(*w, "MonitorList")->setCurrentItem(row(list(*w, "MonitorList"), group)); // Delete needs a group
    EXPECT_EQ(list(*w, "MonitorList")->topLevelItemCount(), 1);
    // Not busy, but Run Now and Run Monitors Now need the service, so they stay disabled, and
    // neither pause state is checked.
    EXPECT_FALSE(w->state().CycleRunning);
    EXPECT_FALSE(action(*w, "RunNowButton")->isEnabled());
    EXPECT_FALSE(action(*w, "RunMonitorsNow")->isEnabled());
    EXPECT_FALSE(action(*w, "EnableButton")->isChecked());
    EXPECT_FALSE(action(*w, "DisableButton")->isChecked());
    // Database commands such as Delete and clearing the event log work without the service.
    EXPECT_TRUE(action(*w, "DeleteButton")->isEnabled());
    EXPECT_TRUE(action(*w, "ClearEntireEventlog")->isEnabled());
}

// One countdown value and whether the console must count as busy after receiving it.
struct CountdownCase {
    int seconds;
    bool busy;
};

// Runs the countdown test once for each CountdownCase.
class Countdown : public ConsoleTest, public testing::WithParamInterface<CountdownCase> {};

TEST_P(Countdown, TheLastSecondBeforeACycleMakesTheConsoleBusy)
{
    auto w = start(3);
    ASSERT_TRUE(started);
    // Free first (the initial wait), so each case shows its own effect.
    tell(*w, FromService(597, 30), [&] { return panel(*w, 0) == QStringLiteral("Initial Wait"); });
    EXPECT_EQ(panel(*w, 1), QStringLiteral(" Waiting for 30 seconds for first run."));
    ASSERT_FALSE(w->state().CycleRunning);

    const int seconds = GetParam().seconds;
    // 596 carries the seconds left, which are shown as sent.
    tell(*w, FromService(596, seconds), [&] { return panel(*w, 0) == QStringLiteral("Waiting"); });
    EXPECT_EQ(panel(*w, 1), QStringLiteral(" %1 seconds left until next run.").arg(seconds));
    // Only 0 and 1 seconds mark the console busy, and with it Run Now and Delete Group are
    // disabled. 2 and 45 leave it free.
    EXPECT_EQ(w->state().CycleRunning, GetParam().busy);
    EXPECT_EQ(action(*w, "RunNowButton")->isEnabled(), !GetParam().busy);
    EXPECT_EQ(action(*w, "DeleteGroup")->isEnabled(), !GetParam().busy);
}

// The four cases, named by their seconds so a failure points at the value.
INSTANTIATE_TEST_SUITE_P(Seconds, Countdown,
                         testing::Values(CountdownCase{0, true}, CountdownCase{1, true}, CountdownCase{2, false},
                                         CountdownCase{45, false}),
                         [](const auto &info) { return "Seconds" + std::to_string(info.param.seconds); });

TEST_F(ConsoleTest, StatusAndProgressOfARunningCycleShowAsSent)
{
    auto w = start(3);
    ASSERT_TRUE(started);
    // 597 frees the console first, so the busy state checked below comes from 595 alone.
    tell(*w, FromService(597, 5), [&] { return !w->state().CycleRunning; });
    // 595 puts Text1 in panel 0 and Text2 in panel 1, and marks a cycle as running. The numeric
    // params do not show.
    tell(*w, FromService(595, 10, 4, QStringLiteral("Checking"), OddName),
         [&] { return panel(*w, 0) == QStringLiteral("Checking"); });
    EXPECT_EQ(panel(*w, 1), OddName);
    EXPECT_TRUE(w->state().CycleRunning);
    EXPECT_FALSE(action(*w, "RunNowButton")->isEnabled());
}

TEST_F(ConsoleTest, MessagesOtherThanTheServicesChangeNothing)
{
    auto w = start(3);
    ASSERT_TRUE(started);
    kv::SlotMessage foreign = FromService(597, 9);
    // The same message with another Code must be ignored. If it were handled, the 597 would free
    // the console.
    foreign.Code = 512;
    ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), foreign));
    // A later message of the service shows that the first was handled before it.
    tell(*w, FromService(595, 0, 0, QStringLiteral("Marker"), QString()),
         [&] { return panel(*w, 0) == QStringLiteral("Marker"); });
    // Still busy and Run Now still disabled, as at start, so the foreign message changed nothing.
    EXPECT_TRUE(w->state().CycleRunning);
    EXPECT_FALSE(action(*w, "RunNowButton")->isEnabled());
}

// Who may speak to the console: the users who may command the service, no one else.
struct SenderCase {
    // Names the test case.
    const char *name;
    // The account the message is sent from.
    const char *user;
    // Whether the console must act on that message.
    bool heard;
};

// Runs the sender test once for each SenderCase.
class ConsoleSenders : public ConsoleTest, public testing::WithParamInterface<SenderCase> {};

TEST_P(ConsoleSenders, OnlyUsersWhoMayCommandTheServiceAreHeard)
{
    const SenderCase &c = GetParam();
    // Creates the korvane group with a member and an outsider account. Without them the test
    // cannot run.
    kvtest::TestAccounts accounts;
    ASSERT_TRUE(accounts.ready()) << "could not create group korvane and the test users";
    auto w = start(3);
    ASSERT_TRUE(started);
    // At start the console is paused. A heard 515 with Value 0 would clear that, which is what the
    // test looks for.
    ASSERT_TRUE(w->state().Paused) << "paused until the service says otherwise";
    // The slot opened to everyone, as by mistake: the console itself decides whom it hears.
    ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0711), 0);
    ASSERT_EQ(chmod(QFile::encodeName(kv::SlotDirectory()).constData(), 0777), 0);
    ASSERT_EQ(chmod(QFile::encodeName(kv::SlotSocketPath(QStringLiteral("QRL_GUI"))).constData(), 0666), 0);
    // The message is sent from the case's account, not from this test process.
    ASSERT_TRUE(kvtest::SendAsUser(c.user, QStringLiteral("QRL_GUI"), {FromService(515, 0)}));
    // A later message of the service shows that the first was handled before it.
    tell(*w, FromService(595, 0, 0, QStringLiteral("Marker"), QString()),
         [&] { return panel(*w, 0) == QStringLiteral("Marker"); });
    // Root and group members clear the paused state; the outsider's message leaves it set.
    EXPECT_EQ(w->state().Paused, !c.heard);
}

// Root, a member of group korvane, and an outsider, each named for the test output.
INSTANTIATE_TEST_SUITE_P(Users, ConsoleSenders,
                         testing::Values(SenderCase{"Root", "root", true},
                                         SenderCase{"GroupMember", kvtest::TestAccounts::Member, true},
                                         SenderCase{"OtherUser", kvtest::TestAccounts::Outsider, false}),
                         [](const testing::TestParamInfo<SenderCase> &info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ReloadMessagesShowWhatTheServiceWrote)
{
    auto w = start(3);
    ASSERT_TRUE(started);
    // Starts empty. The group and event below are written after the lists were filled, as the
    // service would write them.
    ASSERT_EQ(list(*w, "MonitorList")->topLevelItemCount(), 0);
    const qint64 group = seed->addGroup(QStringLiteral("Added meanwhile"));
    addEvent(0, 1, QStringLiteral("Korvane started"), base);
    // 599 makes the console reload both lists from the database.
    tell(*w, FromService(599), [&] { return list(*w, "MonitorList")->topLevelItemCount() == 1; });
    EXPECT_NE(row(list(*w, "MonitorList"), group), nullptr);
    EXPECT_EQ(list(*w, "EventList")->topLevelItemCount(), 1);
}

// ---- commands

TEST_F(ConsoleTest, RunNowWhilePausedAnsweredNoSendsNothing)
{
    auto w = start(3);
    ASSERT_TRUE(started);
    // Frees the console without touching the paused state, which at start is still true.
    tell(*w, FromService(597, 5), [&] { return !w->state().CycleRunning; });
    ASSERT_TRUE(w->state().Paused);
    // Waits for the start request, so the requests collected below are the ones the commands send.
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Value == 84; }, 5000));
    // The first Run Now is refused at the unpause question.
    asker.answer = QMessageBox::No;
    action(*w, "RunNowButton")->trigger();
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Unpause monitors first, release them now?")});
    // A request the console sends after it arrives after anything sent before.
    action(*w, "RefreshButton")->trigger();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Value == 86; }, 5000));
    EXPECT_TRUE(core.having(3, 83).isEmpty());
    EXPECT_TRUE(core.having(3, 81).isEmpty());
    EXPECT_TRUE(w->state().Paused);

    // This time the unpause is accepted: 83 is sent, then 81, and the console shows the new state
    // without waiting for the service.
    asker.answer = QMessageBox::Yes;
    action(*w, "RunNowButton")->trigger();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Value == 81; }, 5000));
    QList<int> sent;
    for (const kv::SlotMessage &m : core.messages)
        sent << m.Value;
    // The full order: the start request 84, the refresh 86, then 83 and 81 from the accepted Run
    // Now.
    EXPECT_EQ(sent, (QList<int>{84, 86, 83, 81}));
    EXPECT_FALSE(w->state().Paused);
    EXPECT_TRUE(w->state().CycleRunning);
    EXPECT_TRUE(action(*w, "EnableButton")->isChecked());
}

struct PauseCase {
    // Object name of the action that is triggered.
    const char *command;
    // Paused state the service reports before the action.
    bool pausedBefore;
    // Value of the Code 3 request the action must send to KVCORE.
    int request;
    // Paused state the console must show right after the action.
    bool pausedAfter;
};

// Runs the pause test once for each PauseCase.
class PauseCommands : public ConsoleTest, public testing::WithParamInterface<PauseCase> {};

TEST_P(PauseCommands, SendTheRequestAndShowTheNewStateAtOnce)
{
    const PauseCase &c = GetParam();
    auto w = start(3);
    ASSERT_TRUE(started);
    // Both answers go through tellAndWait because they may leave the state as it already was, so
    // waiting for a change would not show that they were handled.
    tellAndWait(*w, FromService(514, 0));
    tellAndWait(*w, FromService(515, c.pausedBefore ? 1 : 0));
    ASSERT_EQ(w->state().Paused, c.pausedBefore);
    // Waits for the start request, so the next message that is not 84 is the action's own request.
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Value == 84; }, 5000));
    action(*w, c.command)->trigger();
    ASSERT_TRUE(core.waitFor([&](const kv::SlotMessage &m) { return m.Value != 84; }, 5000));
    EXPECT_EQ(core.messages.last().Code, 3);
    EXPECT_EQ(core.messages.last().Value, c.request);
    // The new state is shown at once, without a reply from the service, and the two buttons and
    // the menu item all follow it.
    EXPECT_EQ(w->state().Paused, c.pausedAfter);
    EXPECT_EQ(action(*w, "EnableButton")->isChecked(), !c.pausedAfter);
    EXPECT_EQ(action(*w, "DisableButton")->isChecked(), c.pausedAfter);
    EXPECT_EQ(action(*w, "PauseAllMonitors")->isChecked(), c.pausedAfter);
}

// PauseAllMonitors appears twice because it toggles: it sends 82 while running and 83 while
// paused.
INSTANTIATE_TEST_SUITE_P(Commands, PauseCommands,
                         testing::Values(PauseCase{"EnableButton", true, 83, false}, PauseCase{"DisableButton", false, 82, true},
                                         PauseCase{"PauseAllMonitors", false, 82, true},
                                         PauseCase{"PauseAllMonitors", true, 83, false}),
                         [](const auto &info) {
                             // The name joins the action and the starting state, so the two
                             // PauseAllMonitors cases differ.
                             return std::string(info.param.command) + (info.param.pausedBefore ? "WhilePaused" : "WhileRunning");
                         });

// Two groups with two monitors each. Every monitor has one Stats row and one event, and there is
// one system event, so 2 groups, 4 monitors, 4 stats and 5 events. The doomed group also has a
// staged monitor row and a staged group row, to show that deleting leaves staged rows alone.
class GroupDelete : public ConsoleTest {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, since it creates the database these rows go into.
        ConsoleTest::SetUp();
        doomed = seed->addGroup(OddName);
        kept = seed->addGroup(QStringLiteral("Kept"));
        for (qint64 g : {doomed, kept})
            for (int i = 0; i < 2; ++i) {
                const qint64 m = seed->addMonitor(g, QStringLiteral("srv%1").arg(i), QStringLiteral("m"), 1);
                addStat(double(m));
                addEvent(double(m), 1, QStringLiteral("up"), base);
                (g == doomed ? doomedMonitors : keptMonitors) << m;
            }
        // The system event, ServerUID 0, must survive every delete below.
        addEvent(0, 1, QStringLiteral("system"), base);
        kv::Record staged;
        // The staged monitor copies the first doomed monitor's UID and points at the doomed group.
        staged.set(QStringLiteral("UID"), double(doomedMonitors.first()));
        staged.set(QStringLiteral("GroupUID"), double(doomed));
        ASSERT_GE(db().insert(QStringLiteral("Monitors_"), staged), 0);
        kv::Record stagedGroup;
        stagedGroup.set(QStringLiteral("UID"), double(doomed));
        stagedGroup.set(QStringLiteral("GroupName"), OddName);
        ASSERT_GE(db().insert(QStringLiteral("Groups_"), stagedGroup), 0);
    }

    // Starts without a service and selects the doomed group, which the delete and clear commands
    // act on.
    std::unique_ptr<kv::MainWindow> startAndSelect()
    {
        auto w = start(4);
        EXPECT_TRUE(started);
        QTreeWidget *groups = list(*w, "MonitorList");
        groups->setCurrentItem(row(groups, doomed));
        return w;
    }

    qint64 doomed = 0, kept = 0;
    QList<qint64> doomedMonitors, keptMonitors;
};

TEST_F(GroupDelete, CancelledDeletesNothing)
{
    auto w = startAndSelect();
    // Cancel at the warning must leave every table as the SetUp made it.
    asker.answer = QMessageBox::Cancel;
    action(*w, "DeleteButton")->trigger();
    // The warning names the group with its odd name unchanged.
    ASSERT_EQ(asker.asked,
              QStringList{QStringLiteral("Deleting ") + OddName + QStringLiteral(" will destroy all monitors in this group")});
    EXPECT_EQ(asker.icons.first(), QMessageBox::Warning);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors")), 4);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats")), 4);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog")), 5);
    EXPECT_EQ(list(*w, "MonitorList")->topLevelItemCount(), 2);
}

TEST_F(GroupDelete, ConfirmedRemovesTheGroupWithItsMonitorsAndNothingElse)
{
    auto w = startAndSelect();
    // Ok here, where the Cancel test used Cancel: the confirmation is passed on Ok.
    asker.answer = QMessageBox::Ok;
    action(*w, "DeleteGroup")->trigger();
    // Only the one question, so nothing went wrong along the way.
    ASSERT_EQ(asker.asked.size(), 1);
    // The group stays recorded as the selection even after its row is gone from the list.
    EXPECT_EQ(w->state().SelectedGroupUID, doomed);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups WHERE UID=?"), {double(doomed)}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups WHERE UID=?"), {double(kept)}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE GroupUID=?"), {double(doomed)}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE GroupUID=?"), {double(kept)}), 2);
    // Both stats and events of the doomed monitors go.
    for (qint64 m : doomedMonitors) {
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(m)}), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(m)}), 0);
    }
    // The kept group's monitors keep their one stats row and one event each.
    for (qint64 m : keptMonitors) {
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(m)}), 1);
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(m)}), 1);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=0")), 1);
    // Staged edits are left alone, and no event is recorded.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_")), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups_")), 1);
    // 5 events minus the doomed monitors' 2 leaves 3: the kept ones' 2 and the system one.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog")), 3);
    QTreeWidget *groups = list(*w, "MonitorList");
    ASSERT_EQ(groups->topLevelItemCount(), 1);
    EXPECT_EQ(groups->topLevelItem(0)->text(0), QStringLiteral("Kept"));
}

TEST_F(GroupDelete, AFailureHalfWayIsShownAndWhatWasDoneStaysDone)
{
    // The monitors cannot be deleted (another program guards them): their history
    // is gone already, the monitors and the group stay.
    ASSERT_TRUE(db().exec(QStringLiteral("CREATE TRIGGER Guarded BEFORE DELETE ON Monitors "
                                         "BEGIN SELECT RAISE(ABORT, 'monitors are guarded'); END")));
    auto w = startAndSelect();
    asker.answer = QMessageBox::Ok;
    action(*w, "DeleteGroup")->trigger();
    // Two questions: the confirmation, then the critical error that carries the database's
    // message.
    ASSERT_EQ(asker.asked.size(), 2);
    EXPECT_EQ(asker.icons.last(), QMessageBox::Critical);
    EXPECT_TRUE(asker.asked.last().contains(QStringLiteral("monitors are guarded"))) << asker.asked.last().toStdString();
    for (qint64 m : doomedMonitors) {
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(m)}), 0);
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(m)}), 0);
    }
    // All 4 monitors and both groups remain, since the monitors' delete failed and the group's was
    // not reached.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors")), 4);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups")), 2);
    for (qint64 m : keptMonitors)
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(m)}), 1);
    // The list is not changed either.
    EXPECT_EQ(list(*w, "MonitorList")->topLevelItemCount(), 2);
}

TEST_F(GroupDelete, ClearingAGroupsEventsKeepsEveryOtherEvent)
{
    // With LOGDB set, clearing writes a note event in place of the removed ones.
    setSettings(QStringLiteral("LOGDB"), -1);
    auto w = startAndSelect();
    asker.answer = QMessageBox::Yes;
    action(*w, "ClearGroupEvents")->trigger();
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Are you sure you want to clear all events in this group?")});
    // Each doomed monitor ends with exactly one type 8 note, "Event entries deleted!", in place of
    // its event.
    for (qint64 m : doomedMonitors)
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=? AND ErrorType=8 "
                                       "AND Message='Event entries deleted!'"),
                        {double(m)}),
                  1);
    // The kept monitors keep their own "up" events.
    for (qint64 m : keptMonitors)
        EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=? AND Message='up'"), {double(m)}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=0")), 1);
    // Still 5: 2 notes, the 2 kept events and the system one.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog")), 5);
}

TEST_F(GroupDelete, ClearingSystemEntriesKeepsTheMonitorsEvents)
{
    // With LOGDB set, clearing writes a note event in place of the removed ones.
    setSettings(QStringLiteral("LOGDB"), -1);
    auto w = start(4);
    ASSERT_TRUE(started);
    asker.answer = QMessageBox::Yes;
    action(*w, "ClearSystemEntries")->trigger();
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Are you sure you want to clear system entries from eventlog?")});
    // The 4 monitor events stay. The one system event is replaced by its note, so ServerUID 0
    // still counts 1.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID<>0")), 4);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=0 AND ErrorType=8 "
                                   "AND Message='System event entries deleted!'")),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=0")), 1);
}

TEST_F(GroupDelete, ClearingAllEventsLeavesOneNoteForEachMonitorAndTheSystem)
{
    // With LOGDB set, clearing writes a note event in place of the removed ones.
    setSettings(QStringLiteral("LOGDB"), -1);
    auto w = start(4);
    ASSERT_TRUE(started);
    // No leaves the log alone.
    asker.answer = QMessageBox::No;
    action(*w, "ClearEntireEventlog")->trigger();
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog")), 5);
    asker.answer = QMessageBox::Yes;
    // The drop-down item clears the log too, and it asks the same question as the toolbar action.
    action(*w, "ClearEntireEventlogDropDown")->trigger();
    EXPECT_EQ(asker.asked.last(), QStringLiteral("Are you sure you want to clear all monitor events?"));
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog")), 5);
    // 5 before and 5 after, but now all 5 are notes: one for each of the 4 monitors and one for
    // the system, and the list shows them.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ErrorType=8 AND Message='Event entries deleted!'")), 5);
    EXPECT_EQ(list(*w, "EventList")->topLevelItemCount(), 5);
}

TEST_F(ConsoleTest, SortingByAColumnHeaderAndBackToTheNewestEvents)
{
    // Days apart with the newest last, so newest-first order reverses them while the text order
    // differs from both.
    const QStringList messages{QStringLiteral("beta"), QStringLiteral("Alpha"), QStringLiteral("gamma")};
    for (int i = 0; i < messages.size(); ++i)
        addEvent(0, 1, messages[i], base.addDays(i)); // newest last
    auto w = start(4);
    ASSERT_TRUE(started);
    QTreeWidget *events = list(*w, "EventList");
    const auto column = [&](int c) {
        QStringList t;
        for (int i = 0; i < events->topLevelItemCount(); ++i)
            t << events->topLevelItem(i)->text(c);
        return t;
    };
    EXPECT_EQ(column(3), (QStringList{QStringLiteral("gamma"), QStringLiteral("Alpha"), QStringLiteral("beta")}));
    // Clicking the header of column 3 orders by the message text and records the column in the
    // state.
    emit events->header()->sectionClicked(3);
    EXPECT_EQ(column(3), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
    EXPECT_EQ(w->state().EventSortColumn, 3);
    // The column stays chosen over a reload.
    w->UpdateEventView();
    EXPECT_EQ(column(3), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("gamma")}));
    // Clicking column 0 returns to newest first.
    emit events->header()->sectionClicked(0);
    EXPECT_EQ(column(3), (QStringList{QStringLiteral("gamma"), QStringLiteral("Alpha"), QStringLiteral("beta")}));
}

TEST_F(ConsoleTest, TheEventListKeepsItsRoomWhenTheWindowShrinks)
{
    auto w = start(4);
    ASSERT_TRUE(started);
    auto *splitter = w->findChild<QSplitter *>(QStringLiteral("Splitter"));
    // The splitter is dragged as far as it goes toward the event list, before the window grows.
    splitter->setSizes({10000, 1}); // dragged all the way down
    w->resize(900, 700);
    // Never true: it only runs the event loop for 100 ms so the layout settles.
    PumpUntil([&] { return false; }, 100);
    // The event list keeps at least 100 pixels, the group list at least 70, and the group list
    // leaves at least 200 pixels of the window to the rest.
    EXPECT_GE(list(*w, "EventList")->height(), 100);
    EXPECT_GE(list(*w, "MonitorList")->height(), 70);
    EXPECT_LE(list(*w, "MonitorList")->height(), w->height() - 200);
}

TEST_F(ConsoleTest, TheEventMenuOffersTheMonitorOnlyForAMonitorsEvent)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 monitor = seed->addMonitor(group, QStringLiteral("srv1"), QStringLiteral("HTTP"));
    addEvent(double(monitor), 1, QStringLiteral("up"), base);
    // The system event is 5 s newer, so it is row 0 and the monitor's event row 1.
    addEvent(0, 1, QStringLiteral("system"), base.addSecs(5));
    auto w = start(4);
    ASSERT_TRUE(started);
    QTreeWidget *events = list(*w, "EventList");
    auto *menu = kvtest::child<QMenu>(*w, "EventMenu");
    ASSERT_NE(menu, nullptr);
    events->setCurrentItem(events->topLevelItem(0));
    // The menu fills itself in on aboutToShow from the current event row.
    emit menu->aboutToShow();
    // A system event selects no monitor and hides Show Monitor.
    EXPECT_EQ(w->state().SelectedMonitorUID, 0);
    EXPECT_FALSE(action(*w, "ShowMonitor")->isVisible());
    events->setCurrentItem(events->topLevelItem(1));
    emit menu->aboutToShow();
    // A monitor's event selects that monitor and offers Show Monitor.
    EXPECT_EQ(w->state().SelectedMonitorUID, monitor);
    EXPECT_TRUE(action(*w, "ShowMonitor")->isVisible());
}

TEST_F(ConsoleTest, TheTrayAgentIsStartedOnlyWhenItDoesNotRun)
{
    trayProgram = home.file(QStringLiteral("KVTray"));
    {
        auto w = start(4);
        ASSERT_TRUE(started);
        // No tray agent runs, so start launches it once.
        EXPECT_EQ(startedPrograms, QStringList{trayProgram});
    }
    startedPrograms.clear();
    // Holding the tray's single-instance lock makes it look as if the agent runs, so the second
    // start launches nothing.
    kv::SingleInstance tray(QStringLiteral("KVTray"));
    ASSERT_EQ(tray.acquire(), kv::SingleInstance::First);
    auto w = start(4);
    ASSERT_TRUE(started);
    EXPECT_TRUE(startedPrograms.isEmpty());
}

TEST_F(ConsoleTest, TheBoardThatDoesNotStartIsReported)
{
    // Any existing program file enables the button. The launch itself is made to fail through
    // programsStart.
    boardProgram = QStringLiteral(KV_CONSOLE_EXE); // any program file enables the button
    programsStart = false;
    auto w = start(4);
    ASSERT_TRUE(started);
    ASSERT_TRUE(action(*w, "MonitorButton")->isEnabled());
    action(*w, "MonitorButton")->trigger();
    EXPECT_EQ(startedPrograms, QStringList{boardProgram});
    // The failure is said once, with the Critical icon.
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Unable to launch Korvane Monitor!")});
    EXPECT_EQ(asker.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
}

TEST_F(ConsoleTest, TheGuideOpensInTheBrowserOrItsFailureIsSaid)
{
    auto w = start(4);
    ASSERT_TRUE(started);
    action(*w, "UsersReferenceGuide")->trigger();
    // The guide is opened as a local-file URL through the openUrl hook.
    EXPECT_EQ(openedUrls, QList<QUrl>{QUrl::fromLocalFile(guideFile)});
    EXPECT_TRUE(asker.asked.isEmpty());
    // Now the hook reports that the browser failed to open.
    browserOpens = false;
    action(*w, "UsersReferenceGuide")->trigger();
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Unable to launch Korvane.chm!")});
    EXPECT_EQ(asker.icons, QList<QMessageBox::Icon>{QMessageBox::Critical});
}

TEST_F(ConsoleTest, AMissingGuideIsSaidWithoutAskingTheBrowser)
{
    // The file in the empty home does not exist, so the console must not try the browser at all.
    guideFile = home.file(QStringLiteral("Korvane.html"));
    auto w = start(4);
    ASSERT_TRUE(started);
    action(*w, "UsersReferenceGuide")->trigger();
    EXPECT_TRUE(openedUrls.isEmpty());
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Unable to launch Korvane.chm!")});
}

TEST_F(ConsoleTest, SaveLogFileClearsTheWayOrSaysWhyItCannot)
{
    auto w = start(4);
    ASSERT_TRUE(started);
    // An empty fileAnswer stands for a cancelled dialog, and the result is empty. The asker
    // records the title, the suggested name and the filter joined by "|".
    EXPECT_EQ(w->SaveLogFile(QStringLiteral("Save log"), QStringLiteral("web.TXT")), QString()); // cancelled
    EXPECT_EQ(asker.asked.first(), QStringLiteral("Save log|web.TXT|Delimited text file (*.TXT *.txt)"));

    // A chosen file that already exists is removed and its name returned, which leaves the way
    // clear for the save.
    asker.fileAnswer = home.file(QStringLiteral("old.TXT"));
    QFile old(asker.fileAnswer);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    EXPECT_EQ(w->SaveLogFile(QStringLiteral("Save log"), QStringLiteral("web.TXT")), asker.fileAnswer);
    EXPECT_FALSE(QFile::exists(asker.fileAnswer));

    // A name that cannot be removed (a directory with something in it).
    asker.fileAnswer = home.file(QStringLiteral("busy.TXT"));
    // The chosen name is a directory with something in it, which cannot be removed. The result is
    // empty and a warning says why.
    ASSERT_TRUE(QDir().mkpath(asker.fileAnswer + QStringLiteral("/inside")));
    EXPECT_EQ(w->SaveLogFile(QStringLiteral("Save log"), QStringLiteral("web.TXT")), QString());
    EXPECT_EQ(asker.asked.last(), QStringLiteral("Failed overwrite file!"));
    EXPECT_EQ(asker.icons.last(), QMessageBox::Warning);
}

// ---- two consoles on one computer

class RemoteShutdown : public ConsoleTest {
protected:
    // Clicks a button of a console's remote-shutdown window as soon as it shows.
    void clickWhenShown(kv::MainWindow &w, const char *button)
    {
        // The timer is parented to the window, so it goes with it. It polls every 5 ms and stops
        // once it has clicked.
        auto *timer = new QTimer(&w);
        // The button name is captured as a pointer, so it must outlive the timer; string literals
        // do.
        QObject::connect(timer, &QTimer::timeout, timer, [&w, button, timer] {
            auto *dialog = w.findChild<QDialog *>(QStringLiteral("RemoteShutdownWindow"));
            if (dialog && dialog->isVisible()) {
                timer->stop();
                dialog->findChild<QPushButton *>(QLatin1String(button))->click();
            }
        });
        timer->start(5);
    }
    // The remote-shutdown window's label, which shows the reason sent with the request.
    static QString label(kv::MainWindow &w) { return w.findChild<QLabel *>(QStringLiteral("Label1"))->text(); }

    // Data and asker for a second console in the same process, kept apart from the first's.
    kv::KorvaneData secondData;
    RecordingAsker secondAsker;
};

TEST_F(RemoteShutdown, TheAskedConsoleEndsAfterItsCountdown)
{
    auto first = start(4);
    ASSERT_TRUE(started);
    // 256 is a remote-shutdown request, with the reason in Text1.
    kv::SlotMessage request = FromService(256, 0, 0, OddName);
    ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), request));
    // With the default 5 ms tick the countdown runs out, the console hides, and it gives up the
    // QRL_GUI slot.
    ASSERT_TRUE(PumpUntil([&] { return !first->isVisible(); }));
    EXPECT_EQ(label(*first), QStringLiteral("Remote shutdown request: ") + OddName);
    EXPECT_FALSE(kv::SlotIsListening(QStringLiteral("QRL_GUI")));
}

TEST_F(RemoteShutdown, CancelKeepsTheAskedConsoleRunning)
{
    // The slower tick gives clickWhenShown time to press Cancel before the countdown ends.
    remoteShutdownTickMs = 20;
    auto first = start(4);
    ASSERT_TRUE(started);
    clickWhenShown(*first, "CancelButton");
    // tellAndWait returns only after the request and the Cancel have been handled, so the
    // visibility checks below see the result.
    tellAndWait(*first, FromService(256, 0, 0, QStringLiteral("lunch")));
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(kv::SlotIsListening(QStringLiteral("QRL_GUI")));
}

TEST_F(RemoteShutdown, TheSecondConsoleTakesTheSlotOnceTheFirstGivesItUp)
{
    auto first = start(4);
    ASSERT_TRUE(started);
    secondAsker.answer = QMessageBox::Yes;
    secondAsker.textAnswer = QStringLiteral("maintenance & more");
    // The second console finds the slot taken. It asks whether to shut the other one down (Yes),
    // then asks for a reason with the note that the other user has 30 seconds.
    auto second = start(4, nullptr, &secondData, &secondAsker);
    // On a failed start the streamed text joins everything the second console asked, which is
    // usually why it stopped.
    ASSERT_TRUE(started) << secondAsker.asked.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(secondAsker.asked,
              (QStringList{QStringLiteral("Another GUI is running, shutdown remote GUI?"),
                           QStringLiteral("Remote shutdown request|The remote user will have 30 seconds to comply!")}));
    // The first console got the reason, counted down and hid.
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(label(*first), QStringLiteral("Remote shutdown request: maintenance & more"));
    // The second console now hears the service.
    tell(*second, FromService(597, 12),
         [&] { return second->state().StatusTexts[1] == QStringLiteral(" Waiting for 12 seconds for first run."); });
}

TEST_F(RemoteShutdown, ARefusedHandOverEndsTheAskingConsole)
{
    // The slower tick gives clickWhenShown time to press Cancel before the countdown ends.
    remoteShutdownTickMs = 20;
    auto first = start(4);
    ASSERT_TRUE(started);
    secondAsker.answer = QMessageBox::Yes;
    secondAsker.textAnswer = QStringLiteral("please");
    // The first console cancels its own countdown, so it refuses the hand-over.
    clickWhenShown(*first, "CancelButton");
    // The asking console waits without limit; its user gives up after a while.
    QTimer::singleShot(400, first.get(), [&] {
        for (auto *dialog : QApplication::topLevelWidgets())
            if (dialog->objectName() == QStringLiteral("RemoteShutdownWindow") && dialog->isVisible()
                && dialog->parent() != first.get())
                dialog->findChild<QPushButton *>(QStringLiteral("CancelButton"))->click();
    });
    auto second = start(4, nullptr, &secondData, &secondAsker);
    // A refused hand-over ends the second start with an Information message, and the first console
    // keeps running and keeps the slot.
    EXPECT_FALSE(started);
    EXPECT_EQ(secondAsker.asked.last(), QStringLiteral("Remote GUI refused shutdown or action was canceled, closing GUI"));
    EXPECT_EQ(secondAsker.icons.last(), QMessageBox::Information);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(kv::SlotIsListening(QStringLiteral("QRL_GUI")));
}

TEST_F(RemoteShutdown, NoOrACancelledReasonEndsTheSecondConsoleAndAsksNothingOfTheFirst)
{
    auto first = start(4);
    ASSERT_TRUE(started);
    // Two rounds: No at the first question, then Yes with no reason given. textAnswer is left
    // empty in the second round, so the reason prompt counts as cancelled.
    for (const bool answerYes : {false, true}) {
        RecordingAsker second;
        second.answer = answerYes ? QMessageBox::Yes : QMessageBox::No;
        kv::KorvaneData otherData;
        auto w = start(4, nullptr, &otherData, &second);
        EXPECT_FALSE(started);
        // One question in the first round; in the second, the question and the reason prompt.
        EXPECT_EQ(second.asked.size(), answerYes ? 2 : 1);
    }
    // Nothing reached the first console: a request would have shown its window.
    tellAndWait(*first, FromService(597, 3));
    EXPECT_TRUE(first->isVisible());
    // The label still holds its starting text, so no reason was ever set on it.
    EXPECT_EQ(label(*first),
              QStringLiteral("Request sent for remote shutdown, awaiting confirmation or acknowledgement, "
                             "please wait!............"));
}

// ---- group-wide commands

class GroupCommandsTest : public ConsoleTest {
protected:
    // Group Web has three monitors given 1, 2 and 3, and the third is disabled (the fifth field is
    // false for i == 2). Group Other has one monitor given 3, which the commands must never touch.
    void SetUp() override
    {
        ConsoleTest::SetUp();
        group = seed->addGroup(QStringLiteral("Web"));
        other = seed->addGroup(QStringLiteral("Other"));
        for (int i = 0; i < 3; ++i)
            monitors << seed->addMonitor(
                kvtest::MonitorRow{group, QStringLiteral("srv%1").arg(i), QStringLiteral("m"), 1 + i, i != 2});
        otherMonitor = seed->addMonitor(other, QStringLiteral("x"), QStringLiteral("x"), 3);
    }
    // Starts without a service and selects the given group. Commands act on the selected group.
    std::unique_ptr<kv::MainWindow> startAndSelect(qint64 uid)
    {
        auto w = start(4);
        EXPECT_TRUE(started);
        QTreeWidget *groups = list(*w, "MonitorList");
        groups->setCurrentItem(row(groups, uid));
        return w;
    }
    // Every field of a monitor row, to see what a command changed.
    QVariantMap monitorRow(qint64 uid)
    {
        QVariantMap fields;
        const QList<kv::Record> rows = db().query(QStringLiteral("SELECT * FROM Monitors WHERE UID=?"), {double(uid)});
        if (rows.isEmpty())
            return fields;
        for (const QString &f : db().fields(QStringLiteral("Monitors")))
            fields.insert(f, rows.first().value(f));
        return fields;
    }
    qint64 group = 0, other = 0, otherMonitor = 0;
    QList<qint64> monitors;
};

TEST_F(GroupCommandsTest, TickSettingsCopyExactlyTheirThreeColumns)
{
    // Only these three group fields must reach the monitors. UserName is set to show that nothing
    // else is copied.
    setField(QStringLiteral("Groups"), group, QStringLiteral("MonitorInterval"), 5);
    setField(QStringLiteral("Groups"), group, QStringLiteral("ErrorCount"), 3);
    setField(QStringLiteral("Groups"), group, QStringLiteral("ErrorInterval"), 2);
    setField(QStringLiteral("Groups"), group, QStringLiteral("UserName"), QStringLiteral("not copied"));
    QMap<qint64, QVariantMap> before;
    for (qint64 m : monitors + QList<qint64>{otherMonitor})
        before[m] = monitorRow(m);
    auto w = startAndSelect(group);
    asker.answer = QMessageBox::Yes;
    action(*w, "PropagateTick")->trigger();
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Propagate Tick settings to all Monitors this group?")});
    // Every other field of each monitor must keep its old value. Values are compared as text, so
    // number types may differ.
    for (qint64 m : monitors) {
        QVariantMap expected = before[m];
        expected[QStringLiteral("MonitorInterval")] = 5;
        expected[QStringLiteral("ErrorCount")] = 3;
        expected[QStringLiteral("ErrorInterval")] = 2;
        const QVariantMap after = monitorRow(m);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(after.value(it.key()).toString(), it.value().toString()) << m << " " << it.key().toStdString();
    }
    // The other group's monitor is unchanged down to the last field.
    EXPECT_EQ(monitorRow(otherMonitor), before[otherMonitor]);
}

TEST_F(GroupCommandsTest, AGroupThatDependsOnItsOwnMonitorLeavesThatOneWithoutDependency)
{
    // With LOGDB set, the clearing is recorded as an event.
    setSettings(QStringLiteral("LOGDB"), -1);
    // The group depends on its own second monitor, so copying the dependency would make that
    // monitor depend on itself.
    setField(QStringLiteral("Groups"), group, QStringLiteral("Dependency"), double(monitors[1]));
    auto w = startAndSelect(group);
    asker.answer = QMessageBox::Yes;
    action(*w, "PropagateDependency")->trigger();
    // The first and third monitors take the dependency. The second gets 0 and one type 8 event
    // saying why, and that is the only event written.
    EXPECT_EQ(monitorRow(monitors[0]).value(QStringLiteral("Dependency")).toDouble(), double(monitors[1]));
    EXPECT_EQ(monitorRow(monitors[1]).value(QStringLiteral("Dependency")).toDouble(), 0.0);
    EXPECT_EQ(monitorRow(monitors[2]).value(QStringLiteral("Dependency")).toDouble(), double(monitors[1]));
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=? AND ErrorType=8 AND Message=?"),
                    {double(monitors[1]), QStringLiteral("Dependency cleared, monitor can not be self dependent!")}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog")), 1);
}

TEST_F(GroupCommandsTest, EnablingResetsTheIconOfTheMonitorsThatWereOffOnly)
{
    auto w = startAndSelect(group);
    asker.answer = QMessageBox::Yes;
    action(*w, "EnableGroupMonitors")->trigger();
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Enable all Monitors this group?")});
    // The first two monitors were enabled and keep 1 and 2. Only the third, which was off and had
    // 3, is reset to 0.
    EXPECT_EQ(monitorRow(monitors[0]).value(QStringLiteral("StatusIcon")).toInt(), 1);
    EXPECT_EQ(monitorRow(monitors[1]).value(QStringLiteral("StatusIcon")).toInt(), 2);
    EXPECT_EQ(monitorRow(monitors[2]).value(QStringLiteral("StatusIcon")).toInt(), 0);
    for (qint64 m : monitors)
        EXPECT_NE(monitorRow(m).value(QStringLiteral("Monitor")).toInt(), 0);
    // All three are enabled now, so the group shows 3 of 3.
    EXPECT_EQ(row(list(*w, "MonitorList"), group)->text(2), QStringLiteral("3/3"));
}

TEST_F(GroupCommandsTest, DisablingAnsweredNoChangesNothingButReloadsTheLists)
{
    auto w = startAndSelect(group);
    // Added after start. Its row appearing shows that the list was reloaded even though the
    // command was refused.
    const qint64 added = seed->addGroup(QStringLiteral("Added meanwhile"));
    asker.answer = QMessageBox::No;
    action(*w, "DisableGroupMonitors")->trigger();
    // The question is asked with the Warning icon.
    EXPECT_EQ(asker.icons, QList<QMessageBox::Icon>{QMessageBox::Warning});
    // No: all 3 enabled monitors stay enabled.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE Monitor<>0")), 3);
    EXPECT_NE(row(list(*w, "MonitorList"), added), nullptr);

    // The reload may lose the selection, so the group is selected again before the second try.
    list(*w, "MonitorList")->setCurrentItem(row(list(*w, "MonitorList"), group));
    asker.answer = QMessageBox::Yes;
    action(*w, "DisableGroupMonitors")->trigger();
    // Yes: every monitor of the group ends disabled, with icon 0, while the other group's monitor
    // stays enabled.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE GroupUID=? AND (Monitor<>0 OR StatusIcon<>0)"),
                    {double(group)}),
              0);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE UID=? AND Monitor<>0"), {double(otherMonitor)}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats")), 0);
}

// While a command runs, another session changes the group's second monitor as soon
// as the first is written (a trigger plays that session): the second row is left as
// the other session made it, recorded as a type 7 event, and the third still changes.
class GroupCommandConflict : public GroupCommandsTest, public ::testing::WithParamInterface<const char *> {};

// Each case triggers one command on group Web, whose three monitors are updated in turn.
TEST_P(GroupCommandConflict, ARowChangedMeanwhileIsLeftAndRecordedAsType7)
{
    setSettings(QStringLiteral("LOGDB"), -1);
    // Non-default values, so each command has something to write: propagating copies interval 9,
    // setting pending clears MonitorCount 5, and disabling clears the icons.
    setField(QStringLiteral("Groups"), group, QStringLiteral("MonitorInterval"), 9);
    for (qint64 m : monitors)
        setField(QStringLiteral("Monitors"), m, QStringLiteral("MonitorCount"), 5);
    // Once the first monitor is updated, the trigger changes the second one's Notes1, as another
    // session would between reading and writing that row.
    ASSERT_TRUE(db().exec(QStringLiteral("CREATE TRIGGER OtherSession AFTER UPDATE ON Monitors WHEN OLD.UID=%1 "
                                         "BEGIN UPDATE Monitors SET Notes1='changed meanwhile' WHERE UID=%2; END")
                              .arg(monitors[0])
                              .arg(monitors[1])));
    const QVariantMap before = monitorRow(monitors[1]);
    auto w = startAndSelect(group);
    asker.answer = QMessageBox::Yes;
    // The command's kind is looked up by the action's object name, to pick the expected text and
    // effect.
    const QString objectName = QLatin1String(GetParam());
    kv::GroupCommand command{};
    for (const kv::GroupCommandInfo &info : kv::GroupCommands())
        if (info.objectName == objectName)
            command = info.command;
    action(*w, GetParam())->trigger();
    ASSERT_EQ(asker.asked.size(), 1);

    // LOGDB is set, yet exactly one event appears: the type 7 conflict note on the second monitor.
    const QList<kv::Record> events = db().query(QStringLiteral("SELECT ServerUID, ErrorType, Message FROM Eventlog"));
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().real(QStringLiteral("ServerUID")), double(monitors[1]));
    EXPECT_EQ(events.first().integer(QStringLiteral("ErrorType")), 7);
    const QString expectedText = command == kv::GroupCommand::SetPending
        ? QStringLiteral("Failed to set pending state on record, another session has updated it!")
        : command == kv::GroupCommand::DisableAll
        ? QStringLiteral("Failed to disable monitor settings in record, another session has updated it!")
        : QStringLiteral("Failed to propagate settings to record, another session has updated it!");
    EXPECT_EQ(events.first().text(QStringLiteral("Message")), expectedText);

    // The second monitor must be exactly as before apart from the trigger's Notes1.
    QVariantMap expectedSecond = before;
    expectedSecond[QStringLiteral("Notes1")] = QStringLiteral("changed meanwhile");
    const QVariantMap second = monitorRow(monitors[1]);
    for (auto it = expectedSecond.cbegin(); it != expectedSecond.cend(); ++it)
        EXPECT_EQ(second.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();

    // The third monitor was still done.
    const QVariantMap third = monitorRow(monitors[2]);
    // Pending clears the count from 5 to 0, disabling sets the icon from 3 to 0, and propagating
    // writes interval 9.
    if (command == kv::GroupCommand::SetPending)
        EXPECT_EQ(third.value(QStringLiteral("MonitorCount")).toInt(), 0);
    else if (command == kv::GroupCommand::DisableAll)
        EXPECT_EQ(third.value(QStringLiteral("StatusIcon")).toInt(), 0); // it was 3
    else
        EXPECT_EQ(third.value(QStringLiteral("MonitorInterval")).toInt(), 9);
}

// One run per command that shows this conflict handling.
INSTANTIATE_TEST_SUITE_P(Commands, GroupCommandConflict,
                         ::testing::Values("PropagateTick", "SetGroupPending", "DisableGroupMonitors"));

TEST_F(GroupCommandsTest, AGroupWithoutMonitorsIsAskedAndNothingChanges)
{
    const qint64 empty = seed->addGroup(QStringLiteral("Empty"));
    // A group with no monitors; each command must still ask its question and then change nothing.
    auto w = startAndSelect(empty);
    asker.answer = QMessageBox::Yes;
    int asked = 0;
    for (const kv::GroupCommandInfo &info : kv::GroupCommands()) {
        // Selected again before every command, since a command may reload the list.
        list(*w, "MonitorList")->setCurrentItem(row(list(*w, "MonitorList"), empty));
        w->findChild<QAction *>(info.objectName)->trigger();
        ASSERT_EQ(asker.asked.size(), ++asked) << info.objectName.toStdString();
        // The question must be the one that GroupCommands() lists for that action.
        EXPECT_EQ(asker.asked.last(), info.question);
    }
    // The 11 entries of GroupCommands() were all tried.
    EXPECT_EQ(asked, 11);
    // The fixture's 3 enabled monitors (two of Web and the other group's) and an empty log are
    // untouched.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE Monitor<>0")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog")), 0);
}

// ---- a database that cannot be opened

TEST_F(ConsoleTest, ADatabaseThatCannotBeOpenedIsNamedAndNothingIsWritten)
{
    // The seed's connection is closed before the file is overwritten with text.
    seed->close();
    const QByteArray garbage = QByteArray("this is no database, just text\n").repeated(64);
    {
        QFile f(dbPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(garbage);
    }
    // The INI file is read now, so any change the failed start makes to it shows.
    const QString iniBefore = home.readFile(QStringLiteral("Korvane.ini"));
    auto w = start(3);
    // The start fails with one Critical message that names the file and says it is not a database.
    EXPECT_FALSE(started);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.icons.first(), QMessageBox::Critical);
    EXPECT_TRUE(asker.asked.first().contains(dbPath)) << asker.asked.first().toStdString();
    EXPECT_TRUE(asker.asked.first().contains(QStringLiteral("not a database"), Qt::CaseInsensitive))
        << asker.asked.first().toStdString();
    // The file is byte for byte the same, no journal or WAL file was made, and the INI file is
    // unchanged.
    QFile f(dbPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
    EXPECT_FALSE(QFile::exists(dbPath + QStringLiteral("-journal")));
    EXPECT_FALSE(QFile::exists(dbPath + QStringLiteral("-wal")));
    EXPECT_EQ(home.readFile(QStringLiteral("Korvane.ini")), iniBefore);
    // The slot is given back for the next start.
    EXPECT_FALSE(kv::SlotIsListening(QStringLiteral("QRL_GUI")));
}

TEST_F(ConsoleTest, ADatabaseThatCannotBeUpgradedIsNamedWithTheReasonAndTheConsoleEnds)
{
    // The seed's database is removed, and a new one is made below.
    seed->close();
    ASSERT_TRUE(QFile::remove(dbPath));
    {
        // A view where the monitors' table belongs: neither the table nor its fields can be made.
        kv::Database old;
        // A fresh database whose only object is a view named Monitors, so the upgrade cannot
        // create that table or add its fields.
        ASSERT_TRUE(old.open(dbPath, true));
        ASSERT_TRUE(old.exec(QStringLiteral("CREATE VIEW Monitors AS SELECT 1 AS UID")));
        old.close();
    }
    // The start fails with one Critical message that names the file, gives the table's error and
    // ends with the closing sentence.
    auto w = start(3);
    EXPECT_FALSE(started);
    ASSERT_EQ(asker.asked.size(), 1);
    const QString said = asker.asked.first();
    EXPECT_EQ(asker.icons.first(), QMessageBox::Critical);
    EXPECT_TRUE(said.startsWith(QStringLiteral("Unable to upgrade the database ") + dbPath)) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("table Monitors: "))) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral("Korvane will close."))) << said.toStdString();
    // Runs events for 200 ms, so a request sent late would still arrive before the check.
    pump(200);
    EXPECT_TRUE(core.messages.isEmpty()); // the service was not asked anything
    EXPECT_FALSE(kv::SlotIsListening(QStringLiteral("QRL_GUI")));
    // No event was written and Monitors is still the view, so the failed upgrade left the file as
    // it was.
    kv::Database after;
    ASSERT_TRUE(after.open(dbPath, false));
    EXPECT_EQ(after.scalar(QStringLiteral("SELECT Count(*) FROM Eventlog")).toInt(), 0);
    EXPECT_EQ(after.scalar(QStringLiteral("SELECT type FROM sqlite_master WHERE name='Monitors'")).toString(),
              QStringLiteral("view"));
}

// ---- the program

class ConsoleProgram : public ConsoleTest {
protected:
    // Sets up a real console program under a fixed session ID, with the tray lock already held.
    void SetUp() override
    {
        // The base SetUp must run first, since it creates the database these rows go into.
        ConsoleTest::SetUp();
        // The console starts the tray agent when it does not run: here it "runs".
        oldSession = qgetenv("XDG_SESSION_ID");
        // This test process uses the same session ID as the programs it launches.
        qputenv("XDG_SESSION_ID", Session);
        tray = std::make_unique<kv::SingleInstance>(QStringLiteral("KVTray"));
        // Holding the lock here keeps the launched console from starting a tray agent.
        ASSERT_EQ(tray->acquire(), kv::SingleInstance::First);
    }
    static constexpr const char *Session = "kvconsoletest";
    QByteArray oldSession;
    std::unique_ptr<kv::SingleInstance> tray;

    // Launches the console binary with no display, in the fixed session, with output and errors
    // merged so a failure can print them. The process is owned by processes.
    QProcess *launch()
    {
        auto *p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_SESSION_ID"), QLatin1String(Session));
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(QStringLiteral(KV_CONSOLE_EXE), {});
        processes.emplace_back(p);
        return p;
    }
    // Kills any program still running and waits for it, then frees the tray lock and restores the
    // session ID, in that order.
    void TearDown() override
    {
        for (auto &p : processes)
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        tray.reset();
        qputenv("XDG_SESSION_ID", oldSession);
    }
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ConsoleProgram, SecondStartInTheSameSessionEndsSilently)
{
    // The first program is up once its start request reaches KVCORE. On a timeout its output is
    // printed.
    QProcess *first = launch();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 3 && m.Value == 84; }, 15000))
        << first->readAll().toStdString();
    // A second start in the same session must end by itself, with exit code 0.
    QProcess *second = launch();
    ASSERT_TRUE(second->waitForFinished(15000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    pump(300);
    // Exactly one 84, so the second program ended before it got as far as the service.
    EXPECT_EQ(core.having(3, 84).size(), 1); // the second one never got as far as asking
    EXPECT_EQ(first->state(), QProcess::Running);
}

// Two consoles of two user sessions: the one already running is a real program,
// the second asks it to end and takes the slot over once it has.
TEST_F(ConsoleProgram, AConsoleInAnotherSessionIsAskedToEndAndItsSlotTakenOver)
{
    // The first program is up once its start request reaches KVCORE. On a timeout its output is
    // printed.
    QProcess *first = launch();
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 3 && m.Value == 84; }, 15000))
        << first->readAll().toStdString();
    ASSERT_TRUE(kv::SlotIsListening(QStringLiteral("QRL_GUI")));

    // The in-process console plays the second one, with its own data and asker. It answers Yes and
    // gives a reason with a semicolon and quotes.
    kv::KorvaneData secondData;
    RecordingAsker secondAsker;
    secondAsker.answer = QMessageBox::Yes;
    secondAsker.textAnswer = QStringLiteral("maintenance; \"now\"");
    // The asked program counts its 30 seconds down, then ends and frees the slot.
    auto second = start(4, nullptr, &secondData, &secondAsker);
    ASSERT_TRUE(started) << secondAsker.asked.join(QLatin1Char('|')).toStdString();
    // Its end may have been seen already while the second console waited for the slot.
    ASSERT_TRUE(kvtest::ProcessEnds(*first, 10000)) << "the asked console still runs";
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    // The first question is the one about the other console already running.
    EXPECT_EQ(secondAsker.asked.first(), QStringLiteral("Another GUI is running, shutdown remote GUI?"));
    // The slot is the second console's now: it hears the service.
    tell(*second, FromService(597, 12),
         [&] { return second->state().StatusTexts[1] == QStringLiteral(" Waiting for 12 seconds for first run."); });
}

} // namespace
