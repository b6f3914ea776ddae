/*
 * Turns termination signals into a call on the event loop through a self-pipe: the handler writes
 * a byte, and a notifier on the read end drains the pipe and runs onSignal.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

int g_signalPipe[2] = {-1, -1};

// errno is restored so the interrupted code never sees the write's result; a full pipe drops the
// byte, and the notifier still wakes.
void writeSignalByte(int)
{
    const int saved = errno;
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

} // namespace

void CloseOnTerminationSignals(QObject *context, std::function<void()> onSignal)
{
    if (g_signalPipe[0] < 0 && ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char drain[16];
        // Bytes from several signals that arrive before this read lead to a single onSignal call.
        while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
        }
        onSignal();
    });
    struct sigaction action {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

} // namespace kv
