// The group monitors window, the group dialog and the dependency picker headless,
// against a real database file, opened from the started main window.
#include "BoardTestDb.h"
#include "ConsoleData.h"
#include "ConsoleIcons.h"
#include "Controls.h"
#include "DependencyPicker.h"
#include "EventLoop.h"
#include "GroupDialog.h"
#include "GroupMonitorsData.h"
#include "GroupMonitorsWindow.h"
#include "KorvaneData.h"
#include "MainWindow.h"
#include "NextModal.h"
#include "RecordingAsker.h"
#include "RemoteSession.h"
#include "ServiceFixture.h"
#include "TestHome.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <QTreeWidget>
#include <cmath>
#include <gtest/gtest.h>

#include <memory>

namespace {

using kvtest::PumpUntil;
using kvtest::RecordingAsker;

// A name that must show as typed and never change a statement.
const QString OddName = QStringLiteral("Web \"A\" 100% & Co; <b>x</b>' Ärger");

// Returns the text of every column of a row, in column order. A null item gives an empty list, so
// a missing row makes the comparison fail instead of crashing.
QStringList Texts(const QTreeWidgetItem *item)
{
    QStringList t;
    for (int i = 0; item && i < item->columnCount(); ++i)
        t << item->text(i);
    return t;
}

// Finds a top-level row by the UID kept in column 0 under KeyRole. It returns nullptr when no row
// matches, which the tests use to check that a row was removed.
QTreeWidgetItem *Row(QTreeWidget *list, qint64 uid)
{
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->data(0, kv::KeyRole).toLongLong() == uid)
            return list->topLevelItem(i);
    return nullptr;
}

using kvtest::OnNextModal;

// Each test gets its own home directory and an ini that points at a new database file. The file is
// seeded through BoardTestDb before start() builds the main window. The helpers below write
// straight to that file, so a window sees a change only when it next loads.
class GroupWindows : public testing::Test {
protected:
    void SetUp() override
    {
        // The ini names the file the seed writes, so the main window started later opens the same
        // database.
        dbPath = home.file(QStringLiteral("Korvane.mdb"));
        home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(dbPath));
        // The seed stays open for the whole test, and db() uses its connection.
        seed = std::make_unique<kvtest::BoardTestDb>(dbPath);
    }

    kv::Database &db() { return seed->db(); }

    // Only the value and the UID are bound; the table and field names go into the statement text.
    // A failed ASSERT here leaves only this helper, and the calling test carries on.
    void setField(const QString &table, qint64 uid, const QString &field, const QVariant &value)
    {
        ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2=? WHERE UID=?").arg(table, field), {value, double(uid)}))
            << db().lastError().toStdString();
    }
    // Adds a type 3 event with the given message and time, and fails the test if the insert does
    // not return a positive result.
    void addEvent(qint64 monitor, const QString &message, const QDateTime &when)
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), double(monitor));
        r.set(QStringLiteral("ErrorType"), 3);
        r.set(QStringLiteral("Message"), message);
        r.setTime(QStringLiteral("EntryDate"), when);
        ASSERT_GE(db().insert(QStringLiteral("Eventlog"), r), 1) << db().lastError().toStdString();
    }
    // Adds one history entry with the given state and time for a monitor.
    void addStat(qint64 monitor, int state, const QDateTime &when)
    {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), double(monitor));
        r.set(QStringLiteral("State"), state);
        r.setTime(QStringLiteral("EntryDate"), when);
        ASSERT_GE(db().insert(QStringLiteral("Stats"), r), 1) << db().lastError().toStdString();
    }
    // Runs the query and reads the scalar it returns as an int; the tests use it with Count(*)
    // statements.
    int count(const QString &sql, const QVariantList &binds = {}) { return db().scalar(sql, binds).toInt(); }
    // Returns the first row of the table with this UID, or an empty Record when none exists, so
    // field reads on a deleted row give empty values.
    kv::Record row(const QString &table, qint64 uid)
    {
        const QList<kv::Record> rows = db().select(table, QStringLiteral("WHERE UID=?"), {double(uid)});
        return rows.isEmpty() ? kv::Record() : rows.first();
    }

    // The real main window, started without a service (the console is free).
    kv::MainWindow &start()
    {
        // Every console service is a stub. The service state is always 4, starting a program or
        // opening a URL reports success without doing anything, and questions go to the recording
        // asker. The asker's questions are printed if startUp fails.
        kv::ConsoleServices s;
        s.data = &data;
        s.asker = &asker;
        s.serviceState = [] { return 4; };
        s.startProgram = [](const QString &) { return true; };
        s.openUrl = [](const QUrl &) { return true; };
        main = std::make_unique<kv::MainWindow>(s);
        main->resize(900, 600);
        EXPECT_TRUE(main->startUp()) << asker.asked.join(QLatin1Char('|')).toStdString();
        main->show();
        data.Settings.LOGDB = true; // type 7 and 8 events are stored
        return *main;
    }

    // Makes a group's row current in the main window's group list. A missing row stops the helper
    // with a failure.
    void selectGroup(qint64 uid)
    {
        auto *groups = main->findChild<QTreeWidget *>(QStringLiteral("MonitorList"));
        QTreeWidgetItem *item = Row(groups, uid);
        ASSERT_NE(item, nullptr);
        groups->setCurrentItem(item);
    }

    // The group monitors window of a group, shown (not modal: the test drives it).
    std::unique_ptr<kv::GroupMonitorsWindow> monitorsWindow(qint64 group)
    {
        // The window reads the group from the shared state while it is constructed, so the UID is
        // set first. It is shown without exec, so the test keeps control.
        main->state().SelectedGroupUID = group;
        auto w = std::make_unique<kv::GroupMonitorsWindow>(main->context(), main.get());
        w->resize(800, 300);
        w->show();
        return w;
    }
    // Opens the group dialog without exec for the given group. With -1 it opens for a new group,
    // as the fresh-group tests use.
    std::unique_ptr<kv::GroupDialog> groupDialog(qint64 group)
    {
        main->state().SelectedGroupUID = group;
        auto d = std::make_unique<kv::GroupDialog>(main->context(), main.get());
        d->show();
        return d;
    }
    // The monitor list of the group monitors window is the child named EventList.
    static QTreeWidget *monitorList(QWidget &w) { return w.findChild<QTreeWidget *>(QStringLiteral("EventList")); }
    static void select(QTreeWidget *list, qint64 uid)
    {
        QTreeWidgetItem *item = Row(list, uid);
        ASSERT_NE(item, nullptr) << uid;
        list->setCurrentItem(item);
    }
    // Finds a named child of type T through the shared test helper.
    template <class T>
    static T *child(QWidget &w, const char *name)
    {
        return kvtest::child<T>(w, name);
    }

    kvtest::TestHome home;
    QString dbPath;
    std::unique_ptr<kvtest::BoardTestDb> seed;
    kv::KorvaneData data;
    RecordingAsker asker;
    // Records the messages the console sends under the KVCORE name; the service-message test
    // clears it and waits on it.
    SlotRecorder core{QStringLiteral("KVCORE")};
    std::unique_ptr<kv::MainWindow> main;
    // A fixed moment, so expected dates and list texts can be computed from it.
    const QDateTime base = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0));
};

// ---------------------------------------------------------------- group monitors window

