// Monitor cycles of KVService, as the console sees them: wall time from the
// start of the cycle tick to the refresh message 599 that ends the cycle.
//   bench_cycle [N ...]     healthy connection monitors (default 1000 10000)
// then 900 healthy with 100 silent connection monitors (10 s connect bound),
// 100 silent ping monitors (4 s time-out), and the peak memory of KVService.
// The silent host is an address behind a veth pair in a network namespace of
// the bench's own: packets to it reach the far end, which has no address and
// answers nothing. Needs root.
#include "LoopbackServer.h"
#include "ServiceFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sched.h>
#include <vector>

namespace {

const char *const kSilentHost = "10.213.99.2";

// A network namespace for this process and the service it starts: loopback and
// a link whose far side never answers.
bool enterOwnNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    return std::system("ip link set lo up && ip link add kvsilent type veth peer name kvsink"
                       " && ip addr add 10.213.99.1/24 dev kvsilent && ip link set kvsilent up && ip link set kvsink up"
                       " && ip neigh add 10.213.99.2 lladdr 02:00:00:00:00:02 dev kvsilent nud permanent") == 0;
}

double cycleSeconds(SlotRecorder &console)
{
    console.messages.clear();
    sendToService(3, 81);
    QElapsedTimer t;
    if (!console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 514 && m.Param1 == 1; }, 30000))
        return -1;
    t.start();
    if (!console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 599; }, 600000))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

// Peak resident memory of a process in MB (VmHWM).
double peakRssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

struct Run {
    double first = -1, second = -1, rssMb = -1;
};

// One service over the monitors that seed adds: two cycles, then its peak memory.
Run runService(const std::function<void(Seed &)> &seedMonitors, const QString &ini = QString())
{
    kvtest::TestHome home;
    if (!ini.isEmpty())
        home.writeIni(ini);
    {
        Seed seed;
        seed.setSettings({{"LOGDB", 0}});
        seed.data.db().exec("BEGIN");
        seedMonitors(seed);
        seed.data.db().exec("COMMIT");
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    Run run;
    if (!service.start()) {
        std::fprintf(stderr, "KVService did not start\n");
        return run;
    }
    run.first = cycleSeconds(console);
    run.second = cycleSeconds(console);
    run.rssMb = peakRssMb(service.process().processId());
    service.terminate();
    service.waitForExit(30000);
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    const bool ownNetwork = enterOwnNetwork();
    if (!ownNetwork)
        std::fprintf(stderr, "no network namespace of our own (root?): the silent figures are left out\n");
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {1000, 10000};
    std::vector<std::unique_ptr<kvtest::LoopbackServer>> listeners;
    for (int i = 0; i < 4; ++i)
        listeners.push_back(std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Greet));
    auto healthy = [&](Seed &seed, int i) {
        seed.addMonitor({{"Port", listeners[i % listeners.size()]->port()}, {"GroupUID", double(i % 20)}});
    };

    std::printf("%-34s %-14s %-14s %s\n", "monitors", "first cycle s", "second cycle s", "KVService peak RSS MB");
    auto print = [](const QString &what, const Run &r) {
        std::printf("%-34s %-14.3f %-14.3f %.1f\n", qPrintable(what), r.first, r.second, r.rssMb);
        std::fflush(stdout);
    };
    for (int n : sizes) {
        auto seedHealthy = [&](Seed &seed) {
            for (int i = 0; i < n; ++i)
                healthy(seed, i);
        };
        print(QStringLiteral("%1 healthy TCP").arg(n), runService(seedHealthy));
        print(QStringLiteral("%1 healthy TCP, one by one").arg(n), runService(seedHealthy, "[Service]\nMaxParallelChecks=1\n"));
    }
    if (!ownNetwork)
        return 0;
    // Each silent monitor rests after its first failure (ErrorInterval), so only the first cycle waits for it.
    print(QStringLiteral("900 healthy + 100 silent TCP"), runService([&](Seed &seed) {
              for (int i = 0; i < 1000; ++i) {
                  if (i % 10 == 9)
                      seed.addMonitor({{"Server", kSilentHost}, {"Port", 80}, {"ErrorInterval", 5}});
                  else
                      healthy(seed, i);
              }
          }));
    print(QStringLiteral("100 silent ping (4 s time-out)"), runService([&](Seed &seed) {
              for (int i = 0; i < 100; ++i)
                  seed.addMonitor({{"ServiceType", 6}, {"Server", kSilentHost}, {"Recieve", "4000"}, {"ErrorInterval", 5}});
          }));
    return 0;
}
