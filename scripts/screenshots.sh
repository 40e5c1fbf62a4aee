#!/usr/bin/env bash
# Pictures of the desktop program, written to OUTDIR as
# <view>_<state>_<language>.png. The real program `ombrix` runs on a virtual
# screen (Xvfb) against zelvik-boxsim, zelvik-cloudsim and a mosquitto broker,
# all on loopback; xdotool clicks and types as a person would, and each state
# is grabbed from the screen. States the login window cannot reach (the vault
# box, a plain error box, the toast) come from the widget test's pictures.
#   scripts/screenshots.sh OUTDIR        (BUILD=<build folder>, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:?usage: scripts/screenshots.sh OUTDIR}
BUILD=${BUILD:-build}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
for tool in xvfb-run xdotool import openssl mosquitto mosquitto_passwd python3; do
  command -v "$tool" >/dev/null || { echo "screenshots: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
need=()
for t in bin/ombrix bin/zelvik-boxsim bin/zelvik-cloudsim tests/test_ui_screens_test tests/test_views_update_message_test; do
  [ -x "$BUILD/$t" ] || need+=("$(basename "$t")")
done
if [ ${#need[@]} -gt 0 ]; then
  cmake -S . -B "$BUILD" -G Ninja -DTESTS=ON -DGUI=ON >/dev/null
  cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target "${need[@]}"
fi
BIN=$(cd "$BUILD/bin" && pwd)

WORK=$(mktemp -d /tmp/ombrix-shots-XXXXXX)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

source scripts/program-peers.sh

# A test CA; the cloud and the broker present certificates it signed, and
# the program trusts it through its settings.
bash scripts/make-test-ca.sh "$WORK" "Ombrix Pictures CA"

# The box: on its own loopback address, found by discovery on this run's port.
ADDR=127.0.0.243
CODE=PICT0000ZELVIK43
UNKNOWN=PICT0000NOSUCH01
MAC=02:00:5e:00:02:43
BOX_PW=Box-pw-243
BOX_PORT=$(free_port tcp)
DISCOVERY_PORT=$(free_port udp)
mkdir -p "$WORK/box/disk1"
"$BIN/zelvik-boxsim" --address "$ADDR" --port "$BOX_PORT" --discovery-port "$DISCOVERY_PORT" --root "$WORK/box" \
  --username "$CODE" --password "$BOX_PW" --mac "$MAC" --device-name "Zelvik Home" --fw-version V7.2.0 \
  --admin-password-status 1 >"$WORK/boxsim.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/boxsim.log" "zelvik-boxsim listening" 10

# The cloud: knows the box's code and hands out QR codes.
printf '[{"bc": "%s", "dev_id": "ZELVIK-PICT-0243", "deviceId": "pict-0243", "deviceName": "Zelvik Home", "deviceType": "V7", "mac": "%s", "online": "true"}]\n' \
  "$CODE" "$MAC" > "$WORK/boxes.json"
# The client and the cloud share an application id and a secret made for this run.
start_cloudsim shotsapp00000001

# The broker the QR login listens on for the phone's answer.
MQTT_PORT=$(free_port tcp)
MQTT_PW=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
mosquitto_passwd -b -c "$WORK/mqtt.passwd" devices "$MQTT_PW" >/dev/null 2>&1
{
  [ "$(id -u)" -eq 0 ] && echo "user root"
  printf 'per_listener_settings false\nallow_anonymous false\npassword_file %s\npersistence false\n' "$WORK/mqtt.passwd"
  printf 'log_dest stdout\nlog_type all\nlistener %s 127.0.0.1\n' "$MQTT_PORT"
  printf 'cafile %s\ncertfile %s\nkeyfile %s\nrequire_certificate false\n' "$WORK/ca.pem" "$WORK/server.pem" "$WORK/server.key"
} > "$WORK/mosquitto.conf"
mosquitto -c "$WORK/mosquitto.conf" >"$WORK/mosquitto.log" 2>&1 &
PIDS+=($!)
for ((i = 0; i < 100; i++)); do (exec 3<>"/dev/tcp/127.0.0.1/$MQTT_PORT") 2>/dev/null && break; sleep 0.1; done

export OMBRIX_BROADCAST_ADDRESS=127.255.255.255 OMBRIX_DISCOVERY_PORT="$DISCOVERY_PORT" OMBRIX_BOX_PORT="$BOX_PORT"
export OMBRIX_STATUS_LISTENER_PORT=$(free_port udp)
export OMBRIX_MQTT_HOST=127.0.0.1 OMBRIX_MQTT_PORT="$MQTT_PORT" OMBRIX_MQTT_USER=devices OMBRIX_MQTT_PASSWORD="$MQTT_PW"
export OMBRIX_MQTT_CERT_BUNDLE_FILE="$WORK/ca.pem" OMBRIX_MQTT_WAIT_MS=15000
# Tunnel attempts end quickly: nothing answers on this port.
export OMBRIX_TUNNEL_RENDEZVOUS="$WORK/rendezvous.txt"
: > "$WORK/rendezvous.txt"
export ADDR CODE UNKNOWN BOX_PW BIN OUT WORK

xvfb-run -a -s "-screen 0 1280x800x24" bash -s <<'INNER'
set -euo pipefail
export QT_QPA_PLATFORM=xcb
LAYOUTS=skin/layout
pos() {  # centre of control $2 in layout $1, relative to its window
  python3 scripts/layout_pos.py "$LAYOUTS/$1" "$2"
}
window_of() {  # the visible window of the program whose size is $1 (WxH; "popup": any but the login window)
  local i w
  for ((i = 0; i < 200; i++)); do
    for w in $(xdotool search --onlyvisible --pid "$PID" 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      if [ "${WIDTH}x${HEIGHT}" = "$1" ] || { [ "$1" = popup ] && [ "$w" != "${LOGIN:-}" ]; }; then
        echo "$w"
        return 0
      fi
    done
    sleep 0.1
  done
  echo "screenshots: no $1 window appeared; visible:" >&2
  for w in $(xdotool search --onlyvisible --pid "$PID" 2>/dev/null || true); do
    xdotool getwindowgeometry "$w" >&2
  done
  return 1
}
click() {  # click LAYOUT CONTROL WINDOW
  local x y
  read -r x y < <(pos "$1" "$2")
  eval "$(xdotool getwindowgeometry --shell "$3")"
  xdotool mousemove --sync $((X + x)) $((Y + y)) click 1
  sleep 0.3
}
shot() {  # shot NAME: the program's visible windows, with a margin
  sleep 0.8
  local box
  box=$(for w in $(xdotool search --onlyvisible --pid "$PID" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"; echo "$X $Y $WIDTH $HEIGHT"
    done | awk 'NR==1{l=$1;t=$2;r=$1+$3;b=$2+$4} {if($1<l)l=$1; if($2<t)t=$2; if($1+$3>r)r=$1+$3; if($2+$4>b)b=$2+$4}
      END{l-=16;t-=16;r+=16;b+=16; if(l<0)l=0; if(t<0)t=0; printf "%dx%d+%d+%d", r-l, b-t, l, t}')
  import -window root -crop "$box" +repage "$OUT/$1.png"
  echo "screenshots: $1.png"
}
LOG=
start() {  # start LANG (en_US, zh_CN, zh_TW): the program with this run's data folder
  mkdir -p "$WORK/appdata/Ombrix"
  rm -f "$WORK/appdata/Ombrix/cache/auto"
  APPDATA="$WORK/appdata" XDG_RUNTIME_DIR="$WORK/appdata" LANG="$1.UTF-8" LC_ALL= LC_MESSAGES= "$BIN/ombrix" \
    >"$WORK/ombrix-$1.out" 2>&1 &
  PID=$!
  LOG="$WORK/appdata/Ombrix/lib_log.txt"
  LOGIN=
  LOGIN=$(window_of 400x400)
}
stop() {
  kill -TERM "$PID" 2>/dev/null || true
  local i
  for ((i = 0; i < 100; i++)); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$PID" 2>/dev/null || true
  wait "$PID" 2>/dev/null || true
}
lines() { grep -cF -- "$1" "$LOG" 2>/dev/null || true; }
wait_count() {  # wait_count TEXT N SECONDS: TEXT logged at least N times
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    [ "$(lines "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "screenshots: '$1' not logged $2 times within $3 s" >&2
  return 1
}

# English: the first start shows the QR code from the cloud.
start en_US
wait_count "Subscribe succeeded" 1 60
shot bind_qr_login_en
click bBindQRView.xml bind_loginSwitchBC "$LOGIN"
shot bind_code_login_en
# The link under the field explains the bind code.
click bBindQRView.xml bind_clear "$LOGIN"
BC=$(window_of 364x250)
shot bc_box_en
click bc_box.xml err_box_ok "$BC"
# The box's own code: found on the LAN, it asks for its password.
click bBindQRView.xml bind_bc "$LOGIN"
xdotool type --delay 40 "$CODE"
click bBindQRView.xml bind_login "$LOGIN"
wait_count "showPwdBoxMsg" 1 120
PWD=$(window_of 364x264)
shot pwd_box_en
click pwd_box.xml device_pwd "$PWD"
xdotool type --delay 40 "not-the-password"
xdotool key Return
wait_count "showPwdBoxMsg" 2 120
PWD=$(window_of 364x264)
shot pwd_box_wrong_en
click pwd_box.xml device_pwd "$PWD"
xdotool type --delay 40 "$BOX_PW"
xdotool key Return
# Logged in: the program goes on to the box (the main window's own pictures
# are scripts/screenshots-main.sh's).
for ((i = 0; i < 300; i++)); do
  [ "$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | grep -vx "$LOGIN" | wc -l)" -gt 0 ] && break
  sleep 0.1
done
shot logged_in_en
# A folder name the box cannot take: the main window answers with a toast.
# Positions are those of the main window's first page (disk row, "New
# folder"); when its layout moves them, the widget test's toast is used.
MAIN=$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | grep -vx "$LOGIN" | head -1)
eval "$(xdotool getwindowgeometry --shell "$MAIN")"
if [ "${WIDTH}x${HEIGHT}" = 1040x680 ]; then
  xdotool mousemove --sync $((X + 298)) $((Y + 196)) click --repeat 2 --delay 80 1
  sleep 2
  xdotool mousemove --sync $((X + 567)) $((Y + 82)) click 1
  sleep 1
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 40 "a/b"
  xdotool key Return
  for ((i = 0; i < 100; i++)); do
    if [ "$(xdotool search --onlyvisible --pid "$PID" 2>/dev/null | grep -vx -e "$LOGIN" -e "$MAIN" | wc -l)" -gt 0 ]; then
      shot err_toast_en
      touch "$WORK/real-toast"
      break
    fi
    sleep 0.1
  done
fi
stop

# A code the cloud does not know: connecting, then the failure panel.
start en_US
click bBindQRView.xml bind_loginSwitchBC "$LOGIN"
click bBindQRView.xml bind_bc "$LOGIN"
xdotool key --clearmodifiers ctrl+a BackSpace
xdotool type --delay 40 "$UNKNOWN"
click bBindQRView.xml bind_login "$LOGIN"
shot tutk_connecting_en
wait_count "tutk login failed" 1 180
shot tutk_failure_en
stop

# The code login with the remembered codes open, in each language.
for lang in en_US zh_CN zh_TW; do
  start "$lang"
  click bBindQRView.xml bind_loginSwitchBC "$LOGIN"
  click bBindQRView.xml bind_pulldown "$LOGIN"
  window_of popup >/dev/null
  case $lang in en_US) code=en ;; *) code=$(echo "$lang" | tr 'A-Z' 'a-z') ;; esac
  shot "bind_code_login_list_$code"
  stop
done
INNER

# What the login window never shows: the widget test's pictures.
mkdir -p "$WORK/widgets"
OMBRIX_SCREENSHOT_DIR="$WORK/widgets" xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb \
  "$BUILD/tests/test_ui_screens_test" --gtest_brief=1 >"$WORK/widgets.log" 2>&1 || { cat "$WORK/widgets.log"; exit 1; }
for name in encrypt_login_box_en err_box_en err_toast_en; do
  [ "$name" = err_toast_en ] && [ -e "$WORK/real-toast" ] && continue
  cp "$WORK/widgets/$name.png" "$OUT/$name.png"
  echo "screenshots: $name.png (widget test)"
done
# The update check's messages (newer, up to date, error) and the focus ring
# of the login window.
OMBRIX_SCREENSHOT_DIR="$WORK/widgets" QT_QPA_PLATFORM=offscreen OMBRIX_SOURCE_DIR=$PWD \
  "$BUILD/tests/test_views_update_message_test" --gtest_filter='UpdateBoxes.*' --gtest_brief=1 \
  >"$WORK/update.log" 2>&1 || { cat "$WORK/update.log"; exit 1; }
for name in update_newer_en_us update_uptodate_en_us update_error_en_us update_newer_zh_cn bind_focus_en; do
  cp "$WORK/widgets/$name.png" "$OUT/$name.png"
  echo "screenshots: $name.png (widget test)"
done
# The main window against the box emulator (offscreen), then each window
# area's own script (scripts/screenshots-<area>.sh).
BUILD="$BUILD" scripts/screenshots-main.sh "$OUT"
for area in scripts/screenshots-*.sh; do
  [ "$area" = scripts/screenshots-main.sh ] && continue
  BUILD="$BUILD" bash "$area" "$OUT"
done
ls "$OUT"
