#!/usr/bin/env bash
# The real program shows a box's photos and a video on a virtual screen
# (Xvfb, Mesa's software OpenGL), against zelvik-boxsim on loopback with
# its web port, driven from outside like a person (xdotool):
#   1. a folder of JPEGs with Exif thumbnails and a video, in tile layout:
#      the photo tiles show their thumbnails, not the file-type icon;
#   2. a double-click on a photo opens the picture window: its title and
#      count, the picture and a strip with a thumbnail of each photo;
#   3. a double-click on the video opens the player, which shows decoded
#      frames of the test source (grabbed from its window with import).
# What is shown is read from the screen: the program's screen log
# (OMBRIX_TEST_SCREEN_LOG) says where each control was painted, ImageMagick
# grabs those places and counts their colours (an icon or an empty player
# has few, a photo or the test video many).
#   tests/ui/program_media_test.sh BIN_DIR
# MEDIA_SHOTS=FOLDER keeps the grabbed pictures there; MEDIA_NO_WEB_PORT=1
# starts the box without its web port (no thumbnails, no video): the test
# must fail then.
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(cd "${1:?usage: program_media_test.sh BIN_DIR}" && pwd)
for tool in xvfb-run xdotool openssl python3 ffmpeg import convert; do
  command -v "$tool" >/dev/null || { echo "program_media: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
SHOTS=
if [ -n "${MEDIA_SHOTS:-}" ]; then SHOTS=$(mkdir -p "$MEDIA_SHOTS" && cd "$MEDIA_SHOTS" && pwd); fi

source scripts/program-peers.sh
source scripts/program-windows.sh
make_work media
bash scripts/make-test-ca.sh "$WORK" "Ombrix Media Test CA" >/dev/null

# Two photos with Exif thumbnails (made as the sample box's are) and a
# 20 s video of ffmpeg's colour test source.
mkdir -p "$WORK/box/disk1/media"
python3 - "$WORK/box/disk1/media" <<'PY'
import os, runpy, sys, tempfile
from types import SimpleNamespace
sample = SimpleNamespace(**runpy.run_path("scripts/make-sample.py"))
out = sys.argv[1]
with tempfile.TemporaryDirectory() as tmp:
    for name, source in (("holiday.jpg", "testsrc2=size=1600x1200"), ("garden.jpg", "mandelbrot=size=1600x1200")):
        big, small = os.path.join(tmp, name), os.path.join(tmp, "thumb-" + name)
        sample.ffmpeg("-f", "lavfi", "-i", source, "-frames:v", "1", "-q:v", "3", big)
        sample.ffmpeg("-i", big, "-vf", "scale=160:120", "-q:v", "5", small)
        photo, thumb = open(big, "rb").read(), open(small, "rb").read()
        with open(os.path.join(out, name), "wb") as f:
            f.write(photo[:2] + sample.exif_app1(thumb) + photo[2:])
sample.ffmpeg("-f", "lavfi", "-i", "testsrc2=duration=20:size=640x360:rate=25", "-c:v", "libx264", "-preset",
              "ultrafast", "-pix_fmt", "yuv420p", "-movflags", "+faststart", os.path.join(out, "clip.mp4"))
PY

BOX_ADDR=127.0.0.232 BOX_CODE=MDIA0000ZELVIK32 BOX_MAC=02:00:5e:00:02:32
BOX_PW=Box-pw-232
BOX_PORT=$(free_port tcp)
DISCOVERY_PORT=$(free_port udp)
WEB_PORT=$(free_port tcp)
printf '[{"bc": "%s", "dev_id": "MDIA-LAN-0232", "deviceId": "mdia-0232", "deviceName": "Media LAN", "deviceType": "V7", "mac": "%s", "online": "true"}]\n' \
  "$BOX_CODE" "$BOX_MAC" > "$WORK/boxes.json"
start_cloudsim mdiatest00000001
WEB_OPTS=(--web-port "$WEB_PORT")
[ -z "${MEDIA_NO_WEB_PORT:-}" ] || WEB_OPTS=()
"$BIN/zelvik-boxsim" --address "$BOX_ADDR" --port "$BOX_PORT" --discovery-port "$DISCOVERY_PORT" --root "$WORK/box" \
  --username "$BOX_CODE" --password "$BOX_PW" --mac "$BOX_MAC" --device-name "Media LAN" --admin-password-status 1 \
  "${WEB_OPTS[@]}" >"$WORK/boxsim.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/boxsim.log" "zelvik-boxsim listening" 10

export OMBRIX_BROADCAST_ADDRESS=127.255.255.255 OMBRIX_DISCOVERY_PORT="$DISCOVERY_PORT" OMBRIX_BOX_PORT="$BOX_PORT"
export OMBRIX_BOX_WEB_PORT="$WEB_PORT" OMBRIX_STATUS_LISTENER_PORT=$(free_port udp)
export OMBRIX_MQTT_HOST=127.0.0.1 OMBRIX_MQTT_PORT=$(free_port tcp) OMBRIX_MQTT_CERT_BUNDLE_FILE="$WORK/ca.pem"
export BOX_CODE BOX_PW BIN WORK SHOTS

xvfb-run -a -s "-screen 0 1280x800x24" bash -s <<'INNER'
set -euo pipefail
export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
SLOG="$WORK/screen.log"
LOG="$WORK/data/Ombrix/lib_log.txt"
fail() {
  echo "program_media: $*" >&2
  echo "--- screen log (last lines)" >&2; tail -25 "$SLOG" >&2 || true
  echo "--- program log (last lines)" >&2; tail -25 "$LOG" >&2 || true
  import -window root "$WORK/failed.png" 2>/dev/null || true
  [ -z "$SHOTS" ] || cp "$WORK/failed.png" "$SHOTS/program_failed_en_us.png" 2>/dev/null || true
  exit 1
}
MARK=0
mark() { MARK=$(wc -l < "$SLOG" 2>/dev/null || echo 0); }
seen() {  # seen PATTERN [SECONDS]: a screen log line matching PATTERN appears after the mark
  local i
  for ((i = 0; i <= ${2:-20} * 10; i++)); do
    tail -n +$((MARK + 1)) "$SLOG" 2>/dev/null | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
where() {  # where CONTROL [TEXT]: "x y" of the control where it was last painted (with TEXT)
  grep -P "^[0-9:.]*\ttext\t[^\t]*\t$1\t[0-9,]*\t${2:-}" "$SLOG" 2>/dev/null | tail -1 | cut -f5 | tr , ' '
}
click() {  # click CONTROL [TEXT [xdotool click options]]
  local i x= y=
  for ((i = 0; i < 200; i++)); do
    read -r x y < <(where "$1" "${2:-}") || true
    [ -n "$x" ] && break
    sleep 0.1
  done
  [ -n "$x" ] || fail "$1 ${2:-} was never painted"
  mark
  xdotool mousemove --sync "$x" "$y" click "${@:3}" 1
  sleep 0.3
}
colours() {  # colours FILE WxH+X+Y: the number of different colours in that part of a picture
  convert "$1" -crop "$2" +repage -format %k info:
}
primaries() {  # primaries FILE WxH+X+Y: true when strong red, green and blue each fill a share of that part
  local c expr share
  for c in 'r>0.7&&g<0.3&&b<0.3' 'g>0.7&&r<0.3&&b<0.3' 'b>0.7&&r<0.3&&g<0.3'; do
    share=$(convert "$1" -crop "$2" +repage -fx "$c" -format '%[fx:mean]' info:)
    python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.005 else 1)" "$share" || return 1
  done
}
grab() {  # grab NAME [WINDOW]: the screen (or a window) into $WORK/NAME.png, kept in SHOTS
  import -window "${2:-root}" "$WORK/$1.png"
  [ -z "$SHOTS" ] || cp "$WORK/$1.png" "$SHOTS/$1_en_us.png"
}
# The photo tile's icon: painted 58 px above its name, 64x64.
tile_icon() {  # tile_icon NAME: "x y" of the centre of the tile's picture
  local x y
  read -r x y < <(where folder_tile_name "$1") || return 1
  echo "$x $((y - 58))"
}

export OMBRIX_TEST_SCREEN_LOG=$SLOG
mkdir -p "$WORK/data/Ombrix"
APPDATA="$WORK/data" XDG_RUNTIME_DIR="$WORK/data" LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= "$BIN/ombrix" \
  >>"$WORK/ombrix.out" 2>&1 &
PID=$!
PIDS+=($PID)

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
seen "^[0-9:.]*	text	main	folder_list_item_name	[0-9,]*	disk1$" || fail "disk1 not listed"
click folder_list_item_name disk1 --repeat 2 --delay 80
seen "^[0-9:.]*	text	main	folder_list_item_name	[0-9,]*	media$" || fail "the media folder not listed"
click folder_list_item_name media --repeat 2 --delay 80
seen "^[0-9:.]*	text	main	nav_btn	[0-9,]*	.*media$" || fail "the media folder was not opened"

# 1. Tiles: each photo's tile shows its thumbnail.
click folder_ttile
seen "^[0-9:.]*	text	main	folder_tile_name	[0-9,]*	holiday\.jpg$" || fail "no tile for holiday.jpg"
seen "^[0-9:.]*	text	main	folder_tile_name	[0-9,]*	garden\.jpg$" || fail "no tile for garden.jpg"
seen "^[0-9:.]*	text	main	folder_tile_name	[0-9,]*	clip\.mp4$" || fail "no tile for clip.mp4"
for ((i = 0; i < 100; i++)); do
  import -window root "$WORK/tiles.png"
  ok=1
  for photo in holiday.jpg garden.jpg; do
    read -r x y < <(tile_icon "$photo")
    n=$(colours "$WORK/tiles.png" "56x40+$((x - 28))+$((y - 20))")
    [ "$n" -ge 200 ] || ok=0
  done
  [ "$ok" = 1 ] && break
  sleep 0.2
done
grab program_tiles
for photo in holiday.jpg garden.jpg; do
  read -r x y < <(tile_icon "$photo")
  n=$(colours "$WORK/program_tiles.png" "56x40+$((x - 28))+$((y - 20))")
  [ "$n" -ge 200 ] || fail "the tile of $photo shows no thumbnail ($n colours)"
  echo "program_media: tile $photo: $n colours"
done
echo "program_media: 1. tiles show the photos' thumbnails"

# 2. The picture window, with the photo and a strip of both photos.
click folder_tile_name holiday.jpg --repeat 2 --delay 80
seen "^[0-9:.]*	show	pic_custom_view	" 20 || fail "no picture window"
seen "^[0-9:.]*	text	pic_custom_view	pic_title	[0-9,]*	holiday\.jpg$" || fail "the picture window does not name holiday.jpg"
seen "^[0-9:.]*	text	pic_custom_view	pic_count	[0-9,]*	.*2" || fail "the picture window does not count 2 photos"
read -r cx cy < <(where pic_content) || fail "the picture was never painted"
mapfile -t strip < <(grep -P "^[0-9:.]*\ttext\tpic_custom_view\tpic_item_content\t" "$SLOG" | cut -f5 | sort -u)
for ((i = 0; i < 100; i++)); do
  import -window root "$WORK/pic.png"
  ok=1
  primaries "$WORK/pic.png" "600x400+$((cx - 300))+$((cy - 200))" || ok=0
  for at in "${strip[@]}"; do
    [ "$(colours "$WORK/pic.png" "40x30+$((${at%,*} - 20))+$((${at#*,} - 15))")" -ge 100 ] || ok=0
  done
  [ "$ok" = 1 ] && break
  sleep 0.2
done
grab program_picture
[ "${#strip[@]}" -ge 2 ] || fail "the strip shows ${#strip[@]} pictures, not 2"
# holiday.jpg is the colour bars of ffmpeg's testsrc2.
primaries "$WORK/program_picture.png" "600x400+$((cx - 300))+$((cy - 200))" ||
  fail "the picture window does not show the photo's colour bars"
for at in "${strip[@]}"; do
  n=$(colours "$WORK/program_picture.png" "40x30+$((${at%,*} - 20))+$((${at#*,} - 15))")
  [ "$n" -ge 100 ] || fail "a strip picture at $at shows no thumbnail ($n colours)"
  echo "program_media: strip picture at $at: $n colours"
done
echo "program_media: 2. the picture window shows the photo and its strip"
click pic_view_close
seen "^[0-9:.]*	hide	pic_custom_view	" 10 || fail "the picture window did not close"

# 3. The player: decoded frames of the test source in its window.
click folder_tile_name clip.mp4 --repeat 2 --delay 80
seen "^[0-9:.]*	text	[^	]*	player_name	[0-9,]*	clip\.mp4$" 20 || fail "no player for clip.mp4"
seen "^[0-9:.]*	text	[^	]*	player_time	[0-9,]*	0:00:0[1-9]/0:00:20$" 30 || fail "the video does not play"
read -r px py < <(where player_name clip.mp4)
WIN=
for w in $(xdotool search --onlyvisible --pid "$PID" 2>/dev/null); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  if [ "$px" -ge "$X" ] && [ "$px" -lt $((X + WIDTH)) ] && [ "$py" -ge "$Y" ] && [ "$py" -lt $((Y + 60)) ]; then
    WIN=$w
    break
  fi
done
[ -n "$WIN" ] || fail "no window of the player"
eval "$(xdotool getwindowgeometry --shell "$WIN")"
# The picture between the title bar (40) and the controls (about 100).
VIDEO="$((WIDTH - 40))x$((HEIGHT - 180))+20+50"
for ((i = 0; i < 100; i++)); do
  import -window "$WIN" "$WORK/player.png"
  [ "$(colours "$WORK/player.png" "$VIDEO")" -ge 1000 ] && break
  sleep 0.2
done
grab program_player "$WIN"
n=$(colours "$WORK/program_player.png" "$VIDEO")
[ "$n" -ge 1000 ] || fail "the player shows no decoded picture ($n colours)"
# The test source's colour bars: strong red, green and blue are on screen.
primaries "$WORK/program_player.png" "$VIDEO" || fail "the player's picture lacks the test source's colour bars"
echo "program_media: player: $n colours"
echo "program_media: 3. the player shows the video's decoded frames"
kill -TERM "$PID"
for ((i = 0; i < 100; i++)); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$PID" 2>/dev/null || fail "the program did not end on TERM while playing"
wait "$PID" || fail "the program did not end cleanly"
echo "program_media: ended $(date +%T)"
exit 0
INNER
