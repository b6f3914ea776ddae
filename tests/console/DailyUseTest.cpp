// The main window in daily use, driven as a user drives it: the Delete key acts on
// the list that has the focus, a question that destroys data keeps it on Enter, the
// selected group survives the service's reloads, every command stays on show at
// the smallest size, and dates are never cut.
#include "Asker.h"
#include "ConsoleRig.h"
#include "EventLoop.h"
#include "GroupMonitorsWindow.h"
#include "Mailslot.h"
#include "NextModal.h"
#include "SettingsDialog.h"
#include "SlotCodes.h"
#include "VersionWindow.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <functional>

namespace {

using kvtest::OnNextModal;
using kvtest::PumpUntil;

// Two groups, Web and Mail, with two monitors each; each monitor gets one 'down' event, plus one
// event with ServerUID 0, so five events and four monitors to start from.
class DailyUse : public kvtest::ConsoleRig {
protected:
    void SetUp() override
    {
        ConsoleRig::SetUp();
        web = seed->addGroup(QStringLiteral("Web"), QStringLiteral("front"));
        mail = seed->addGroup(QStringLiteral("Mail"), QStringLiteral("back"));
        // Monitor names are "srv<group>-<i>"; event times are base plus 60*i+g seconds, so group
        // 1, monitor 1 is at 61 s and no two events share a time.
        for (qint64 g : {web, mail})
            for (int i = 0; i < 2; ++i) {
                const qint64 m =
                    seed->addMonitor(g, QStringLiteral("srv%1-%2").arg(g).arg(i), QStringLiteral("HTTP %1").arg(i));
                addEvent(double(m), 3, QStringLiteral("down"), base.addSecs(60 * i + g));
                (g == web ? webMonitors : mailMonitors) << m;
            }
        addEvent(0, 8, QStringLiteral("system"), base.addSecs(600));
    }

    // The started window, shown and active, asking through `with` (the recording asker by default).
    kv::MainWindow &open(kv::Asker *with = nullptr)
    {
        kv::ConsoleServices s;
        s.data = &data;
        s.asker = with ? with : &asker;
        // State 4, which the settings dialog test shows as "Unavailable".
        s.serviceState = [] { return 4; };
        s.startProgram = [](const QString &) { return true; };
        s.openUrl = [](const QUrl &) { return true; };
        window = std::make_unique<kv::MainWindow>(s);
        window->resize(1000, 700);
        EXPECT_TRUE(window->startUp());
        window->show();
        activate();
        return *window;
    }
    void activate()
    {
        window->activateWindow();
        // Key clicks and focus checks need the main window active, so this waits until the
        // application reports it.
        EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window.get(); }));
    }
    QTreeWidget *list(const char *name) { return window->findChild<QTreeWidget *>(QLatin1String(name)); }
    QAction *action(const char *name) { return window->findChild<QAction *>(QLatin1String(name)); }
    // Finds the top-level row whose KeyRole holds the uid; nullptr when no row has it.
    static QTreeWidgetItem *row(QTreeWidget *l, qint64 uid)
    {
        for (int i = 0; i < l->topLevelItemCount(); ++i)
            if (l->topLevelItem(i)->data(0, kv::KeyRole).toLongLong() == uid)
                return l->topLevelItem(i);
        return nullptr;
    }
    // A click on the row, as a mouse gives it: the list takes the focus.
    static void click(QTreeWidget *l, QTreeWidgetItem *item)
    {
        ASSERT_NE(item, nullptr);
        l->scrollToItem(item);
        // The row is scrolled into view first so that its rectangle lies inside the viewport the
        // click goes to.
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, l->visualItemRect(item).center());
        // A failed ASSERT here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(PumpUntil([&] { return l->hasFocus(); }));
    }
    // Runs a scalar query against the same database the window uses and reads the value as an int.
    int count(const QString &sql, const QVariantList &binds = {}) { return db().scalar(sql, binds).toInt(); }
    // Sends the console notice as a slot message to "QRL_GUI" on this machine, the same path the
    // tests rely on to make the window read its lists again.
    void tellConsole(kv::ConsoleNotice notice)
    {
        kv::SlotMessage m;
        m.Code = int(kv::SlotCode::ToConsole);
        m.Value = int(notice);
        ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), m));
    }

    qint64 web = 0, mail = 0;
    QList<qint64> webMonitors, mailMonitors;
};