TEST_F(GroupWindows, TheListShowsStagedNamesStatesDependenciesAndMarkedIcons)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"), QStringLiteral("front"));
    const qint64 other = seed->addGroup(QStringLiteral("Other"));
    // This target is unnamed and sits in the other group, so the dependency column has to show its
    // server, db.example.
    const qint64 target = seed->addMonitor(kvtest::MonitorRow{other, QStringLiteral("db.example"), std::nullopt, 1});
    const qint64 waiting = seed->addMonitor(group, QStringLiteral("w1"), QStringLiteral("Waiter"), 2);
    const qint64 disabled = seed->addMonitor(kvtest::MonitorRow{group, QStringLiteral("w2"), OddName, 3, false});
    // Left without a name or a count, this monitor shows by its server and reads Pending.
    const qint64 pending = seed->addMonitor(kvtest::MonitorRow{group, QStringLiteral("unnamed.example"), std::nullopt, 1});
    // With MonitorCount 3 the status column reads "Waiting (3)". With ServiceType 6 the type
    // column reads "Ping".
    setField(QStringLiteral("Monitors"), waiting, QStringLiteral("MonitorCount"), 3);
    setField(QStringLiteral("Monitors"), waiting, QStringLiteral("Dependency"), double(target));
    setField(QStringLiteral("Monitors"), waiting, QStringLiteral("ServiceType"), 6);
    setField(QStringLiteral("Monitors"), waiting, QStringLiteral("LastCheck"), kv::ToDbTime(base));
    setField(QStringLiteral("Monitors"), waiting, QStringLiteral("LastStatus"), QStringLiteral("Reply 42 ms"));
    setField(QStringLiteral("Monitors"), waiting, QStringLiteral("LastError"), kv::ToDbTime(base.addSecs(-60)));
    setField(QStringLiteral("Monitors"), waiting, QStringLiteral("LastErrStatus"), QStringLiteral("No reply"));
    setField(QStringLiteral("Monitors"), disabled, QStringLiteral("MonitorCount"), 5);
    // Two staged edits of the waiting monitor: the newest names it.
    for (const auto &[name, minutes] : {std::pair{QStringLiteral("Older"), 1}, std::pair{QStringLiteral("Staged; \"new\""), 5}}) {
        kv::Record staged;
        staged.set(QStringLiteral("UID"), double(waiting));
        staged.set(QStringLiteral("Server"), QStringLiteral("w1"));
        staged.set(QStringLiteral("FriendlyName"), name);
        staged.setTime(QStringLiteral("LastEdit"), base.addSecs(60 * minutes));
        // Staged rows go into Monitors_ under the live monitor's UID. The one edited 5 minutes
        // after base is newer than the one edited 1 minute after.
        ASSERT_GE(db().insert(QStringLiteral("Monitors_"), staged), 0);
    }

    start();
    auto w = monitorsWindow(group);
    QTreeWidget *list = monitorList(*w);
    // Only the group's three monitors are listed; the target in the other group is left out.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The newest staged name wins over both the live name and the older staged name. The last
    // check and last error are shown in the console's date format.
    EXPECT_EQ(Texts(Row(list, waiting)),
              (QStringList{QStringLiteral("Staged; \"new\""), QStringLiteral("db.example"), QStringLiteral("Waiting (3)"),
                           QStringLiteral("Ping"), kv::ConsoleDateTime(base), QStringLiteral("Reply 42 ms"),
                           kv::ConsoleDateTime(base.addSecs(-60)), QStringLiteral("No reply")}));
    // A staged edit shows as the plain icon index plus 9, so index 2 becomes 11. The StagedMark
    // test compares exactly these two ranges.
    EXPECT_EQ(Row(list, waiting)->data(0, kv::IconIndexRole).toInt(), 2 + 9);
    // A disabled monitor shows Disabled and N/A in all four time and status columns. It shows
    // [None] without a dependency and Connection as the type when ServiceType was left unset.
    EXPECT_EQ(Texts(Row(list, disabled)),
              (QStringList{OddName, QStringLiteral("[None]"), QStringLiteral("Disabled"), QStringLiteral("Connection"),
                           QStringLiteral("N/A"), QStringLiteral("N/A"), QStringLiteral("N/A"), QStringLiteral("N/A")}));
    EXPECT_EQ(Row(list, disabled)->data(0, kv::IconIndexRole).toInt(), 3);
    EXPECT_EQ(Row(list, pending)->text(0), QStringLiteral("unnamed.example"));
    EXPECT_EQ(Row(list, pending)->text(2), QStringLiteral("Pending"));

    // Sorted by name at first, by a clicked column afterwards, without regard to case.
    EXPECT_EQ(list->topLevelItem(0)->data(0, kv::KeyRole).toLongLong(), waiting);
    EXPECT_EQ(list->topLevelItem(2)->data(0, kv::KeyRole).toLongLong(), disabled);
    // Emitting the header signal directly sorts by the status column: Disabled, then Pending, then
    // "Waiting (3)".
    list->header()->sectionClicked(2);
    EXPECT_EQ(list->topLevelItem(0)->text(2), QStringLiteral("Disabled"));
    EXPECT_EQ(list->topLevelItem(2)->text(2), QStringLiteral("Waiting (3)"));

    // The columns share the list's width.
    w->resize(1000, 300);
    // Lets the resize reach the list before its width is read.
    QCoreApplication::processEvents();
    // Twenty pixels are kept back before the width is shared out. For example, a list 980 wide
    // gives room 960; column 0 then gets 960*14/100 = 134 and column 2 gets 960*8/100 = 76, with
    // the integer division cutting the fraction.
    const int room = list->width() - 20;
    EXPECT_EQ(list->columnWidth(0), room * 14 / 100);
    EXPECT_EQ(list->columnWidth(2), room * 8 / 100);
    EXPECT_EQ(list->columnWidth(6), room * 14 / 100); // the last one takes what is left
}

TEST_F(GroupWindows, ShowingAsksTheServiceAndAReloadOfTheMainListReloadsTheWindow)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    seed->addMonitor(group, QStringLiteral("a"), QStringLiteral("A"), 1);
    start();
    core.messages.clear();
    auto w = monitorsWindow(group);
    // Showing the window sends the service a message with code 3 and value 84. The test waits up
    // to 5 seconds for it to be recorded.
    ASSERT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 3 && m.Value == 84; }, 5000));
    seed->addMonitor(group, QStringLiteral("b"), QStringLiteral("B"), 1);
    // The window does not reload by itself. The second monitor appears only after the main
    // window's UpdateGroupView, which reloads this window as well.
    EXPECT_EQ(monitorList(*w)->topLevelItemCount(), 1);
    main->UpdateGroupView();
    EXPECT_EQ(monitorList(*w)->topLevelItemCount(), 2);
}

TEST_F(GroupWindows, SetPendingTurnsWaitingIntoPending)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 m = seed->addMonitor(group, QStringLiteral("a"), QStringLiteral("A"), 1);
    setField(QStringLiteral("Monitors"), m, QStringLiteral("MonitorCount"), 3);
    start();
    auto w = monitorsWindow(group);
    EXPECT_EQ(Row(monitorList(*w), m)->text(2), QStringLiteral("Waiting (3)"));
    select(monitorList(*w), m);
    // aboutToShow is emitted by hand so the menu sets up its actions for the current selection, as
    // it would when opened.
    child<QMenu>(*w, "MonitorMenu")->aboutToShow();
    child<QAction>(*w, "SetMonitorPending")->trigger();
    EXPECT_EQ(Row(monitorList(*w), m)->text(2), QStringLiteral("Pending"));
    // Pending is stored as a MonitorCount of 0.
    EXPECT_EQ(row(QStringLiteral("Monitors"), m).integer(QStringLiteral("MonitorCount")), 0);
}

