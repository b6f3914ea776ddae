// Every problem at a glance: the main window's Problems view and the find box,
// over a real database file, driven by keys and clicks; where the window keeps
// its layout for the user; and the service that runs outside systemd.
#include "ConsoleData.h"
#include "ConsoleRig.h"
#include "EventLoop.h"
#include "FindWindow.h"
#include "Mailslot.h"
#include "NextModal.h"
#include "ProblemList.h"
#include "ServicePresence.h"
#include "SlotCodes.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>

#include <optional>

namespace {

using kvtest::OnNextModal;
using kvtest::PumpUntil;

// Tests the console's Problems view, its find box, the duration text and the service-presence
// check, each over a real database file through gtest fixtures. The Problems fixture adds two
// groups. add writes a monitor with its status and, when asked, two Stats rows; open builds a
// MainWindow whose services are stubbed and waits until it is the active window. tellConsole posts
// slot messages to QRL_GUI so the running window reloads, and opened catches the next modal window
// and reports its object name and the monitor selected at that moment. Find builds on Problems
// with three monitors that carry notes and names with unusual characters.
struct Problem {
    const char *name;
    int state;
    bool enabled;
    const char *lastStatus;
    int errorCountLeft;
    int sinceMinutes; // newest history row this many minutes before now; 0 for none
};

class Problems : public kvtest::ConsoleRig {
protected:
    void SetUp() override
    {
        ConsoleRig::SetUp();
        web = seed->addGroup(QStringLiteral("Web"), QStringLiteral("front"));
        mail = seed->addGroup(QStringLiteral("Mail"), QStringLiteral("back"));
    }

    qint64 add(qint64 group, const Problem &p, const QString &server = QString())
    {
        // When no server is given, it is built from the name: "new failure" becomes "new
        // failure.example" and then "new-failure.example".
        kvtest::MonitorRow m{
            group,
            server.isEmpty()
                ? QStringLiteral("%1.example").arg(QLatin1String(p.name)).replace(QLatin1Char(' '), QLatin1Char('-'))
                : server,
            QString::fromUtf8(p.name), p.state, p.enabled};
        const qint64 uid = seed->addMonitor(m);
        // ServiceType 6 is the value the first test expects the view to show as "Ping".
        EXPECT_TRUE(db().exec(QStringLiteral("UPDATE Monitors SET LastStatus=?, ErrorCountLeft=?, ServiceType=6 WHERE UID=?"),
                              {QString::fromUtf8(p.lastStatus), p.errorCountLeft, double(uid)}));
        if (p.sinceMinutes > 0) {
            // An older row of another state first: the newest one says since when.
            for (int back : {p.sinceMinutes + 90, p.sinceMinutes}) {
                kv::Record r;
                r.set(QStringLiteral("ServerUID"), double(uid));
                r.set(QStringLiteral("State"), back == p.sinceMinutes ? p.state : 1);
                r.setTime(QStringLiteral("EntryDate"), now.addSecs(-60 * back));
                EXPECT_GE(db().insert(QStringLiteral("Stats"), r), 1);
            }
        }
        return uid;
    }

    kv::MainWindow &open()
    {
        // The stubs report service state 4 and make every program start and URL open succeed.
        // layoutFile is empty unless a test sets it first.
        kv::ConsoleServices s;
        s.data = &data;
        s.asker = &asker;
        s.serviceState = [] { return 4; };
        s.startProgram = [](const QString &) { return true; };
        s.openUrl = [](const QUrl &) { return true; };
        s.layoutFile = layoutFile;
        window = std::make_unique<kv::MainWindow>(s);
        EXPECT_TRUE(window->startUp());
        window->placeOnScreen();
        window->show();
        window->activateWindow();
        // Key clicks go to the active window, so tests wait here until the window really has
        // focus.
        EXPECT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window.get(); }));
        return *window;
    }
    QTreeWidget *problems() { return window->findChild<QTreeWidget *>(QStringLiteral("ProblemList")); }
    QTabWidget *tabs() { return window->findChild<QTabWidget *>(QStringLiteral("LowerTabs")); }
    void showProblemsTab()
    {
        QTabWidget *t = tabs();
        t->setCurrentIndex(t->indexOf(window->findChild<QWidget *>(QStringLiteral("ProblemPage"))));
    }
    // Gives 0 for a null item, so a missing row or selection fails an equality check with a real
    // uid and does not crash.
    static qint64 key(const QTreeWidgetItem *item) { return item ? item->data(0, kv::KeyRole).toLongLong() : 0; }
    void tellConsole(kv::ConsoleNotice notice, const QString &text1 = QString())
    {
        kv::SlotMessage m;
        m.Code = int(kv::SlotCode::ToConsole);
        m.Value = int(notice);
        m.Text1 = text1;
        ASSERT_TRUE(kv::SendSlotMessage(QStringLiteral("."), QStringLiteral("QRL_GUI"), m));
    }
    // The title of the window the action opens and the monitor it was opened for.
    std::pair<QString, qint64> opened(const std::function<void()> &act)
    {
        QString name;
        // -2 matches no monitor, so a window that never opened cannot pass for one that did.
        qint64 uid = -2;
        OnNextModal([&](QWidget *modal) {
            name = modal->objectName();
            uid = window->state().SelectedMonitorUID;
            modal->close();
        });
        act();
        // If nothing opens within 3 s, name stays empty and the returned pair fails the
        // comparison.
        PumpUntil([&] { return !name.isEmpty(); }, 3000);
        return {name, uid};
    }

    const QDateTime now = QDateTime::currentDateTime();
    qint64 web = 0, mail = 0;
    QString layoutFile;
};

