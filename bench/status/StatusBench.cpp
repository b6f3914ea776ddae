// How long KVService takes to answer the status request (84), as kvctl asks for
// it: between cycles, during a long cycle, and during that cycle under a flood of
// UDP datagrams from loopback. The cycle checks, one after another, monitors whose
// server accepts and never answers (5 s each); a request goes out every second of
// the cycle and each waits up to 30 s for its answer. Last, the CPU time of the
// service's main thread in the 3 s after the flooded cycle (what it still had to
// handle of the flood), then in 3 s of flood between cycles.
//   bench_status [silent monitors]   (default 4: a cycle of about 20 s)
#include "LoopbackServer.h"
#include "ServiceFixture.h"

#include "BenchFigures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool isConsole(const kv::SlotMessage &m, int sub)
{
    return m.Code == 513 && m.Value == sub;
}

// Registrations and requests that the service never obeys over the network, sent
// from loopback as fast as one thread can until stopped.
class UdpFlood {
public:
    explicit UdpFlood(int port)
    {
        // Counted as it goes: the rate is read while the flood runs.
        m_thread = std::thread([this, port] {
            FloodFromLoopback(port, 86, [this](quint64 sent) {
                m_sent = sent;
                return !m_stop;
            });
        });
    }
    ~UdpFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    quint64 sent() const { return m_sent; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<quint64> m_sent{0};
    std::thread m_thread;
};

// CPU time used so far by the main thread of a process, in seconds.
double mainThreadCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (which may hold blanks): utime is field 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

struct Asked {
    std::vector<double> ms; // answers that came
    int unanswered = 0;
    int withinThreeSeconds = 0; // kvctl's default wait
    int sayingCycleRuns = 0;
};

void print(const char *what, const Asked &a)
{
    if (a.ms.empty()) {
        std::printf("%-44s no answer of %d\n", what, a.unanswered);
    } else {
        kvbench::Print(what, kvbench::Summarise(a.ms));
        std::printf("%-44s %zu answered (%d within 3 s, %d saying a cycle runs), %d unanswered\n", "", a.ms.size(),
                    a.withinThreeSeconds, a.sayingCycleRuns, a.unanswered);
    }
    std::fflush(stdout);
}

void ask(SlotRecorder &console, Asked &into)
{
    double ms = -1;
    const QStringList answer = AskServiceStatus(console, 30000, &ms);
    if (answer.isEmpty()) {
        ++into.unanswered;
        return;
    }
    into.ms.push_back(ms);
    into.withinThreeSeconds += ms <= 3000;
    into.sayingCycleRuns += answer.contains(QStringLiteral("514:1::"));
}

// Requests once a second from the start of a cycle to its end.
Asked askDuringACycle(SlotRecorder &console)
{
    Asked asked;
    console.messages.clear();
    sendToService(3, 81);
    if (!console.waitFor([](const kv::SlotMessage &m) { return isConsole(m, 514) && m.Param1 == 1; }, 30000))
        return asked;
    bool ended = false;
    while (!ended) {
        QElapsedTimer second;
        second.start();
        ask(console, asked);
        for (const kv::SlotMessage &m : console.messages)
            ended = ended || isConsole(m, 599);
        if (!ended)
            ended = console.waitFor([](const kv::SlotMessage &m) { return isConsole(m, 599); },
                                    int(std::max<qint64>(1, 1000 - second.elapsed())));
    }
    return asked;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int silentMonitors = argc > 1 ? std::max(1, atoi(argv[1])) : 4;
    kvtest::LoopbackServer silent(kvtest::LoopbackServer::Mode::Silent);
    kvtest::TestHome home;
    const int slotPort = kvtest::LoopbackServer::closedPort();
    home.writeIni(QStringLiteral("[Service]\nMaxParallelChecks=1\n[Network]\nSlotPort=%1\n").arg(slotPort));
    {
        Seed seed;
        seed.setSettings({{"SECONDWAIT", 3600}, {"LOGDB", 0}});
        for (int i = 0; i < silentMonitors; ++i)
            seed.addMonitor({{"Port", silent.port()}, {"Recieve", "never"}});
    }
    SlotRecorder console("QRL_GUI");
    ServiceProcess service;
    if (!service.start()) {
        std::fprintf(stderr, "KVService did not start\n");
        return 1;
    }
    std::printf("status answer of KVService, %d silent monitors checked one after another\n", silentMonitors);
    Asked starting; // the first answer waits for the service to have started
    ask(console, starting);
    Asked idle;
    for (int i = 0; i < 10; ++i)
        ask(console, idle);
    print("between cycles", idle);
    print("during a cycle", askDuringACycle(console));
    {
        UdpFlood flood(slotPort);
        QElapsedTimer took;
        took.start();
        const Asked flooded = askDuringACycle(console);
        const double seconds = took.nsecsElapsed() / 1e9;
        print("during a cycle, under a UDP flood", flooded);
        std::printf("%-44s %.0f datagrams/s from loopback\n", "", double(flood.sent()) / seconds);
    }
    {
        const qint64 pid = service.process().processId();
        const double quietBefore = mainThreadCpuSeconds(pid);
        QThread::sleep(3);
        const double quiet = mainThreadCpuSeconds(pid) - quietBefore;
        UdpFlood flood(slotPort);
        const double floodBefore = mainThreadCpuSeconds(pid);
        QThread::sleep(3);
        const double flooded = mainThreadCpuSeconds(pid) - floodBefore;
        const double rate = double(flood.sent()) / 3.0;
        std::printf("%-44s %.2f s\n", "main thread CPU, 3 s after flooded cycle", quiet);
        std::printf("%-44s %.2f s, %.0f datagrams/s\n", "main thread CPU, 3 s of flood, no cycle", flooded, rate);
    }
    service.terminate();
    service.waitForExit(30000);
    return 0;
}
