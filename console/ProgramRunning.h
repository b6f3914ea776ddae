#pragma once
#include <QString>

namespace kv {

// True when a copy of the desktop program that guards itself with
// SingleInstance(program) runs in this user session. Asks nothing of it.
bool DesktopProgramRunning(const QString &program);

} // namespace kv