// Of the seven monitors only four appear: "fine" is in state 1, "switched off" is disabled, and
// "not checked yet" is left out as well. The order puts state 3 first, the older of the two
// failures (3000 minutes) ahead of the 5-minute one, then state 2, then state 0.
TEST_F(Problems, EveryEnabledProblemShowsWorstAndOldestFirst)
{
    const qint64 newFailure = add(web, {"new failure", 3, true, "Connection refused", -1, 5});
    const qint64 waits = add(mail, {"waits", 0, true, "Dependency fail", 3, 30});
    const qint64 retrying = add(web, {"retrying", 2, true, "Retry 3", 2, 200});
    const qint64 oldFailure = add(mail, {"old failure", 3, true, "No reply", -1, 3000});
    add(web, {"fine", 1, true, "OK", 3, 10});
    add(web, {"switched off", 3, false, "No reply", -1, 10});
    add(web, {"not checked yet", 0, true, "", 3, 0});
    open();
    QTreeWidget *list = problems();
    ASSERT_EQ(list->topLevelItemCount(), 4);
    const qint64 order[] = {oldFailure, newFailure, retrying, waits};
    const struct {
        const char *cells[4]; // name, group, retries left, last status
        int icon;
        int minutes;
    } expected[] = {{{"old failure", "Mail", "0", "No reply"}, 3, 3000},
                    {{"new failure", "Web", "0", "Connection refused"}, 3, 5},
                    {{"retrying", "Web", "3", "Retry 3"}, 2, 200},
                    {{"waits", "Mail", "N/A", "Dependency fail"}, 0, 30}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QTreeWidgetItem *item = list->topLevelItem(i);
        EXPECT_EQ(key(item), order[i]);
        EXPECT_EQ(item->text(kv::ProblemRow::Name), QLatin1String(expected[i].cells[0]));
        EXPECT_EQ(item->text(kv::ProblemRow::Group), QLatin1String(expected[i].cells[1]));
        EXPECT_EQ(item->text(kv::ProblemRow::RetriesLeft), QLatin1String(expected[i].cells[2]));
        EXPECT_EQ(item->text(kv::ProblemRow::LastStatus), QLatin1String(expected[i].cells[3]));
        EXPECT_EQ(item->text(kv::ProblemRow::Type), QStringLiteral("Ping"));
        EXPECT_TRUE(item->text(kv::ProblemRow::Server).endsWith(QStringLiteral(".example")));
        EXPECT_EQ(item->data(0, kv::IconIndexRole).toInt(), expected[i].icon);
        // Since when, to the second as stored, and for how long.
        const QDateTime since = kv::FromDbTime(kv::ToDbTime(now.addSecs(-60 * expected[i].minutes)));
        EXPECT_EQ(item->text(kv::ProblemRow::Since),
                  kv::ConsoleDateTime(since) + QStringLiteral(" (")
                      + kv::DurationText(since.secsTo(QDateTime::currentDateTime())) + QLatin1Char(')'))
            << "allowing no minute to pass between reading and checking";
    }
    // The tab title carries the count of listed problems.
    EXPECT_EQ(tabs()->tabText(1), QStringLiteral("Problems (4)"));
}

