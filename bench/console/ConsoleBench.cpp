// The console's main window over a large installation: UpdateGroupView (the group
// list, then the event list) against a real database file, timed; also the two
// reads alone, without the lists.
//   bench_console [groups monitors events]     (default 200 5000 10000)
#include "BenchFigures.h"
#include "RecordingAsker.h"
#include "ConsoleData.h"
#include "Database.h"
#include "KorvaneData.h"
#include "MainWindow.h"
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
        const int state = i % 4;
        kv::Record r;
        r.set(QStringLiteral("GroupUID"), double(groupUids[size_t(i) % groupUids.size()]));
        r.set(QStringLiteral("Monitor"), kv::ToDbBool(i % 9 != 0));
        r.set(QStringLiteral("Server"), QStringLiteral("srv%1.example").arg(i / 5));
        r.set(QStringLiteral("FriendlyName"), QStringLiteral("Check %1").arg(i));
        r.set(QStringLiteral("StatusIcon"), state);
        r.set(QStringLiteral("StateUP"), kv::ToDbBool(state == 1));
        r.set(QStringLiteral("StateFAIL"), kv::ToDbBool(state == 2));
        r.set(QStringLiteral("StateDOWN"), kv::ToDbBool(state == 3));
        r.setTime(QStringLiteral("LastCheck"), base.addSecs(i));
        if (state == 3)
            r.setTime(QStringLiteral("LastError"), base.addSecs(i));
        monitorUids.push_back(db.insert(QStringLiteral("Monitors"), r));
    }
    for (int i = 0; i < events; ++i) {
        kv::Record r;
        r.set(QStringLiteral("ServerUID"), i % 10 == 0 ? 0.0 : double(monitorUids[size_t(i) % monitorUids.size()]));
        r.set(QStringLiteral("ErrorType"), i % 9);
        r.set(QStringLiteral("Message"), QStringLiteral("Event number %1").arg(i));
        r.setTime(QStringLiteral("EntryDate"), base.addSecs(i));
        db.insert(QStringLiteral("Eventlog"), r);
    }
    kv::Record settings;
    settings.set(QStringLiteral("LOGENTRIES"), 100);
    db.insert(QStringLiteral("Settings"), settings);
    if (!db.exec(QStringLiteral("COMMIT")))
        std::fprintf(stderr, "commit: %s\n", qPrintable(db.lastError()));
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int groups = argc > 1 ? std::atoi(argv[1]) : 200;
    const int monitors = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int events = argc > 3 ? std::atoi(argv[3]) : 10000;
    if (groups < 1 || monitors < 1 || events < 0) {
        std::fprintf(stderr, "usage: bench_console [groups monitors events]\n");
        return 2;
    }

    kvtest::TestHome home;
    const QString path = home.file(QStringLiteral("Korvane.mdb"));
    home.writeIni(QStringLiteral("[Database]\nMDBFile=%1\n").arg(path));
    Seed(path, groups, monitors, events);

    kv::KorvaneData data;
    kvtest::RecordingAsker asker; // never asked anything here
    kv::ConsoleServices services;
    services.data = &data;
    services.asker = &asker;
    services.serviceState = [] { return 4; };
    kv::MainWindow window(services);
    if (!window.startUp()) {
        std::fprintf(stderr, "the console did not start\n");
        return 1;
    }
    window.resize(1280, 800);
    window.show();
    QCoreApplication::processEvents();
    std::printf("%d groups, %d monitors, %d events, LOGENTRIES %d\n", groups, monitors, events,
                kv::EventListLength(data));

    const int rounds = 30;
    std::vector<double> reload, groupRead, eventRead;
    QElapsedTimer t;
    for (int i = 0; i < rounds; ++i) {
        t.start();
        window.UpdateGroupView();
        QCoreApplication::processEvents(); // the lists are drawn
        reload.push_back(double(t.nsecsElapsed()) / 1e6);

        t.start();
        kv::ReadGroupList(data.db());
        groupRead.push_back(double(t.nsecsElapsed()) / 1e6);
        t.start();
        kv::ReadEventList(data.db(), kv::EventListLength(data));
        eventRead.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    Print("UpdateGroupView with the event list, drawn", Summarise(reload));
    Print("  group list read", Summarise(groupRead));
    Print("  event list read", Summarise(eventRead));
    return 0;
}
