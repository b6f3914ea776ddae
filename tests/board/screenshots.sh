#!/bin/sh
# Pictures of the status board: a board of three groups in all states (and after a
# cell patch), a stack of popups, and the preview of the preferences dialog.
#   tests/board/screenshots.sh BUILD_DIR [OUT_DIR]
# Runs under Xvfb when xvfb-run is there, else on Qt's offscreen platform.
set -eu
build=${1:?usage: screenshots.sh BUILD_DIR [OUT_DIR]}
out=${2:-$build/board-screenshots}
shots=$build/tests/board/kv_board_shots
[ -x "$shots" ] || cmake --build "$build" --target kv_board_shots
mkdir -p "$out"
if command -v xvfb-run >/dev/null 2>&1; then
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$shots" "$out"
else
  QT_QPA_PLATFORM=offscreen "$shots" "$out"
fi
