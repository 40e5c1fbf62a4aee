#!/usr/bin/env bash
# The real program opens the box's vault: on a virtual screen (Xvfb) against
# zelvik-boxsim (with a vault, its feature bit set) and zelvik-cloudsim on
# loopback, xdotool logs in with the bind code, clicks the vault entry,
# cancels the password box (the folder tab comes back, nothing is listed),
# clicks the entry again and types the vault password: the vault is opened
# and listed.
#   tests/ui/vault_program_test.sh BIN_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
BIN=$(cd "${1:?usage: vault_program_test.sh BIN_DIR}" && pwd)
for tool in xvfb-run xdotool openssl python3; do
  command -v "$tool" >/dev/null || { echo "vault_program: $tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/ombrix-vault-XXXXXX)
PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT

source scripts/program-peers.sh
bash scripts/make-test-ca.sh "$WORK" "Ombrix Vault Test CA" >/dev/null

ADDR=127.0.0.209 CODE=VAULT000ZELVIK09 MAC=02:00:5e:00:02:09
BOX_PW=Box-pw-209 VAULT_PW=Vault-pw-209
BOX_PORT=$(free_port tcp)
DISCOVERY_PORT=$(free_port udp)
mkdir -p "$WORK/box/disk1" "$WORK/box/.vault"
for n in passport.pdf keys.txt; do echo "$n" > "$WORK/box/.vault/$n"; done
# Bit 18 of the feature mask: the box has a vault.
"$BIN/zelvik-boxsim" --address "$ADDR" --port "$BOX_PORT" --discovery-port "$DISCOVERY_PORT" --root "$WORK/box" \
  --username "$CODE" --password "$BOX_PW" --mac "$MAC" --device-name "Vault box" --admin-password-status 1 \
  --func-mask 262144 --vault-password "$VAULT_PW" >"$WORK/boxsim.log" 2>&1 &
PIDS+=($!)
wait_for "$WORK/boxsim.log" "zelvik-boxsim listening" 10

printf '[{"bc": "%s", "dev_id": "VAULT-LAN-0209", "deviceId": "vault-0209", "deviceName": "Vault box", "deviceType": "V7", "mac": "%s", "online": "true"}]\n' \
  "$CODE" "$MAC" > "$WORK/boxes.json"
start_cloudsim vaulttest0000001

export OMBRIX_BROADCAST_ADDRESS=127.255.255.255 OMBRIX_DISCOVERY_PORT="$DISCOVERY_PORT" OMBRIX_BOX_PORT="$BOX_PORT"
export OMBRIX_STATUS_LISTENER_PORT=$(free_port udp)
# No broker: the QR code's wait ends at once on a closed port.
export OMBRIX_MQTT_HOST=127.0.0.1 OMBRIX_MQTT_PORT=$(free_port tcp) OMBRIX_MQTT_CERT_BUNDLE_FILE="$WORK/ca.pem"
export OMBRIX_TUNNEL_RENDEZVOUS="$WORK/rendezvous.txt"
: > "$WORK/rendezvous.txt"
export CODE BOX_PW VAULT_PW BIN WORK

xvfb-run -a -s "-screen 0 1280x800x24" bash -s <<'INNER'
set -euo pipefail
export QT_QPA_PLATFORM=xcb
LAYOUTS=skin/layout
pos() { python3 scripts/layout_pos.py "$LAYOUTS/$1" "$2"; }
window_of() {  # the visible window of the program whose size is $1 (WxH)
  local i w
  for ((i = 0; i < 600; i++)); do
    for w in $(xdotool search --onlyvisible --pid "$PID" 2>/dev/null || true); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "${WIDTH}x${HEIGHT}" = "$1" ] && { echo "$w"; return 0; }
    done
    sleep 0.1
  done
  echo "vault_program: no $1 window appeared" >&2
  return 1
}
gone() {  # gone WINDOW: waits until it is no longer shown
  local i
  for ((i = 0; i < 300; i++)); do
    xdotool search --onlyvisible --pid "$PID" 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  echo "vault_program: window $1 still shown" >&2
  return 1
}
click() {  # click LAYOUT CONTROL WINDOW
  local x y
  read -r x y < <(pos "$1" "$2")
  eval "$(xdotool getwindowgeometry --shell "$3")"
  xdotool mousemove --sync $((X + x)) $((Y + y)) click 1
  sleep 0.3
}
at() {  # at WINDOW X Y: a click at X,Y of the window
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --sync $((X + $2)) $((Y + $3)) click 1
  sleep 0.3
}
boxlog() { grep -cF -- "$1" "$WORK/boxsim.log" || true; }
wait_box() {  # wait_box TEXT N: the box logged TEXT at least N times
  local i
  for ((i = 0; i < 300; i++)); do
    [ "$(boxlog "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  echo "vault_program: the box did not log '$1' $2 times" >&2
  return 1
}

mkdir -p "$WORK/appdata/Ombrix"
APPDATA="$WORK/appdata" XDG_RUNTIME_DIR="$WORK/appdata" LANG=en_US.UTF-8 LC_ALL= LC_MESSAGES= "$BIN/ombrix" \
  >"$WORK/ombrix.out" 2>&1 &
PID=$!
LOG="$WORK/appdata/Ombrix/lib_log.txt"
LOGIN=$(window_of 400x400)
click bBindQRView.xml bind_loginSwitchBC "$LOGIN"
click bBindQRView.xml bind_bc "$LOGIN"
xdotool type --delay 40 "$CODE"
click bBindQRView.xml bind_login "$LOGIN"
PWD_BOX=$(window_of 364x264)
click pwd_box.xml device_pwd "$PWD_BOX"
xdotool type --delay 40 "$BOX_PW"
xdotool key Return
MAIN=$(window_of 1040x680)
wait_box "request cmd 15 " 2  # the feature mask read: the vault's entry shows

# The vault's entry, second in the left navigation; the password box comes
# up; its cancel leaves the vault locked.
at "$MAIN" 100 132
VAULT_BOX=$(window_of 364x264)
click encrypt_login_box.xml err_box_cancel "$VAULT_BOX"
gone "$VAULT_BOX"
sleep 1
[ "$(boxlog 'request cmd 203 ')" -eq 0 ] || { echo "vault_program: listed after a cancel" >&2; exit 1; }
[ "$(boxlog 'request cmd 210 ')" -eq 0 ] || { echo "vault_program: opened after a cancel" >&2; exit 1; }

# Again: the password box asks anew; the right password opens and lists.
at "$MAIN" 100 132
VAULT_BOX=$(window_of 364x264)
click encrypt_login_box.xml device_pwd "$VAULT_BOX"
xdotool type --delay 40 "$VAULT_PW"
xdotool key Return
wait_box "vault: opened" 1
wait_box "request cmd 203 " 1
gone "$VAULT_BOX"
grep -qF "EncryptSpacePath  success path" "$LOG" || { echo "vault_program: no vault path logged" >&2; exit 1; }
grep -qF "getFileListComplete" "$LOG" || { echo "vault_program: the vault's page was not shown" >&2; exit 1; }
import -window "$MAIN" "$WORK/vault.png" 2>/dev/null || true
echo "vault_program: the vault was opened and listed"
kill -TERM "$PID"
wait "$PID" || true
INNER
