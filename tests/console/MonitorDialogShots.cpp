// Pictures of the monitor dialog for people: each of its eight pages for a monitor
// with history and events, and the monitor page of a new monitor for the types
// whose layout differs most. As a test it checks that the pages show what the
// pictures should show.
//   kv_monitor_dialog_shots <directory>
#include "BoardTestDb.h"
#include "MonitorDialog.h"
#include "ShotRig.h"

#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTreeWidget>

namespace {

// Builds the test data and returns the UID of the "Shop front" monitor. That monitor depends on
// "Gateway", and both sit in the same group, so the dependency field has something to show.
qint64 Seed(kvtest::BoardTestDb &db, kv::KorvaneData &data)
{
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 group = db.addGroup(QStringLiteral("Web servers"), QStringLiteral("Front end & shop"));
    const qint64 gateway = db.addMonitor(group, QStringLiteral("gw.example"), QStringLiteral("Gateway"));
    const qint64 uid = db.addMonitor(group, QStringLiteral("shop.example"), QStringLiteral("Shop front"), 2);
    // The placeholders bind in order, and the last one, uid, feeds the WHERE clause. Nearly every
    // column the dialog pages read gets a value, so no page is empty in its picture. The user name
    // and password pass through kv::EncodeSecret with data.Now() rather than being stored as plain
    // text.
    db.db().exec(
        QStringLiteral("UPDATE Monitors SET Port=443, MonitorInterval=2, ErrorCount=3, ErrorInterval=5, "
                       "Dependency=?, LastCheck=?, LastPass=?, LastStatus=?, LastEdit=?, AutoSubject=-1, "
                       "NotifyDOWN=-1, NotifyUP=-1, MailtoPrimary=?, MailtoSecondary=?, NetSendPri=?, "
                       "NetSendFail=-1, WaveFail=?, SoundFail=-1, ServerDOWNcmd=?, ServerUPcmd=?, Notes1=?, "
                       "Notes2=?, UserName=?, UserPassword=?, Send=?, Recieve=? WHERE UID=?"),
        {double(gateway), kv::ToDbTime(now.addSecs(-60)), kv::ToDbTime(now.addSecs(-60)),
         QStringLiteral("Response failure, Retry(s) left 2"), kv::ToDbTime(now.addDays(-3)),
         QStringLiteral("ops@example.org; web@example.org"), QStringLiteral("boss@example.org"), QStringLiteral("admins"),
         QStringLiteral("/usr/share/sounds/alert.wav"), QStringLiteral("/usr/local/bin/page-oncall \"shop down\""),
         QStringLiteral("/usr/local/bin/page-oncall up"), QStringLiteral("Owned by the web team.\tCall Ärger GmbH after hours."),
         QStringLiteral("Moved to the new rack in March."), kv::EncodeSecret(QStringLiteral("SHOP\\monitor"), data.Now()),
         kv::EncodeSecret(QStringLiteral("secret"), data.Now()), QStringLiteral("GET / HTTP/1.0~^~^"),
         QStringLiteral("HTTP/1."), double(uid)});
    // There are seven statistics rows spread over three weeks. Each row sits one hour before its
    // day offset; for example, {4, 2} is stored at now minus 4 days minus 3600 seconds with State
    // 2.
    const struct {
        int daysAgo, state;
    } stats[] = {{20, 1}, {12, 3}, {11, 1}, {4, 2}, {3, 1}, {1, 0}, {0, 2}};
    for (const auto &s : stats) {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), double(uid));
        r.set(QStringLiteral("State"), s.state);
        r.setTime(QStringLiteral("EntryDate"), now.addDays(-s.daysAgo).addSecs(-3600));
        db.db().insert(QStringLiteral("Stats"), r);
    }
    // The count of entries here, six, is what main checks against the event list. An entry's time
    // is now minus 60 × minutesAgo seconds, so 9000 puts the oldest entry 540000 seconds (6.25
    // days) back.
    const struct {
        int minutesAgo, type;
        const char *message;
    } events[] = {{9000, 3, "Failed after 3 attempts!"},          {8000, 1, "Connection went up"},
                  {3000, 2, "Response failure, Retry(s) left 2"}, {2000, 4, "Notification sent to ops@example.org"},
                  {1500, 0, "Certificate renewed by hand"},       {2, 2, "Response failure, Retry(s) left 2"}};
    for (const auto &e : events) {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), double(uid));
        r.set(QStringLiteral("ErrorType"), e.type);
        r.set(QStringLiteral("Message"), QString::fromUtf8(e.message));
        r.setTime(QStringLiteral("EntryDate"), now.addSecs(-60 * e.minutesAgo));
        db.db().insert(QStringLiteral("Eventlog"), r);
    }
    return uid;
}

} // namespace