// ---- the Delete key

TEST_F(DailyUse, DeleteInTheEventListAsksAboutThatMonitorsEventsAndNeverTheGroup)
{
    // The event rows carry the monitor's UID in KeyRole, so the loop picks the row of the first
    // Web monitor.
    open();
    QTreeWidget *groups = list("MonitorList");
    QTreeWidget *events = list("EventList");
    groups->setCurrentItem(row(groups, web));
    QTreeWidgetItem *event = nullptr;
    for (int i = 0; i < events->topLevelItemCount(); ++i)
        if (events->topLevelItem(i)->data(0, kv::KeyRole).toLongLong() == webMonitors.first())
            event = events->topLevelItem(i);
    click(events, event);

    asker.answer = QMessageBox::Yes;
    QTest::keyClick(events, Qt::Key_Delete);
    // Exactly one question, about the eventlog; the group question must not come.
    ASSERT_EQ(asker.asked, QStringList{QStringLiteral("Are you sure you want to clear this eventlog?")});
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups")), 2);
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Monitors")), 4);
    // That monitor's event is replaced by the note that its events were deleted; the others stay.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=? AND Message='down'"),
                    {double(webMonitors.first())}),
              0);
    // Only that monitor's 'down' event goes; the other three monitors keep theirs.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE Message='down'")), 3);
    // The system event with ServerUID 0 is untouched.
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ServerUID=0")), 1);
}

TEST_F(DailyUse, DeleteInTheGroupListAsksAboutTheGroup)
{
    open();
    QTreeWidget *groups = list("MonitorList");
    click(groups, row(groups, web));
    // Cancel is answered, so both groups must still be there.
    asker.answer = QMessageBox::Cancel;
    QTest::keyClick(groups, Qt::Key_Delete);
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Deleting Web will destroy all monitors in this group")});
    EXPECT_EQ(count(QStringLiteral("SELECT Count(*) FROM Groups")), 2);
}

// ---- Enter on a destroying question keeps the data

