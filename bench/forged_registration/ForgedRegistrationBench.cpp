// What one registration costs the address it names as its source: a UDP socket on
// loopback stands in for that address (the port of board "Monitor5"), one
// registration is sent to the service from loopback and never followed up, and the
// datagrams that reach the socket during a few cycles are counted. The service
// watches one failing monitor and N monitors that depend on it, so every cycle
// sends a cell update per dependent monitor to every listed board.
//   bench_forged_registration [N] [cycles]    (default 1500 monitors, 3 cycles)
#include "LoopbackServer.h"
#include "ServiceCycle.h"
#include "ServiceFixture.h"

#include <QCoreApplication>

#include <cstdio>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int dependents = argc > 1 ? atoi(argv[1]) : 1500;
    const int cycles = argc > 2 ? atoi(argv[2]) : 3;

    kvtest::TestHome home;
    const int base = kvtest::LoopbackServer::closedPort();
    home.writeIni(QStringLiteral("[Network]\nSlotPort=%1\n").arg(base));
    {
        Seed seed;
        seed.setSettings({{"LOGDB", 0}, {"SECONDWAIT", 3600}});
        seed.data.db().exec("BEGIN");
        const qint64 failing = seed.addMonitor({{"Port", kvtest::LoopbackServer::closedPort()}});
        const double failingUid = seed.monitor(failing).real("UID");
        for (int i = 0; i < dependents; ++i)
            seed.addMonitor({{"Dependency", failingUid}});
        seed.data.db().exec("COMMIT");
    }

    const int victim = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 16 << 20;
    setsockopt(victim, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(base + 5));
    if (bind(victim, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "port %d is taken\n", base + 5);
        return 1;
    }

    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    if (!service.start()) {
        std::fprintf(stderr, "KVService did not start\n");
        return 1;
    }
    kv::SlotMessage forged;
    forged.Code = 17;
    forged.Text2 = QStringLiteral("SOMEWHERE\\Monitor5");
    kv::SendSlotMessage(QStringLiteral("127.0.0.1"), QStringLiteral("KVCORE"), forged);
    pump(500);

    long datagrams = 0, bytes = 0;
    char buf[2048];
    auto collect = [&] {
        ssize_t n;
        while ((n = recv(victim, buf, sizeof buf, 0)) >= 0) {
            ++datagrams;
            bytes += n;
        }
    };
    collect();
    const long beforeCycles = datagrams;
    for (int i = 0; i < cycles; ++i) {
        if (kvbench::CycleSeconds(console) < 0)
            std::fprintf(stderr, "cycle %d did not end\n", i + 1);
        collect();
    }
    pump(300);
    collect();
    service.terminate();
    service.waitForExit(30000);
    ::close(victim);

    std::printf("one registration, %d dependent monitors, %d cycles\n", dependents, cycles);
    std::printf("%-44s %ld\n", "datagrams before the first cycle", beforeCycles);
    std::printf("%-44s %ld\n", "datagrams in all", datagrams);
    std::printf("%-44s %ld\n", "bytes in all", bytes);
    std::printf("%-44s %.1f\n", "datagrams per cycle", double(datagrams - beforeCycles) / cycles);
    return 0;
}
