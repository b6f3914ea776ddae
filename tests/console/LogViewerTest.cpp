// The log viewer over a real database file: filters as data, the system-event
// and AND/OR combinations, limits, sorting, the pop-up menu, clearing and the
// export file.
#include "ConsoleRig.h"
#include "Controls.h"
#include "EventLoop.h"
#include "LogQuery.h"
#include "LogViewer.h"
#include "NextModal.h"
#include "SmallDisk.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

namespace {

using kvtest::PumpUntil;

// Each test starts from ConsoleRig's database with one group of three monitors, adds its own
// events, then calls open or start. Columns of EventList are date (0), name (1) and message (2).
// Filters go through the controls' object names, and database counts go straight to SQL.
class LogViewerTest : public kvtest::ConsoleRig {
protected:
    void SetUp() override
    {
        ConsoleRig::SetUp();
        // A group with three monitors; one without a friendly name.
        const qint64 group = seed->addGroup(QStringLiteral("Web"));
        // The friendly name mixes "&", "(" and spaces, so it also serves as a target for the
        // wildcard cases.
        web = seed->addMonitor(group, QStringLiteral("srv1.example"), QStringLiteral("Web (A) & Co"));
        mail = seed->addMonitor(group, QStringLiteral("mail.example"), QStringLiteral("Mail"));
        // bare has no friendly name, so its rows show its server text.
        bare = seed->addMonitor(kvtest::MonitorRow{group, QStringLiteral("bare.example"), std::nullopt, 1});
    }

    kv::LogViewer &open()
    {
        // Reuses the main window when a test already started it, and otherwise starts one.
        kv::MainWindow &w = window ? *window : start();
        // Assigning replaces any viewer from an earlier open in the same test.
        viewer = std::make_unique<kv::LogViewer>(w.context(), &w);
        viewer->show();
        return *viewer;
    }
    template <class T>
    T *child(const char *name)
    {
        return kvtest::child<T>(*viewer, name);
    }
    QTreeWidget *list() { return child<QTreeWidget>("EventList"); }
    QString countLine() { return child<QLabel>("Label1")->text(); }
    // Edit1 is the server filter, Edit2 the message filter, CheckBox1 includes system events and
    // CheckBox2 requires both filters to match (AND rather than OR).
    void setFilters(const QString &server, const QString &message, bool systemEvents = true, bool matchBoth = true)
    {
        child<QLineEdit>("Edit1")->setText(server);
        child<QLineEdit>("Edit2")->setText(message);
        child<QCheckBox>("CheckBox1")->setChecked(systemEvents);
        child<QCheckBox>("CheckBox2")->setChecked(matchBoth);
    }
    // The messages the search lists, sorted for comparing.
    QStringList found(const QString &server, const QString &message, bool systemEvents = true, bool matchBoth = true)
    {
        setFilters(server, message, systemEvents, matchBoth);
        viewer->search();
        // The list is newest first, so sorting the messages lets the tests compare the found set
        // regardless of dates.
        QStringList m = column(list(), 2);
        m.sort();
        return m;
    }
    // Returns the first row whose message column equals the text, or nullptr when no row has it.
    QTreeWidgetItem *rowWith(const QString &message)
    {
        for (int i = 0; i < list()->topLevelItemCount(); ++i)
            if (list()->topLevelItem(i)->text(2) == message)
                return list()->topLevelItem(i);
        return nullptr;
    }
    // Counts rows in Eventlog directly rather than through the viewer; where is pasted into the
    // statement and binds fill its "?" marks.
    int events(const QString &where = QStringLiteral("1=1"), const QVariantList &binds = {})
    {
        return db().scalar(QStringLiteral("SELECT Count(*) FROM Eventlog WHERE ") + where, binds).toInt();
    }

