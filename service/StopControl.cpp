/*
 * Runs the stop thread. The constructor blocks the stop signals. start launches a thread that
 * waits in sigwait and then drives a two-stage stop by queuing calls onto the main thread. finish,
 * after the event loop, wakes that thread if it is still waiting and joins it. The atomics
 * m_stopped and m_signalTaken are shared by both threads, so finish knows whether a wake-up signal
 * is needed.
 */
#include "StopControl.h"
#include "KorvaneData.h"
#include "ProgramNotices.h"
#include "ServiceFlags.h"
#include "ServiceHost.h"
#include "Trace.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>
#include <pthread.h>
#include <systemd/sd-daemon.h>

namespace kv {

StopControl::StopControl()
{
    sigemptyset(&m_stopSignals);
    sigaddset(&m_stopSignals, SIGTERM);
    sigaddset(&m_stopSignals, SIGINT);
    sigaddset(&m_stopSignals, SIGHUP);
    // The mask set here is inherited by every thread created later, so the stop thread's sigwait
    // is where these signals are taken.
    pthread_sigmask(SIG_BLOCK, &m_stopSignals, nullptr);
}

StopControl::~StopControl()
{
    finish();
}

void StopControl::start(KorvaneData &data, ServiceFlags &flags, ServiceHost &host, QCoreApplication &app)
{
    m_thread = std::thread([this, &data, &flags, &host, &app] {
        int sig = 0;
        sigwait(&m_stopSignals, &sig);
        m_signalTaken = true;
        // m_stopped is set by finish(). The signal finish sends to wake the thread, or one
        // arriving after the event loop, ends the thread without starting a stop.
        if (m_stopped)
            return;
        // ServiceStop: ask the cycle to end after its current monitor and wait for it.
        flags.CloseRequested = true;
        TraceTrack(QStringLiteral("Close requested"));
        sd_notify(0, "STOPPING=1");
        QMetaObject::invokeMethod(
            &host, [&host] { host.stopTicking(); }, Qt::QueuedConnection);
        // Polled once a second. Each round extends systemd's stop time-out by five seconds, more
        // than the one-second sleep, so the time-out cannot expire while the cycle finishes.
        while (flags.CycleRunning) {
            ShowStatus(QStringLiteral("Shutdown initiated"), QStringLiteral(" "));
            sd_notify(0, "EXTEND_TIMEOUT_USEC=5000000");
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        // Queued after the stopTicking call, so the main thread handles the two in that order: the
        // tick is stopped before finishStop and quit run.
        QMetaObject::invokeMethod(
            &host,
            [&host, &app] {
                host.finishStop();
                app.quit();
            },
            Qt::QueuedConnection);
    });
}

void StopControl::finish()
{
    if (!m_thread.joinable())
        return;
    m_stopped = true;
    // A thread that already took a signal returns by itself. Only a thread still in sigwait is
    // sent SIGTERM, which stays blocked and is therefore taken by that sigwait rather than by the
    // default action.
    if (!m_signalTaken)
        pthread_kill(m_thread.native_handle(), SIGTERM); // wakes the thread still waiting
    m_thread.join();
}

} // namespace kv
