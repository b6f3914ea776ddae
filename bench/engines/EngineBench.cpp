// The two engines side by side: KVService's monitor cycle over N healthy
// connection monitors (wall time from the cycle tick to the refresh message 599),
// and the board's full rebuild (connect, three queries, render) over the same
// rows, on a SQLite file and on a PostgreSQL server on loopback that the bench
// starts itself (as the tests do).
//   bench_engines [N]      (default 1000)
#include "BenchFigures.h"
#include "BoardRenderer.h"
#include "BoardSettings.h"
#include "LoopbackServer.h"
#include "PostgresServer.h"
#include "ServiceCycle.h"
#include "ServiceFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Figures {
    double firstCycle = -1, secondCycle = -1;
    kvbench::Figures rebuildMs{-1, -1, -1};
};

Figures measure(const QString &location, int monitors, const std::vector<std::unique_ptr<kvtest::LoopbackServer>> &listeners)
{
    kvtest::TestHome home;
    home.writeIni(QStringLiteral("[Database]\nMDBFile=") + location + QLatin1Char('\n'));
    {
        Seed seed;
        seed.setSettings({{"LOGDB", 0}});
        seed.data.db().exec("BEGIN");
        for (int g = 0; g < 20; ++g) {
            kv::Record group;
            group.set("GroupName", QStringLiteral("Group %1").arg(g));
            group.set("Description", QStringLiteral("site %1").arg(g % 3));
            seed.data.db().insert("Groups", group);
        }
        for (int i = 0; i < monitors; ++i)
            seed.addMonitor({{"Port", listeners[i % listeners.size()]->port()}, {"GroupUID", double(1 + i % 20)},
                             {"Server", QStringLiteral("127.0.0.%1").arg(1 + i % 50)},
                             {"FriendlyName", QStringLiteral("monitor %1").arg(i)}});
        seed.data.db().exec("COMMIT");
    }
    Figures f;
    {
        SlotRecorder console("QRL_GUI");
        ServiceProcess service;
        if (!service.start()) {
            std::fprintf(stderr, "KVService did not start\n");
            return f;
        }
        f.firstCycle = kvbench::CycleSeconds(console);
        f.secondCycle = kvbench::CycleSeconds(console);
        service.terminate();
        service.waitForExit(30000);
    }
    std::vector<double> ms;
    for (int i = 0; i < 20; ++i) {
        kv::BoardRebuilder rebuilder;
        QStringList lines;
        QElapsedTimer t;
        t.start();
        if (rebuilder.rebuild(lines, kv::BoardLayout(), location).outcome != kv::BoardRebuilder::Outcome::Rebuilt) {
            std::fprintf(stderr, "board rebuild failed on %s\n", qPrintable(location));
            return f;
        }
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    f.rebuildMs = kvbench::Summarise(ms);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int monitors = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000;
    std::vector<std::unique_ptr<kvtest::LoopbackServer>> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Greet));
    QString why;
    kvtest::PostgresServer *server = kvtest::PostgresServer::shared(&why);
    if (!server) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(why));
        return 1;
    }
    kvtest::TestHome fileHome; // keeps the SQLite file's directory for the run
    const struct {
        const char *name;
        QString location;
    } engines[] = {{"SQLite", fileHome.file("bench.mdb")}, {"PostgreSQL", server->createDatabase(QStringLiteral("bench"))}};
    std::printf("%d healthy TCP monitors in 20 groups\n", monitors);
    std::printf("%-12s %-15s %-15s %s\n", "engine", "first cycle s", "second cycle s", "board rebuild ms (min / median / max of 20)");
    for (const auto &e : engines) {
        const Figures f = measure(e.location, monitors, listeners);
        std::printf("%-12s %-15.3f %-15.3f %.2f / %.2f / %.2f\n", e.name, f.firstCycle, f.secondCycle, f.rebuildMs.min,
                    f.rebuildMs.median, f.rebuildMs.max);
        std::fflush(stdout);
    }
    return 0;
}
