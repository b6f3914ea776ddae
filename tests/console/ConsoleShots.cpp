// Pictures of the console for people: the main window with data and the version
// window. As a test it checks that the lists show what the pictures should show.
//   kv_console_shots <directory>
#include "BoardTestDb.h"
#include "ShotRig.h"
#include "VersionWindow.h"

#include <QTreeWidget>

namespace {

// Fills the database for the pictures with four groups whose state lists give their monitors; a
// state of -1 is skipped, so the last group is left without monitors and the first three get four
// each, twelve in all, each with one event.
void Seed(kvtest::BoardTestDb &db)
{
    // An hour before now, so that the times shown are recent on any day the pictures are taken;
    // each later time is an offset from it.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    const struct {
        const char *name, *description;
        int states[4];
    } groups[] = {{"Web servers", "Front end & shop", {1, 1, 2, 1}},
                  {"Mail", "SMTP; IMAP", {3, 1, 0, 0}},
                  {"Datenbank Übersee", "<b>markup</b> stays text", {1, 1, 1, 1}},
                  {"Empty group", "no monitors yet", {-1, -1, -1, -1}}};
    // Numbers the monitors across all groups, not per group, so names and times run srv1.example
    // to srv12.example without repeats.
    int n = 0;
    for (const auto &g : groups) {
        const qint64 group = db.addGroup(QString::fromUtf8(g.name), QString::fromUtf8(g.description));
        for (int state : g.states) {
            if (state < 0)
                continue;
            ++n;
            const qint64 m =
                db.addMonitor(group, QStringLiteral("srv%1.example").arg(n), QStringLiteral("Check %1").arg(n), state);
            // Of StateUP, StateFAIL and StateDOWN, state 1, 2 or 3 sets just that one; state 0
            // leaves all three false. Only state 3 gets a LastError time, at n*50 seconds after
            // base, so for n=9 that is 450 s.
            db.db().exec(QStringLiteral(
                             "UPDATE Monitors SET LastCheck=?, StateUP=?, StateFAIL=?, StateDOWN=?, LastError=? WHERE UID=?"),
                         {kv::ToDbTime(base.addSecs(n * 60)), kv::ToDbBool(state == 1), kv::ToDbBool(state == 2),
                          kv::ToDbBool(state == 3), state == 3 ? kv::ToDbTime(base.addSecs(n * 50)) : QVariant(), double(m)});
            kv::Record e;
            e.set(QStringLiteral("ServerUID"), double(m));
            // State 3 gives ErrorType 3 and state 2 gives 2; every other state, 0 included, gives
            // 1.
            e.set(QStringLiteral("ErrorType"), state == 3 ? 3 : state == 2 ? 2 : 1);
            e.set(QStringLiteral("Message"),
                  state == 3 ? QStringLiteral("Failed after 3 attempts!") : QStringLiteral("Connection went up"));
            // n*61 seconds keeps the events in monitor order: n=12 lands 732 s after base.
            e.setTime(QStringLiteral("EntryDate"), base.addSecs(n * 61));
            db.db().insert(QStringLiteral("Eventlog"), e);
        }
    }
    // One more event with ServerUID 0, at base itself, so it is the oldest.
    kv::Record e;
    e.set(QStringLiteral("ServerUID"), 0.0);
    e.set(QStringLiteral("ErrorType"), 1);
    e.set(QStringLiteral("Message"), QStringLiteral("Korvane started"));
    e.setTime(QStringLiteral("EntryDate"), base);
    db.db().insert(QStringLiteral("Eventlog"), e);
}

} // namespace

int main(int argc, char **argv)
{
    kvtest::ShotRig rig(argc, argv, "kv_console_shots");
    // A rig that is not ready ends the program with 2 before anything is written.
    if (!rig.ready())
        return 2;
    {
        // The block ends the seeding object's life before the window starts up on the same file.
        kvtest::BoardTestDb db(rig.databasePath());
        Seed(db);
    }
    kv::VersionWindow versionWindow(QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin"), [] { return 3; });
    kv::MainWindow &window = rig.window();
    if (!window.startUp())
        return 1;
    window.resize(1100, 600); // wide enough for the dates of the system format
    window.show();
    versionWindow.setCloseDelay(0);
    versionWindow.show();
    rig.settle();

    auto *groups = window.findChild<QTreeWidget *>(QStringLiteral("MonitorList"));
    auto *events = window.findChild<QTreeWidget *>(QStringLiteral("EventList"));
    // A wrong count is recorded through the rig but the pictures are still taken; the exit code
    // comes from the rig.
    if (groups->topLevelItemCount() != 4 || events->topLevelItemCount() != 7)
        rig.fail(
            QStringLiteral("lists: %1 groups, %2 events").arg(groups->topLevelItemCount()).arg(events->topLevelItemCount()));
    rig.shoot(window, QStringLiteral("console-main.png"));
    rig.shoot(versionWindow, QStringLiteral("console-version.png"));
    return rig.exitCode();
}