TEST_F(GroupWindows, SwitchingOffMarksTheHistoryOnceAndSwitchingOnDoesNot)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 m = seed->addMonitor(group, QStringLiteral("a"), QStringLiteral("A"), 3);
    start();
    auto w = monitorsWindow(group);
    QMenu *menu = child<QMenu>(*w, "MonitorMenu");
    QAction *enabled = child<QAction>(*w, "MonitorEnabled");
    select(monitorList(*w), m);
    // The Enabled action's check mark follows the selected monitor and is set when the menu is
    // about to show.
    menu->aboutToShow();
    EXPECT_TRUE(enabled->isChecked());
    enabled->trigger();

    // Switching off clears the Monitor flag and sets StatusIcon to 0. It also adds exactly one
    // Stats entry with state 0, so the history marks the gap.
    kv::Record off = row(QStringLiteral("Monitors"), m);
    EXPECT_FALSE(off.boolean(QStringLiteral("Monitor")));
    EXPECT_EQ(off.integer(QStringLiteral("StatusIcon")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=? AND State=0"), {double(m)}), 1);
    EXPECT_EQ(Row(monitorList(*w), m)->text(2), QStringLiteral("Disabled"));
    EXPECT_EQ(Row(monitorList(*w), m)->data(0, kv::IconIndexRole).toInt(), 0);

    select(monitorList(*w), m);
    menu->aboutToShow();
    EXPECT_FALSE(enabled->isChecked());
    enabled->trigger();
    EXPECT_TRUE(row(QStringLiteral("Monitors"), m).boolean(QStringLiteral("Monitor")));
    // Still only one Stats entry: switching back on adds no history.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(m)}), 1);
}

TEST_F(GroupWindows, DeleteRemovesTheMonitorItsHistoryAndEventsAndNamesItOnce)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 doomed = seed->addMonitor(group, QStringLiteral("a"), OddName, 1);
    const qint64 kept = seed->addMonitor(group, QStringLiteral("b"), QStringLiteral("B"), 1);
    // Both monitors get a history entry and an event, so the checks can tell the deleted monitor's
    // rows from the kept one's.
    for (qint64 m : {doomed, kept}) {
        addStat(m, 1, base);
        addEvent(m, QStringLiteral("went down"), base);
    }
    // This staged row has Server "a" but no FriendlyName. The question therefore names the monitor
    // "a", not its live OddName.
    kv::Record staged;
    staged.set(QStringLiteral("UID"), double(doomed));
    staged.set(QStringLiteral("Server"), QStringLiteral("a"));
    staged.setTime(QStringLiteral("LastEdit"), base);
    ASSERT_GE(db().insert(QStringLiteral("Monitors_"), staged), 0);
    start();
    auto w = monitorsWindow(group);

    // Answered No: nothing goes.
    select(monitorList(*w), doomed);
    asker.answer = QMessageBox::No;
    child<QAction>(*w, "DeleteMonitor")->trigger();
    ASSERT_EQ(asker.asked.size(), 1);
    // The staged name is the one asked about.
    EXPECT_EQ(asker.asked.last(), QStringLiteral("Delete monitor a?"));
    EXPECT_EQ(asker.icons.last(), QMessageBox::Warning);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors")), 2);

    // DeleteButton is a second action for the same delete. This time Yes lets it go through.
    asker.answer = QMessageBox::Yes;
    select(monitorList(*w), doomed);
    child<QAction>(*w, "DeleteButton")->trigger();
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors WHERE UID=?"), {double(doomed)}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(doomed)}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(doomed)}), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(kept)}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(kept)}), 1);
    // The monitor's staged row in Monitors_ is left in place.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors_ WHERE UID=?"), {double(doomed)}), 1);
    // With LOGDB set in start(), the deletion leaves one type 8 note under ServerUID 0. The note
    // names the live name, quotes and markup included, as typed.
    const QList<kv::Record> notes = db().query(QStringLiteral("SELECT ErrorType, Message FROM Eventlog WHERE ServerUID=0"));
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes.first().integer(QStringLiteral("ErrorType")), 8);
    EXPECT_EQ(notes.first().text(QStringLiteral("Message")),
              QStringLiteral("Monitor UID#%1 \"%2\" deleted!").arg(doomed).arg(OddName));
    EXPECT_EQ(Row(monitorList(*w), doomed), nullptr);
    EXPECT_NE(Row(monitorList(*w), kept), nullptr);
}

TEST_F(GroupWindows, ThePopUpMenuOffersOnlyNewWithoutASelection)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 off = seed->addMonitor(kvtest::MonitorRow{group, QStringLiteral("a"), QStringLiteral("A"), 0, false});
    start();
    auto w = monitorsWindow(group);
    QMenu *menu = child<QMenu>(*w, "MonitorMenu");
    const char *selectionOnly[] = {"DeleteMonitor", "Properties", "MonitorEnabled", "SetMonitorPending"};

    // 77 matches no monitor. With no row selected, every selection-only action and the Clear
    // submenu are hidden, and selecting a row later overwrites this value with the row's UID.
    main->state().SelectedMonitorUID = 77;
    menu->aboutToShow();
    for (const char *name : selectionOnly)
        EXPECT_FALSE(child<QAction>(*w, name)->isVisible()) << name;
    EXPECT_FALSE(child<QMenu>(*w, "ClearMenu")->menuAction()->isVisible());
    EXPECT_TRUE(child<QAction>(*w, "NewMonitor")->isVisible());
    EXPECT_TRUE(child<QAction>(*w, "NewCopyMonitor")->isVisible());
    // Copy stays visible without a selection but is disabled until a row is chosen.
    EXPECT_FALSE(child<QAction>(*w, "NewCopyMonitor")->isEnabled());

    select(monitorList(*w), off);
    menu->aboutToShow();
    for (const char *name : selectionOnly)
        EXPECT_TRUE(child<QAction>(*w, name)->isVisible()) << name;
    EXPECT_TRUE(child<QMenu>(*w, "ClearMenu")->menuAction()->isVisible());
    EXPECT_TRUE(child<QAction>(*w, "NewCopyMonitor")->isEnabled());
    // Unchecked because the monitor was added disabled.
    EXPECT_FALSE(child<QAction>(*w, "MonitorEnabled")->isChecked());
    EXPECT_EQ(main->state().SelectedMonitorUID, off);
}

TEST_F(GroupWindows, DeletingAndClearingWaitWhileTheServiceIsBusy)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    seed->addMonitor(group, QStringLiteral("a"), QStringLiteral("A"), 1);
    start();
    auto w = monitorsWindow(group);
    const char *freeOnly[] = {"DeleteMonitor", "ClearStatistics", "DeleteButton"};
    for (const char *name : freeOnly)
        EXPECT_TRUE(child<QAction>(*w, name)->isEnabled()) << name;
    // UpdateCommandStates(true) stands for a busy service. It disables deleting, clearing
    // statistics and the Clear submenu, while clearing the event log stays available.
    main->UpdateCommandStates(true);
    for (const char *name : freeOnly)
        EXPECT_FALSE(child<QAction>(*w, name)->isEnabled()) << name;
    EXPECT_FALSE(child<QMenu>(*w, "ClearMenu")->menuAction()->isEnabled());
    EXPECT_TRUE(child<QAction>(*w, "ClearEventlog")->isEnabled());
    // Going back to false enables the actions again.
    main->UpdateCommandStates(false);
    EXPECT_TRUE(child<QAction>(*w, "DeleteMonitor")->isEnabled());
}

TEST_F(GroupWindows, ClearingAMonitorsEventsAndStatisticsAsksAndLeavesANote)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 m = seed->addMonitor(group, QStringLiteral("a"), QStringLiteral("A"), 2);
    const qint64 other = seed->addMonitor(group, QStringLiteral("b"), QStringLiteral("B"), 1);
    for (qint64 uid : {m, other}) {
        addStat(uid, 1, base);
        addEvent(uid, QStringLiteral("went down"), base);
    }
    start();
    auto w = monitorsWindow(group);
    select(monitorList(*w), m);
    asker.answer = QMessageBox::Yes;
    // Clearing a monitor's log replaces all of its events with one note. The recorded question
    // shows that the asker was consulted first.
    child<QAction>(*w, "ClearEventlog")->trigger();
    EXPECT_EQ(asker.asked.last(), QStringLiteral("Are you sure you want to clear this eventlog?"));
    const QList<kv::Record> events =
        db().query(QStringLiteral("SELECT ErrorType, Message FROM Eventlog WHERE ServerUID=?"), {double(m)});
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().text(QStringLiteral("Message")), QStringLiteral("Event entries deleted!"));

    // Clearing statistics leaves one Stats entry in the monitor's present state, 2, and logs a
    // "Statistics was cleared!" note. The other monitor keeps its single entry and event.
    child<QAction>(*w, "ClearStatistics")->trigger();
    EXPECT_EQ(asker.asked.last(), QStringLiteral("Are you sure you want to clear these statistics?"));
    const QList<kv::Record> stats = db().query(QStringLiteral("SELECT State FROM Stats WHERE ServerUID=?"), {double(m)});
    ASSERT_EQ(stats.size(), 1);
    EXPECT_EQ(stats.first().integer(QStringLiteral("State")), 2); // starts again in its present state
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=? AND Message='Statistics was cleared!'"),
                    {double(m)}),
              1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Stats WHERE ServerUID=?"), {double(other)}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(other)}), 1);
}