TEST_F(DailyUse, EnterOnADestroyingQuestionKeepsTheData)
{
    // Real boxes here, so that what Enter does depends on the default button the code sets.
    kv::MessageBoxAsker boxes; // the real message boxes, as the user meets them
    open(&boxes);
    QTreeWidget *groups = list("MonitorList");
    QTreeWidget *events = list("EventList");
    // Counts of groups, monitors and events as texts, compared before and after each case.
    const auto everything = [&] {
        return QStringList{QString::number(count(QStringLiteral("SELECT Count(*) FROM Groups"))),
                           QString::number(count(QStringLiteral("SELECT Count(*) FROM Monitors"))),
                           QString::number(count(QStringLiteral("SELECT Count(*) FROM Eventlog")))};
    };
    const QStringList before = everything();
    // Kept outside the cases so the loop can close the monitor window the last case opens.
    std::unique_ptr<kv::GroupMonitorsWindow> groupWindow;
    const struct {
        const char *name;
        std::function<void()> act;
    } cases[] = {
        {"group list Delete",
         [&] {
             click(groups, row(groups, web));
             QTest::keyClick(groups, Qt::Key_Delete);
         }},
        {"Delete button",
         [&] {
             groups->setCurrentItem(row(groups, web));
             action("DeleteButton")->trigger();
         }},
        {"event list Delete",
         [&] {
             click(events, events->topLevelItem(0));
             QTest::keyClick(events, Qt::Key_Delete);
         }},
        {"Clear Entire Eventlog", [&] { action("ClearEntireEventlog")->trigger(); }},
        {"Clear system event entries", [&] { action("ClearSystemEntries")->trigger(); }},
        {"Clear group events",
         [&] {
             groups->setCurrentItem(row(groups, web));
             action("ClearGroupEvents")->trigger();
         }},
        {"Delete Monitor",
         [&] {
             // The group is chosen before the window is built so it lists Web's monitors; its list
             // goes by the name "EventList" too.
             window->state().SelectedGroupUID = web;
             groupWindow = std::make_unique<kv::GroupMonitorsWindow>(window->context(), window.get());
             groupWindow->show();
             auto *monitors = groupWindow->findChild<QTreeWidget *>(QStringLiteral("EventList"));
             monitors->setCurrentItem(monitors->topLevelItem(0));
             groupWindow->findChild<QAction *>(QStringLiteral("DeleteMonitor"))->trigger();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString asked;
        // Set before the action, because the action opens the modal and waits inside it; a modal
        // that is not a QMessageBox is known by its object name.
        OnNextModal([&](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            asked = box ? box->text() : modal->objectName();
            QTest::keyClick(modal, Qt::Key_Return); // a hurried Enter
        });
        c.act();
        // Waits up to 3000 ms; if no modal came, asked stays empty and the next check fails.
        PumpUntil([&] { return !asked.isEmpty(); }, 3000);
        EXPECT_FALSE(asked.isEmpty());
        EXPECT_EQ(everything(), before) << asked.toStdString();
        if (groupWindow) {
            groupWindow->close();
            groupWindow.reset();
        }
        // The modal and the monitor window took the activation, and the next case needs the main
        // window active again.
        activate();
    }
}

// ---- the selection across reloads

TEST_F(DailyUse, TheSelectedGroupAndTheScrollPositionSurviveTheServicesReload)
{
    QList<qint64> more;
    // Sixty more groups make the list scroll; the two-digit names, "Site 00" to "Site 59", sort in
    // number order.
    for (int i = 0; i < 60; ++i)
        more << seed->addGroup(QStringLiteral("Site %1").arg(i, 2, 10, QLatin1Char('0')));
    open();
    window->resize(900, 600);
    QTreeWidget *groups = list("MonitorList");
    // Far enough down that the click has to scroll, which the check that the scroll value is above
    // 0 makes sure of.
    const qint64 chosen = more[45];
    click(groups, row(groups, chosen));
    const int scrolled = groups->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    ASSERT_TRUE(action("MonitorsButton")->isEnabled());

    // The service took an edit over and says so: the list is read again.
    ASSERT_TRUE(db().exec(QStringLiteral("UPDATE Groups SET Description='renamed' WHERE UID=?"), {double(more[0])}));
    tellConsole(kv::ConsoleNotice::GroupsChanged);
    // The reload is seen when the first extra group's second column reads "renamed".
    ASSERT_TRUE(PumpUntil([&] { return row(groups, more[0]) && row(groups, more[0])->text(1) == QStringLiteral("renamed"); }));
    ASSERT_EQ(groups->selectedItems().size(), 1);
    EXPECT_EQ(groups->selectedItems().first()->data(0, kv::KeyRole).toLongLong(), chosen);
    // The scroll position comes back exactly, not just the selection.
    EXPECT_EQ(groups->verticalScrollBar()->value(), scrolled);
    for (const char *name : {"MonitorsButton", "PropertiesButton", "DeleteButton"})
        EXPECT_TRUE(action(name)->isEnabled()) << name;
}

TEST_F(DailyUse, CommandsThatNeedAGroupAreOffWithoutOne)
{
    open();
    QTreeWidget *groups = list("MonitorList");
    // Right after start-up nothing is selected, so the group commands must be off.
    ASSERT_TRUE(groups->selectedItems().isEmpty());
    for (const char *name : {"MonitorsButton", "PropertiesButton", "DeleteButton"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    click(groups, row(groups, mail));
    for (const char *name : {"MonitorsButton", "PropertiesButton", "DeleteButton"})
        EXPECT_TRUE(action(name)->isEnabled()) << name;
    // A group deleted elsewhere leaves nothing selected after the reload.
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM Groups WHERE UID=?"), {double(mail)}));
    tellConsole(kv::ConsoleNotice::GroupsChanged);
    // Only Web remains after the reload, and the deleted selection is not moved to it.
    ASSERT_TRUE(PumpUntil([&] { return groups->topLevelItemCount() == 1; }));
    for (const char *name : {"MonitorsButton", "PropertiesButton", "DeleteButton"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
}

// ---- sizes

TEST_F(DailyUse, AtTheSmallestSizeEveryCommandIsOnShow)
{
    open();
    // The window at its minimum size; the predicate that is never true just runs the event loop
    // for 200 ms so the layout settles.
    window->resize(window->minimumSize());
    PumpUntil([] { return false; }, 200);
    for (const char *bar : {"ToolBar1", "ToolBar2"}) {
        auto *toolBar = window->findChild<QToolBar *>(QLatin1String(bar));
        ASSERT_NE(toolBar, nullptr);
        for (QAction *a : toolBar->actions()) {
            QWidget *button = toolBar->widgetForAction(a);
            ASSERT_NE(button, nullptr) << a->objectName().toStdString();
            EXPECT_TRUE(button->isVisible()) << a->objectName().toStdString();
            // Each button lies wholly inside its tool bar.
            EXPECT_TRUE(toolBar->rect().contains(button->geometry())) << a->objectName().toStdString();
        }
        // No overflow arrow hides a command.
        for (auto *extension : toolBar->findChildren<QToolButton *>(QStringLiteral("qt_toolbar_ext_button")))
            EXPECT_FALSE(extension->isVisible()) << bar;
    }
}

TEST_F(DailyUse, DatesAndNamesAreNeverCut)
{
    for (qint64 m : webMonitors + mailMonitors) {
        // Two-digit day and hour make the date texts about as wide as they get.
        ASSERT_TRUE(db().exec(QStringLiteral("UPDATE Monitors SET LastCheck=?, LastError=? WHERE UID=?"),
                              {QStringLiteral("2026-12-14 16:05:59"), QStringLiteral("2026-12-14 16:04:00"), double(m)}));
    }
    open();
    // Checked at 800x600 and at the minimum size.
    for (const QSize size : {QSize(800, 600), window->minimumSize()}) {
        window->resize(size);
        PumpUntil([] { return false; }, 100);
        for (const char *name : {"MonitorList", "EventList"}) {
            QTreeWidget *l = list(name);
            // Each column but the last must be at least as wide as the widest content it holds.
            for (int c = 0; c < l->columnCount() - 1; ++c) // the last column takes what is left
                EXPECT_GE(l->columnWidth(c), static_cast<QAbstractItemView *>(l)->sizeHintForColumn(c))
                    << name << " column " << c << " at " << size.width() << "x" << size.height();
        }
    }
}

// ---- the service that runs outside systemd

TEST(VersionWindowService, AServiceThatAnswersOutsideSystemdIsRunning)
{
    // State 5 must read as running outside systemd and be drawn in dark green, qRgb(0, 0x66, 0).
    kv::VersionWindow w(QString(), [] { return 5; });
    w.setCloseDelay(0);
    w.show();
    auto *line = w.findChild<QLabel *>(QStringLiteral("ServiceState"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), QStringLiteral("Service is running, not under systemd"));
    EXPECT_EQ(line->palette().color(QPalette::WindowText).rgb(), qRgb(0, 0x66, 0));
}

} // namespace

namespace {

// The settings dialog's service line, with the state the console's start-up found.
class ServiceLine : public kvtest::ConsoleRig {};

TEST_F(ServiceLine, SaysHowTheServiceRunsAndLeavesStartAndStopOffOutsideSystemd)
{
    // Per state, the group box title with its leading space and whether Start and Stop are on;
    // only state 3 turns them on.
    const struct {
        int state;
        const char *title;
        bool startStop;
    } cases[] = {{5, " Korvane service (Running, not under systemd)", false},
                 {4, " Korvane service (Unavailable)", false},
                 {3, " Korvane service (Started)", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        kv::MainWindow &w = start(c.state);
        kv::SettingsDialog &settings = w.settingsDialog();
        settings.reload();
        auto *group = settings.findChild<QGroupBox *>(QStringLiteral("ServiceGroup"));
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->title(), QLatin1String(c.title));
        for (const char *button : {"StartBtn", "StopBtn"})
            EXPECT_EQ(settings.findChild<QPushButton *>(QLatin1String(button))->isEnabled(), c.startStop) << button;
        // Dropping the window lets start build a new one with the next state.
        window.reset();
    }
}

} // namespace
