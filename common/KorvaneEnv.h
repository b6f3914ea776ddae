#pragma once
#include <QString>

namespace kv {

// Where a Korvane program finds its files (the INI file, the default database,
// the trace files): $KORVANE_HOME when set; else the directory of the running
// executable when it holds Korvane.ini (a build tree or an unpacked copy); else
// the installed home /var/lib/korvane. A build tree run for the first time on a
// computer without an installed home keeps using its own directory.
QString KorvaneHome();

// The home of installed programs, shared by the service and every desktop user of group korvane.
inline constexpr const char *InstalledHome = "/var/lib/korvane";

// The rule behind KorvaneHome(), with its inputs given.
QString ChooseKorvaneHome(const QString &homeVariable, const QString &programDir, const QString &installedHome);
QString KorvaneIniPath(); // KorvaneHome() + "/Korvane.ini"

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

// Key SlotListen of section Network: the IPv4 address the service's UDP slot is bound
// to; empty (the default) for every address of this computer.
QString SlotListenSetting();

// Key BoardNetworks of section Network: the networks boards may register from over
// UDP, as written (empty: loopback and the networks of this computer's interfaces).
QString BoardNetworksSetting();

// Key BoardRegistrationsPerMinute of section Network: the registration datagrams the
// service takes from one address a minute; def when not set.
int BoardRegistrationsPerMinute(int def);

// The version compiled into every executable, "major.minor.release.build".
QString KorvaneVersion();

} // namespace kv
