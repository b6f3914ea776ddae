#pragma once
#include <QStringList>

namespace kv {

// kvctl status [--json] [--messages] [--seconds N]: the service's answer to the
// status request and, per group, the counts of the console's main window.
// args after "status". Returns the exit status.
int RunStatusCommand(QStringList args);

} // namespace kv