TEST_F(GroupWindows, MonitorsOpensTheWindowOfTheSelectedGroupWithItsCaption)
{
    const qint64 group = seed->addGroup(OddName, QStringLiteral("50% off"));
    seed->addMonitor(group, QStringLiteral("a"), QStringLiteral("A"), 1);
    start();
    selectGroup(group);
    QString caption;
    int rows = -1;
    // The monitors window opens modal, so its caption and row count are read inside the callback,
    // which then closes it.
    OnNextModal([&](QWidget *modal) {
        caption = modal->windowTitle();
        if (auto *list = modal->findChild<QTreeWidget *>(QStringLiteral("EventList")))
            rows = list->topLevelItemCount();
        modal->close();
    });
    main->findChild<QAction *>(QStringLiteral("MonitorsButton"))->trigger();
    // The caption is the group name followed by the description in parentheses, with the percent
    // sign kept as typed.
    EXPECT_EQ(caption, OddName + QStringLiteral(" (50% off)"));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(main->state().SelectedGroupUID, group);
}

TEST_F(GroupWindows, NewCopyAndOpenShowTheMonitorDialogForTheirMonitorAndReloadAfterwards)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 m = seed->addMonitor(group, QStringLiteral("a.example"), QStringLiteral("Alpha"), 1);
    start();
    auto w = monitorsWindow(group);
    struct Seen {
        QString caption;
        qint64 uid = 0;
        bool copy = false;
    } seen;
    // Records the caption and the shared state as the dialog saw them while it was open, then
    // closes the dialog.
    const auto take = [&](QWidget *modal) {
        seen = {modal->windowTitle(), main->state().SelectedMonitorUID, main->state().CopyMode};
        modal->close();
    };

    OnNextModal(take);
    child<QAction>(*w, "NewMonitor")->trigger();
    EXPECT_EQ(seen.caption, QStringLiteral("[New monitor]"));
    // A new monitor is opened with SelectedMonitorUID set to -1.
    EXPECT_EQ(seen.uid, -1);

    select(monitorList(*w), m);
    OnNextModal(take);
    child<QAction>(*w, "NewCopyMonitor")->trigger();
    // A copy is captioned "Copy Of" plus the normal caption, and CopyMode is set while the dialog
    // is open.
    EXPECT_EQ(seen.caption, QStringLiteral("Copy Of UID#%1 Alpha (a.example)").arg(m));
    EXPECT_TRUE(seen.copy);

    select(monitorList(*w), m);
    OnNextModal([&](QWidget *modal) {
        take(modal);
        // Meanwhile the monitor changes: the list shows it when the dialog closes.
        db().exec(QStringLiteral("UPDATE Monitors SET MonitorCount=4 WHERE UID=?"), {double(m)});
    });
    // A double click on a row opens that monitor like Properties, with CopyMode off.
    monitorList(*w)->itemDoubleClicked(Row(monitorList(*w), m), 0);
    EXPECT_EQ(seen.caption, QStringLiteral("UID#%1 Alpha (a.example)").arg(m));
    EXPECT_EQ(seen.uid, m);
    EXPECT_FALSE(seen.copy);
    // "Waiting (4)" shows that the list was reloaded after the dialog closed, because the count
    // changed only while it was open.
    EXPECT_EQ(Row(monitorList(*w), m)->text(2), QStringLiteral("Waiting (4)"));
    EXPECT_EQ(main->state().SelectedMonitorUID, m); // kept after the dialog
}

TEST_F(GroupWindows, ShowMonitorOpensTheEventsMonitorAndASystemEventOpensNothing)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 m = seed->addMonitor(group, QStringLiteral("a.example"), QStringLiteral("Alpha"), 1);
    addEvent(m, QStringLiteral("went down"), base);
    // ServerUID 0 is an event with no monitor, a system event.
    addEvent(0, QStringLiteral("system"), base.addSecs(60));
    start();
    auto *events = main->findChild<QTreeWidget *>(QStringLiteral("EventList"));
    ASSERT_EQ(events->topLevelItemCount(), 2);
    QString caption;
    OnNextModal([&](QWidget *modal) {
        caption = modal->windowTitle();
        modal->close();
    });
    // The main window's event menu offers ShowMonitor for the selected event and opens the monitor
    // dialog of that event's monitor.
    events->setCurrentItem(Row(events, m));
    main->findChild<QMenu *>(QStringLiteral("EventMenu"))->aboutToShow();
    main->findChild<QAction *>(QStringLiteral("ShowMonitor"))->trigger();
    EXPECT_EQ(caption, QStringLiteral("UID#%1 Alpha (a.example)").arg(m));

    caption.clear();
    events->setCurrentItem(Row(events, 0));
    events->itemDoubleClicked(Row(events, 0), 0);
    // Waits 50 ms so that a window opened a moment later would still be noticed; none may appear.
    QTest::qWait(50);
    EXPECT_EQ(caption, QString());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(GroupWindows, TheGroupListsKeysAndDoubleClickOpenTheGroupsWindows)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"), QStringLiteral("front"));
    start();
    auto *groups = main->findChild<QTreeWidget *>(QStringLiteral("MonitorList"));
    selectGroup(group);
    main->activateWindow();
    groups->setFocus();
    // Key clicks reach the group list only while the main window is active, so the test waits for
    // that before each key.
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == main.get(); }));
    const struct {
        std::function<void()> act;
        const char *caption;
    } cases[] = {
        {[&] { QTest::keyClick(groups, Qt::Key_Return); }, "Web (front)"},
        {[&] { QTest::keyClick(groups, Qt::Key_Insert); }, "New Monitor Group"},
        {[&] { QTest::keyClick(groups, Qt::Key_Return, Qt::ControlModifier); }, "UID#%1 Web (front)"},
        {[&] { groups->itemDoubleClicked(Row(groups, group), 0); }, "Web (front)"},
    };
    for (const auto &c : cases) {
        QString caption;
        OnNextModal([&](QWidget *modal) {
            caption = modal->windowTitle();
            modal->close();
        });
        c.act();
        // Waits up to 2 seconds, because the modal may open after the key event has been handled.
        PumpUntil([&] { return !caption.isEmpty(); }, 2000);
        // %1 is replaced by the group UID. For example, group 1 gives "UID#1 Web (front)" for the
        // properties caption.
        EXPECT_EQ(caption, QString::fromLatin1(c.caption).replace(QStringLiteral("%1"), QString::number(group)));
        // The main window is the active one again before the next key.
        main->activateWindow();
        groups->setFocus();
        ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == main.get(); }));
    }
}

// ---------------------------------------------------------------- the dependency picker

class Picker : public GroupWindows {
protected:
    void SetUp() override
    {
        // Adds two groups, one of them without a description, and four monitors with intervals 7,
        // 2, 3 and 4. The selected monitor is the one with interval 7, which the picker is built
        // for and leaves out.
        GroupWindows::SetUp();
        const qint64 web = seed->addGroup(QStringLiteral("Web"), QStringLiteral("Front"));
        const qint64 plain = seed->addGroup(QStringLiteral("Plain"));
        // A NULL description makes the picker show the group by its name, Plain.
        db().exec(QStringLiteral("UPDATE Groups SET Description=NULL WHERE UID=?"), {double(plain)});
        edited = seed->addMonitor(web, QStringLiteral("self"), QStringLiteral("Self"), 1);
        fast = seed->addMonitor(web, QStringLiteral("f"), QStringLiteral("Fast"), 1);
        even = seed->addMonitor(kvtest::MonitorRow{plain, QStringLiteral("even.example"), std::nullopt, 3});
        slow = seed->addMonitor(plain, QStringLiteral("s"), OddName, 2);
        const std::pair<qint64, int> intervals[] = {{edited, 7}, {fast, 2}, {even, 3}, {slow, 4}};
        for (const auto &[uid, interval] : intervals)
            setField(QStringLiteral("Monitors"), uid, QStringLiteral("MonitorInterval"), interval);
        start();
        main->state().SelectedMonitorUID = edited;
    }

    // Shows the picker and lets `act` work on it; the values it hands back.
    std::pair<qint64, QString> pick(int interval, qint64 uid, const QString &name,
                                    const std::function<void(kv::DependencyPicker &, QTreeWidget *)> &act,
                                    bool *chosen = nullptr)
    {
        // Set before choose, because choose keeps the picker open until it closes; act works on
        // the picker meanwhile.
        OnNextModal([&](QWidget *modal) {
            auto *picker = qobject_cast<kv::DependencyPicker *>(modal);
            ASSERT_NE(picker, nullptr);
            act(*picker, picker->findChild<QTreeWidget *>(QStringLiteral("ListView1")));
        });
        qint64 u = uid;
        QString n = name;
        // u and n start as the caller's values. choose returns whether a row was handed over, and
        // the tests check u and n afterwards.
        const bool c = kv::DependencyPicker::choose(*main->services().data, main->state().SelectedMonitorUID, main.get(),
                                                    interval, &u, &n);
        if (chosen)
            *chosen = c;
        return {u, n};
    }

