#pragma once
#include <atomic>
#include <csignal>
#include <thread>

class QCoreApplication;

namespace kv {

class KorvaneData;
class ServiceHost;
struct ServiceFlags;

// The stop thread. The stop signals (SIGTERM, SIGINT, SIGHUP) are taken by it
// alone (sigwait), so they reach the service even while the main thread runs a
// cycle. On a signal it sets CloseRequested, writes a trace line, tells systemd
// that the service is stopping, queues the end of the tick to the main thread,
// and while CycleRunning stays true tells the console once a second that the
// shutdown is under way (and extends systemd's stop time-out). Then it queues the
// second half of the stop and the end of the event loop to the main thread.
class StopControl {
public:
    // Blocks the stop signals in this thread and every thread started after it:
    // made first in main(), before any other thread starts.
    StopControl();
    ~StopControl();
    StopControl(const StopControl &) = delete;
    StopControl &operator=(const StopControl &) = delete;

    void start(KorvaneData &data, ServiceFlags &flags, ServiceHost &host, QCoreApplication &app);
    // After the event loop: a signal that comes now is not acted on; the thread ends.
    void finish();

private:
    sigset_t m_stopSignals;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_signalTaken{false};
    std::thread m_thread;
};

} // namespace kv