TEST_F(Problems, WithoutProblemsTheViewSaysSo)
{
    add(web, {"fine", 1, true, "OK", 3, 10});
    open();
    showProblemsTab();
    auto *empty = window->findChild<QLabel *>(QStringLiteral("NoProblems"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), QStringLiteral("No problems"));
    EXPECT_FALSE(problems()->isVisible());
    // With nothing listed, the tab title has no count.
    EXPECT_EQ(tabs()->tabText(1), QStringLiteral("Problems"));
}

// The selection follows the monitor's uid through reloads, not its row: "second" moves from row 1
// to row 2 when "third", down for 100 minutes, goes in ahead of it.
TEST_F(Problems, TheViewFollowsTheServiceAndKeepsTheSelection)
{
    add(web, {"first", 3, true, "down", -1, 50});
    const qint64 second = add(web, {"second", 3, true, "down", -1, 10});
    open();
    showProblemsTab();
    QTreeWidget *list = problems();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
    ASSERT_EQ(key(list->currentItem()), second);

    // The walk goes on: a monitor fails and the service reports its position.
    const qint64 third = add(mail, {"third", 3, true, "down", -1, 100});
    tellConsole(kv::ConsoleNotice::Status, QStringLiteral("Checking"));
    ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 3; }));
    EXPECT_EQ(key(list->topLevelItem(0)), third);
    ASSERT_EQ(list->selectedItems().size(), 1);
    EXPECT_EQ(key(list->selectedItems().first()), second);

    // The cycle ends and the lists are read again: a mended monitor leaves the view.
    ASSERT_TRUE(db().exec(QStringLiteral("UPDATE Monitors SET StatusIcon=1 WHERE UID=?"), {double(third)}));
    tellConsole(kv::ConsoleNotice::MonitorsChanged);
    ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() == 2; }));
    // value(0) gives null when nothing is selected, and key then gives 0, which fails the check.
    EXPECT_EQ(key(list->selectedItems().value(0)), second);
}

TEST_F(Problems, EnterAndADoubleClickOpenTheMonitor)
{
    add(web, {"first", 3, true, "down", -1, 50});
    const qint64 second = add(web, {"second", 2, true, "retry", 1, 10});
    open();
    showProblemsTab();
    QTreeWidget *list = problems();
    QTreeWidgetItem *item = list->topLevelItem(1);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    ASSERT_TRUE(PumpUntil([&] { return list->hasFocus(); }));
    EXPECT_EQ(opened([&] { QTest::keyClick(list, Qt::Key_Return); }), std::make_pair(QStringLiteral("MonitorDialog"), second));
    // Closing the dialog may leave another window active, and the double-click needs the main
    // window back in front.
    window->activateWindow();
    ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == window.get(); }));
    EXPECT_EQ(opened([&] {
                  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(1)).center());
              }),
              std::make_pair(QStringLiteral("MonitorDialog"), second));
}

TEST_F(Problems, TheLayoutIsTheUsersAndComesBack)
{
    layoutFile = home.file(QStringLiteral("Korvane.conf"));
    add(web, {"down", 3, true, "down", -1, 50});
    open();
    // At first the view is a tab beside the events.
    ASSERT_TRUE(tabs()->isVisible());
    auto *beside = window->findChild<QAction *>(QStringLiteral("ProblemsBeside"));
    ASSERT_NE(beside, nullptr);
    beside->trigger();
    auto *lower = window->findChild<QSplitter *>(QStringLiteral("LowerSplitter"));
    ASSERT_TRUE(lower->isVisible());
    EXPECT_FALSE(tabs()->isVisible());
    EXPECT_TRUE(problems()->isVisible());
    EXPECT_TRUE(window->findChild<QTreeWidget *>(QStringLiteral("EventList"))->isVisible());

    window->resize(760, 560); // within the screen, which a restored window never leaves
    auto *splitter = window->findChild<QSplitter *>(QStringLiteral("Splitter"));
    splitter->setSizes({150, 350});
    lower->setSizes({300, 600});
    QTreeWidget *groups = window->findChild<QTreeWidget *>(QStringLiteral("MonitorList"));
    // The event loop runs for a moment so the splitter sizes are applied before the header is
    // dragged and the sizes are read.
    PumpUntil([] { return false; }, 100);
    groups->header()->resizeSection(1, 333); // the user drags "Description" wider
    PumpUntil([] { return false; }, 50);
    const QList<int> splitSizes = splitter->sizes(), lowerSizes = lower->sizes();
    const int description = groups->columnWidth(1);
    EXPECT_EQ(description, 333);
    window->close();
    // Destroying the window is what is expected to write the layout file that the next line looks
    // for.
    window.reset();
    ASSERT_TRUE(QFile::exists(layoutFile));

    open();
    EXPECT_EQ(window->size(), QSize(760, 560));
    EXPECT_TRUE(window->findChild<QAction *>(QStringLiteral("ProblemsBeside"))->isChecked());
    EXPECT_TRUE(window->findChild<QSplitter *>(QStringLiteral("LowerSplitter"))->isVisible());
    EXPECT_EQ(window->findChild<QSplitter *>(QStringLiteral("Splitter"))->sizes(), splitSizes);
    EXPECT_EQ(window->findChild<QSplitter *>(QStringLiteral("LowerSplitter"))->sizes(), lowerSizes);
    // Column widths may come back a pixel or two off, so this allows a margin of 2.
    EXPECT_NEAR(window->findChild<QTreeWidget *>(QStringLiteral("MonitorList"))->columnWidth(1), description, 2);
}