    qint64 edited = 0, fast = 0, even = 0, slow = 0;
};

TEST_F(Picker, RatesEachOtherMonitorAndSelectsTheCurrentOne)
{
    QStringList rows;
    QString current;
    // Opened with the even monitor as the caller's dependency, so that row is current. Each row
    // reads name, group and rating, with the ratings checked against interval 7.
    pick(7, even, QStringLiteral("even.example"), [&](kv::DependencyPicker &picker, QTreeWidget *list) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << Texts(list->topLevelItem(i)).join(QLatin1Char('|'));
        current = list->currentItem() ? list->currentItem()->text(0) : QString();
        EXPECT_EQ(picker.windowTitle(), QStringLiteral("Monitor Dependency"));
        picker.close();
    });
    // The edited monitor is not offered; groups without description go by name.
    EXPECT_EQ(rows,
              (QStringList{QStringLiteral("[None]|[None]|Valid"), QStringLiteral("even.example|Plain|At Risk"),
                           OddName + QStringLiteral("|Plain|Invalid"), QStringLiteral("Fast|Front|Valid")}));
    EXPECT_EQ(current, QStringLiteral("even.example"));
}

TEST_F(Picker, EscapeKeepsTheCallersValueAndTheCloseBoxToo)
{
    bool chosen = true;
    // Escape on the list closes the picker with no choice: choose returns false, and the UID and
    // name stay Fast.
    auto [uid, name] = pick(
        7, fast, QStringLiteral("Fast"),
        [](kv::DependencyPicker &picker, QTreeWidget *list) { QTest::keyClick(list, Qt::Key_Escape); }, &chosen);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(uid, fast);
    EXPECT_EQ(name, QStringLiteral("Fast"));

    // Closing the window box likewise leaves the caller's values as they were.
    std::tie(uid, name) =
        pick(7, fast, QStringLiteral("Fast"), [](kv::DependencyPicker &picker, QTreeWidget *) { picker.close(); });
    EXPECT_EQ(uid, fast);
    EXPECT_EQ(name, QStringLiteral("Fast"));
}