    qint64 web = 0, mail = 0, bare = 0;
    std::unique_ptr<kv::LogViewer> viewer;
};

QStringList Sorted(QStringList l)
{
    l.sort();
    return l;
}

// ---- searching

TEST_F(LogViewerTest, AmpersandAndParenthesesAreWildcardsAndDoubleQuotesSearchSingleOnes)
{
    // With system events off, the last event (ServerUID 0) can only appear in cases that tick the
    // box.
    addEvent(web, 1, QStringLiteral("Connection went up"), base);
    addEvent(web, 3, QStringLiteral("Failed after 2 attempts!"), base.addSecs(1));
    addEvent(mail, 2, QStringLiteral("it's 'quoted' here"), base.addSecs(2));
    addEvent(bare, 2, QStringLiteral("Connection failure, Retry(s) left 1"), base.addSecs(3));
    addEvent(0, 7, QStringLiteral("Failed to connect to Korvane database!"), base.addSecs(4));
    open();
    struct Case {
        const char *server, *message;
        QStringList expected;
        bool systemEvents = false;
    } cases[] = {
        {"Web&Co", "", {"Connection went up", "Failed after 2 attempts!"}},
        {"web (a", "", {"Connection went up", "Failed after 2 attempts!"}}, // case does not matter
        {"", "Failed&attempts", {"Failed after 2 attempts!"}},
        {"", "Retry(s)", {"Connection failure, Retry(s) left 1"}}, // "(" and ")" match any run: "Retry(s)" too
        {"", "went(up", {"Connection went up"}},
        {"", "\"quoted\"", {"it's 'quoted' here"}},
        {"bare.example", "", {"Connection failure, Retry(s) left 1"}}, // the server when the name is null
        {"srv1", "up", {"Connection went up"}},
        {"", "database", {"Failed to connect to Korvane database!"}, true}, // a system event: no name, but allowed
        {"nobody", "database", {"Failed to connect to Korvane database!"}, true},
    };
    // matchBoth keeps its default of true, so every case is an AND of the two filters.
    for (const Case &c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.server), QString::fromUtf8(c.message), c.systemEvents), Sorted(c.expected))
            << c.server << " / " << c.message;
}

// Ten messages hold characters that SQL LIKE or statement text treat specially. Each filter must
// find only the messages that contain it literally: "%" finds only "100% done", not "1000 done",
// and "_" finds "a_b" but not "axb". A double quote still becomes a single quote, as in the
// previous test.
TEST_F(LogViewerTest, HostileFilterTextsSearchForThemselvesAndNeverChangeTheStatement)
{
    const QStringList messages = {QStringLiteral("100% done"), QStringLiteral("1000 done"),   QStringLiteral("a_b"),
                                  QStringLiteral("axb"),       QStringLiteral("x;y"),         QStringLiteral("--flag"),
                                  QStringLiteral("it's"),      QStringLiteral("back\\slash"), QStringLiteral("' OR 1=1 --"),
                                  QStringLiteral("plain")};
    for (int i = 0; i < messages.size(); ++i)
        addEvent(web, 1, messages[i], base.addSecs(i));
    open();
    struct Case {
        QString filter;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("%"), {QStringLiteral("100% done")}},
        {QStringLiteral("0% d"), {QStringLiteral("100% done")}},
        {QStringLiteral("_"), {QStringLiteral("a_b")}},
        {QStringLiteral("a_b"), {QStringLiteral("a_b")}},
        {QStringLiteral(";"), {QStringLiteral("x;y")}},
        {QStringLiteral("--"), {QStringLiteral("--flag"), QStringLiteral("' OR 1=1 --")}},
        {QStringLiteral("'"), {QStringLiteral("it's"), QStringLiteral("' OR 1=1 --")}},
        {QStringLiteral("\""), {QStringLiteral("it's"), QStringLiteral("' OR 1=1 --")}},
        {QStringLiteral("\\"), {QStringLiteral("back\\slash")}},
        {QStringLiteral("' OR 1=1 --"), {QStringLiteral("' OR 1=1 --")}},
        {QStringLiteral("\") OR 1=1 --"), {QStringLiteral("' OR 1=1 --")}}, // becomes "'", any run, " OR 1=1 --"
        {QStringLiteral("x'; DELETE FROM Eventlog; --"), {}},
        {QStringLiteral("%' OR '%'='"), {}},
    };
    for (const Case &c : cases) {
        // Without system events, the server filter must match a monitor name, and none is called
        // any of these texts.
        EXPECT_EQ(found(QString(), c.filter), Sorted(c.expected)) << qPrintable(c.filter);
        // The same text in the server filter finds no monitor of that name.
        EXPECT_EQ(found(c.filter, QString(), false), QStringList()) << qPrintable(c.filter);
        // The count stays at ten after every search, so no filter text deleted or added rows.
        EXPECT_EQ(events(), messages.size());
    }
    // No dialog was raised, which would have happened if a search had reported an error.
    EXPECT_TRUE(asker.asked.isEmpty()) << qPrintable(asker.asked.join('|'));
}