int main(int argc, char **argv)
{
    kvtest::ShotRig rig(argc, argv, "kv_monitor_dialog_shots");
    // If the rig cannot start, the program exits with 2 before touching the database.
    if (!rig.ready())
        return 2;
    qint64 uid = 0;
    qint64 group = 0;
    {
        // This scope ends the BoardTestDb before rig.data() prepares the database and the window
        // uses it.
        kvtest::BoardTestDb db(rig.databasePath());
        uid = Seed(db, rig.data());
        // Seed returns only the monitor's UID, so its group is read back from the row it was
        // given.
        group = db.db().scalar(QStringLiteral("SELECT GroupUID FROM Monitors WHERE UID=?"), {double(uid)}).toLongLong();
    }
    rig.data().PrepareDatabase();
    kv::MainWindow &window = rig.window();
    window.state().CycleRunning = false;

    // With these selections the dialog opens on the seeded monitor rather than on a new one.
    window.state().SelectedGroupUID = group;
    window.state().SelectedMonitorUID = uid;
    {
        kv::MonitorDialog dialog(window.context());
        dialog.show();
        auto *pages = dialog.findChild<QTabWidget *>(QStringLiteral("PageControl"));
        // The event list must hold all six seeded events, and Success1 must show a statistics
        // value, not "N/A". A failure is reported but the pictures are still taken.
        if (dialog.findChild<QTreeWidget *>(QStringLiteral("Eventlist"))->topLevelItemCount() != 6
            || dialog.findChild<QLabel *>(QStringLiteral("Success1"))->text() == QStringLiteral("N/A"))
            rig.fail(QStringLiteral("the monitor's events or statistics are missing"));
        // The file names are indexed by tab, so their order must match the dialog's page order 0
        // to 7.
        const char *const files[] = {"monitor-1-monitor.png",  "monitor-2-user.png",       "monitor-3-notifier.png",
                                     "monitor-4-alerts.png",   "monitor-5-statistics.png", "monitor-6-commands.png",
                                     "monitor-7-eventlog.png", "monitor-8-notes.png"};
        // The Connection type hides page "User"; shown here for its picture.
        pages->setTabVisible(1, true);
        for (int page = 0; page < 8; ++page) {
            pages->setCurrentIndex(page);
            rig.shoot(dialog, QLatin1String(files[page]));
        }
    }
    // A selection of -1 makes each dialog below start as a new monitor.
    window.state().SelectedMonitorUID = -1;
    for (const char *type : {"Service", "EventLog[Error]", "DiskFree", "File Integrity"}) {
        kv::MonitorDialog dialog(window.context());
        dialog.show();
        auto *types = dialog.findChild<QComboBox *>(QStringLiteral("ServiceType"));
        // If a type is not found, findText gives -1, and setCurrentIndex(-1) leaves the combo box
        // with no selection.
        types->setCurrentIndex(types->findText(QLatin1String(type)));
        // The file name is built from the type: "EventLog[Error]" becomes
        // "monitor-new-eventlog[error].png" and then "monitor-new-eventlogerror.png", while "File
        // Integrity" becomes "monitor-new-file-integrity.png".
        QString name = QStringLiteral("monitor-new-") + QString::fromLatin1(type).toLower() + QStringLiteral(".png");
        name.replace(QLatin1Char(' '), QLatin1Char('-')).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        rig.shoot(dialog, name);
    }
    return rig.exitCode();
}