TEST_F(Picker, ADoubleClickHandsTheRowOverAndNoneGivesZero)
{
    const auto doubleClick = [](const QString &caption) {
        return [caption](kv::DependencyPicker &, QTreeWidget *list) {
            const QList<QTreeWidgetItem *> found = list->findItems(caption, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            list->setCurrentItem(found.first());
            list->itemDoubleClicked(found.first(), 0);
        };
    };
    // Starting from no dependency, a double click on OddName's row hands back the slow monitor and
    // its name.
    auto [uid, name] = pick(7, 0, QStringLiteral("[None]"), doubleClick(OddName));
    EXPECT_EQ(uid, slow);
    EXPECT_EQ(name, OddName);
    // Double-clicking [None] hands back UID 0 and the text [None].
    std::tie(uid, name) = pick(7, slow, OddName, doubleClick(QStringLiteral("[None]")));
    EXPECT_EQ(uid, 0);
    EXPECT_EQ(name, QStringLiteral("[None]"));
}

// The staged-edit mark stands out from a selected row's highlight (WCAG's 4.5:1).
TEST(StagedMark, ShowsOnASelectedRow)
{
    // Relative luminance from sRGB: each channel is made linear, then weighted 0.2126, 0.7152 and
    // 0.0722.
    const auto luminance = [](const QColor &c) {
        const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
    };
    // Contrast of two colours as the lighter luminance plus 0.05 over the darker plus 0.05. For
    // example, white against black gives 1.05/0.05 = 21.
    const auto contrast = [&](const QColor &a, const QColor &b) {
        const double la = luminance(a), lb = luminance(b);
        return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
    };
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    // Icons 9 to 12 carry the staged mark, and pixel (12,12) lies in the mark's corner. The mark
    // must reach a contrast of 4.5 against the active highlight colour.
    for (int state = 9; state <= 12; ++state) {
        const QImage selected = kv::GroupStateIcon(state).pixmap(16, 16, QIcon::Selected).toImage();
        const QColor mark = selected.pixelColor(12, 12);
        EXPECT_GE(contrast(mark, highlight), 4.5) << "state " << state << " mark " << qPrintable(mark.name());
        // Without the staged mark the corner is the disc's, unchanged.
        const QImage plain = kv::GroupStateIcon(state - 9).pixmap(16, 16, QIcon::Normal).toImage();
        EXPECT_NE(plain.pixelColor(12, 12), mark) << "state " << state;
    }
}

// OK hands the selected row over, as a double click does; Cancel keeps the caller's value.
TEST_F(Picker, OkChoosesTheSelectedRowAndCancelKeepsTheCallersValue)
{
    const auto clickOn = [](const QString &caption, const char *button) {
        return [caption, button](kv::DependencyPicker &picker, QTreeWidget *list) {
            const QList<QTreeWidgetItem *> found = list->findItems(caption, Qt::MatchExactly);
            ASSERT_EQ(found.size(), 1);
            // A real mouse click at the row's centre, so the selection goes through the view as it
            // would for a user.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(found.first()).center());
            ASSERT_EQ(list->currentItem(), found.first());
            auto *b = picker.findChild<QPushButton *>(QLatin1String(button));
            if (!b)
                picker.reject(); // the picker closes, and the test goes on to fail
            ASSERT_NE(b, nullptr) << button;
            EXPECT_TRUE(b->isVisible() && b->isEnabled()) << button;
            QTest::mouseClick(b, Qt::LeftButton);
        };
    };
    bool chosen = false;
    // OK after selecting Fast hands back Fast's UID and name, and choose returns true.
    auto [uid, name] = pick(7, 0, QStringLiteral("[None]"), clickOn(QStringLiteral("Fast"), "OkBtn"), &chosen);
    EXPECT_TRUE(chosen);
    EXPECT_EQ(uid, fast);
    EXPECT_EQ(name, QStringLiteral("Fast"));
    // Cancel after selecting OddName's row keeps Fast, and choose returns false.
    std::tie(uid, name) = pick(7, fast, QStringLiteral("Fast"), clickOn(OddName, "CancelBtn"), &chosen);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(uid, fast);
    EXPECT_EQ(name, QStringLiteral("Fast"));
}

// ---------------------------------------------------------------- the group dialog

TEST_F(GroupWindows, ANewGroupStartsWithItsDefaultsAndIsInsertedOnOk)
{
    start();
    auto d = groupDialog(-1);
    // A new group opens on the first tab with interval 5, error count 3 and error interval 2, and
    // no dependency.
    EXPECT_EQ(child<QTabWidget>(*d, "PageControl1")->currentIndex(), 0);
    EXPECT_EQ(child<QLineEdit>(*d, "MonitorInterval")->text(), QStringLiteral("5"));
    EXPECT_EQ(child<QLineEdit>(*d, "ErrorCount")->text(), QStringLiteral("3"));
    EXPECT_EQ(child<QLineEdit>(*d, "ErrorInterval")->text(), QStringLiteral("2"));
    EXPECT_EQ(child<QLineEdit>(*d, "Dependency")->text(), QStringLiteral("[None]"));
    EXPECT_EQ(child<QLabel>(*d, "TotalMonitors")->text(), QStringLiteral("No Monitors In Group Yet"));
    EXPECT_EQ(child<QLabel>(*d, "TotalMonitors2")->text(), QStringLiteral("No Monitors In Group Yet"));
    EXPECT_EQ(child<QLabel>(*d, "LastCheck")->text(), QStringLiteral("N/A"));
    EXPECT_EQ(child<QLabel>(*d, "Label9")->text(), QStringLiteral("N/A"));
    EXPECT_EQ(child<QLabel>(*d, "Label13")->text(), QStringLiteral("No info available"));
    EXPECT_EQ(child<QLabel>(*d, "Success1")->text(), QStringLiteral("0 Days / 00:00:00"));
    // Only the total band, with zero percent everywhere, in the locale's form as every other figure.
    QStringList percentages;
    for (QLabel *l : child<QWidget>(*d, "Bands")->findChildren<QLabel *>())
        if (l->text().endsWith(QLatin1Char('%')))
            percentages << l->text();
    // Six percentages, all zero, in the form QLocale::system gives to 0 with two decimals, so the
    // decimal point follows the system locale.
    EXPECT_EQ(percentages, QStringList(6, QLocale::system().toString(0.0, 'f', 2) + QLatin1Char('%')));
    // QLabel derives from QFrame, so direct frames minus direct labels counts the frames that are
    // not labels: exactly one band.
    EXPECT_EQ(child<QWidget>(*d, "Bands")->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).size()
                  - child<QWidget>(*d, "Bands")->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly).size(),
              1);

    // Headings name the columns, aligned with the figures below them.
    auto *tabs = child<QTabWidget>(*d, "PageControl1");
    QWidget *bands = child<QWidget>(*d, "Bands");
    // Shows the tab that holds Bands, so the geometry below is that of laid-out, visible widgets.
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->widget(i)->isAncestorOf(bands))
            tabs->setCurrentIndex(i);
    ASSERT_TRUE(bands->isVisible());
    QStringList headings;
    QList<int> headingEdges, figureEdges;
    for (const char *name : {"HeadingWaits", "HeadingSuccess", "HeadingMissed", "HeadingFails"}) {
        QLabel *h = child<QLabel>(*d, name);
        ASSERT_NE(h, nullptr) << name;
        EXPECT_TRUE(h->isVisible()) << name;
        headings << h->text();
        // The right edge of each heading, in dialog coordinates, taken in heading order.
        headingEdges << h->mapTo(d.get(), QPoint(h->width(), 0)).x();
    }
    EXPECT_EQ(headings, QStringList({"Waiting", "Up", "Missed", "Down"}));
    // The right edges of the percentage labels, each distinct x counted once and then sorted. They
    // must equal the headings' edges, so there are four columns and each heading ends where its
    // column of figures ends.
    for (QLabel *l : bands->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (l->text().endsWith(QLatin1Char('%')) && !figureEdges.contains(l->mapTo(d.get(), QPoint(l->width(), 0)).x()))
            figureEdges << l->mapTo(d.get(), QPoint(l->width(), 0)).x();
    std::sort(figureEdges.begin(), figureEdges.end());
    EXPECT_EQ(headingEdges, figureEdges);
    tabs->setCurrentIndex(0);

    // Quotes, markup, SQL, shell syntax, an apostrophe, a non-ASCII letter and a tab check that
    // each value is stored as typed.
    child<QLineEdit>(*d, "GroupName")->setText(OddName);
    child<QLineEdit>(*d, "Description")->setText(QStringLiteral("<i>50%</i>; DROP TABLE Groups"));
    child<QLineEdit>(*d, "MailtoPrimary")->setText(QStringLiteral("ops@example.org;dev@example.org"));
    child<QLineEdit>(*d, "ErrorInterval")->clear();
    child<QCheckBox>(*d, "Notifyrestart")->setChecked(true);
    child<QCheckBox>(*d, "SoundWarn")->setChecked(true);
    child<QLineEdit>(*d, "UserName")->setText(QStringLiteral("admin$(id)"));
    child<QLineEdit>(*d, "UserServer")->setText(QStringLiteral("fileserver"));
    child<QLineEdit>(*d, "UserPassword")->setText(QStringLiteral("pa'ss;wörd"));
    child<QPlainTextEdit>(*d, "Memo2")->setPlainText(QStringLiteral("note\twith tab"));
    // OK on a new group inserts the row directly into Groups; no staged row is involved.
    child<QPushButton>(*d, "GroupOKButton")->click();

    EXPECT_EQ(d->result(), QDialog::Accepted);
    const QList<kv::Record> groups = db().select(QStringLiteral("Groups"));
    ASSERT_EQ(groups.size(), 1);
    const kv::Record &g = groups.first();
    EXPECT_EQ(g.text(QStringLiteral("GroupName")), OddName);
    EXPECT_EQ(g.text(QStringLiteral("Description")), QStringLiteral("<i>50%</i>; DROP TABLE Groups"));
    EXPECT_EQ(g.integer(QStringLiteral("MonitorInterval")), 5);
    EXPECT_EQ(g.integer(QStringLiteral("ErrorInterval")), 0); // an empty box stores 0
    EXPECT_TRUE(g.boolean(QStringLiteral("NotifyRestart")));
    EXPECT_FALSE(g.boolean(QStringLiteral("NotifyUP")));
    EXPECT_TRUE(g.boolean(QStringLiteral("SoundWarn")));
    // With no dependency chosen, the Dependency field stores 0.
    EXPECT_EQ(g.real(QStringLiteral("Dependency")), 0);
    EXPECT_EQ(g.text(QStringLiteral("Notes2")), QStringLiteral("note\twith tab"));
    EXPECT_TRUE(g.dateTime(QStringLiteral("LastEdit")).isValid());
    // The account is stored encoded; the server normalised first.
    EXPECT_NE(g.text(QStringLiteral("UserPassword")), QStringLiteral("pa'ss;wörd"));
    // DecodeSecret of the stored field gives back the typed text, so the encoding can be reversed.
    EXPECT_EQ(kv::DecodeSecret(g.text(QStringLiteral("UserPassword"))), QStringLiteral("pa'ss;wörd"));
    EXPECT_EQ(kv::DecodeSecret(g.text(QStringLiteral("UserName"))), QStringLiteral("admin$(id)"));
    EXPECT_EQ(kv::DecodeSecret(g.text(QStringLiteral("UserServer"))), kv::NormalizeUncServer(QStringLiteral("fileserver")));
    // The main list shows it at once.
    EXPECT_NE(Row(main->findChild<QTreeWidget *>(QStringLiteral("MonitorList")), qint64(g.real(QStringLiteral("UID")))),
              nullptr);
}

TEST_F(GroupWindows, SavingAnExistingGroupStagesTheEditAndReopeningShowsIt)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"), QStringLiteral("front"));
    const qint64 dependency = seed->addMonitor(group, QStringLiteral("db"), QStringLiteral("Database"), 1);
    setField(QStringLiteral("Groups"), group, QStringLiteral("MonitorInterval"), 9);
    setField(QStringLiteral("Groups"), group, QStringLiteral("Dependency"), double(dependency));
    setField(QStringLiteral("Groups"), group, QStringLiteral("NotifyDOWN"), -1);
    // The user name is stored encoded, so the dialog has to decode it to show "svc".
    setField(QStringLiteral("Groups"), group, QStringLiteral("UserName"), kv::EncodeSecret(QStringLiteral("svc"), data.Now()));
    setField(QStringLiteral("Groups"), group, QStringLiteral("LastEdit"), kv::ToDbTime(base));
    const kv::Record before = row(QStringLiteral("Groups"), group);
    start();

    auto d = groupDialog(group);
    EXPECT_EQ(child<QLineEdit>(*d, "GroupName")->text(), QStringLiteral("Web"));
    EXPECT_EQ(child<QLineEdit>(*d, "MonitorInterval")->text(), QStringLiteral("9"));
    // The dependency box shows the monitor's name, with the same text as its tooltip.
    EXPECT_EQ(child<QLineEdit>(*d, "Dependency")->text(), QStringLiteral("Database"));
    EXPECT_EQ(child<QLineEdit>(*d, "Dependency")->toolTip(), QStringLiteral("Database"));
    // NotifyDOWN stored as -1 reads as checked.
    EXPECT_TRUE(child<QCheckBox>(*d, "NotifyDOWN")->isChecked());
    EXPECT_EQ(child<QLineEdit>(*d, "UserName")->text(), QStringLiteral("svc"));
    EXPECT_EQ(child<QLabel>(*d, "LastModified")->text(), QStringLiteral("Last Changed: ") + kv::ConsoleDateTime(base));
    // The count of the group's monitors is shown in this sentence form, with "monitor(s)" for any
    // count.
    EXPECT_EQ(child<QLabel>(*d, "TotalMonitors")->text(), QStringLiteral("A total of 1 monitor(s) was found"));

    child<QLineEdit>(*d, "GroupName")->setText(QStringLiteral("Web \"staged\""));
    child<QLineEdit>(*d, "MonitorInterval")->setText(QStringLiteral("12"));
    child<QPushButton>(*d, "GroupOKButton")->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);

    // The live row is untouched; one staged row with the same UID waits.
    const kv::Record after = row(QStringLiteral("Groups"), group);
    for (const QString &field : before.fieldNames())
        EXPECT_EQ(after.value(field), before.value(field)) << field.toStdString();
    // Exactly one staged row, carrying the new name and the dependency taken over unchanged from
    // the live row.
    const QList<kv::Record> staged = db().select(QStringLiteral("Groups_"), QStringLiteral("WHERE UID=?"), {double(group)});
    ASSERT_EQ(staged.size(), 1);
    EXPECT_EQ(staged.first().text(QStringLiteral("GroupName")), QStringLiteral("Web \"staged\""));
    EXPECT_EQ(staged.first().real(QStringLiteral("Dependency")), double(dependency));
    // The main window shows the staged name with the marked icon.
    QTreeWidgetItem *listed = Row(main->findChild<QTreeWidget *>(QStringLiteral("MonitorList")), group);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->text(0), QStringLiteral("Web \"staged\""));
    // Plain group icon 1 plus the staged offset 9.
    EXPECT_EQ(listed->data(0, kv::IconIndexRole).toInt(), 1 + 9);

    // Reopening reads the staged row, not the live one; the user name still decodes to svc.
    auto again = groupDialog(group);
    EXPECT_EQ(child<QLineEdit>(*again, "GroupName")->text(), QStringLiteral("Web \"staged\""));
    EXPECT_EQ(child<QLineEdit>(*again, "MonitorInterval")->text(), QStringLiteral("12"));
    EXPECT_EQ(child<QLineEdit>(*again, "UserName")->text(), QStringLiteral("svc"));

    // The pickup takes it over.
    data.PickupGroups();
    EXPECT_EQ(row(QStringLiteral("Groups"), group).text(QStringLiteral("GroupName")), QStringLiteral("Web \"staged\""));
}