// Two monitor events and two system events (ServerUID 0) test how CheckBox1 and CheckBox2 combine.
TEST_F(LogViewerTest, SystemEventsAndTheTwoFiltersCombined)
{
    addEvent(web, 1, QStringLiteral("web up"), base);
    addEvent(mail, 3, QStringLiteral("mail down"), base.addSecs(1));
    addEvent(0, 7, QStringLiteral("system note"), base.addSecs(2));
    addEvent(0, 8, QStringLiteral("system up"), base.addSecs(3));
    open();
    // The cases show that with system events ticked, a system event counts as matching the server
    // filter. Under AND it still needs the message to match ("Mail"/"up" gives only "system up").
    // Under OR that is enough on its own, so "nobody"/"note" lists both system events. Untick the
    // box and a system event can only get in through its message.
    struct Case {
        bool systemEvents, matchBoth;
        const char *server, *message;
        QStringList expected;
    } cases[] = {
        // Empty filters with both boxes ticked: everything, system events included.
        {true, true, "", "", {"web up", "mail down", "system note", "system up"}},
        // Without system events and with AND, system events never appear.
        {false, true, "", "", {"web up", "mail down"}},
        {false, true, "", "system", {}},
        {true, true, "", "system", {"system note", "system up"}},
        {true, true, "Mail", "", {"mail down", "system note", "system up"}},
        {true, true, "Mail", "up", {"system up"}},
        {false, true, "Mail", "up", {}},
        // OR with an empty message filter: every event matches.
        {false, false, "Mail", "", {"web up", "mail down", "system note", "system up"}},
        {false, false, "Mail", "up", {"web up", "mail down", "system up"}},
        {true, false, "nobody", "note", {"system note", "system up"}},
        {false, false, "nobody", "note", {"system note"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(found(QString::fromUtf8(c.server), QString::fromUtf8(c.message), c.systemEvents, c.matchBoth), Sorted(c.expected))
            << "system " << c.systemEvents << " both " << c.matchBoth << " '" << c.server << "' '" << c.message << "'";
}

TEST_F(LogViewerTest, RowsShowNameOrServerOrSystemWithTheirTypeAndMonitor)
{
    addEvent(web, 3, QStringLiteral("one"), base);
    addEvent(bare, 2, QStringLiteral("two"), base.addSecs(60));
    addEvent(0, 7, QStringLiteral("three"), base.addSecs(120));
    // ServerUID 999 belongs to no monitor, so this row has no name and no server to show.
    addEvent(999, 1, QStringLiteral("orphan"), base.addSecs(180)); // its monitor is gone
    open();
    // Opening already lists them; Search lists the same.
    EXPECT_EQ(countLine(), QStringLiteral("3 entries shown"));
    viewer->search();
    // Ordering is newest first: the system event at +120 s, then bare at +60 s, then web at base.
    ASSERT_EQ(list()->topLevelItemCount(), 3) << "an event of a deleted monitor matches no name";
    EXPECT_EQ(countLine(), QStringLiteral("3 entries shown"));
    const struct {
        const char *message, *name;
        qint64 uid;
        int type;
        QDateTime when;
    } rows[] = {{"three", "[SYSTEM]", 0, 7, base.addSecs(120)},
                {"two", "bare.example", bare, 2, base.addSecs(60)},
                {"one", "Web (A) & Co", web, 3, base}};
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem *item = list()->topLevelItem(i);
        EXPECT_EQ(texts(item),
                  (QStringList{kv::LogDateTimeText(rows[i].when), QString::fromUtf8(rows[i].name),
                               QString::fromUtf8(rows[i].message)}));
        // KeyRole holds the monitor id (0 for a system event) and IconIndexRole holds the
        // ErrorType, 7, 2 and 3 here.
        EXPECT_EQ(item->data(0, kv::MainWindow::KeyRole).toLongLong(), rows[i].uid);
        EXPECT_EQ(item->data(0, kv::MainWindow::IconIndexRole).toInt(), rows[i].type);
    }
    // Closing empties the list and the server filter, and reloads the main window's events.
    child<QLineEdit>("Edit1")->setText(QStringLiteral("x"));
    // Added after the search and before the close, so only a reload on closing can bring it into
    // the main window's list.
    addEvent(0, 1, QStringLiteral("newest"), base.addSecs(600));
    viewer->reject();
    EXPECT_EQ(list()->topLevelItemCount(), 0);
    EXPECT_TRUE(child<QLineEdit>("Edit1")->text().isEmpty());
    EXPECT_EQ(countLine(), QStringLiteral("No entries shown!"));
    auto *mainEvents = window->findChild<QTreeWidget *>(QStringLiteral("EventList"));
    // In the main window's list the message is in column 3, not column 2 as in the viewer.
    EXPECT_EQ(mainEvents->topLevelItem(0)->text(3), QStringLiteral("newest"));
}

// With 620 events, a limit of 500 and "all shown" give different counts. The cases walk through
// valid, zero, empty, non-numeric and overflowing box texts.
TEST_F(LogViewerTest, LimitBoxAllShownAndTheResetTo500)
{
    // One transaction wraps the 620 inserts.
    db().exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 620; ++i)
        addEvent(web, 1, QStringLiteral("event %1").arg(i), base.addSecs(i));
    db().exec(QStringLiteral("COMMIT"));
    open();
    auto *limit = child<QLineEdit>("Edit3");
    auto *all = child<QRadioButton>("RadioButton1");
    EXPECT_TRUE(child<QRadioButton>("RadioButton2")->isChecked());
    EXPECT_EQ(limit->text(), QStringLiteral("500"));
    // boxAfter is the box text after search: any value that is not a positive number fitting the
    // limit is put back to "500". That also happens under "all shown", as {true, "0"} shows, while
    // {true, "7"} keeps 7.
    struct Case {
        bool allShown;
        const char *box;
        int rows;
        const char *boxAfter;
    } cases[] = {
        {false, "500", 500, "500"}, {false, "7", 7, "7"},       {false, "0", 500, "500"},
        {false, "", 500, "500"},    {false, "abc", 500, "500"}, {false, "99999999999", 500, "500"},
        {true, "7", 620, "7"},      {true, "0", 620, "500"},    {false, "1000", 620, "1000"},
    };
    for (const Case &c : cases) {
        // Both radio buttons are set explicitly, so each case leaves exactly one of them checked.
        all->setChecked(c.allShown);
        child<QRadioButton>("RadioButton2")->setChecked(!c.allShown);
        // setText accepts any text, which is how "abc" and the overflow value reach the box.
        limit->setText(QString::fromUtf8(c.box));
        viewer->search();
        EXPECT_EQ(list()->topLevelItemCount(), c.rows) << c.box << " all " << c.allShown;
        EXPECT_EQ(limit->text(), QString::fromUtf8(c.boxAfter)) << c.box;
        EXPECT_EQ(countLine(), QStringLiteral("%1 entries shown").arg(c.rows));
    }
    // Only digits can be typed or pasted.
    limit->clear();
    // Inserting "12a" leaves the box empty, so an insert containing a non-digit is refused whole
    // rather than trimmed to "12".
    limit->insert(QStringLiteral("12a"));
    EXPECT_EQ(limit->text(), QString());
    limit->insert(QStringLiteral("12"));
    EXPECT_EQ(limit->text(), QStringLiteral("12"));
    // The newest come first.
    EXPECT_EQ(list()->topLevelItem(0)->text(2), QStringLiteral("event 619"));
}

// The viewer is built hidden with stale filters and a zero limit; show must clear both filters and
// reset the limit to 500.
TEST_F(LogViewerTest, ShowingSendsTheStatusRequestClearsTheFiltersAndMendsTheLimit)
{
    kv::MainWindow &w = start();
    // Messages sent while the window started up are dropped, so only one sent on show can satisfy
    // waitFor.
    core.messages.clear();
    viewer = std::make_unique<kv::LogViewer>(w.context(), &w);
    child<QLineEdit>("Edit1")->setText(QStringLiteral("left"));
    child<QLineEdit>("Edit2")->setText(QStringLiteral("over"));
    child<QLineEdit>("Edit3")->setText(QStringLiteral("0"));
    viewer->show();
    EXPECT_TRUE(child<QLineEdit>("Edit1")->text().isEmpty());
    EXPECT_TRUE(child<QLineEdit>("Edit2")->text().isEmpty());
    EXPECT_EQ(child<QLineEdit>("Edit3")->text(), QStringLiteral("500"));
    // Waits up to 5000 ms for a SlotMessage with these Code and Value fields.
    EXPECT_TRUE(core.waitFor([](const kv::SlotMessage &m) { return m.Code == 3 && m.Value == 84; }, 5000));
}

// The newest entries are there when the window opens, without pressing Search.
TEST_F(LogViewerTest, OpeningShowsTheNewestEntriesAtOnce)
{
    addEvent(web, 1, QStringLiteral("older"), base.addSecs(10));
    addEvent(0, 3, QStringLiteral("newest"), base.addSecs(20));
    open();
    ASSERT_EQ(list()->topLevelItemCount(), 2);
    EXPECT_EQ(list()->topLevelItem(0)->text(2), QStringLiteral("newest"));
    EXPECT_EQ(list()->topLevelItem(1)->text(2), QStringLiteral("older"));
    EXPECT_EQ(countLine(), QStringLiteral("2 entries shown"));
}

// The four events have distinct dates and names, so each sort order is unambiguous. A header click
// is simulated by emitting sectionClicked.
TEST_F(LogViewerTest, SortingByEntryNewestFirstAndByServerAToZ)
{
    addEvent(mail, 1, QStringLiteral("m"), base.addSecs(30));
    addEvent(web, 1, QStringLiteral("w"), base.addSecs(10));
    addEvent(0, 1, QStringLiteral("s"), base.addSecs(20));
    addEvent(bare, 1, QStringLiteral("b"), base);
    open();
    viewer->search();
    // Newest first: m (+30 s), s (+20 s), w (+10 s), b (base).
    EXPECT_EQ(column(list(), 2), (QStringList{"m", "s", "w", "b"}));
    QTreeWidget *l = list();
    emit l->header()->sectionClicked(1);
    EXPECT_EQ(column(l, 1), (QStringList{"[SYSTEM]", "bare.example", "Mail", "Web (A) & Co"}));
    emit l->header()->sectionClicked(2);
    EXPECT_EQ(column(l, 2), (QStringList{"b", "m", "s", "w"}));
    // A new search keeps the column chosen by the last header click instead of going back to date
    // order.
    viewer->search(); // the chosen column stays
    EXPECT_EQ(column(l, 2), (QStringList{"b", "m", "s", "w"}));
    // Clicking the date column restores newest first.
    emit l->header()->sectionClicked(0);
    EXPECT_EQ(column(l, 2), (QStringList{"m", "s", "w", "b"}));
}

// ---- the pop-up menu and clearing

TEST_F(LogViewerTest, PopupMenuFormsForAMonitorAndForASystemEvent)
{
    addEvent(web, 1, QStringLiteral("monitor event"), base);
    addEvent(0, 1, QStringLiteral("system event"), base.addSecs(1));
    open();
    viewer->search();
    // aboutToShow is emitted directly, so the menu is prepared for the current row without being
    // shown on screen.
    auto *menu = child<QMenu>("PopupMenu1");
    QAction *show = child<QAction>("ShowMonitor");
    QAction *clear = child<QAction>("ClearMonitorEvents");
    list()->setCurrentItem(rowWith(QStringLiteral("system event")));
    emit menu->aboutToShow();
    EXPECT_FALSE(show->isVisible());
    EXPECT_EQ(clear->text(), QStringLiteral("Clear system events"));
    // Preparing the menu also sets the main window's selected monitor to the row's id, 0 for a
    // system event.
    EXPECT_EQ(window->state().SelectedMonitorUID, 0);
    list()->setCurrentItem(rowWith(QStringLiteral("monitor event")));
    emit menu->aboutToShow();
    EXPECT_TRUE(show->isVisible());
    EXPECT_EQ(clear->text(), QStringLiteral("Clear events for this monitor"));
    EXPECT_EQ(window->state().SelectedMonitorUID, web);
}

TEST_F(LogViewerTest, ClearingOneMonitorsOrTheSystemEventsAfterTheQuestion)
{
    addEvent(web, 1, QStringLiteral("web 1"), base);
    addEvent(web, 2, QStringLiteral("web 2"), base.addSecs(1));
    addEvent(mail, 1, QStringLiteral("mail"), base.addSecs(2));
    addEvent(0, 7, QStringLiteral("system"), base.addSecs(3));
    open();
    // false enables the clear commands (see the next test); otherwise clearRowEvents would do
    // nothing.
    window->UpdateCommandStates(false);
    viewer->search();

    list()->setCurrentItem(rowWith(QStringLiteral("web 1")));
    // Answering No leaves all four events, but the question must still be asked with a warning
    // icon.
    asker.answer = QMessageBox::No;
    viewer->clearRowEvents();
    EXPECT_EQ(asker.asked.value(0), QStringLiteral("Are you sure you want to clear this eventlog?"));
    EXPECT_EQ(asker.icons.value(0), QMessageBox::Warning);
    EXPECT_EQ(events(), 4);

    asker.answer = QMessageBox::Yes;
    viewer->clearRowEvents();
    // Both web events are replaced by a single ErrorType 8 note for web, while mail's event is
    // untouched.
    EXPECT_EQ(events(QStringLiteral("ServerUID=?"), {double(web)}), 1);
    EXPECT_EQ(events(QStringLiteral("ServerUID=? AND ErrorType=8 AND Message='Event entries deleted!'"), {double(web)}), 1);
    EXPECT_EQ(events(QStringLiteral("ServerUID=?"), {double(mail)}), 1);
    // The note appears in the list, so clearing runs the search again.
    EXPECT_NE(rowWith(QStringLiteral("Event entries deleted!")), nullptr) << "searched again";

    // asker.answer is still Yes, so this clear goes ahead. For a system row only the ServerUID 0
    // events are replaced, by their own note text.
    list()->setCurrentItem(rowWith(QStringLiteral("system")));
    viewer->clearRowEvents();
    EXPECT_EQ(events(QStringLiteral("ServerUID=0")), 1);
    EXPECT_EQ(events(QStringLiteral("ServerUID=0 AND ErrorType=8 AND Message='System event entries deleted!'")), 1);
    EXPECT_EQ(events(QStringLiteral("ServerUID=?"), {double(mail)}), 1);
}

TEST_F(LogViewerTest, ClearCommandsFollowTheServiceAndClearEverything)
{
    addEvent(web, 1, QStringLiteral("web"), base);
    addEvent(0, 7, QStringLiteral("system"), base.addSecs(1));
    open();
    QAction *clear = child<QAction>("ClearButton");
    QAction *clearRow = child<QAction>("ClearMonitorEvents");
    // true disables both clear actions, and clearEverything then neither asks nor deletes
    // anything.
    window->UpdateCommandStates(true);
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(clearRow->isEnabled());
    asker.answer = QMessageBox::Yes;
    viewer->clearEverything();
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(events(), 2);

    window->UpdateCommandStates(false);
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(clearRow->isEnabled());
    // One question, then every event deleted and one ErrorType 8 note written per monitor (three)
    // plus one for the system, giving four.
    viewer->clearEverything();
    EXPECT_EQ(asker.asked, QStringList{QStringLiteral("Are you sure you want to clear all monitor events?")});
    // Every event gone, then one note per monitor and one for the system.
    EXPECT_EQ(events(), 4);
    EXPECT_EQ(events(QStringLiteral("ErrorType=8")), 4);
    EXPECT_EQ(list()->topLevelItemCount(), 4);
    viewer.reset();
    // Toggling after the viewer is destroyed must not reach its deleted actions.
    window->UpdateCommandStates(true); // the destroyed viewer's commands are no longer followed
}

TEST_F(LogViewerTest, ShowMonitorOpensTheMonitorDialogForTheRowsMonitorOnly)
{
    addEvent(web, 1, QStringLiteral("monitor event"), base);
    addEvent(0, 1, QStringLiteral("system event"), base.addSecs(1));
    open();
    viewer->search();
    QStringList opened;
    // Each OnNextModal handler records the class name of the modal dialog that opens and the
    // selected monitor id at that moment, then rejects the dialog. watch is armed again before
    // each expected dialog.
    const auto watch = [&] {
        kvtest::OnNextModal([&](QWidget *modal) {
            opened << QString::fromLatin1(modal->metaObject()->className())
                    + QStringLiteral(" %1").arg(window->state().SelectedMonitorUID);
            static_cast<QDialog *>(modal)->reject();
        });
    };
    list()->setCurrentItem(rowWith(QStringLiteral("system event")));
    // Neither the command nor a double-click opens a dialog for the system row, which opened stays
    // empty to confirm.
    viewer->showMonitor(); // a system event has no monitor
    emit list()->itemDoubleClicked(list()->currentItem(), 0);
    EXPECT_TRUE(opened.isEmpty());

    list()->setCurrentItem(rowWith(QStringLiteral("monitor event")));
    watch();
    viewer->showMonitor();
    watch();
    emit list()->itemDoubleClicked(list()->currentItem(), 0);
    EXPECT_EQ(opened,
              (QStringList{QStringLiteral("kv::MonitorDialog %1").arg(web), QStringLiteral("kv::MonitorDialog %1").arg(web)}));
}

// ---- export

TEST_F(LogViewerTest, ExportOfAllEntriesAndOfTheQueryLineForLine)
{
    addEvent(web, 3, QStringLiteral("Failed, after 2 attempts!"), base);
    addEvent(bare, 2, QStringLiteral("Ärger \"quoted\""), base.addSecs(61));
    addEvent(0, 7, QStringLiteral("system, note"), base.addSecs(122));
    open();
    const QString all = home.file(QStringLiteral("Completelog.txt"));
    const QString partial = home.file(QStringLiteral("Partiallog.txt"));
    // Creating an empty Partiallog.txt first checks that the export replaces an existing file.
    QFile(partial).open(QIODevice::WriteOnly); // an old file is replaced

    asker.fileAnswer = all;
    setFilters(QStringLiteral("Web"), QString(), false); // the filters do not touch the whole export
    // Taken before exporting, so the "Created on" line must match this second or the next, in case
    // the clock ticks over.
    const QDateTime before = QDateTime::currentDateTime();
    viewer->exportAll();
    // The asker joins the save dialog's title, default file name and filter with "|".
    EXPECT_EQ(asker.asked.value(0), QStringLiteral("Export entire log|Completelog.txt|Delimited text file (*.TXT *.txt)"));
    EXPECT_EQ(asker.asked.value(1), QStringLiteral("Log file saved"));
    EXPECT_EQ(asker.icons.value(1), QMessageBox::Information);
    QFile file(all);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Four header lines, three event lines (newest first) and the empty text after the last "\n"
    // make eight parts.
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 8) << "seven lines, each ended by CR LF";
    EXPECT_EQ(lines[0], "Korvane query log export\r");
    EXPECT_TRUE(lines[1] == "Created on: " + kv::LogDateTimeText(before).toUtf8() + "\r"
                || lines[1] == "Created on: " + kv::LogDateTimeText(before.addSecs(1)).toUtf8() + "\r")
        << lines[1].toStdString();
    EXPECT_EQ(lines[2], "\r");
    EXPECT_EQ(lines[3], "Event,EntryDate,Server,Message\r");
    EXPECT_EQ(lines[4], "7," + kv::LogDateTimeText(base.addSecs(122)).toUtf8() + ",[SYSTEM],system, note\r");
    EXPECT_EQ(lines[5], "2," + kv::LogDateTimeText(base.addSecs(61)).toUtf8() + ",bare.example,Ärger \"quoted\"\r");
    EXPECT_EQ(lines[6], "3," + kv::LogDateTimeText(base).toUtf8() + ",Web (A) & Co,Failed, after 2 attempts!\r");
    EXPECT_EQ(lines[7], "");

    asker.asked.clear();
    asker.fileAnswer = partial;
    child<QLineEdit>("Edit3")->setText(QStringLiteral("0"));
    // The query export uses the Web filter with system events off and mends the 0 limit to 500, so
    // only web's event follows the four header lines.
    viewer->exportQuery();
    EXPECT_EQ(asker.asked.value(0),
              QStringLiteral("Export log, based on query|Partiallog.txt|Delimited text file (*.TXT *.txt)"));
    EXPECT_EQ(child<QLineEdit>("Edit3")->text(), QStringLiteral("500"));
    QFile query(partial);
    ASSERT_TRUE(query.open(QIODevice::ReadOnly));
    const QList<QByteArray> queryLines = query.readAll().split('\n');
    ASSERT_EQ(queryLines.size(), 6);
    EXPECT_EQ(queryLines[4], "3," + kv::LogDateTimeText(base).toUtf8() + ",Web (A) & Co,Failed, after 2 attempts!\r");

    // Cancelling the file choice exports nothing.
    asker.asked.clear();
    // An empty file answer stands for cancelling, so only the file question is recorded.
    asker.fileAnswer.clear();
    viewer->exportAll();
    EXPECT_EQ(asker.asked.size(), 1);
}

