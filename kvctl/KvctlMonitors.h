#pragma once
#include <QStringList>

namespace kv {

// kvctl monitor list|show|add|edit|delete|enable|disable|pending|copy|test;
// args after "monitor". Returns the exit status.
int RunMonitorCommand(QStringList args);

} // namespace kv