TEST_F(GroupWindows, ABlockedSaveAsksToTryAgainAndLeavesNothingBehind)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    start();
    auto d = groupDialog(group);
    // Another session holds the database for writing.
    kv::Database other;
    // A second connection takes the write lock with BEGIN IMMEDIATE and no waiting. The app's
    // connection waits at most 200 ms, so the save fails quickly instead of hanging.
    ASSERT_TRUE(other.open(dbPath, false));
    ASSERT_TRUE(other.exec(QStringLiteral("PRAGMA busy_timeout=0")));
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    data.db().exec(QStringLiteral("PRAGMA busy_timeout=200"));

    asker.answer = QMessageBox::Yes;
    child<QPushButton>(*d, "GroupOKButton")->click();
    ASSERT_EQ(asker.asked.size(), 1);
    // The message ends its first sentence with \r before asking to try again.
    EXPECT_EQ(asker.asked.last(), QStringLiteral("Unable to update recordset, it is used by another session\rTry again?"));
    EXPECT_EQ(asker.icons.last(), QMessageBox::Warning);
    EXPECT_TRUE(d->isVisible()); // Yes: the edit stays open

    // No closes the dialog as rejected. Once the other session rolls back, Groups_ holds no row,
    // so the failed save left nothing.
    asker.answer = QMessageBox::No;
    child<QPushButton>(*d, "GroupOKButton")->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Rejected);
    ASSERT_TRUE(other.exec(QStringLiteral("ROLLBACK")));
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups_")), 0);
}

TEST_F(GroupWindows, TheStatisticsAverageTheMonitorsAndShowOneBandEach)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 one = seed->addMonitor(group, QStringLiteral("one.example"), QStringLiteral("One"), 1);
    const qint64 three = seed->addMonitor(group, QStringLiteral("three.example"), OddName, 1);
    // Each monitor has one entry at base, and their last passes are 1 and 3 days later. The
    // average success time is (1+3)/2 = 2 days, and both monitors are 100% up.
    addStat(one, 1, base);
    setField(QStringLiteral("Monitors"), one, QStringLiteral("LastPass"), kv::ToDbTime(base.addDays(1)));
    addStat(three, 1, base);
    setField(QStringLiteral("Monitors"), three, QStringLiteral("LastPass"), kv::ToDbTime(base.addDays(3)));
    start();
    auto d = groupDialog(group);
    EXPECT_EQ(child<QLabel>(*d, "Success1")->text(), QStringLiteral("2 Days / 00:00:00"));
    EXPECT_EQ(child<QLabel>(*d, "Fails1")->text(), QStringLiteral("0 Days / 00:00:00"));
    const QString hundred = QStringLiteral("100") + QLocale::system().decimalPoint() + QStringLiteral("00%");
    EXPECT_EQ(child<QLabel>(*d, "Success2")->text(), hundred);
    EXPECT_EQ(child<QLabel>(*d, "Success3")->text(), hundred);
    EXPECT_EQ(child<QLabel>(*d, "Fails3")->text(), QLocale::system().toString(0.0, 'f', 2) + QLatin1Char('%'));
    EXPECT_EQ(child<QLabel>(*d, "TotalMonitors2")->text(), QStringLiteral("A total of 2 monitor(s) was found"));

    // A band per monitor in order, then the total band.
    QStringList names;
    // Band name labels sit at x 10 and at y values 35 apart starting at 10, for example 10, 45 and
    // 80. Listed in that order, they give the monitors' bands and then the total band.
    for (QLabel *l : child<QWidget>(*d, "Bands")->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        if (l->x() == 10 && l->y() % 35 == 10)
            names << l->text();
    EXPECT_EQ(names, (QStringList{QStringLiteral("One"), OddName, QStringLiteral("Total:")}));
}

TEST_F(GroupWindows, TheStatusBoxShowsTheSelectedGroupsRowOfTheMainList)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 m = seed->addMonitor(group, QStringLiteral("a"), QStringLiteral("A"), 2);
    setField(QStringLiteral("Monitors"), m, QStringLiteral("LastCheck"), kv::ToDbTime(base));
    start();
    // The status box copies the main list's row for the selected group, so the group is selected
    // before the dialog opens. A monitor in state 2 gives the warning text and icon index 2.
    selectGroup(group);
    auto d = groupDialog(group);
    EXPECT_EQ(child<QLabel>(*d, "Label13")->text(), QStringLiteral("Some monitors in group have warnings!"));
    EXPECT_EQ(child<QLabel>(*d, "Label9")->text(), kv::ConsoleDateTime(base));
    EXPECT_EQ(child<QLabel>(*d, "StatusIcon")->property("iconIndex").toInt(), 2);
}

