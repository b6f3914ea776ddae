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
