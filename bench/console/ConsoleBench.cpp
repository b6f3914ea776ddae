// The console's main window over a large installation: UpdateGroupView (the group
// list, then the event list and the Problems view) against a real database file,
// timed; also the reads alone, without the lists, and the find box's search.
// One monitor in ten has a problem (500 of 5,000); each monitor has a history.
//   bench_console [groups monitors events]     (default 200 5000 10000)
#include "BenchFigures.h"
#include "ConsoleData.h"
#include "Database.h"
#include "KorvaneData.h"
#include "MainWindow.h"
#include "ProblemList.h"
#include "RecordingAsker.h"
#include "TestHome.h"

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using kvbench::Print;
using kvbench::Summarise;

// Creates or upgrades the schema through a KorvaneData whose block ends before a second Database
// handle opens the same file for writing. It then inserts groups, monitors with their histories,
// events and one Settings row inside a single BEGIN/COMMIT, so the file is written once rather
// than per row.
void Seed(const QString &path, int groups, int monitors, int events)
{
    {
        kv::KorvaneData data;
        kv::CreateOrUpgradeDatabase(data.db(), path);
    }
    kv::Database db;
    if (!db.open(path, false))
        std::fprintf(stderr, "open: %s\n", qPrintable(db.lastError()));
    db.exec(QStringLiteral("BEGIN"));
    const QDateTime base(QDate(2026, 3, 2), QTime(9, 0, 0));
    std::vector<qint64> groupUids;
    for (int g = 0; g < groups; ++g) {
        kv::Record r;
        r.set(QStringLiteral("GroupName"), QStringLiteral("Group %1").arg(g, 3, 10, QLatin1Char('0')));
        r.set(QStringLiteral("Description"), QStringLiteral("Site %1").arg(g % 7));
        groupUids.push_back(db.insert(QStringLiteral("Groups"), r));
    }
    std::vector<qint64> monitorUids;
    for (int i = 0; i < monitors; ++i) {
        // One monitor in ten has a problem: 7 in 10 of those fail, 2 retry, 1 waits on a failed dependency.
        const int kind = (i / 10) % 10;
        // Worked cases with the default 5,000: i = 3 gives kind 0, so state 3; i = 73 gives kind
        // 7, so state 2; i = 93 gives kind 9, so state 0; every i whose last digit is not 3 is
        // state 1. That is 500 problem monitors (350, 100 and 50).
        const int state = i % 10 != 3 ? 1 : kind < 7 ? 3 : kind < 9 ? 2 : 0;
        kv::Record r;
        // Monitors are dealt round the groups by index, so 5,000 over 200 groups puts 25 in each.
        r.set(QStringLiteral("GroupUID"), double(groupUids[size_t(i) % groupUids.size()]));
        // Every ninth monitor is switched off, but a state of 2 or 3 forces the flag on.
        r.set(QStringLiteral("Monitor"), kv::ToDbBool(i % 9 != 0 || state >= 2)); // every problem is watched
        r.set(QStringLiteral("Notes1"),
              QStringLiteral("Rack %1, row %2; call the site before a restart").arg(i % 40).arg(i % 7));
        r.set(QStringLiteral("LastStatus"), state == 0 ? QStringLiteral("Dependency fail") : QStringLiteral("Status %1").arg(i));
        // This maps state 2 to 1, state 3 to -1 and every other state to 3.
        r.set(QStringLiteral("ErrorCountLeft"), state == 2 ? 1 : state == 3 ? -1 : 3);
        // Five consecutive monitors share a server: i = 0 to 4 all get srv0.
        r.set(QStringLiteral("Server"), QStringLiteral("srv%1.example").arg(i / 5));
        r.set(QStringLiteral("FriendlyName"), QStringLiteral("Check %1").arg(i));
        r.set(QStringLiteral("StatusIcon"), state);
        r.set(QStringLiteral("StateUP"), kv::ToDbBool(state == 1));
        r.set(QStringLiteral("StateFAIL"), kv::ToDbBool(state == 2));
        r.set(QStringLiteral("StateDOWN"), kv::ToDbBool(state == 3));
        // LastCheck times are one second apart in insertion order.
        r.setTime(QStringLiteral("LastCheck"), base.addSecs(i));
        if (state == 3)
            r.setTime(QStringLiteral("LastError"), base.addSecs(i));
        monitorUids.push_back(db.insert(QStringLiteral("Monitors"), r));
        // A history of four changes for every monitor; the newest says since when.
        for (int h = 0; h < 4; ++h) {
            kv::Record stat;
            stat.set(QStringLiteral("ServerUID"), double(monitorUids.back()));
            // For each monitor the history's states run 1, 2, 3 and then the monitor's own state.
            // The entries are an hour apart, so the h = 3 entry, carrying the current state, is
            // the newest.
            stat.set(QStringLiteral("State"), h == 3 ? state : 1 + h % 3);
            stat.setTime(QStringLiteral("EntryDate"), base.addSecs(i + 3600 * h));
            db.insert(QStringLiteral("Stats"), stat);
        }
    }
    for (int i = 0; i < events; ++i) {
        kv::Record r;
        // Every tenth event has ServerUID 0. The others cycle through the monitors by index: with
        // 5,000 monitors, event 5,001 belongs to the same monitor as event 1.
        r.set(QStringLiteral("ServerUID"), i % 10 == 0 ? 0.0 : double(monitorUids[size_t(i) % monitorUids.size()]));
        // This spreads the events over error types 0 to 8.
        r.set(QStringLiteral("ErrorType"), i % 9);
        r.set(QStringLiteral("Message"), QStringLiteral("Event number %1").arg(i));
        r.setTime(QStringLiteral("EntryDate"), base.addSecs(i));
        db.insert(QStringLiteral("Eventlog"), r);
    }
    kv::Record settings;
    // This is the value that main later prints through EventListLength.
    settings.set(QStringLiteral("LOGENTRIES"), 100);
    db.insert(QStringLiteral("Settings"), settings);
    // A failed commit is only reported; main goes on and runs against whatever the file holds.
    if (!db.exec(QStringLiteral("COMMIT")))
        std::fprintf(stderr, "commit: %s\n", qPrintable(db.lastError()));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi yields 0 for text that is not a number, which the check below rejects for groups and
    // monitors; events may be 0.
    const int groups = argc > 1 ? std::atoi(argv[1]) : 200;
    const int monitors = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int events = argc > 3 ? std::atoi(argv[3]) : 10000;
    if (groups < 1 || monitors < 1 || events < 0) {
        std::fprintf(stderr, "usage: bench_console [groups monitors events]\n");
        return 2;
    }

    kvtest::TestHome home;
    const QString path = home.file(QStringLiteral("Korvane.mdb"));
    // The ini names the seeded file under [Database] MDBFile. It is written before the window is
    // built and started.
    home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(path));
    Seed(path, groups, monitors, events);

    kv::KorvaneData data;
    kvtest::RecordingAsker asker; // never asked anything here
    kv::ConsoleServices services;
    services.data = &data;
    services.asker = &asker;
    services.serviceState = [] { return 4; };
    kv::MainWindow window(services);
    // A console that does not start exits with 1, which keeps it apart from the usage error's 2.
    if (!window.startUp()) {
        std::fprintf(stderr, "the console did not start\n");
        return 1;
    }
    // A fixed size keeps the drawing cost of the lists comparable between runs.
    window.resize(1280, 800);
    window.show();
    // The first show is processed here so that its painting does not fall into the first timed
    // round.
    QCoreApplication::processEvents();
    std::printf("%d groups, %d monitors, %d events, LOGENTRIES %d\n", groups, monitors, events, kv::EventListLength(data));

    bool problemsOk = false;
    // When the query fails, the count is still printed, marked as a failed query.
    const int problemCount = int(kv::ReadProblems(data.db(), &problemsOk).size());
    std::printf("%d problems shown%s\n", problemCount, problemsOk ? "" : " (the query failed)");

    const int rounds = 30;
    std::vector<double> reload, groupRead, eventRead, problemRead, problemView, findName, findNotes, findWide;
    QElapsedTimer t;
    // Each round times the whole reload first, then each read on its own with its result
    // discarded, then the Problems view and the three find-box searches. Each figure is the
    // summary of 30 samples.
    for (int i = 0; i < rounds; ++i) {
        t.start();
        window.UpdateGroupView();
        // Processing events inside the timed span makes each figure include drawing, not just
        // filling the models.
        QCoreApplication::processEvents(); // the lists are drawn
        reload.push_back(double(t.nsecsElapsed()) / 1e6);

        t.start();
        kv::ReadGroupList(data.db());
        groupRead.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        kv::ReadEventList(data.db(), kv::EventListLength(data));
        eventRead.push_back(double(t.nsecsElapsed()) / 1e6);

        t.start();
        kv::ReadProblems(data.db());
        problemRead.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        window.UpdateProblemView();
        QCoreApplication::processEvents();
        problemView.push_back(double(t.nsecsElapsed()) / 1e6);

        // The find box: a name few monitors have, a note many have, a text outside ASCII (read whole).
        t.start();
        kv::FindMonitors(data.db(), QStringLiteral("check 123"));
        findName.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        // With the default 5,000 monitors, Notes1 carries i % 40, and 17 recurs once in every 40
        // monitors: 5,000 / 40 = 125 matches. That is the count the label below states; other
        // sizes change it.
        kv::FindMonitors(data.db(), QStringLiteral("rack 17,"));
        findNotes.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        kv::FindMonitors(data.db(), QStringLiteral("Prüfung"));
        findWide.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    Print("UpdateGroupView with the event list, drawn", Summarise(reload));
    Print("  group list read", Summarise(groupRead));
    Print("  event list read", Summarise(eventRead));
    Print("Problems view (read and drawn, budget 20 ms)", Summarise(problemView));
    Print("  problems read", Summarise(problemRead));
    Print("Find box: \"check 123\" (by name)", Summarise(findName));
    Print("Find box: \"rack 17,\" (by notes, 125 found)", Summarise(findNotes));
    Print("Find box: \"Prüfung\" (beyond ASCII)", Summarise(findWide));
    return 0;
}