TEST_F(GroupWindows, TheGroupsEventsAreListedClearedAndSaved)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"), QStringLiteral("Front end"));
    const qint64 other = seed->addGroup(QStringLiteral("Other"));
    const qint64 a = seed->addMonitor(group, QStringLiteral("a.example"), OddName, 1);
    const qint64 b = seed->addMonitor(kvtest::MonitorRow{group, QStringLiteral("b.example"), std::nullopt, 1});
    const qint64 elsewhere = seed->addMonitor(other, QStringLiteral("c"), QStringLiteral("C"), 1);
    addEvent(a, QStringLiteral("first"), base);
    addEvent(b, QStringLiteral("second, with comma"), base.addSecs(60));
    addEvent(elsewhere, QStringLiteral("not ours"), base.addSecs(120));
    start();
    auto d = groupDialog(group);
    QTreeWidget *events = child<QTreeWidget>(*d, "Eventlist");
    // Only events of the group's monitors are listed, newest first. An unnamed monitor shows its
    // server.
    ASSERT_EQ(events->topLevelItemCount(), 2);
    EXPECT_EQ(Texts(events->topLevelItem(0)),
              (QStringList{kv::ConsoleDateTime(base.addSecs(60)), QStringLiteral("b.example"),
                           QStringLiteral("second, with comma")}));
    EXPECT_EQ(events->topLevelItem(1)->text(1), OddName);

    // fileAnswer is the path the recording asker returns for the save question.
    asker.fileAnswer = home.file(QStringLiteral("web.txt"));
    child<QPushButton>(*d, "SaveEventsButton")->click();
    // The suggested file name is the group name with .TXT, followed by the filter text.
    EXPECT_EQ(asker.asked.at(0), QStringLiteral("Export group log|Web.TXT|Delimited text file (*.TXT *.txt)"));
    EXPECT_EQ(asker.asked.at(1), QStringLiteral("Log file saved"));
    const QStringList lines = home.readFile(QStringLiteral("web.txt")).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 6);
    // The heading names the description and then the group name in parentheses. A blank line
    // follows, then the column names.
    EXPECT_EQ(lines[0], QStringLiteral("Korvane log export for Front end (Web)"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Created on: ")));
    EXPECT_EQ(lines[2], QString());
    EXPECT_EQ(lines[3], QStringLiteral("Event,EntryDate,Server,Message"));
    // Rows are written newest first with the event type, and a message containing a comma is
    // written without quotes.
    EXPECT_EQ(lines[4],
              QStringLiteral("3,") + kv::ConsoleDateTime(base.addSecs(60)) + QStringLiteral(",b.example,second, with comma"));
    EXPECT_EQ(lines[5],
              QStringLiteral("3,") + kv::ConsoleDateTime(base) + QLatin1Char(',') + OddName + QStringLiteral(",first"));

    // Clearing replaces each monitor's events with one type 8 note and leaves other groups' events
    // alone. The list reloads and shows the two notes.
    asker.answer = QMessageBox::Yes;
    child<QPushButton>(*d, "ClearEventsButton")->click();
    EXPECT_EQ(asker.asked.last(), QStringLiteral("Are you sure you want to clear all events in this group?"));
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=?"), {double(elsewhere)}), 1);
    for (qint64 m : {a, b}) {
        const QList<kv::Record> left =
            db().query(QStringLiteral("SELECT ErrorType, Message FROM Eventlog WHERE ServerUID=?"), {double(m)});
        ASSERT_EQ(left.size(), 1);
        EXPECT_EQ(left.first().integer(QStringLiteral("ErrorType")), 8);
        EXPECT_EQ(left.first().text(QStringLiteral("Message")), QStringLiteral("Event entries deleted!"));
    }
    EXPECT_EQ(events->topLevelItemCount(), 2); // the two notes
}

TEST_F(GroupWindows, ClearAndVerifyWaitWhileTheServiceIsBusyExceptForANewGroup)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    start();
    auto existing = groupDialog(group);
    // With a busy service, an existing group's Clear and Verify buttons are disabled.
    main->UpdateCommandStates(true);
    EXPECT_FALSE(child<QPushButton>(*existing, "ClearEventsButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*existing, "VerifyButton")->isEnabled());
    existing->close();
    auto fresh = groupDialog(-1);
    // The dialog for a new group keeps both buttons enabled even when the busy state is applied
    // after it was opened.
    main->UpdateCommandStates(true);
    EXPECT_TRUE(child<QPushButton>(*fresh, "ClearEventsButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(*fresh, "VerifyButton")->isEnabled());
}

TEST_F(GroupWindows, TheDependencyBrowseOffersEveryMonitorAndEscapeKeepsTheChoice)
{
    const qint64 group = seed->addGroup(QStringLiteral("Web"));
    const qint64 slow = seed->addMonitor(group, QStringLiteral("slow"), QStringLiteral("Slow"), 1);
    // An interval of 49998 still rates Valid in this picker.
    setField(QStringLiteral("Monitors"), slow, QStringLiteral("MonitorInterval"), 49998);
    start();
    main->state().SelectedMonitorUID = slow; // left over from another window
    auto d = groupDialog(group);
    QLineEdit *dependency = child<QLineEdit>(*d, "Dependency");

    QStringList rows;
    // The group dialog's picker lists every monitor, even the one left selected. Double-clicking
    // Slow fills the dependency box and its tooltip.
    OnNextModal([&](QWidget *modal) {
        auto *list = modal->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            rows << Texts(list->topLevelItem(i)).join(QLatin1Char('|'));
        QTreeWidgetItem *item = list->findItems(QStringLiteral("Slow"), Qt::MatchExactly).value(0);
        ASSERT_NE(item, nullptr);
        list->itemDoubleClicked(item, 0);
    });
    child<QPushButton>(*d, "BrowseButton")->click();
    EXPECT_EQ(rows, (QStringList{QStringLiteral("[None]|[None]|Valid"), QStringLiteral("Slow|Web|Valid")}));
    EXPECT_EQ(dependency->text(), QStringLiteral("Slow"));
    EXPECT_EQ(dependency->toolTip(), QStringLiteral("Slow"));

    // Escape keeps Slow, and OK then writes a staged row that depends on Slow.
    OnNextModal([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    child<QPushButton>(*d, "BrowseButton")->click();
    EXPECT_EQ(dependency->text(), QStringLiteral("Slow"));
    child<QPushButton>(*d, "GroupOKButton")->click();
    EXPECT_EQ(db().select(QStringLiteral("Groups_")).value(0).real(QStringLiteral("Dependency")), double(slow));
}

TEST_F(GroupWindows, VerifyAsksForAServerOnlyWhenNoneIsGivenAndMailTestAsksFirst)
{
    start();
    auto d = groupDialog(-1);
    child<QLineEdit>(*d, "UserName")->setText(QStringLiteral("svc"));
    // No server and the question cancelled: nothing is tested.
    child<QPushButton>(*d, "VerifyButton")->click();
    // Verify asks for a server because none was entered; with the question cancelled, that is the
    // only thing asked.
    EXPECT_EQ(asker.asked, (QStringList{QStringLiteral("Enter server to test|Servername")}));

    asker.asked.clear();
    child<QLineEdit>(*d, "MailtoPrimary")->setText(QStringLiteral("ops@example.org"));
    // Answering No to the mail question sends nothing, so it is the only entry recorded.
    asker.answer = QMessageBox::No;
    child<QPushButton>(*d, "MailTestButton")->click();
    EXPECT_EQ(asker.asked, (QStringList{QStringLiteral("Send test notification to all recipients?")}));
}

TEST_F(GroupWindows, NumberBoxesTakeDigitsOnlyFromKeysAndPastedText)
{
    start();
    auto d = groupDialog(-1);
    // Each number box drops typed non-digits one key at a time, keeping 123 from "1a-2 ;3". Pasted
    // text that contains any non-digit is refused as a whole.
    for (const char *name : {"MonitorInterval", "ErrorCount", "ErrorInterval"}) {
        QLineEdit *box = child<QLineEdit>(*d, name);
        box->clear();
        QTest::keyClicks(box, QStringLiteral("1a-2 ;3"));
        EXPECT_EQ(box->text(), QStringLiteral("123")) << name;
        box->clear();
        QApplication::clipboard()->setText(QStringLiteral("4x5"));
        box->paste();
        EXPECT_EQ(box->text(), QString()) << name;
        QApplication::clipboard()->setText(QStringLiteral("45"));
        box->paste();
        EXPECT_EQ(box->text(), QStringLiteral("45")) << name;
    }
}

TEST_F(GroupWindows, InsertAndPropertiesOpenTheGroupDialogWithTheirCaptions)
{
    const qint64 group = seed->addGroup(OddName, QStringLiteral("front"));
    start();
    QString caption;
    qint64 shownUid = 0;
    // Records the caption and the group UID the dialog was opened for, then closes it without
    // saving.
    const auto take = [&](QWidget *modal) {
        caption = modal->windowTitle();
        shownUid = main->state().SelectedGroupUID;
        modal->close();
    };
    OnNextModal(take);
    main->findChild<QAction *>(QStringLiteral("InsertButton"))->trigger();
    EXPECT_EQ(caption, QStringLiteral("New Monitor Group"));
    // Insert opens the dialog for a new group, with -1 as the shared UID.
    EXPECT_EQ(shownUid, -1);

    selectGroup(group);
    OnNextModal(take);
    main->findChild<QAction *>(QStringLiteral("PropertiesButton"))->trigger();
    // Properties captions the dialog "UID#" plus the group UID, the name and the description in
    // parentheses.
    EXPECT_EQ(caption, QStringLiteral("UID#%1 %2 (front)").arg(group).arg(OddName));
    EXPECT_EQ(shownUid, group);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups_")), 0); // closing saves nothing
}

} // namespace
