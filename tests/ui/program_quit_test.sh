#!/usr/bin/env bash
# The real program quits within 3 s when a person closes it while the box
# keeps it waiting: on a virtual screen (Xvfb) against zelvik-boxsim and
# zelvik-cloudsim on loopback, xdotool clicks the window's own close button
#   1. during the tunnel connect of a bind-code login whose tunnel end
#      takes the connection and never answers, and
#   2. in the main window, logged in over the LAN, while the box answers
#      every command 8 s late and a folder is being opened.
# The 3 s are a correctness bound on the end of the process (the program
# must not wait on the box), not a speed figure.
#   tests/ui/program_quit_test.sh BIN_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(cd "${1:?usage: program_quit_test.sh BIN_DIR}" && pwd)
for tool in xvfb-run xdotool openssl python3; do
  command -v "$tool" >/dev/null || { echo "program_quit: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

source scripts/program-windows.sh
make_work program_quit

source scripts/program-peers.sh

bash scripts/make-test-ca.sh "$WORK" "Ombrix Quit Test CA" >/dev/null

# Two boxes: one on the LAN, one reached only through the tunnel.
LAN_ADDR=127.0.0.228 LAN_CODE=QUIT0000ZELVIK28 LAN_MAC=02:00:5e:00:02:28
OFF_ADDR=127.0.0.229 OFF_CODE=QUIT0000ZELVIK29 OFF_MAC=02:00:5e:00:02:29 OFF_UID=ZELVIK-QUIT-0229
BOX_PW=Box-pw-228
BOX_PORT=$(free_port tcp)
DISCOVERY_PORT=$(free_port udp)
mkdir -p "$WORK/box/disk1/late" "$WORK/off/disk1"
echo late > "$WORK/box/disk1/late/note.txt"
: > "$WORK/delay"
"$BIN/zelvik-boxsim" --address "$LAN_ADDR" --port "$BOX_PORT" --discovery-port "$DISCOVERY_PORT" --root "$WORK/box" \
  --username "$LAN_CODE" --password "$BOX_PW" --mac "$LAN_MAC" --device-name "Quit LAN" --admin-password-status 1 \
  --delay-file "$WORK/delay" >"$WORK/boxsim.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/boxsim.log" "zelvik-boxsim listening" 10
"$BIN/zelvik-boxsim" --address "$OFF_ADDR" --port "$BOX_PORT" --discovery-port "$DISCOVERY_PORT" --root "$WORK/off" \
  --username "$OFF_CODE" --password "$BOX_PW" --mac "$OFF_MAC" --device-name "Quit Tunnel" --silent \
  --delay-ms 8000 >"$WORK/offsim.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/offsim.log" "zelvik-boxsim listening" 10

# The tunnel end: takes each connection, keeps it and never answers.
SILENT_PORT=$(free_port tcp)
python3 - "$SILENT_PORT" "$WORK/silent.log" <<'PY' &
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
kept = []
while True:
    c, _ = s.accept()
    kept.append(c)
    with open(sys.argv[2], "a") as log:
        log.write("connection\n")
PY
PIDS+=($!)
printf '%s 127.0.0.1:%s\n' "$OFF_UID" "$SILENT_PORT" > "$WORK/rendezvous.txt"

printf '[{"bc": "%s", "dev_id": "QUIT-LAN-0228", "deviceId": "quit-0228", "deviceName": "Quit LAN", "deviceType": "V7", "mac": "%s", "online": "true"},
 {"bc": "%s", "dev_id": "%s", "deviceId": "quit-0229", "deviceName": "Quit Tunnel", "deviceType": "V7", "mac": "%s", "online": "true"}]\n' \
  "$LAN_CODE" "$LAN_MAC" "$OFF_CODE" "$OFF_UID" "$OFF_MAC" > "$WORK/boxes.json"
start_cloudsim quittest00000001

