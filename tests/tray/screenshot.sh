#!/usr/bin/env bash
# Takes a picture of KVTray in a notification area: a private X server (Xvfb)
# with the tray host trayer, KVTray started with no service around (so it
# shows "not found" and its "Error!!" balloon), and the whole screen saved as
# a PNG with ImageMagick's import.
#
#   tests/tray/screenshot.sh OUT.png [KVTRAY]
#
# KVTRAY defaults to build/bin/KVTray of this checkout.
# Needs: xvfb, trayer, imagemagick.
set -euo pipefail
. "$(dirname "$0")/../support/xserver.sh"

out=${1:?usage: screenshot.sh OUT.png [KVTRAY]}
root=$(cd "$(dirname "$0")/../.." && pwd)
tray_exe=${2:-$root/build/bin/KVTray}
[ -x "$tray_exe" ] || { echo "screenshot.sh: $tray_exe is not an executable" >&2; exit 2; }
for tool in Xvfb trayer import; do
  command -v "$tool" >/dev/null || { echo "screenshot.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_xserver "$work" 640x360x24

trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --transparent false --tint 0x3a3f44 >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for_selection _NET_SYSTEM_TRAY_S0

# A home and slot directory of its own; no session bus, so Qt docks by XEmbed;
# no system bus, so systemd cannot be asked and the service counts as not found.
mkdir -p "$work/home" "$work/run"
env -u DBUS_SESSION_BUS_ADDRESS \
  KORVANE_HOME="$work/home" KORVANE_RUNTIME_DIR="$work/run" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" XDG_RUNTIME_DIR="$work" \
  QT_QPA_PLATFORM=xcb "$tray_exe" >"$work/kvtray.log" 2>&1 &
pids+=($!)
sleep 3

mkdir -p "$(dirname "$out")"
import -window root "$out"
if grep -q "no notification area" "$work/kvtray.log"; then
  echo "screenshot.sh: KVTray found no notification area:" >&2
  cat "$work/kvtray.log" >&2
  exit 1
fi
echo "$out"