// Needs root to mount a 64k tmpfs. 3000 long messages make the export larger than that disk.
TEST_F(LogViewerTest, AnUnwritableExportPathIsReportedAndLeavesNoFile)
{
    kvtest::SmallDisk disk("64k");
    ASSERT_TRUE(disk.mounted) << "mounting a tmpfs needs root";
    db().exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 3000; ++i)
        addEvent(web, 1, QStringLiteral("a long enough message to fill the small disk quickly, number %1").arg(i),
                 base.addSecs(i));
    db().exec(QStringLiteral("COMMIT"));
    open();
    const QString cases[] = {
        disk.file(QStringLiteral("full.txt")),                  // the disk fills while writing
        home.file(QStringLiteral("no/such/directory/log.txt")), // nowhere to write
    };
    for (const QString &path : cases) {
        asker.asked.clear();
        asker.fileAnswer = path;
        viewer->exportAll();
        // Each case must ask two things: the file question, then a Critical message naming the
        // path.
        ASSERT_EQ(asker.asked.size(), 2) << qPrintable(path);
        EXPECT_TRUE(asker.asked[1].startsWith(QStringLiteral("Unable to save the log file ") + path + QStringLiteral(":\r")))
            << qPrintable(asker.asked[1]);
        EXPECT_EQ(asker.icons[1], QMessageBox::Critical);
        // A failed export leaves no file at the chosen path.
        EXPECT_FALSE(QFile::exists(path)) << qPrintable(path);
    }
    // The disk must hold no files at all afterwards, including any file the export may have
    // written before renaming.
    EXPECT_EQ(QDir(disk.dir.path()).entryList(QDir::Files), QStringList()) << "no temporary file left";
}

// ---- the main window opens it

TEST_F(LogViewerTest, SysLogAndSystemLogOpenTheViewer)
{
    kv::MainWindow &w = start();
    // Each of the four actions must be enabled and open a viewer titled "Log Viewer".
    for (const char *name : {"SysLogButton", "SystemLogDropDown", "LogViewer", "EventLogViewer"}) {
        QAction *a = kvtest::child<QAction>(w, name);
        ASSERT_NE(a, nullptr) << name;
        EXPECT_TRUE(a->isEnabled()) << name;
        QString title;
        // Queued before trigger, the timer finds the viewer, records its title and closes it;
        // title is filled only if the timer ran before trigger returned.
        QTimer::singleShot(0, &w, [&] {
            auto *v = w.findChild<kv::LogViewer *>();
            if (v) {
                title = v->windowTitle();
                v->reject();
            }
        });
        a->trigger();
        EXPECT_EQ(title, QStringLiteral("Log Viewer")) << name;
    }
}

} // namespace
