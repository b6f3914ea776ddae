// Monitor cycles of KVService, as the console sees them: wall time from the
// start of the cycle tick to the refresh message 599 that ends the cycle. The
// first cycle of a service stands alone; the later ones are given as the median
// of five, as Monit's round is.
//   bench_cycle [N ...]     healthy connection monitors (default 1000 10000)
// then 900 healthy with 100 silent connection monitors (10 s connect bound),
// 100 silent ping monitors (4 s time-out), and the peak memory of KVService.
// Beside each healthy figure, one round of Monit (Debian's monit package, as a
// peer: one `check host` with a TCP port test per monitor, against the same
// listeners), run in the foreground with its own control file: the median of
// `monit validate` (one round of checks) less that of `monit -t` (reading the
// control file only). Install it with scripts/install-deps.sh --bench.
// The silent host is an address behind a veth pair in a network namespace of
// the bench's own: packets to it reach the far end, which has no address and
// answers nothing. Needs root.
#include "LoopbackServer.h"
#include "ServiceCycle.h"
#include "ServiceFixture.h"

#include "BenchFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sched.h>
#include <unistd.h>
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
                       " && ip neigh add 10.213.99.2 lladdr 02:00:00:00:00:02 dev kvsilent nud permanent")
        == 0;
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

// CPU time used so far by a process, all its threads, in seconds.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks): state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Run {
    double first = -1, later = -1, laterCpu = -1, rssMb = -1;
};

constexpr int kLaterCycles = 5;

// One service over the monitors that seed adds: its first cycle, the medians of
// the later cycles and of their CPU times, then its peak memory.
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
    run.first = kvbench::CycleSeconds(console);
    std::vector<double> seconds, cpu;
    for (int i = 0; i < kLaterCycles; ++i) {
        const double cpuBefore = cpuSeconds(service.process().processId());
        seconds.push_back(kvbench::CycleSeconds(console));
        cpu.push_back(cpuSeconds(service.process().processId()) - cpuBefore);
    }
    run.later = kvbench::Summarise(seconds).median;
    run.laterCpu = kvbench::Summarise(cpu).median;
    run.rssMb = peakRssMb(service.process().processId());
    service.terminate();
    service.waitForExit(30000);
    return run;
}

// Seconds of one Monit round over the ports (one host check each), or -1
// when Monit is not there or fails to run.
double monitRoundSeconds(const QList<int> &ports)
{
    const QString monit = QStandardPaths::findExecutable(QStringLiteral("monit"));
    QTemporaryDir dir;
    if (monit.isEmpty() || !dir.isValid())
        return -1;
    QFile rc(dir.filePath(QStringLiteral("monitrc")));
    if (!rc.open(QIODevice::WriteOnly))
        return -1;
    QByteArray text = "set daemon 60\n";
    for (const char *file : {"logfile", "pidfile", "idfile", "statefile"})
        text += QByteArray("set ") + file + ' ' + QFile::encodeName(dir.filePath(QString::fromLatin1(file))) + '\n';
    for (int i = 0; i < ports.size(); ++i)
        text += QByteArray("check host kv") + QByteArray::number(i) + " with address 127.0.0.1\n  if failed port "
            + QByteArray::number(ports[i]) + " type tcp then alert\n";
    rc.write(text);
    rc.close();
    rc.setPermissions(QFile::ReadOwner | QFile::WriteOwner); // Monit reads no control file others may read
    auto timed = [&](const QStringList &args) {
        std::vector<double> seconds;
        for (int round = 0; round < 5; ++round) {
            QProcess p;
            QElapsedTimer t;
            t.start();
            p.start(monit, QStringList{QStringLiteral("-c"), rc.fileName()} + args);
            const bool finished = p.waitForFinished(600000);
            seconds.push_back(t.nsecsElapsed() / 1e9);
            // validate ends with 1 also when every test passed; a failed test says so.
            const QByteArray said = p.readAllStandardOutput() + p.readAllStandardError();
            if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() > 1 || said.contains("failed")) {
                std::fprintf(stderr, "monit %s: %s\n", qPrintable(args.join(' ')), said.left(2000).constData());
                return -1.0;
            }
        }
        return kvbench::Summarise(seconds).median;
    };
    const double parse = timed({QStringLiteral("-t")});
    const double round = timed({QStringLiteral("validate")});
    return parse < 0 || round < 0 ? -1 : std::max(0.0, round - parse);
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

    std::printf("%-34s %-14s %-14s %-16s %-16s %s\n", "monitors", "first cycle s", "later cycles s", "their CPU s",
                "Monit round s", "KVService peak RSS MB");
    auto print = [](const QString &what, const Run &r, double monit = -1) {
        const QByteArray monitText = monit < 0 ? QByteArray("-") : QByteArray::number(monit, 'f', 3);
        std::printf("%-34s %-14.3f %-14.3f %-16.3f %-16s %.1f\n", qPrintable(what), r.first, r.later, r.laterCpu,
                    monitText.constData(), r.rssMb);
        std::fflush(stdout);
    };
    for (int n : sizes) {
        auto seedHealthy = [&](Seed &seed) {
            for (int i = 0; i < n; ++i)
                healthy(seed, i);
        };
        QList<int> ports;
        for (int i = 0; i < n; ++i)
            ports << listeners[i % listeners.size()]->port();
        const double monit = monitRoundSeconds(ports);
        if (monit < 0)
            std::fprintf(stderr, "Monit did not run (scripts/install-deps.sh --bench installs it): its figure is left out\n");
        print(QStringLiteral("%1 healthy TCP").arg(n), runService(seedHealthy), monit);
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
