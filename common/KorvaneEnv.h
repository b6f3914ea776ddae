#pragma once
#include <QString>

namespace kv {

// Where a Korvane program finds its files: $KORVANE_HOME when set, else the
// directory of the running executable. The INI file, the default database,
// the trace files and the help file live there.
QString KorvaneHome();
QString KorvaneIniPath();          // KorvaneHome() + "/Korvane.ini"

// The computer name: the host name up to its first dot, at most 15 characters;
// $KORVANE_COMPUTERNAME overrides it.
QString ComputerName();
bool IsLocalComputer(const QString &name); // ".", empty, or the computer name (any case)

// The directory that holds the slot sockets and the single-instance locks:
// $KORVANE_RUNTIME_DIR, else /run/korvane when it exists, else run/ in the home.
// Created on first use when missing, for owner and group only (see RestrictToKorvaneGroup).
QString SlotDirectory();

// The group "korvane" when it exists, else -1. Its members may command the service.
long KorvaneGroupId();

// Takes away every right of others on a file or directory this program owns and
// hands it to group korvane when that group exists and may be given.
void RestrictToKorvaneGroup(const QString &path);

// UDP port of the slot KVCORE: key SlotPort of section Network in the INI file,
// default 7137. "Monitor" + n listens on that value + n.
int SlotBasePort();

// The version compiled into every executable, "major.minor.release.build".
QString KorvaneVersion();

} // namespace kv
