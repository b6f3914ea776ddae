// Pictures for people of the group monitors window, every page of the group
// dialog and the dependency picker. As a test it checks that they show the data.
//   kv_console_group_shots <directory>
#include "BoardTestDb.h"
#include "DependencyPicker.h"
#include "GroupDialog.h"
#include "GroupMonitorsWindow.h"
#include "ShotRig.h"

#include <QTabWidget>
#include <QTreeWidget>

namespace {

// Builds the data the pictures show and returns the UID of the group they are taken of. The second
// group holds only the monitor that the first monitor and the group itself depend on, so their
// dependency fields show a name instead of [None].
qint64 Seed(kvtest::BoardTestDb &db)
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 group = db.addGroup(QStringLiteral("Web servers"), QStringLiteral("Front end & shop"));
    const qint64 other = db.addGroup(QStringLiteral("Datenbank Übersee"), QStringLiteral("<b>markup</b> stays text"));
    const qint64 database = db.addMonitor(other, QStringLiteral("db1.example"), QStringLiteral("Orders DB"), 1);
    // One row per monitor of the shown group. A null name leaves the monitor unnamed, so the
    // window shows its server instead, and the last row is disabled. The quotes and percent sign
    // in names check that text shows as typed.
    const struct {
        const char *server, *name;
        int state, type, count;
        bool enabled;
    } monitors[] = {{"www1.example", "Shop front", 1, 0, 3, true},
                    {"www2.example", "Shop \"B\" 100%", 2, 6, 0, true},
                    {"mail.example", "Mail relay", 3, 1, 1, true},
                    {"files.example", nullptr, 0, 7, 4, false}};
    // n counts the monitors from 1 and spreads their times and texts. For the fourth monitor the
    // last check is 240 seconds back, the reply reads 28 ms and the interval is 5.
    int n = 0;
    for (const auto &m : monitors) {
        ++n;
        const qint64 uid = db.addMonitor(
            kvtest::MonitorRow{group, QLatin1String(m.server),
                               m.name ? std::optional<QString>(QString::fromUtf8(m.name)) : std::nullopt, m.state, m.enabled});
        // addMonitor does not take these fields, so they are set afterwards by UID. Only the first
        // monitor gets the database monitor as its dependency; the others store 0.
        db.db().exec(QStringLiteral("UPDATE Monitors SET ServiceType=?, MonitorCount=?, LastCheck=?, LastStatus=?, LastPass=?, "
                                    "Dependency=?, MonitorInterval=? WHERE UID=?"),
                     {m.type, m.count, kv::ToDbTime(now.addSecs(-60 * n)), QStringLiteral("Reply in %1 ms").arg(n * 7),
                      kv::ToDbTime(now), n == 1 ? double(database) : 0.0, n + 1, double(uid)});
        // Only a monitor in state 3 gets a last error, so only that row fills its error columns.
        if (m.state == 3)
            db.db().exec(QStringLiteral("UPDATE Monitors SET LastError=?, LastErrStatus=? WHERE UID=?"),
                         {kv::ToDbTime(now.addSecs(-300)), QStringLiteral("Connection refused"), double(uid)});
        // Three days of history per monitor, one entry a day, shifted by n hours. Only the middle
        // day carries the monitor's own state and the other two carry state 1, so each history
        // mixes two states.
        for (int day = 0; day < 3; ++day) {
            kv::Record s;
            s.set(QStringLiteral("ServerUID"), double(uid));
            s.set(QStringLiteral("State"), day == 1 ? m.state : 1);
            s.setTime(QStringLiteral("EntryDate"), now.addDays(day - 3).addSecs(n * 3600));
            db.db().insert(QStringLiteral("Stats"), s);
        }
        // One event per monitor. State 3 logs type 3 with the failure message, and every other
        // state logs type 1 with the "went up" message.
        kv::Record e;
        e.set(QStringLiteral("ServerUID"), double(uid));
        e.set(QStringLiteral("ErrorType"), m.state == 3 ? 3 : 1);
        e.set(QStringLiteral("Message"),
              m.state == 3 ? QStringLiteral("Failed after 3 attempts!") : QStringLiteral("Connection went up"));
        e.setTime(QStringLiteral("EntryDate"), now.addSecs(-120 * n));
        db.db().insert(QStringLiteral("Eventlog"), e);
        if (n == 3) { // a staged edit waits
            // A row in Monitors_ with the monitor's UID is a staged edit. Its FriendlyName ends in
            // "(edited)", which main later looks for to select that row.
            kv::Record staged;
            staged.set(QStringLiteral("UID"), double(uid));
            staged.set(QStringLiteral("Server"), QLatin1String(m.server));
            staged.set(QStringLiteral("FriendlyName"), QStringLiteral("Mail relay (edited)"));
            staged.setTime(QStringLiteral("LastEdit"), now);
            db.db().insert(QStringLiteral("Monitors_"), staged);
        }
    }
    // Sets the group's own options, recipients and notes so every page of the group dialog has
    // something to show. The group depends on the database monitor in the other group.
    db.db().exec(QStringLiteral("UPDATE Groups SET MonitorInterval=5, ErrorCount=3, ErrorInterval=2, MailtoPrimary=?, "
                                "Notes1=?, Dependency=?, NotifyDOWN=-1, Monitor=-1 WHERE UID=?"),
                 {QStringLiteral("ops@example.org;web@example.org"), QStringLiteral("Maintained by the web team."),
                  double(database), double(group)});
    return group;
}

} // namespace

