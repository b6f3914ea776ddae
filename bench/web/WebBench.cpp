// The web answers over a large installation: /metrics (both text formats) and
// /api/v1/status read from a real database file and rendered, timed.
//   bench_web [monitors]     (default 10000)
// Names carry quotes, backslashes and line feeds so that escaping is part of the figure.
#include "ApiAnswers.h"
#include "BenchFigures.h"
#include "CycleFigures.h"
#include "Database.h"
#include "KorvaneData.h"
#include "MetricsText.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <ctime>
#include <vector>

namespace {

using kvbench::Print;
using kvbench::Summarise;

// Creates the schema, then inserts one group per 50 monitors (at least one: 10000 monitors give
// 200 groups, 30 give 1) and the monitors, all in one transaction. Returns the monitor UIDs in
// insertion order, which is the order main notes checks in.
std::vector<qint64> Seed(const QString &path, int monitors)
{
    {
        // The block ends this KorvaneData before the database is opened again below.
        kv::KorvaneData data;
        kv::CreateOrUpgradeDatabase(data.db(), path);
    }
    kv::Database db;
    if (!db.open(path, false))
        std::fprintf(stderr, "open: %s\n", qPrintable(db.lastError()));
    db.exec(QStringLiteral("BEGIN"));
    const int groups = std::max(1, monitors / 50);
    std::vector<qint64> groupUids;
    for (int g = 0; g < groups; ++g) {
        kv::Record r;
        r.set(QStringLiteral("GroupName"), QStringLiteral("Site \"%1\"").arg(g));
        r.set(QStringLiteral("Description"), QStringLiteral("Rack %1").arg(g % 9));
        groupUids.push_back(db.insert(QStringLiteral("Groups"), r));
    }
    const QDateTime now = QDateTime::currentDateTime();
    std::vector<qint64> uids;
    for (int i = 0; i < monitors; ++i) {
        // 7 and 11 share no factor, so state 3 (down) falls on every multiple of 11; state 2 falls
        // on the other multiples of 13; all the rest are up. For example, i=13 gives 2, i=143
        // gives 3 and i=1 gives 1.
        const int state = (i * 7) % 11 == 0 ? 3 : (i * 3) % 13 == 0 ? 2 : 1;
        kv::Record r;
        // Monitors are dealt round-robin: monitor i goes to group i % groups.
        r.set(QStringLiteral("GroupUID"), double(groupUids[size_t(i % groups)]));
        // Every 47th monitor, from i=0, is not monitored.
        r.setBool(QStringLiteral("Monitor"), i % 47 != 0);
        // Four consecutive monitors share a server name, each with a backslash.
        r.set(QStringLiteral("Server"), QStringLiteral("host-%1.example\\dc").arg(i / 4));
        // Every fifth name carries a quote and a line feed, so the renderers have to escape them.
        r.set(QStringLiteral("FriendlyName"),
              i % 5 == 0 ? QStringLiteral("svc %1 \"edge\"\nline").arg(i) : QStringLiteral("service %1").arg(i));
        r.set(QStringLiteral("ServiceType"), i % 8);
        r.set(QStringLiteral("StatusIcon"), state);
        r.setBool(QStringLiteral("StateUP"), state == 1);
        r.setBool(QStringLiteral("StateDOWN"), state == 3);
        r.setBool(QStringLiteral("StateFAIL"), state == 2);
        r.set(QStringLiteral("ErrorCount"), 2);
        // Retries left follow the state: -1 when down, 1 when failing, 2 when up.
        r.set(QStringLiteral("ErrorCountLeft"), state == 3 ? -1 : state == 2 ? 1 : 2);
        // Last checks fall within the past 59 seconds and last successes within the past 599.
        r.setTime(QStringLiteral("LastCheck"), now.addSecs(-(i % 60)));
        r.setTime(QStringLiteral("LastOk"), now.addSecs(-(i % 600)));
        r.set(QStringLiteral("LastStatus"),
              state == 1 ? QStringLiteral("Connection established") : QStringLiteral("Connection failure, Retry(s) left 1"));
        uids.push_back(db.insert(QStringLiteral("Monitors"), r));
    }
    db.exec(QStringLiteral("COMMIT"));
    return uids;
}

// CPU time of the calling thread in milliseconds: 1 s and 500000 ns give 1000.5.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall-clock time, and the CPU time of this thread: on a busy machine the first
// includes waiting for a core, the second does not.
template <typename F>
void Time(const char *what, int runs, F answer)
{
    std::vector<double> wall, cpu;
    // Only the last run's body size is kept, and it is printed only when nonzero, so the
    // reading-only timing shows no byte count.
    qsizetype bytes = 0;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        const double cpuStart = ThreadCpuMs();
        t.start();
        const kv::ApiAnswer a = answer();
        wall.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(ThreadCpuMs() - cpuStart);
        bytes = a.body.size();
        if (a.status != 200)
            std::fprintf(stderr, "%s: status %d\n", what, a.status);
    }
    Print(what, Summarise(wall));
    Print("  (CPU time)", Summarise(cpu));
    if (bytes)
        std::printf("  %lld bytes\n", static_cast<long long>(bytes));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int monitors = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 10000;
    kvtest::TestHome home;
    const QString path = home.file(QStringLiteral("Korvane.mdb"));
    const std::vector<qint64> uids = Seed(path, monitors);

    kv::CycleFigures figures;
    const QDateTime now = QDateTime::currentDateTime();
    // Each monitor gets a check figure that rises by 0.001 per monitor and wraps every 900
    // monitors.
    for (size_t i = 0; i < uids.size(); ++i)
        figures.noteCheck(uids[i], 0.001 * double(i % 900), now);
    // One finished cycle that began 3 seconds before now.
    figures.noteCycle({now.addSecs(-3), now, 2.9, false, monitors, monitors, monitors - 100, 50, 50});

    kv::Database db;
    db.open(path, false, true);
    std::printf("%d monitors, 20 runs each (database read and rendering, no HTTP)\n", monitors);
    Time("/metrics (Prometheus text 0.0.4)", 20,
         [&] { return kv::MetricsAnswer(db, &figures, kv::MetricsFormat::Prometheus); });
    Time("/metrics (OpenMetrics 1.0)", 20, [&] { return kv::MetricsAnswer(db, &figures, kv::MetricsFormat::OpenMetrics); });
    // The two halves of /metrics: reading the monitors, and writing the text.
    kv::MetricsInput input;
    // Each run refills input.monitors; the writing step below renders whatever the last run left
    // there.
    Time("  reading the monitors", 20, [&] {
        kv::ReadApiMonitors(db, input.monitors);
        return kv::ApiAnswer{};
    });
    // The check and cycle figures are copied once, so writing the text times rendering alone, with
    // no database read.
    input.checks = figures.checks();
    input.cycle = figures.lastCycle();
    Time("  writing the text", 20, [&] {
        return kv::ApiAnswer{200, {}, kv::RenderMetrics(input, kv::MetricsFormat::Prometheus)};
    });
    Time("/api/v1/status", 20, [&] { return kv::StatusAnswer(db, &figures); });
    // The monitor in the middle of the inserted order: of 10000 UIDs, the one at index 5000.
    Time("/api/v1/monitors/{uid}", 20, [&] { return kv::MonitorAnswer(db, QString::number(uids[uids.size() / 2]), &figures); });
    return 0;
}
