#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <functional>

namespace kvtest {

// Runs the event loop (slot messages arrive through it) until the condition
// holds or the time is up; false on time-out.
inline bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Whether the process has ended or ends within the time. One whose end the
// event loop has taken in already counts as ended: QProcess::waitForFinished
// says false for it.
inline bool ProcessEnds(QProcess &process, int timeoutMs)
{
    return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

} // namespace kvtest
