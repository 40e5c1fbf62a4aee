# Shared by the scripts that drive the real program's windows with xdotool
# on a virtual screen. Sourced from the repository's root; the caller sets
# PID (the program) and LOG (its lib_log.txt, shown when a window is missing).

# A work folder below /tmp named after $1, in WORK; the exit trap ends the
# servers in PIDS and removes the folder (KEEP_WORK=1 keeps it).
make_work() {  # make_work NAME
  WORK=$(mktemp -d "/tmp/ombrix-$1-XXXXXX")
  echo "$1: work folder $WORK"
  PIDS=()
  trap end_work EXIT
}
end_work() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}

window_of() {  # the visible window of the program whose size is $1 (WxH), within 60 s
  local i w
  for ((i = 0; i < 600; i++)); do
    for w in $(xdotool search --onlyvisible --pid "$PID" 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "${WIDTH}x${HEIGHT}" = "$1" ] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  echo "no $1 window appeared; the log ends:" >&2
  tail -20 "$LOG" >&2 || true
  return 1
}
at() {  # at WINDOW X Y [click options]: a click at X,Y of the window
  local w=$1 x=$2 y=$3
  shift 3
  eval "$(xdotool getwindowgeometry --shell "$w")"
  xdotool mousemove --sync $((X + x)) $((Y + y)) click "$@" 1
}
click() {  # click LAYOUT CONTROL WINDOW: the centre of a control of a skin layout
  local x y
  read -r x y < <(python3 scripts/layout_pos.py "skin/layout/$1" "$2")
  at "$3" "$x" "$y"
  sleep 0.3
}
