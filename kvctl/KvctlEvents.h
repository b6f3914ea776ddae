#pragma once
#include <QStringList>

namespace kv {

// kvctl events [--monitor UID|--group GROUP] [--since DATE] [--grep TEXT]
// [--limit N] [--follow] [--json]; args after "events". Returns the exit status.
int RunEventsCommand(QStringList args);

} // namespace kv
