#!/usr/bin/env bash
# File-service benchmarks on loopback: a 1 GiB download and upload with the
# client against zelvik-boxsim, beside curl against nginx (GET, and PUT to its
# WebDAV module) and a plain cat of the file; then the listing costs (client
# side per entry, and a 10,000-entry folder page by page and whole).
# Usage: bench/run-file-bench.sh [build-folder]   (SIZE_MIB=1024 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-file-bench}
SIZE_MIB=${SIZE_MIB:-1024}
BOX_ADDR=127.0.0.90
WHOLE_ADDR=127.0.0.91
NGINX_ADDR=127.0.0.92

# An already built folder is reused when the tree cannot be configured right now.
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=OFF -DBENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim file_transfer_bench >/dev/null ||
  [ -x "$BUILD/bin/file_transfer_bench" ]
BIN=$PWD/$BUILD/bin

W=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$W"
}
trap cleanup EXIT

freeport() { python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"; }
# The client's log lines go to a file; shown only when a run fails.
client() { "$BIN/file_transfer_bench" "$@" 2>"$W/client.log" || { tail -20 "$W/client.log"; exit 1; }; }
waitfor() { for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "timeout waiting for $2" >&2; exit 1; }

mkdir -p "$W/box/disk1/big" "$W/www/up" "$W/dl" "$W/nginx/tmp" "$W/nginx/logs" "$W/appdata"
export APPDATA="$W/appdata"
echo "making a ${SIZE_MIB} MiB file"
head -c "${SIZE_MIB}M" /dev/urandom > "$W/box/disk1/big.bin"
ln "$W/box/disk1/big.bin" "$W/www/big.bin"
BYTES=$(stat -c %s "$W/box/disk1/big.bin")
cat "$W/box/disk1/big.bin" > /dev/null  # warm the page cache for every reader

T0=$(date +%s.%N); cat "$W/box/disk1/big.bin" > /dev/null; T1=$(date +%s.%N)
echo "cat bytes=$BYTES MB/s=$(python3 -c "print(round($BYTES/($T1-$T0)/1e6,1))")"

NPORT=$(freeport $NGINX_ADDR)
cat > "$W/nginx/nginx.conf" <<CONF
daemon off;
user root;
worker_processes 1;
pid $W/nginx/nginx.pid;
error_log $W/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_max_body_size 0;
  client_body_temp_path $W/nginx/tmp/body;
  proxy_temp_path $W/nginx/tmp/proxy;
  fastcgi_temp_path $W/nginx/tmp/fastcgi;
  uwsgi_temp_path $W/nginx/tmp/uwsgi;
  scgi_temp_path $W/nginx/tmp/scgi;
  server {
    listen $NGINX_ADDR:$NPORT;
    root $W/www;
    autoindex on;
    dav_methods PUT;
    create_full_put_path on;
  }
}
CONF
nginx -p "$W/nginx" -c "$W/nginx/nginx.conf" &
PIDS+=($!)
sleep 0.5

BPORT=$(freeport $BOX_ADDR)
"$BIN/zelvik-boxsim" --root "$W/box" --address $BOX_ADDR --port "$BPORT" > "$W/box.log" 2>&1 &
PIDS+=($!)
waitfor "$W/box.log" "listening"
LPORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

for round in 1 2 3; do
  echo "round $round"
  rm -f "$W/dl/"*
  echo "curl GET MB/s=$(curl -s -o "$W/dl/curl.bin" -w '%{speed_download}' "http://$NGINX_ADDR:$NPORT/big.bin" | python3 -c 'import sys; print(round(float(sys.stdin.read())/1e6,1))')"
  rm -f "$W/dl/"*
  client download $BOX_ADDR "$BPORT" "$LPORT" /disk1/big.bin "$W/dl"
  cmp -s "$W/dl/big.bin" "$W/box/disk1/big.bin" && echo "download identical" || { echo "download DIFFERS"; exit 1; }
  rm -f "$W/dl/"* "$W/www/up/"*
  echo "curl PUT MB/s=$(curl -s -T "$W/box/disk1/big.bin" -w '%{speed_upload}' "http://$NGINX_ADDR:$NPORT/up/curl-up.bin" | python3 -c 'import sys; print(round(float(sys.stdin.read())/1e6,1))')"
  rm -f "$W/www/up/"* "$W/box/disk1/up.bin"
  client upload $BOX_ADDR "$BPORT" "$LPORT" "$W/box/disk1/big.bin" /disk1/up.bin
  for _ in $(seq 100); do grep -q "up.bin.*complete" "$W/box.log" && break; sleep 0.1; done
  cmp -s "$W/box/disk1/up.bin" "$W/box/disk1/big.bin" && echo "upload identical" || { echo "upload DIFFERS"; exit 1; }
  rm -f "$W/box/disk1/up.bin"
done

echo "listing: 10,000 entries"
python3 - "$W/box/disk1/big" <<'PY'
import os, sys
for i in range(10000):
    open(os.path.join(sys.argv[1], f"f{i:05d}.jpg"), "w").close()
PY
"$BIN/zelvik-boxsim" --root "$W/box" --address $WHOLE_ADDR --port "$BPORT" --func-mask 64 > "$W/box2.log" 2>&1 &
PIDS+=($!)
waitfor "$W/box2.log" "listening"
for len in 100 1000; do
  echo -n "page length $len: "
  client list $BOX_ADDR "$BPORT" "$LPORT" /disk1/big $len
done
echo -n "whole (mask 0x40): "
client list $WHOLE_ADDR "$BPORT" "$LPORT" /disk1/big 1000

echo "client-side listing cost"
"$BIN/file_transfer_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark"