// ---- the find box

class Find : public Problems {
protected:
    void SetUp() override
    {
        Problems::SetUp();
        // "odd" is disabled and still takes part in the search, as the "ärger" cases show.
        http = add(web, {"HTTP front", 1, true, "OK", 3, 0}, QStringLiteral("www1.example"));
        ping = add(mail, {"Ping relay", 3, true, "down", -1, 5}, QStringLiteral("relay.example"));
        odd = add(mail, {"Ärger 100% a_b", 1, false, "", 3, 0}, QStringLiteral("odd.example"));
        EXPECT_TRUE(db().exec(QStringLiteral("UPDATE Monitors SET Notes1=? WHERE UID=?"),
                              {QStringLiteral("Rack 7, behind the UPS"), double(ping)}));
        EXPECT_TRUE(db().exec(QStringLiteral("UPDATE Monitors SET Notes2=? WHERE UID=?"),
                              {QStringLiteral("ask Ömer first"), double(http)}));
    }
    qint64 http = 0, ping = 0, odd = 0;
};

TEST_F(Find, FindsByNameServerOrNotesInAnyLetterCase)
{
    const struct {
        const char *typed;
        QList<qint64> found; // ordered by group, then name
        const char *where;
    } cases[] = {
        {"http", {http}, "Name"},
        {"RELAY", {ping}, "Name"},
        {"www1", {http}, "Server"},
        {"rack 7", {ping}, "Notes"},
        {"ömer", {http}, "Notes"},
        {"ärger", {odd}, "Name"},
        {"ÄRGER", {odd}, "Name"},
        {"ärgerlich", {}, ""},
        {"100%", {odd}, "Name"}, // the wildcards of SQL are plain characters here
        {"a_b", {odd}, "Name"},
        {"a%b", {}, ""},
        {"example", {ping, odd, http}, "Server"},
        {"   ", {}, ""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].typed);
        bool ok = false;
        // 500 is the most rows the search may return. The last case shows that text of blanks only
        // finds nothing.
        const QList<kv::FoundMonitor> found = kv::FindMonitors(db(), QString::fromUtf8(cases[i].typed), 500, &ok);
        EXPECT_TRUE(ok);
        QList<qint64> uids;
        for (const kv::FoundMonitor &f : found)
            uids << f.uid;
        EXPECT_EQ(uids, cases[i].found);
        for (const kv::FoundMonitor &f : found)
            EXPECT_EQ(f.where, QLatin1String(cases[i].where));
    }
}

