#pragma once
#include <QObject>
#include <functional>

namespace kv {

// SIGTERM, SIGINT and SIGHUP (the end of the session, a kill, Ctrl+C) reach a
// desktop program as a request to close: the handler only writes a byte into a
// pipe, and onSignal runs on the main thread's event loop, so the program ends
// the ordinary way (unregisters, saves its position). Call once per process;
// the notifier lives as long as context.
void CloseOnTerminationSignals(QObject *context, std::function<void()> onSignal);

} // namespace kv
