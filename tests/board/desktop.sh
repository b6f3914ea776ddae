#!/usr/bin/env bash
# Runs a test program (the board's, the console's) on a real desktop: a private X server (Xvfb)
# with the window manager openbox and the notification area trayer, so that
# minimising, restoring and the tray icon behave as on a user's screen.
#
#   tests/board/desktop.sh PROGRAM [ARGS...]
#
# Needs: xvfb, openbox, trayer, xdotool.
set -euo pipefail
. "$(dirname "$0")/../support/xserver.sh"
program=${1:?usage: desktop.sh PROGRAM [ARGS...]}
shift
for tool in Xvfb openbox trayer xdotool; do
  command -v "$tool" >/dev/null || { echo "desktop.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_xserver "$work" 1280x800x24

openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
  --transparent false --tint 0x3a3f44 >"$work/trayer.log" 2>&1 &
pids+=($!)
# Both own their X selections once they are ready.
wait_for_selection WM_S0
wait_for_selection _NET_SYSTEM_TRAY_S0

# No session bus: Qt docks its tray icon by XEmbed into trayer.
env -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb "$program" "$@"
