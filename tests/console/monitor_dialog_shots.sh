#!/bin/sh
# Pictures of the monitor dialog: its eight pages and the monitor page of four types.
#   tests/console/monitor_dialog_shots.sh BUILD_DIR [OUT_DIR]
# Runs under Xvfb when xvfb-run is there, else on Qt's offscreen platform.
set -eu
build=${1:?usage: monitor_dialog_shots.sh BUILD_DIR [OUT_DIR]}
out=${2:-$build/monitor-dialog-screenshots}
shots=$build/tests/console/kv_monitor_dialog_shots
[ -x "$shots" ] || cmake --build "$build" --target kv_monitor_dialog_shots
mkdir -p "$out"
if command -v xvfb-run >/dev/null 2>&1; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$shots" "$out"
else
  QT_QPA_PLATFORM=offscreen "$shots" "$out"
fi
