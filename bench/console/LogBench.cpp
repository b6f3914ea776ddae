// The log viewer and the event viewer over large data:
// - a log-viewer search with both filters set over a real database file of
//   1,000,000 events: the first 500 rows (the query alone, then the window's
//   search with its list), for a common and for a rare match;
// - the event viewer reading 100,000 journal entries (a journal file made by
//   systemd-journal-remote): the time to read them and the longest time the
//   window's event loop went without a turn.
//   bench_console_logs [events journal-entries]     (default 1000000 100000)
#include "BenchFigures.h"
#include "Database.h"
#include "EventViewer.h"
#include "KorvaneData.h"
#include "LogQuery.h"
#include "LogViewer.h"
#include "MainWindow.h"
#include "RecordingAsker.h"
#include "TestHome.h"
#include "TestPeers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using kvbench::Print;
using kvbench::Summarise;

// Creates the schema first in a KorvaneData that is closed before the writing handle opens. Every
// monitor goes into group 1, and four consecutive monitors share a server (i / 4).
void Seed(const QString &path, int monitors, int events)
{
    {
        kv::KorvaneData data;
        kv::CreateOrUpgradeDatabase(data.db(), path);
    }
    kv::Database db;
    if (!db.open(path, false))
        std::fprintf(stderr, "open: %s\n", qPrintable(db.lastError()));
    db.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < monitors; ++i)
        db.exec(QStringLiteral("INSERT INTO Monitors (GroupUID, Server, FriendlyName) VALUES (1, ?, ?)"),
                {QStringLiteral("srv%1.example").arg(i / 4), QStringLiteral("Check %1").arg(i)});
    // One statement writes them all: every 10th a system event, the rest spread over
    // the monitors, one every 30 seconds from 2025-01-01 on, eight kinds of message.
    const char *const messages[] = {"Connection went up",       "Connection failure, Retry(s) left 1",
                                    "Failed after 2 attempts!", "Service is running",
                                    "Disk space low on /var",   "Event entries deleted!",
                                    "Ping reply in 12 ms",      "Checksum changed"};
    // With an INTEGER PRIMARY KEY left out of the inserts, the eight texts get keys 1 to 8 in
    // array order, which is what the lookup k = 1 + (i / 3) % 8 relies on.
    db.exec(QStringLiteral("CREATE TEMP TABLE Texts (k INTEGER PRIMARY KEY, t TEXT)"));
    for (const char *m : messages)
        db.exec(QStringLiteral("INSERT INTO Texts (t) VALUES (?)"), {QString::fromLatin1(m)});
    // The recursive CTE counts i from 0 to events - 1, so one statement inserts every row. Three
    // consecutive events share a text (i = 0 to 2 use key 1, i = 3 to 5 key 2), and the pattern
    // repeats every 24 events. With 1,000 monitors, i = 1 gets ServerUID 1 + 7919 % 1000 = 920,
    // and i = 2 falls 60 seconds after i = 0.
    if (!db.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
                                "INSERT INTO Eventlog (ErrorType, ServerUID, EntryDate, Message) "
                                "SELECT i % 9, CASE WHEN i % 10 = 0 THEN 0 ELSE 1 + (i * 7919) % ? END, "
                                "datetime('2025-01-01 00:00:00', '+' || (i * 30) || ' seconds'), "
                                "(SELECT t FROM Texts WHERE k = 1 + (i / 3) % 8) FROM n"),
                 {events, monitors}))
        std::fprintf(stderr, "events: %s\n", qPrintable(db.lastError()));
    // A failed commit is only reported; the benchmark runs on.
    if (!db.exec(QStringLiteral("COMMIT")))
        std::fprintf(stderr, "commit: %s\n", qPrintable(db.lastError()));
}

