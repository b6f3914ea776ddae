#pragma once
#include <QString>

namespace kv {

// Opens a file as the alerts do: an executable file is started on its own,
// without a shell and without waiting for it; any other existing file is handed
// to xdg-open. False when the file does not exist or could not be started.
bool RunAlertCommand(const QString &path);

} // namespace kv
