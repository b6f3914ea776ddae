# Sourced by the scripts that run programs on a private X server.
#   start_xserver WORK SIZE   starts Xvfb (SIZE like 1280x800x24), exports DISPLAY and
#                             appends its pid to the array pids; WORK is a scratch folder.
start_xserver() {
  local work=$1 size=$2
  # Xvfb picks a free display itself and writes its number once it is ready.
  Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -br 3>"$work/display" 2>"$work/xvfb.log" &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "$(basename "$0"): Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
}

#   wait_for_selection NAME   waits up to 10 s until some client owns the X selection NAME
#                             (WM_S0 for a window manager, _NET_SYSTEM_TRAY_S0 for a tray host).
wait_for_selection() {
  local name=$1
  for _ in $(seq 100); do
    python3 - "$name" <<'PY' && return 0
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
d = x.XOpenDisplay(None)
sys.exit(0 if d and x.XGetSelectionOwner(d, x.XInternAtom(d, sys.argv[1].encode(), 0)) else 1)
PY
    sleep 0.1
  done
  echo "$(basename "$0"): nobody took the X selection $name" >&2
  return 1
}