TEST_F(Find, CtrlFOpensTheBoxAndEnterOpensWhatWasFound)
{
    open();
    QString shown;
    int rows = -1;
    // Ctrl+F opens the find window as a modal. Typing "relay" must find just the Ping relay
    // monitor before the window is closed.
    OnNextModal([&](QWidget *modal) {
        shown = modal->objectName();
        auto *box = modal->findChild<QLineEdit *>(QStringLiteral("FindBox"));
        QTest::keyClicks(box, QStringLiteral("relay"));
        rows = modal->findChild<QTreeWidget *>(QStringLiteral("FoundList"))->topLevelItemCount();
        modal->close();
    });
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringLiteral("FindWindow"));
    EXPECT_EQ(rows, 1);

    // A second find window, shown without a modal loop, so the test can keep typing into it.
    kv::FindWindow find(window->context(), window.get());
    find.show();
    auto *box = find.findChild<QLineEdit *>(QStringLiteral("FindBox"));
    auto *found = find.findChild<QTreeWidget *>(QStringLiteral("FoundList"));
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("example"));
    ASSERT_EQ(found->topLevelItemCount(), 3);
    QTest::keyClick(box, Qt::Key_Down); // the arrows walk the list from the box
    EXPECT_EQ(key(found->currentItem()), odd);
    EXPECT_EQ(find.findChild<QLabel *>(QStringLiteral("FoundCount"))->text(), QStringLiteral("3 monitors"));

    // Enter: the monitor's dialog.
    EXPECT_EQ(opened([&] { QTest::keyClick(box, Qt::Key_Return); }), std::make_pair(QStringLiteral("MonitorDialog"), odd));
    // Ctrl+Enter: its group's monitors window, with the monitor selected.
    QString title;
    qint64 selected = 0;
    OnNextModal([&](QWidget *modal) {
        title = modal->windowTitle();
        auto *monitors = modal->findChild<QTreeWidget *>(QStringLiteral("EventList"));
        selected = monitors && !monitors->selectedItems().isEmpty() ? key(monitors->selectedItems().first()) : 0;
        modal->close();
    });
    QTest::keyClick(box, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(PumpUntil([&] { return !title.isEmpty(); }));
    // The title is made of the group name followed by its description in brackets.
    EXPECT_EQ(title, QStringLiteral("Mail (back)"));
    EXPECT_EQ(selected, odd);
    EXPECT_EQ(window->state().SelectedGroupUID, mail);

    // keyClicks adds to the text already in the box, so the search is for "examplenothing like
    // it", which matches no monitor.
    QTest::keyClicks(box, QStringLiteral("nothing like it"));
    EXPECT_EQ(found->topLevelItemCount(), 0);
    EXPECT_EQ(find.findChild<QLabel *>(QStringLiteral("FoundCount"))->text(), QStringLiteral("No monitor found"));
}

// ---- pieces without windows

TEST(DurationText, SaysHowLongInTheLargestUnits)
{
    // Negative durations give "0 s". Text uses seconds below a minute, minutes below an hour,
    // hours and minutes below a day, and days and hours above that. Smaller units are dropped, so
    // 86399 s gives "23 h 59 min" and 2 d 5 h 59 s gives "2 d 5 h".
    const struct {
        qint64 seconds;
        const char *text;
    } cases[] = {{-5, "0 s"},
                 {0, "0 s"},
                 {59, "59 s"},
                 {60, "1 min"},
                 {3599, "59 min"},
                 {3600, "1 h 0 min"},
                 {3 * 3600 + 4 * 60 + 5, "3 h 4 min"},
                 {86399, "23 h 59 min"},
                 {86400, "1 d 0 h"},
                 {2 * 86400 + 5 * 3600 + 59, "2 d 5 h"}};
    for (const auto &c : cases)
        EXPECT_EQ(kv::DurationText(c.seconds), QLatin1String(c.text)) << c.seconds;
}

TEST(ServicePresence, AServiceOnItsSlotRunsEvenWhenSystemdDoesNotKnowIt)
{
    kvtest::TestHome home; // a slot directory of its own
    // Nothing holds the slot: what systemd said stands.
    for (int state : {0, 4})
        EXPECT_EQ(kv::ConsoleServiceState(state), state);
    {
        // While this recorder holds the KVCORE slot, states 0 and 4 are reported as running
        // outside systemd.
        SlotRecorder service(QStringLiteral("KVCORE"));
        ASSERT_TRUE(service.isOpen());
        EXPECT_EQ(kv::ConsoleServiceState(4), kv::ServiceRunningOutsideSystemd);
        EXPECT_EQ(kv::ConsoleServiceState(0), kv::ServiceRunningOutsideSystemd);
        // What systemd knows is never second-guessed.
        for (int state : {1, 2, 3})
            EXPECT_EQ(kv::ConsoleServiceState(state), state);
        // Looking sends the service nothing.
        kvtest::PumpUntil([] { return false; }, 100);
        EXPECT_TRUE(service.messages.isEmpty());
    }
    // Once the recorder is gone, state 4 stands again.
    EXPECT_EQ(kv::ConsoleServiceState(4), 4);
    EXPECT_EQ(kv::ServiceRunText(kv::ServiceRunningOutsideSystemd), QStringLiteral("running, not under systemd"));
}

} // namespace
