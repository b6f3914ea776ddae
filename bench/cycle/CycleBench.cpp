// One monitor cycle of KVService over N connection monitors against local
// listeners: wall time from the start of the cycle tick to the refresh message
// 599 that ends the cycle, as the console sees it.
//   bench_cycle [N ...]     (default 100 1000)
#include "LoopbackServer.h"
#include "ServiceFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

double cycleSeconds(SlotRecorder &console)
{
    console.messages.clear();
    sendToService(3, 81);
    QElapsedTimer t;
    if (!console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 514 && m.Param1 == 1; }, 30000))
        return -1;
    t.start();
    if (!console.waitFor([](const kv::SlotMessage &m) { return m.Code == 513 && m.Value == 599; }, 120000))
        return -1;
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << QString::fromLocal8Bit(argv[i]).toInt();
    if (sizes.isEmpty())
        sizes = {100, 1000};
    std::printf("%-10s %-14s %-14s %s\n", "monitors", "first cycle s", "second cycle s", "per monitor ms");
    for (int n : sizes) {
        kvtest::TestHome home;
        std::vector<std::unique_ptr<kvtest::LoopbackServer>> listeners;
        for (int i = 0; i < 4; ++i)
            listeners.push_back(std::make_unique<kvtest::LoopbackServer>(kvtest::LoopbackServer::Mode::Greet));
        {
            Seed seed;
            seed.setSettings({{"LOGDB", 0}});
            seed.data.db().exec("BEGIN");
            for (int i = 0; i < n; ++i)
                seed.addMonitor({{"Port", listeners[i % listeners.size()]->port()}, {"GroupUID", double(i % 20)}});
            seed.data.db().exec("COMMIT");
        }
        SlotRecorder console("QRL_GUI");
        ServiceProcess service;
        if (!service.start()) {
            std::fprintf(stderr, "KVService did not start\n");
            return 1;
        }
        // First cycle: every monitor goes from 0 to 1 (a history row each); second: steady.
        const double first = cycleSeconds(console);
        const double second = cycleSeconds(console);
        std::printf("%-10d %-14.3f %-14.3f %.3f\n", n, first, second, second * 1000.0 / n);
        std::fflush(stdout);
        service.terminate();
        service.waitForExit(10000);
    }
    return 0;
}
