#!/usr/bin/env bash
# The real program finds boxes on the local network and logs in to one: on a
# virtual screen (Xvfb) against two zelvik-boxsim instances answering
# discovery on loopback (127.255.255.255), xdotool drives the login window:
#   1. "Find a box on this network" lists both boxes; logging in without a
#      choice shows the choose-a-box box and starts nothing; a wrong
#      password shows the box's error and stays on the list; the right one
#      opens the main window, which lists that box's disks;
#   2. with that box switched off, the next start shows it among the
#      person's boxes elsewhere, and the local login refuses it;
#   3. with no box at all, the scan ends on the no-device panel.
#   tests/ui/lan_login_test.sh BIN_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(cd "${1:?usage: lan_login_test.sh BIN_DIR}" && pwd)
for tool in xvfb-run xdotool python3; do
  command -v "$tool" >/dev/null || { echo "lan_login: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source scripts/program-windows.sh
make_work lan_login
source scripts/program-peers.sh

BOX_PORT=$(free_port tcp)
DISCOVERY_PORT=$(free_port udp)
box() {  # box NAME ADDRESS MAC PASSWORD: a box with one disk; its pid in BOX_PID
  mkdir -p "$WORK/$1/disk1/photos"
  echo "$1" > "$WORK/$1/disk1/$1-notes.txt"
  "$BIN/zelvik-boxsim" --address "$2" --port "$BOX_PORT" --discovery-port "$DISCOVERY_PORT" --root "$WORK/$1" \
    --password "$4" --mac "$3" --device-id "DEV-$1" --device-name "$1 box" >"$WORK/$1.log" 2>&1 &
  BOX_PID=$!
  PIDS+=($BOX_PID)
  wait_for "$WORK/$1.log" "zelvik-boxsim listening" 10
}
box Hall 127.0.0.134 02:00:5e:13:40:01 hall-Pass-134
HALL_PID=$BOX_PID
box Attic 127.0.0.135 02:00:5e:13:50:01 attic-Pass-135
ATTIC_PID=$BOX_PID

CLOSED=$(free_port tcp)
export OMBRIX_BROADCAST_ADDRESS=127.255.255.255 OMBRIX_DISCOVERY_PORT="$DISCOVERY_PORT" OMBRIX_BOX_PORT="$BOX_PORT"
export OMBRIX_STATUS_LISTENER_PORT=$(free_port udp)
# No cloud and no broker: their addresses are a closed loopback port.
export OMBRIX_WEB_SERVICE_URL="http://127.0.0.1:$CLOSED" OMBRIX_TQSL_BASE_URL="http://127.0.0.1:$CLOSED"
export OMBRIX_WEB_SERVICE_FALLBACK_IP=127.0.0.1 OMBRIX_INTERNET_PROBE_URL= OMBRIX_MQTT_HOST=127.0.0.1 OMBRIX_MQTT_PORT="$CLOSED"
export BIN WORK HALL_PID ATTIC_PID

xvfb-run -a -s "-screen 0 1280x800x24" bash -s <<'INNER'
set -euo pipefail
export QT_QPA_PLATFORM=xcb
source scripts/program-peers.sh
source scripts/program-windows.sh
row() {  # row WINDOW LIST_TOP N: the Nth row (from 0) of a list 44 px a row
  at "$1" 200 $(($2 + 22 + 44 * $3))
  sleep 0.3
}
close_error_box() {  # the error box open now: its text goes to stdout's log
  local w
  w=$(window_of 364x212)
  click err_box.xml err_box_ok "$w"
  for ((i = 0; i < 50; i++)); do xdotool search --onlyvisible --pid "$PID" 2>/dev/null | grep -qx "$w" || return 0; sleep 0.1; done
  echo "lan_login: the error box stayed open" >&2
  return 1
}
answer_password() {  # the password box: type $1 and confirm
  local w
  w=$(window_of 364x264)
  click pwd_box.xml device_pwd "$w"
  xdotool type --delay 30 "$1"
  xdotool key Return
}
start() {  # the program with the data folder $1
  mkdir -p "$WORK/$1/Ombrix"
  APPDATA="$WORK/$1" XDG_RUNTIME_DIR="$WORK/$1" LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= "$BIN/ombrix" \
    >"$WORK/ombrix-$1.out" 2>&1 &
  PID=$!
  LOG="$WORK/$1/Ombrix/lib_log.txt"
  MARK=1
  [ -f "$LOG" ] && MARK=$(($(wc -l < "$LOG") + 1))
  LOGIN=$(window_of 400x400)
  sleep 1
  click bBindQRView.xml bind_findlan "$LOGIN"
  wait_for "$LOG" "DeviceScanNetThread DeviceScanNet size" 20
  sleep 1  # the panel follows the log line
}
stop() {
  kill "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
}
count() { tail -n "+$MARK" "$LOG" | grep -cF -- "$1" || true; }  # since this start
LIST_TOP=$((44 + 28))  # the add panel's list, below its title row

# 1. Both boxes found; no choice, a wrong password, then the right one.
start home
grep -qF "DeviceScanNetThread DeviceScanNet size2" "$LOG" || { echo "lan_login: the scan did not find both boxes" >&2; exit 1; }
click device_scan.xml device_scan_nobind_add "$LOGIN"
click device_scan.xml device_scan_add_bind "$LOGIN"
close_error_box
[ "$(count doLogin)" = 0 ] || { echo "lan_login: a login started without a choice" >&2; exit 1; }
row "$LOGIN" "$LIST_TOP" 0
click device_scan.xml device_scan_add_bind "$LOGIN"
wait_for "$LOG" "asynLoginDevice " 10
CHOSEN=$(sed -n 's/.*asynLoginDevice \([A-Za-z]*\) box$/\1/p' "$LOG" | head -1)
case "$CHOSEN" in Hall) PASS=hall-Pass-134 ;; Attic) PASS=attic-Pass-135 ;; *) echo "lan_login: no box chosen" >&2; exit 1 ;; esac
echo "lan_login: logging in to the $CHOSEN box"
answer_password wrong-password
wait_for "$LOG" "login2Device res:10202" 20
close_error_box
click device_scan.xml device_scan_add_bind "$LOGIN"
answer_password "$PASS"
MAIN=$(window_of 1040x680)
wait_for "$LOG" "login2Device res:0" 5
# The main window lists that box's disks: a second storage request after
# the login's own.
for ((i = 0; i < 200; i++)); do
  [ "$(grep -c 'request cmd 100 ' "$WORK/$CHOSEN.log" || true)" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c 'request cmd 100 ' "$WORK/$CHOSEN.log" || true)" -ge 2 ] ||
  { echo "lan_login: the main window did not list the box's disks" >&2; exit 1; }
import -window root "$WORK/main.png" 2>/dev/null || true
stop

# 2. The chosen box switched off: a box of the person's elsewhere, refused.
[ "$CHOSEN" = Hall ] && kill "$HALL_PID" || kill "$ATTIC_PID"
start home
click device_scan.xml device_scan_ok "$LOGIN"   # nothing chosen yet
close_error_box
row "$LOGIN" $((44 + 180)) 0                     # the offline list's first row
click device_scan.xml device_scan_ok "$LOGIN"
wait_for "$LOG" "asyn tutk no" 10
close_error_box
[ "$(count 'start loginLocalDevice')" = 0 ] || { echo "lan_login: the box out of sight was logged in to" >&2; exit 1; }
stop

# 3. No box at all: the no-device panel and its box.
kill "$HALL_PID" "$ATTIC_PID" 2>/dev/null || true
start empty
grep -qF "DeviceScanNetThread DeviceScanNet size0" "$LOG" || { echo "lan_login: a box was found with none running" >&2; exit 1; }
close_error_box
stop
echo "lan_login: all steps passed"
INNER
