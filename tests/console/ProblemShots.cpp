// Pictures of the main window's Problems view and the find box on a desktop, at
// 1280x800 and at the window's smallest size. As a test it checks that the view
// lists the problems worst first and that every toolbar command is on show.
//   kv_console_problem_shots <directory>
#include "BoardTestDb.h"
#include "FindWindow.h"
#include "ShotRig.h"

#include <QAction>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

namespace {

// Seeds a test database with seven monitors in three groups, then drives the main window through
// its Problems tab, the side-by-side layout, its smallest size and the find window, and saves a
// screenshot at each step through the ShotRig. Seed writes each monitor's status columns, an
// optional Stats row that says how long it has been in its state, and one Eventlog row. main lets
// the BoardTestDb go out of scope before the window starts up. Every check reports through
// rig.fail, and the exit code comes from rig.exitCode.
void Seed(kvtest::BoardTestDb &db)
{
    const QDateTime now = QDateTime::currentDateTime();
    // state runs from 0 to 3 and drives the flags and rows below; left goes to ErrorCountLeft, and
    // -1 is used only with state 3.
    const struct {
        const char *group, *description;
        const char *name, *server;
        int state;
        const char *status;
        int left;
        int minutes; // in this state since
    } rows[] = {
        {"Web servers", "Front end & shop", "Shop HTTPS", "shop.example.net", 3, "Connection refused (port 443)", -1, 190},
        {"Web servers", "Front end & shop", "Catalogue", "cat.example.net", 2, "No answer, retry 2", 1, 4},
        {"Web servers", "Front end & shop", "Static files", "static.example.net", 1, "Connected", 3, 0},
        {"Mail", "SMTP; IMAP", "SMTP relay", "relay.example.net", 3, "Failed after 3 attempts!", -1, 2900},
        {"Mail", "SMTP; IMAP", "IMAP", "imap.example.net", 0, "Dependency fail", 3, 2900},
        {"Datenbank Übersee", "<b>markup</b> stays text", "Disk /var", "db1.example.net", 2, "12% free, below 15%", 0, 37},
        {"Datenbank Übersee", "<b>markup</b> stays text", "PostgreSQL", "db1.example.net", 1, "Service running", 3, 0},
    };
    // Maps each group name to its uid, so every group is added once however many monitors share
    // it.
    QHash<QString, qint64> groups;
    for (const auto &r : rows) {
        const QString group = QString::fromUtf8(r.group);
        if (!groups.contains(group))
            groups.insert(group, db.addGroup(group, QString::fromUtf8(r.description)));
        const qint64 m = db.addMonitor(groups.value(group), QString::fromUtf8(r.server), QString::fromUtf8(r.name), r.state);
        // ServiceType is 7 only for a state 2 monitor with no retries left, which here is Disk
        // /var, and 0 otherwise. Each of states 1, 2 and 3 sets its own flag, and state 0 (IMAP)
        // sets none.
        db.db().exec(QStringLiteral("UPDATE Monitors SET LastStatus=?, ErrorCountLeft=?, ServiceType=?, LastCheck=?, "
                                    "StateUP=?, StateFAIL=?, StateDOWN=?, Notes1=? WHERE UID=?"),
                     {QString::fromUtf8(r.status), r.left, r.state == 2 && r.left == 0 ? 7 : 0,
                      kv::ToDbTime(now.addSecs(-30)), kv::ToDbBool(r.state == 1), kv::ToDbBool(r.state == 2),
                      kv::ToDbBool(r.state == 3), QStringLiteral("Rack 7"), double(m)});
        // Static files and PostgreSQL have minutes 0, so they get no Stats row.
        if (r.minutes > 0) {
            kv::Record s;
            s.set(QStringLiteral("ServerUID"), double(m));
            s.set(QStringLiteral("State"), r.state);
            s.setTime(QStringLiteral("EntryDate"), now.addSecs(-60 * r.minutes));
            db.db().insert(QStringLiteral("Stats"), s);
        }
        kv::Record e;
        e.set(QStringLiteral("ServerUID"), double(m));
        // The conditional gives the state back in either branch, so ErrorType always equals the
        // state.
        e.set(QStringLiteral("ErrorType"), r.state == 0 ? 0 : r.state);
        e.set(QStringLiteral("Message"), QString::fromUtf8(r.status));
        e.setTime(QStringLiteral("EntryDate"), now.addSecs(-60 * r.minutes));
        db.db().insert(QStringLiteral("Eventlog"), e);
    }
}

} // namespace

