// Pictures for people of the log viewer after a search and of the event viewer
// after reading a journal, with a row selected in each. As a test it checks that
// the lists hold what the pictures should show.
//   kv_console_log_shots <directory>
#include "BoardTestDb.h"
#include "EventViewer.h"
#include "LogViewer.h"
#include "ShotRig.h"
#include "TestPeers.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

namespace {

void Seed(kvtest::BoardTestDb &db)
{
    // All entry dates lie in the past: the first is base + 377 s and the eighth base + 8 × 377 =
    // base + 3016 s, roughly 50 minutes before now.
    const QDateTime base = QDateTime::currentDateTime().addSecs(-7200);
    const qint64 web = db.addGroup(QStringLiteral("Web servers"));
    // The third monitor is added through MonitorRow with std::nullopt for its friendly name, so it
    // has only its server text.
    const qint64 monitors[] = {db.addMonitor(web, QStringLiteral("www1.example"), QStringLiteral("Shop (front)")),
                               db.addMonitor(web, QStringLiteral("www2.example"), QStringLiteral("Mail & News")),
                               db.addMonitor(kvtest::MonitorRow{web, QStringLiteral("db.example"), std::nullopt, 1})};
    // monitor indexes the monitors array, and -1 marks a system event; type is stored as
    // ErrorType.
    const struct {
        int monitor, type;
        const char *message;
    } events[] = {{0, 1, "Connection went up"},
                  {1, 2, "Connection failure, Retry(s) left 1"},
                  {1, 3, "Failed after 2 attempts!"},
                  {-1, 7, "Failed to connect to Korvane database!"},
                  {2, 1, "Service is running"},
                  {0, 2, "Disk space low on /var, 4% free"},
                  {-1, 8, "System event entries deleted!"},
                  {2, 3, "Übertragung fehlgeschlagen \"tx\""}};
    int n = 0;
    for (const auto &e : events) {
        kv::Record r;
        // A system event is written with ServerUID 0, and any other event with its monitor's id as
        // a double.
        r.set(QStringLiteral("ServerUID"), e.monitor < 0 ? 0.0 : double(monitors[e.monitor]));
        r.set(QStringLiteral("ErrorType"), e.type);
        r.set(QStringLiteral("Message"), QString::fromUtf8(e.message));
        // n is incremented before the multiply, so no entry falls exactly on base and each is 377
        // s after the one before.
        r.setTime(QStringLiteral("EntryDate"), base.addSecs(++n * 377));
        db.db().insert(QStringLiteral("Eventlog"), r);
    }
}

// Builds export-format text for seven entries from one host, starting an hour back and spaced 97 s
// apart, so the first is at now + 97.
QByteArray Journal()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 3600;
    QByteArray text;
    const struct {
        const char *priority, *source, *id, *message;
    } entries[] = {{"6", "systemd", "", "Started Daily apt upgrade and clean activities."},
                   {"3", "nginx", "1001", "connect() failed (111: Connection refused) while connecting to upstream"},
                   {"4", "smartd", "", "Device: /dev/sda, 8 Currently unreadable (pending) sectors"},
                   {"3", "postfix/smtp", "2040", "connect to mx.example[192.0.2.5]:25: Connection timed out"},
                   {"5", "CRON", "", "pam_unix(cron:session): session opened for user root"},
                   {"2", "kernel", "", "Out of memory: Killed process 4242 (java)"},
                   {"4", "sshd", "", "error: maximum authentication attempts exceeded for invalid user admin"}};
    int n = 0;
    for (const auto &e : entries) {
        kvtest::ExportEntry entry(now + ++n * 97);
        entry.field("PRIORITY", e.priority).field("SYSLOG_IDENTIFIER", e.source).field("_HOSTNAME", "web1");
        entry.field("_UID", "0").field("MESSAGE", e.message);
        // Testing the first character skips EVENT_ID for entries whose id string is empty.
        if (*e.id)
            entry.field("EVENT_ID", e.id);
        text += entry.text();
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    kvtest::ShotRig rig(argc, argv, "kv_console_log_shots");
    if (!rig.ready())
        return 2;
    {
        // The braces end the BoardTestDb's lifetime before the window starts up on the same
        // database path.
        kvtest::BoardTestDb db(rig.databasePath());
        Seed(db);
    }
    // The temporary directory must outlive the event viewer, which reads the journal from it
    // through the environment variable set below.
    QTemporaryDir journal;
    // Turns the text into a journal file; without one the event viewer would have nothing to read,
    // so the program stops with exit code 1.
    if (!kvtest::MakeJournal(Journal(), journal.filePath(QStringLiteral("system.journal")))) {
        std::fprintf(stderr, "systemd-journal-remote failed\n");
        return 1;
    }
    // Set before startUp and before the EventViewer is built, so both see the temporary journal
    // directory.
    qputenv("KORVANE_JOURNAL_DIR", journal.path().toUtf8());

    kv::MainWindow &window = rig.window();
    if (!window.startUp())
        return 1;
    window.resize(900, 560);
    window.show();

    kv::LogViewer logViewer(window.context(), &window);
    logViewer.show();
    // Fills the list from the seeded database; row 1 is selected only so the picture shows a
    // highlighted row.
    logViewer.search();
    auto *logList = logViewer.findChild<QTreeWidget *>(QStringLiteral("EventList"));
    logList->setCurrentItem(logList->topLevelItem(1));
    rig.settle();
    // Seed inserted eight events, and every one of them is expected as a row.
    if (logList->topLevelItemCount() != 8)
        rig.fail(QStringLiteral("log viewer: %1 rows").arg(logList->topLevelItemCount()));

    kv::EventViewer eventViewer(*window.services().asker, &window);
    // An empty computer name and the "System" log are the viewer's inputs; pick mode is set before
    // show.
    eventViewer.setComputer(QString());
    eventViewer.setPreferredLog(QStringLiteral("System"));
    eventViewer.setPickMode(true);
    eventViewer.show();
    auto *logs = eventViewer.findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    // This waits with no time limit until the viewer has filled its log list, because readLog
    // needs a log to read.
    while (logs->count() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    eventViewer.readLog();
    // Reading runs while events are processed, so this waits until the viewer reports that it has
    // stopped reading.
    while (eventViewer.isReading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    auto *eventList = eventViewer.findChild<QTreeWidget *>(QStringLiteral("EventLogView"));
    eventList->setCurrentItem(eventList->topLevelItem(1));
    rig.settle();
    // Five of the seven journal entries are expected; on a mismatch the message also carries
    // Label1's text.
    if (eventList->topLevelItemCount() != 5)
        rig.fail(QStringLiteral("event viewer: %1 rows (%2)")
                     .arg(eventList->topLevelItemCount())
                     .arg(eventViewer.findChild<QLabel *>(QStringLiteral("Label1"))->text()));

    // Both pictures are taken after both checks, and the exit code comes from the rig.
    rig.shoot(logViewer, QStringLiteral("console-logviewer.png"));
    rig.shoot(eventViewer, QStringLiteral("console-eventviewer.png"));
    return rig.exitCode();
}