export OMBRIX_BROADCAST_ADDRESS=127.255.255.255 OMBRIX_DISCOVERY_PORT="$DISCOVERY_PORT" OMBRIX_BOX_PORT="$BOX_PORT"
export OMBRIX_STATUS_LISTENER_PORT=$(free_port udp)
# No broker: the QR code's wait ends at once on a closed port.
export OMBRIX_MQTT_HOST=127.0.0.1 OMBRIX_MQTT_PORT=$(free_port tcp) OMBRIX_MQTT_CERT_BUNDLE_FILE="$WORK/ca.pem"
export OMBRIX_TUNNEL_RENDEZVOUS="$WORK/rendezvous.txt" OMBRIX_TUNNEL_USER=quit-user
export OMBRIX_TUNNEL_PASSWORD=$(openssl rand -hex 20)
export LAN_CODE OFF_CODE BOX_PW BIN WORK

xvfb-run -a -s "-screen 0 1280x800x24" bash -s <<'INNER'
set -euo pipefail
export QT_QPA_PLATFORM=xcb
source scripts/program-windows.sh
LOG=
start() {  # the program with a data folder of its own ($1)
  mkdir -p "$WORK/$1/Ombrix"
  APPDATA="$WORK/$1" XDG_RUNTIME_DIR="$WORK/$1" LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= "$BIN/ombrix" \
    >"$WORK/ombrix-$1.out" 2>&1 &
  PID=$!
  LOG="$WORK/$1/Ombrix/lib_log.txt"
  LOGIN=$(window_of 400x400)
}
log_in_with_code() {  # the bind-code page: type $1, log in
  click bBindQRView.xml bind_loginSwitchBC "$LOGIN"
  click bBindQRView.xml bind_bc "$LOGIN"
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 40 "$1"
  click bBindQRView.xml bind_login "$LOGIN"
}
ended_within_3s() {  # $1: what was quit; the process must be gone 3 s after the click
  local i
  echo "program_quit: $1: closed at $(date -u +%T.%N)"
  for ((i = 0; i < 30; i++)); do
    kill -0 "$PID" 2>/dev/null || { wait "$PID" || true; echo "program_quit: $1: ended after ~$((i * 100)) ms"; return 0; }
    sleep 0.1
  done
  echo "program_quit: $1: still running 3 s after the close; its log ends:" >&2
  tail -15 "$LOG" >&2 || true
  # KEEP_WORK=1 keeps the work folder, with the threads' stacks.
  [ -n "${KEEP_WORK:-}" ] && command -v gdb >/dev/null &&
    timeout 60 gdb -p "$PID" -batch -ex "thread apply all bt" >"$WORK/stacks.txt" 2>&1
  kill -KILL "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
  return 1
}
fail=0

# 1. Quit during a tunnel connect that never answers.
start tunnel
log_in_with_code "$OFF_CODE"
for ((i = 0; i < 600; i++)); do [ -s "$WORK/silent.log" ] && break; sleep 0.1; done
[ -s "$WORK/silent.log" ] || { echo "program_quit: the tunnel never connected" >&2; tail -20 "$LOG" >&2; exit 1; }
sleep 0.5
click bTutkView.xml tutk_close "$LOGIN"
ended_within_3s "tunnel connect" || fail=1
kill -0 "$PID" 2>/dev/null && kill -KILL "$PID"

# 2. Quit the main window while the box answers 8 s late.
start lan
log_in_with_code "$LAN_CODE"
PWD_BOX=$(window_of 364x264)
click pwd_box.xml device_pwd "$PWD_BOX"
xdotool type --delay 40 "$BOX_PW"
xdotool key Return
MAIN=$(window_of 1040x680)
sleep 3  # the disks listed
echo 8000 > "$WORK/delay"
# Open the first disk (its row on the first page): the listing now waits
# 8 s on the box.
at "$MAIN" 298 196 --repeat 2 --delay 80
for ((i = 0; i < 100; i++)); do grep -qF "enter disk1 /disk1" "$LOG" && break; sleep 0.1; done
grep -qF "enter disk1 /disk1" "$LOG" || { echo "program_quit: the disk was not opened" >&2; exit 1; }
sleep 0.5
# The close button: the top bar's last, 10 px from the right edge.
at "$MAIN" $((1040 - 10 - 16)) 28
ended_within_3s "main window, box 8 s late" || fail=1
exit $fail
INNER