int main(int argc, char **argv)
{
    kvtest::ShotRig rig(argc, argv, "kv_console_problem_shots");
    if (!rig.ready())
        return 2;
    {
        // The scope ends the seeding connection before the window opens the same file.
        kvtest::BoardTestDb db(rig.databasePath());
        Seed(db);
    }
    kv::MainWindow &window = rig.window();
    if (!window.startUp())
        return 1;
    window.placeOnScreen();
    window.show();
    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("LowerTabs"));
    // Index 1 is the Problems tab, whose title is checked below.
    tabs->setCurrentIndex(1);
    rig.settle(30);

    auto *problems = window.findChild<QTreeWidget *>(QStringLiteral("ProblemList"));
    QStringList names;
    for (int i = 0; i < problems->topLevelItemCount(); ++i)
        names << problems->topLevelItem(i)->text(0);
    // Worked order: the five rows not in state 1 are listed worst state first, and within a state
    // the one in it longest comes first. That gives SMTP relay (3, 2900 min), Shop HTTPS (3, 190),
    // Disk /var (2, 37), Catalogue (2, 4), then IMAP (0).
    const QStringList wanted{QStringLiteral("SMTP relay"), QStringLiteral("Shop HTTPS"), QStringLiteral("Disk /var"),
                             QStringLiteral("Catalogue"), QStringLiteral("IMAP")};
    if (names != wanted)
        rig.fail(QStringLiteral("problems: ") + names.join(QStringLiteral(", ")));
    if (tabs->tabText(1) != QStringLiteral("Problems (5)"))
        rig.fail(QStringLiteral("tab: ") + tabs->tabText(1));
    rig.shoot(window, QStringLiteral("console-problems.png"));
    // The extra picture is taken only under X11. grabWindow(0) captures the whole screen rather
    // than the window.
    if (QScreen *screen = QGuiApplication::primaryScreen(); screen && QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QString desktop = QStringLiteral("console-problems-desktop.png");
        rig.settle(10);
        screen->grabWindow(0).save(rig.folder() + QLatin1Char('/') + desktop);
    }

    // The second trigger toggles the action back, so the smallest-size shot shows the tabbed
    // layout.
    window.findChild<QAction *>(QStringLiteral("ProblemsBeside"))->trigger();
    rig.shoot(window, QStringLiteral("console-problems-beside.png"));
    window.findChild<QAction *>(QStringLiteral("ProblemsBeside"))->trigger();

    window.resize(window.minimumSize());
    rig.settle(30);
    // A toolbar action with no widget, or with a hidden one, is not on show at this size, and each
    // such action fails the run by its object name.
    for (const char *name : {"ToolBar1", "ToolBar2"}) {
        auto *bar = window.findChild<QToolBar *>(QLatin1String(name));
        for (QAction *a : bar->actions())
            if (!bar->widgetForAction(a) || !bar->widgetForAction(a)->isVisible())
                rig.fail(QStringLiteral("hidden at the smallest size: ") + a->objectName());
    }
    rig.shoot(window, QStringLiteral("console-smallest.png"));

    window.resize(1200, 700);
    kv::FindWindow find(window.context(), &window);
    find.show();
    // Every seeded server ends in ".example.net", so "example" has to match all seven monitors.
    QTest::keyClicks(find.findChild<QLineEdit *>(QStringLiteral("FindBox")), QStringLiteral("example"));
    if (find.findChild<QTreeWidget *>(QStringLiteral("FoundList"))->topLevelItemCount() != 7)
        rig.fail(QStringLiteral("find: not every monitor"));
    rig.shoot(find, QStringLiteral("console-find.png"));
    return rig.exitCode();
}