// Returns the CPU time of the calling thread in milliseconds. Called from main, it measures the
// main thread alone.
double ThreadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Builds the text of every entry into one buffer, with room reserved for about 260 bytes per
// entry. Entry i is stamped T0 + i, with priorities 2 to 7, 17 identifiers and event IDs cycling
// every 5,000.
QByteArray JournalText(int entries)
{
    QByteArray text;
    text.reserve(qsizetype(entries) * 260);
    for (int i = 0; i < entries; ++i)
        text += kvtest::ExportEntry(kvtest::T0 + i)
                    .field("PRIORITY", QByteArray::number(2 + i % 6))
                    .field("SYSLOG_IDENTIFIER", "bench" + QByteArray::number(i % 17))
                    .field("EVENT_ID", QByteArray::number(i % 5000))
                    .field("_UID", "0")
                    .field("_HOSTNAME", "web1")
                    .field("MESSAGE", "journal entry number " + QByteArray::number(i))
                    .text();
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int events = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int journalEntries = argc > 2 ? std::atoi(argv[2]) : 100000;
    // atoi gives 0 for text that is not a number, so a bad argument also ends in the usage message
    // with exit code 2.
    if (events < 1 || journalEntries < 1) {
        std::fprintf(stderr, "usage: bench_console_logs [events journal-entries]\n");
        return 2;
    }

    kvtest::TestHome home;
    const QString path = home.file(QStringLiteral("Korvane.mdb"));
    home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(path));
    QElapsedTimer t;
    t.start();
    // The seed always uses 1,000 monitors; only the number of events comes from the command line.
    Seed(path, 1000, events);
    std::printf("%d events of 1000 monitors written in %.1f s\n", events, double(t.elapsed()) / 1000);

    kv::KorvaneData data;
    kvtest::RecordingAsker asker;
    asker.answer = QMessageBox::No; // read every journal entry
    kv::ConsoleServices services;
    services.data = &data;
    services.asker = &asker;
    services.serviceState = [] { return 4; };
    kv::MainWindow window(services);
    if (!window.startUp()) {
        std::fprintf(stderr, "the console did not start\n");
        return 1;
    }

    // ---- the log viewer
    struct Search {
        const char *what, *server, *message;
    } searches[] = {
        {"search 'srv1' AND 'fail', 500 rows: query", "srv1", "fail"},
        {"search 'Check 99' AND 'went', 500 rows: query", "Check 99", "went"},
        {"search matching nothing: query (all rows)", "no such server", "no such text"},
    };
    // Each search runs seven times. The row count printed is the last run's: at most the limit of
    // 500, and 0 for the search that matches nothing, which has to read every row.
    for (const Search &s : searches) {
        kv::LogSearch search;
        search.serverFilter = QString::fromLatin1(s.server);
        search.messageFilter = QString::fromLatin1(s.message);
        search.limit = 500;
        std::vector<double> ms;
        qsizetype rows = 0;
        for (int i = 0; i < 7; ++i) {
            t.start();
            rows = kv::ReadLog(data.db(), &search).size();
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        Print(s.what, Summarise(ms));
        std::printf("  %lld rows\n", static_cast<long long>(rows));
    }
    {
        kv::LogViewer viewer(window.context(), &window);
        viewer.resize(900, 600);
        viewer.show();
        // The same filters as the first query search are set through the viewer's own edit boxes,
        // so the window's figure compares with that query's.
        viewer.findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral("srv1"));
        viewer.findChild<QLineEdit *>(QStringLiteral("Edit2"))->setText(QStringLiteral("fail"));
        std::vector<double> ms;
        for (int i = 0; i < 7; ++i) {
            t.start();
            viewer.search();
            // Processing events inside the timed span counts the drawing of the listed rows too.
            QCoreApplication::processEvents(); // the list is drawn
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        Print("log viewer search, 500 rows listed and drawn", Summarise(ms));
        std::printf("  %s\n", qPrintable(viewer.findChild<QLabel *>(QStringLiteral("Label1"))->text()));
        // The viewer is closed before it goes out of scope at the end of the block.
        viewer.reject();
    }

    // ---- the event viewer
    QTemporaryDir journal;
    t.start();
    // The whole journal text is built before the conversion starts, so building it counts toward
    // the printed time. A failed conversion ends the program with 1.
    if (!kvtest::MakeJournal(JournalText(journalEntries), journal.filePath(QStringLiteral("system.journal")))) {
        std::fprintf(stderr, "systemd-journal-remote failed\n");
        return 1;
    }
    std::printf("journal of %d entries made in %.1f s\n", journalEntries, double(t.elapsed()) / 1000);
    // The variable is set before the viewer is built, so it is already in place whenever the
    // viewer reads it.
    qputenv("KORVANE_JOURNAL_DIR", journal.path().toUtf8());
    kv::EventViewer viewer(*window.services().asker, &window);
    viewer.resize(900, 600);
    viewer.show();
    QElapsedTimer turn;
    auto *logs = viewer.findChild<QComboBox *>(QStringLiteral("ComboBox1"));
    // This blocks until the log list has at least one entry, so findText below has something to
    // search. If the list never fills, the loop never ends.
    while (logs->count() == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // findText gives -1 when there is no "System" entry, and setting index -1 leaves nothing
    // selected.
    logs->setCurrentIndex(logs->findText(QStringLiteral("System")));
    viewer.findChild<QCheckBox *>(QStringLiteral("CheckBox1"))->setChecked(true); // every type listed
    double longestGap = 0, longestCpu = 0;
    int longGaps = 0; // turns more than 50 ms apart
    // Wall time between turns counts the time other programs of a busy machine
    // took; the main thread's own CPU time between turns is what the window costs.
    double cpuAtTurn = ThreadCpuMs();
    QTimer beat;
    // A zero interval makes the timer fire on each turn of the event loop, so the time between two
    // timeouts is how long the loop was kept busy.
    beat.setInterval(0);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const double gap = double(turn.nsecsElapsed()) / 1e6;
        longestGap = qMax(longestGap, gap);
        // The comparison adds 1 for each gap over 50 ms and 0 otherwise.
        longGaps += gap > 50;
        const double cpu = ThreadCpuMs();
        longestCpu = qMax(longestCpu, cpu - cpuAtTurn);
        cpuAtTurn = cpu;
        turn.start();
    });
    // The clock and both baselines are restarted right before readLog, so the viewer's setup and
    // the waits above do not count as a gap.
    t.start();
    turn.start();
    cpuAtTurn = ThreadCpuMs();
    beat.start();
    viewer.readLog();
    // The read counts as finished only once the event loop sees isReading turn false, so readMs
    // includes that last turn.
    while (viewer.isReading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double readMs = double(t.nsecsElapsed()) / 1e6;
    beat.stop();
    std::printf("event viewer: %s in %.0f ms\n", qPrintable(viewer.findChild<QLabel *>(QStringLiteral("Label1"))->text()),
                readMs);
    std::printf("event viewer: longest gap between event-loop turns while reading: %.1f ms (%d gaps over 50 ms)\n",
                longestGap, longGaps);
    std::printf("event viewer: most CPU time of the window's thread between two turns: %.1f ms\n", longestCpu);
    return 0;
}
