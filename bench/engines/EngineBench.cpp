// The two engines side by side: KVService's monitor cycle over N healthy
// connection monitors (wall time from the cycle tick to the refresh message 599),
// its start over the rows the cycles left (the reset of every monitor), and the
// board's full rebuild (connect, three queries, render) over the same rows, on a
// SQLite file and on a PostgreSQL server on loopback that the bench starts
// itself, syncing to disk as an installation does. On PostgreSQL it also counts
// the statements the server ran per monitor in the second cycle, and the
// seconds it spent running them; with --statements, the statements that took the
// server longest in each of the two cycles.
//   bench_engines [N] [--statements]     (N: default 1000)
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
    double start = -1, firstCycle = -1, secondCycle = -1, restart = -1, statementsPerMonitor = -1, serverSeconds = -1;
    kvbench::Figures rebuildMs{-1, -1, -1};
};

// Seconds from the process start to the begin of the first cycle asked for:
// the start's preparation of the database, reset of the monitors included.
double StartSeconds(ServiceProcess &service, SlotRecorder &console)
{
    QElapsedTimer t;
    t.start();
    console.messages.clear();
    if (!service.start() || !sendToService(3, 81))
        return -1;
    if (!console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 514 && m.Param1 == 1; }, 600000))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

// Statements the server has run on the database since the last call, and the
// seconds it spent running them (pg_stat_statements).
struct ServerWork {
    double statements = -1, seconds = -1;
};

// The statements that took the server longest since the last reset: calls,
// milliseconds, the start of the text.
void PrintCostliestStatements(const kvtest::PostgresServer &server, const QString &database, int cycle)
{
    const QString top = server.psql(
        database,
        QStringLiteral("SELECT calls || ' ' || round(total_exec_time::numeric, 1) || ' ' || left(regexp_replace(query, '\\s+', ' ', 'g'), 100) "
                       "FROM pg_stat_statements WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database()) "
                       "ORDER BY total_exec_time DESC LIMIT 8"));
    std::printf("  costliest statements of cycle %d (calls, server ms, text):\n", cycle);
    for (const QString &line : top.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        std::printf("    %s\n", qPrintable(line));
}

ServerWork ServerWorkSinceLast(const kvtest::PostgresServer &server, const QString &database)
{
    bool ok = false;
    const QString sums = server.psql(
        database,
        QStringLiteral("SELECT coalesce(sum(calls), 0) || ' ' || coalesce(sum(total_exec_time), 0) / 1000 FROM pg_stat_statements "
                       "WHERE dbid = (SELECT oid FROM pg_database WHERE datname = current_database())"),
        &ok);
    server.psql(database, QStringLiteral("SELECT pg_stat_statements_reset()"));
    if (!ok)
        return {};
    return {sums.section(' ', 0, 0).toDouble(), sums.section(' ', 1, 1).toDouble()};
}

Figures measure(const QString &location, int monitors, const std::vector<std::unique_ptr<kvtest::LoopbackServer>> &listeners,
                const kvtest::PostgresServer *server, bool statements)
{
    kvtest::TestHome home;
    home.writeIni(QStringLiteral("[Database]\nMDBFile=") + location + QLatin1Char('\n'));
    const QString database = kv::DatabaseTarget::parse(location).databaseName;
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
        // Every monitor on the address the listeners listen on: all of them healthy.
        for (int i = 0; i < monitors; ++i)
            seed.addMonitor({{"Port", listeners[i % listeners.size()]->port()},
                             {"GroupUID", double(1 + i % 20)},
                             {"Server", QStringLiteral("127.0.0.1")},
                             {"FriendlyName", QStringLiteral("monitor %1").arg(i)}});
        seed.data.db().exec("COMMIT");
    }
    if (server)
        server->psql(database, QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"));
    Figures f;
    {
        SlotRecorder console("QRL_GUI");
        ServiceProcess service;
        // A new database: the start has nothing to reset.
        f.start = StartSeconds(service, console);
        QElapsedTimer cycle;
        cycle.start();
        if (f.start < 0 || !console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 599; }, 600000)) {
            std::fprintf(stderr, "KVService did not run a cycle\n");
            return f;
        }
        f.firstCycle = cycle.nsecsElapsed() / 1e9;
        if (server) {
            if (statements)
                PrintCostliestStatements(*server, database, 1);
            ServerWorkSinceLast(*server, database);
        }
        f.secondCycle = kvbench::CycleSeconds(console);
        if (server) {
            if (statements)
                PrintCostliestStatements(*server, database, 2);
            const ServerWork work = ServerWorkSinceLast(*server, database);
            f.statementsPerMonitor = work.statements / monitors;
            f.serverSeconds = work.seconds;
        }
        service.terminate();
        service.waitForExit(60000);
    }
    {
        // Every monitor has a history now: the start resets each one.
        SlotRecorder console("QRL_GUI");
        ServiceProcess service;
        f.restart = StartSeconds(service, console);
        // Its cycle ends before the stop, as in the first run.
        console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 599; }, 600000);
        service.terminate();
        service.waitForExit(60000);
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
    int monitors = 1000;
    bool statements = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--statements"))
            statements = true;
        else
            monitors = arg.toInt();
    }
    std::vector<std::unique_ptr<kvtest::LoopbackServer>> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Greet));
    // A server of the bench's own, syncing to disk as an installation does.
    kvtest::PostgresServer server;
    server.setDurable(true);
    server.setServerSettings({QStringLiteral("shared_preload_libraries=pg_stat_statements")});
    QString why;
    if (!server.start(&why)) {
        std::fprintf(stderr, "no PostgreSQL server: %s\n", qPrintable(why));
        return 1;
    }
    kvtest::TestHome fileHome; // keeps the SQLite file's directory for the run
    const struct {
        const char *name;
        QString location;
        const kvtest::PostgresServer *server;
    } engines[] = {{"SQLite", fileHome.file("bench.mdb"), nullptr},
                   {"PostgreSQL", server.createDatabase(QStringLiteral("bench")), &server}};
    std::printf("%d healthy TCP monitors in 20 groups; PostgreSQL with fsync on\n", monitors);
    std::printf("%-12s %-9s %-10s %-10s %-10s %-10s %-10s %s\n", "engine", "start s", "cycle 1 s", "cycle 2 s", "stmts/mon",
                "server s", "restart s", "board rebuild ms (min / median / max of 20)");
    for (const auto &e : engines) {
        const Figures f = measure(e.location, monitors, listeners, e.server, statements);
        const auto orDash = [](double v, int decimals) {
            return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals);
        };
        std::printf("%-12s %-9.3f %-10.3f %-10.3f %-10s %-10s %-10.3f %.2f / %.2f / %.2f\n", e.name, f.start, f.firstCycle,
                    f.secondCycle, qPrintable(orDash(f.statementsPerMonitor, 2)), qPrintable(orDash(f.serverSeconds, 3)),
                    f.restart, f.rebuildMs.min, f.rebuildMs.median, f.rebuildMs.max);
        std::fflush(stdout);
    }
    return 0;
}
