#!/usr/bin/env bash
# The real program uploads a local tree of 500 files in nested folders, on
# a virtual screen (Xvfb) against zelvik-boxsim on loopback, driven from
# outside like a person: xdotool clicks and types; the program's test hooks
# drop files on its window (OMBRIX_TEST_DROP: through the window's own drag
# and drop handlers; a drag from another program made with xdotool arrives
# on Xvfb without its file list) and record what its windows painted
# (OMBRIX_TEST_SCREEN_LOG), which says what a person would have seen.
#   1. A box whose disk has too little free space: the drop is refused
#      with the disk-over text and nothing is queued.
#   2. Upload folder, chosen in the folder chooser: the busy box counts
#      the files, the question names 500, the transfers tab shows them
#      running with a speed, pause-all stops the queue and resume-all
#      starts it again, then all are finished.
#   3. The same tree dropped under another name; the program is killed
#      in the middle and started again: the queue completes.
# Every file on the box then equals its source (SHA-256).
#   tests/ui/program_upload_test.sh BIN_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(cd "${1:?usage: program_upload_test.sh BIN_DIR}" && pwd)
for tool in xvfb-run xdotool openssl python3 sha256sum; do
  command -v "$tool" >/dev/null || { echo "program_upload: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/ombrix-upload-XXXXXX)
echo "program_upload: work folder $WORK"
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

source scripts/program-peers.sh
bash scripts/make-test-ca.sh "$WORK" "Ombrix Upload Test CA" >/dev/null

# The tree: 5 folders of 4 folders of 25 files (500), mostly a few KiB,
# one of 6 MiB so a running row lasts long enough to show a speed (the
# box takes 1 MiB a second, the first 4 MiB vanish in socket buffers).
python3 - "$WORK/local/tree" <<'PY'
import os, sys
root = sys.argv[1]
n = 0
for a in range(5):
    for b in range(4):
        d = os.path.join(root, "part%d" % a, "sub%d" % b)
        os.makedirs(d)
        for c in range(25):
            size = 6 * 1024 * 1024 if n == 7 else 512 + (n * 37) % 3000
            with open(os.path.join(d, "file%03d.bin" % n), "wb") as f:
                f.write(os.urandom(size))
            n += 1
PY
mkdir -p "$WORK/local2"
cp -r "$WORK/local/tree" "$WORK/local2/dropped"
[ "$(find "$WORK/local/tree" -type f | wc -l)" = 500 ]

BOX_ADDR=127.0.0.231 BOX_CODE=UPLD0000ZELVIK31 BOX_MAC=02:00:5e:00:02:31
BOX_PW=Box-pw-231
BOX_PORT=$(free_port tcp)
DISCOVERY_PORT=$(free_port udp)
mkdir -p "$WORK/box/disk1"
printf '[{"bc": "%s", "dev_id": "UPLD-LAN-0231", "deviceId": "upld-0231", "deviceName": "Upload LAN", "deviceType": "V7", "mac": "%s", "online": "true"}]\n' \
  "$BOX_CODE" "$BOX_MAC" > "$WORK/boxes.json"
start_cloudsim upldtest00000001

export OMBRIX_BROADCAST_ADDRESS=127.255.255.255 OMBRIX_DISCOVERY_PORT="$DISCOVERY_PORT" OMBRIX_BOX_PORT="$BOX_PORT"
export OMBRIX_STATUS_LISTENER_PORT=$(free_port udp)
export OMBRIX_MQTT_HOST=127.0.0.1 OMBRIX_MQTT_PORT=$(free_port tcp) OMBRIX_MQTT_CERT_BUNDLE_FILE="$WORK/ca.pem"
export BOX_CODE BOX_PW BIN WORK OMBRIX_TEST_DROP="$WORK/drop.txt"
export BOX_ADDR BOX_PORT DISCOVERY_PORT BOX_MAC

xvfb-run -a -s "-screen 0 1280x800x24" bash -s <<'INNER'
set -euo pipefail
export QT_QPA_PLATFORM=xcb
source scripts/program-peers.sh
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
BOX_PID=
start_box() {  # start_box [boxsim options]: the box, on the same address and port each time
  "$BIN/zelvik-boxsim" --address "$BOX_ADDR" --port "$BOX_PORT" --discovery-port "$DISCOVERY_PORT" --root "$WORK/box" \
    --username "$BOX_CODE" --password "$BOX_PW" --mac "$BOX_MAC" --device-name "Upload LAN" --admin-password-status 1 \
    "$@" >>"$WORK/boxsim.log" 2>&1 &
  BOX_PID=$!
  PIDS+=($BOX_PID)
  wait_for "$WORK/boxsim.log" "zelvik-boxsim listening" 10
}
stop_box() {
  kill "$BOX_PID"
  wait "$BOX_PID" 2>/dev/null || true
  : > "$WORK/boxsim.log"
}
fail() {
  echo "program_upload: $*" >&2
  echo "--- screen log (last lines)" >&2; tail -25 "$SCREEN" >&2 || true
  echo "--- program log (last lines)" >&2; tail -25 "$LOG" >&2 || true
  [ -n "${KEEP_WORK:-}" ] && import -window root "$WORK/failed.png" 2>/dev/null || true
  exit 1
}
MARK=0
SCREEN=/dev/null
mark() {  # what happens from here on: seen looks at later lines only
  MARK=$(wc -l < "$SCREEN" 2>/dev/null || echo 0)
}
seen() {  # seen PATTERN [SECONDS]: a screen log line matching PATTERN appears after the mark
  local i
  for ((i = 0; i <= ${2:-20} * 10; i++)); do
    tail -n +$((MARK + 1)) "$SCREEN" 2>/dev/null | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
click() {  # click CONTROL [TEXT [xdotool click options]]: a click on the control where it was last painted (with TEXT)
  local i x= y=
  for ((i = 0; i < 200; i++)); do
    read -r x y < <(grep -P "^[0-9:.]*\ttext\t[^\t]*\t$1\t[0-9,]*\t${2:-}" "$SCREEN" 2>/dev/null | tail -1 | cut -f5 | tr , ' ') || true
    [ -n "$x" ] && break
    sleep 0.1
  done
  [ -n "$x" ] || fail "$1 ${2:-} was never painted"
  mark
  xdotool mousemove --sync "$x" "$y" click "${@:3}" 1
  sleep 0.3
}
LOG=
RUN=0
start() {  # the program with its data folder; a screen log of its own
  RUN=$((RUN + 1))
  export OMBRIX_TEST_SCREEN_LOG="$WORK/screen-$RUN.log"
  SCREEN=$OMBRIX_TEST_SCREEN_LOG
  MARK=0
  mkdir -p "$WORK/data/Ombrix"
  APPDATA="$WORK/data" XDG_RUNTIME_DIR="$WORK/data" LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= "$BIN/ombrix" \
    >>"$WORK/ombrix.out" 2>&1 &
  PID=$!
  PIDS+=($PID)
  LOG="$WORK/data/Ombrix/lib_log.txt"
}
log_in() {
  seen "^[0-9:.]*	text	[^	]*	bind_loginSwitchBC	" 30 || fail "no login window"
  click bind_loginSwitchBC
  click bind_bc
  xdotool key --clearmodifiers ctrl+a BackSpace
  xdotool type --delay 20 "$BOX_CODE"
  click bind_login
  click device_pwd
  xdotool type --delay 20 "$BOX_PW"
  xdotool key Return
  seen "^[0-9:.]*	show	main	" 30 || fail "no main window"
}
open_disk1() {
  seen "^[0-9:.]*	text	main	folder_list_item_name	[0-9,]*	disk1$" || fail "disk1 not listed"
  click folder_list_item_name disk1 --repeat 2 --delay 80
  wait_for "$LOG" "enter disk1 /disk1" 20 || fail "disk1 was not opened"
  seen "^[0-9:.]*	text	main	nav_btn	[0-9,]*	.*disk1$" || fail "disk1 not shown"
}
drop() {  # drop PATH: the program's test hook drops PATH on the file list
  local x y
  read -r x y < <(grep -P "^[0-9:.]*\ttext\tmain\tfolder_count\t" "$SCREEN" | tail -1 | cut -f5 | tr , ' ')
  mark
  printf '%s %s\t%s\n' $((x - 300)) $((y + 200)) "$1" > "$WORK/drop.tmp"
  mv "$WORK/drop.tmp" "$OMBRIX_TEST_DROP"
  wait_for "$LOG" "drop $1" 10 || fail "the window did not take the drop"
}
boxed() {  # the uploaded files of a tree on the box so far
  find "$WORK/box/disk1/$1" -name 'file*.bin' 2>/dev/null | wc -l
}

# 1. A box with 1 KiB free: the drop is refused, nothing is queued.
start_box --disk-kib 1000000:1
start
log_in
open_disk1
drop "$WORK/local/tree"
seen "^[0-9:.]*	text	message_box	err_box_msg	[0-9,]*	Upload 500 files\?$" || fail "the question does not name 500 files"
click err_box_ok
seen "^[0-9:.]*	text	[^	]*	err_box_msg	[0-9,]*	Not enough space on the box: 1\.00KB free, [0-9.]+MB needed\.$" ||
  fail "no disk-over text"
click err_box_ok
click down_trans
seen "^[0-9:.]*	text	main	trans_up_des	" || fail "the transfers tab did not open"
sleep 1
! grep -qP "\ttrans_up_total_name\t[0-9,]*\tUploading \(" "$SCREEN" || fail "the refused drop queued uploads"
[ -z "$(ls -A "$WORK/box/disk1")" ] || fail "the refused drop reached the box: $(ls "$WORK/box/disk1")"
! grep -q "MSG_CHOOSE_UPLOAD_FOLDER_OK" "$LOG" || fail "the refused drop queued uploads"
kill -TERM "$PID"
wait "$PID" || fail "the program did not end cleanly"
stop_box
echo "program_upload: 1. disk over: refused, nothing queued"

start_box --upload-kib-per-s 1024
start
log_in
open_disk1

# 2. Upload folder through the chooser.
click main_upload_folder
click fileNameEdit
xdotool type --delay 10 "$WORK/local/tree"
sleep 0.5
xdotool key Return
click upload_ok
# Counting: the box opens at 0 and holds 500 when it closes (the scan of
# small files often ends within one frame, so counts between may not be
# painted).
seen "^[0-9:.]*	show	delete_box		[0-9,]*	.*Scanning: 0 files" || fail "no busy box"
seen "^[0-9:.]*	hide	delete_box		[0-9,]*	.*Scanning: 500 files" || fail "the busy box did not count 500 files"
seen "^[0-9:.]*	text	message_box	err_box_msg	[0-9,]*	Upload 500 files\?$" || fail "the question does not name 500 files"
click err_box_ok
click main_count
# Running, with a speed in a row or the section's total.
seen "^[0-9:.]*	text	main	trans_(speed|up_total_speed)	[0-9,]*	([1-9][0-9]*\.[0-9]{2}|0\.([1-9][0-9]|0[1-9]))(KB|M)/s$" 30 || fail "no running upload showed its speed"
seen "^[0-9:.]*	text	main	trans_up_total_name	[0-9,]*	Uploading \([0-9]+\)$" || fail "no uploads in the tab"
# Pause-all while small files stream in (past the big one): the count on
# the box stands still, the rows show no "Waiting" any more.
for ((i = 0; i < 300; i++)); do [ "$(boxed tree)" -ge 100 ] && break; sleep 0.1; done
click trans_up_total_pause "Pause all"
seen "^[0-9:.]*	text	main	trans_up_total_pause	[0-9,]*	Resume all$" || fail "pause-all did not turn into resume-all"
sleep 1  # a transfer under way when paused may still land
paused=$(boxed tree)
[ "$paused" -lt 500 ] || fail "the queue ended before the pause"
mark
sleep 2
[ "$(boxed tree)" = "$paused" ] || fail "files kept arriving after pause-all ($paused, then $(boxed tree))"
! seen "^[0-9:.]*	text	main	trans_speed	[0-9,]*	Waiting$" 0 || fail "rows still wait after pause-all"
echo "program_upload: paused at $paused files"
click trans_up_total_pause "Resume all"
seen "^[0-9:.]*	text	main	trans_up_over_name	[0-9,]*	Finished \(500\)$" 60 || fail "the queue did not finish"
[ "$(boxed tree)" = 500 ] || fail "$(boxed tree) files on the box after the queue finished"
echo "program_upload: 2. folder chooser: 500 files uploaded"

# 3. The same tree dropped under another name; the program is killed in
# the middle of the queue and started again.
click up_folder
drop "$WORK/local2/dropped"
seen "^[0-9:.]*	hide	delete_box		[0-9,]*	.*Scanning: 500 files.*" || fail "the busy box did not count the dropped files"
seen "^[0-9:.]*	text	message_box	err_box_msg	[0-9,]*	Upload 500 files\?$" || fail "the question does not name 500 dropped files"
click err_box_ok
for ((i = 0; i < 300; i++)); do [ "$(boxed dropped)" -ge 50 ] && break; sleep 0.1; done
kill -KILL "$PID"
wait "$PID" 2>/dev/null || true
killed=$(boxed dropped)
[ "$killed" -lt 500 ] || fail "the dropped queue ended before the kill"
echo "program_upload: killed at $killed of 500 dropped files"
start
log_in
click down_trans
seen "^[0-9:.]*	text	main	trans_up_over_name	[0-9,]*	Finished \(1000\)$" 60 || fail "the queue did not complete after the restart"
[ "$(boxed dropped)" = 500 ] || fail "$(boxed dropped) dropped files on the box"
echo "program_upload: 3. drop, kill, start again: 500 files uploaded"
for tree in tree dropped; do
  local_root="$WORK/local/tree"
  [ "$tree" = dropped ] && local_root="$WORK/local2/dropped"
  (cd "$local_root" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$WORK/$tree.local.sha"
  (cd "$WORK/box/disk1/$tree" && find . -type f -print0 | sort -z | xargs -0 sha256sum) > "$WORK/$tree.box.sha"
  cmp -s "$WORK/$tree.local.sha" "$WORK/$tree.box.sha" || fail "$tree on the box differs from its source: $(diff "$WORK/$tree.local.sha" "$WORK/$tree.box.sha" | head -5)"
done
echo "program_upload: every file on the box equals its source"
exit 0
INNER
