// Monitors of another computer over SSH in one cycle of KVService, one by one
// and with probes at once: wall time from the start of the cycle to the refresh
// message 599 that ends it.
//   bench_remote_cycle [N]   N monitors (default 50), each a service state and a
// file checksum, every other one a free-disk check, all under an account with
// a password, against sshd on loopback (127.0.0.1 is the other computer).
// Needs root (the test account and sshd of the tests).
#include "ServiceCycle.h"
#include "ServiceFixture.h"
#include "TestPeers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Seconds of the second cycle (the first one also sets things up) over n remote monitors.
double remoteCycle(const kvtest::TestSshd &sshd, int n, const QString &ini)
{
    kvtest::TestHome home;
    home.writeIni(ini);
    if (!kvtest::TrustSshd(sshd, home.path()))
        return -1;
    {
        Seed seed;
        seed.setSettings({{"LOGDB", 0}});
        const QString user = kv::EncodeSecret(QString::fromLatin1(kvtest::TestAccount::kUser), seed.data.Now());
        const QString password = kv::EncodeSecret(QString::fromLatin1(kvtest::TestAccount::kPassword), seed.data.Now());
        seed.data.db().exec("BEGIN");
        for (int i = 0; i < n; ++i) {
            QVariantMap fields{{"Server", "127.0.0.1"}, {"UserName", user}, {"UserPassword", password}};
            switch (i % 3) {
            case 0: fields.insert({{"ServiceType", 1}, {"Send", "web"}}); break;
            case 1:
                fields.insert({{"ServiceType", 3},
                               {"Send", "//127.0.0.1" + sshd.fixtureDir() + "/files/vector"},
                               {"Recieve", "891568579"}});
                break;
            default: fields.insert({{"ServiceType", 7}, {"Send", sshd.fixtureDir()}, {"Recieve", "0"}}); break;
            }
            seed.addMonitor(fields);
        }
        seed.data.db().exec("COMMIT");
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    if (!service.start())
        return -1;
    kvbench::CycleSeconds(console);
    const double seconds = kvbench::CycleSeconds(console);
    service.terminate();
    service.waitForExit(30000);
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 50;
    kvtest::TestSshd sshd;
    if (!kvtest::TestAccount::Ensure() || !sshd.Start()) {
        std::fprintf(stderr, "sshd on loopback did not start (root?)\n");
        return 1;
    }
    qputenv("KORVANE_SSH_PORT", QByteArray::number(sshd.port()));
    kvtest::WriteHostFixture(sshd, "files/vector", "Xabc");
    kvtest::WriteHostFixture(sshd, "units/web.service",
                             "LoadState=loaded\nActiveState=active\nSubState=running\nFreezerState=running\n");
    std::printf("%d remote monitors over SSH (service, checksum, free disk), second cycle:\n", n);
    std::printf("  one by one (MaxParallelChecks=1)  %.3f s\n", remoteCycle(sshd, n, "[Service]\nMaxParallelChecks=1\n"));
    std::printf("  at once (default)                 %.3f s\n", remoteCycle(sshd, n, QString()));
    return 0;
}
