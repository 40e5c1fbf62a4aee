#!/usr/bin/env bash
# Installs every Debian package the build, the program, the emulators, the tests
# and the benchmarks need. Idempotent: returns at once when all are present.
set -euo pipefail

PKGS=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  # core libraries
  libssl-dev libcurl4-openssl-dev libpaho-mqtt-dev libjson-c-dev libcjson-dev
  libsqlite3-dev sqlite3 libtinyxml-dev libeasyloggingpp-dev libstb-dev
  libqrencode-dev libpng-dev zlib1g-dev
  # desktop program
  qt6-base-dev qt6-tools-dev libqt6uitools6 libqt6svg6-dev libqt6opengl6-dev libgl-dev libmpv-dev
  # the sync tab's embedded web view
  qt6-webengine-dev
  fonts-noto-cjk
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev mosquitto mosquitto-clients openssl
  xvfb xauth imagemagick xdotool zbar-tools nginx-light rclone curl python3 iproute2
  procps time
  # sample media of the demo and the player's tests
  ffmpeg
  # the BT download page's test: a real download service and a browser
  aria2 chromium
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# Debian starts these services on install; tests run their own instances.
for svc in mosquitto nginx; do
  if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true; fi
  $SUDO pkill -x "$svc" >/dev/null 2>&1 || true
done