int main(int argc, char **argv)
{
    // The rig takes the output directory from the arguments. Exit code 2 means the rig could not
    // get ready; 1 means the main window failed to start.
    kvtest::ShotRig rig(argc, argv, "kv_console_group_shots");
    if (!rig.ready())
        return 2;
    qint64 group = 0;
    {
        // The seeding object is destroyed at the end of this block, before the main window opens
        // the same database file.
        kvtest::BoardTestDb db(rig.databasePath());
        group = Seed(db);
    }
    kv::MainWindow &window = rig.window();
    if (!window.startUp())
        return 1;
    window.resize(900, 560);
    window.show();
    // Makes the seeded group's row current in the main list, matching rows by the UID stored under
    // KeyRole.
    if (auto *groups = window.findChild<QTreeWidget *>(QStringLiteral("MonitorList")))
        for (int i = 0; i < groups->topLevelItemCount(); ++i)
            if (groups->topLevelItem(i)->data(0, kv::KeyRole).toLongLong() == group)
                groups->setCurrentItem(groups->topLevelItem(i));

    // GroupMonitorsWindow takes its group from the shared state when it is built, so the UID has
    // to be set before it is constructed.
    window.state().SelectedGroupUID = group;
    kv::GroupMonitorsWindow monitors(window.context(), &window);
    monitors.setWindowTitle(QStringLiteral("Web servers (Front end & shop)"));
    monitors.show();
    // Four monitors were seeded into this group. Any other count is reported through the rig, and
    // the pictures are still taken.
    if (monitors.findChild<QTreeWidget *>(QStringLiteral("EventList"))->topLevelItemCount() != 4)
        rig.fail(QStringLiteral("the group monitors window does not list the 4 monitors"));
    rig.shoot(monitors, QStringLiteral("console-group-monitors.png"));
    // The staged edit's mark on a selected row.
    auto *list = monitors.findChild<QTreeWidget *>(QStringLiteral("EventList"));
    // Picks the row whose name ends in "(edited)", the staged name from Seed, so the second
    // picture shows the staged mark on a highlighted row.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).endsWith(QLatin1String("(edited)")))
            list->setCurrentItem(list->topLevelItem(i));
    // If no row matched, the current item is missing or has a different name, and either case is
    // reported.
    if (!list->currentItem() || !list->currentItem()->text(0).endsWith(QLatin1String("(edited)")))
        rig.fail(QStringLiteral("no staged monitor to select"));
    monitors.activateWindow();
    rig.shoot(monitors, QStringLiteral("console-group-monitors-staged-selected.png"));
    monitors.hide();

    kv::GroupDialog dialog(window.context(), &window);
    dialog.setWindowTitle(QStringLiteral("UID#%1 Web servers (Front end & shop)").arg(group));
    dialog.show();
    auto *pages = dialog.findChild<QTabWidget *>(QStringLiteral("PageControl1"));
    // Takes one picture per tab, named by position and by the tab text in lower case with dashes
    // for spaces. For example, a second tab titled "Mail Options" gives
    // console-group-2-mail-options.png.
    for (int i = 0; i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        rig.shoot(dialog,
                  QStringLiteral("console-group-%1-%2.png")
                      .arg(i + 1)
                      .arg(pages->tabText(i).toLower().replace(QLatin1Char(' '), QLatin1Char('-'))));
    }
    dialog.hide();

    // With -1 as the selected group, the dialog opens empty for a new group, as in the tests.
    window.state().SelectedGroupUID = -1;
    kv::GroupDialog fresh(window.context(), &window);
    fresh.setWindowTitle(QStringLiteral("New Monitor Group"));
    fresh.show();
    rig.shoot(fresh, QStringLiteral("console-group-new.png"));
    // The third tab of the empty dialog is shot on its own as the new group's statistics picture.
    fresh.findChild<QTabWidget *>(QStringLiteral("PageControl1"))->setCurrentIndex(2);
    rig.shoot(fresh, QStringLiteral("console-group-new-statistics.png"));
    fresh.hide();

    window.state().SelectedMonitorUID = 0;
    // The picker gets the data and the selected monitor UID, here 0. handOver receives the
    // interval, UID and name in the same order that choose takes them in the tests: interval 7, no
    // dependency, shown as [None].
    kv::DependencyPicker picker(*window.services().data, window.state().SelectedMonitorUID, &window);
    picker.handOver(7, 0, QStringLiteral("[None]"));
    picker.show();
    rig.shoot(picker, QStringLiteral("console-dependency-picker.png"));
    picker.hide();
    return rig.exitCode();
}
