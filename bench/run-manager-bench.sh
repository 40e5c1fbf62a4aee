#!/usr/bin/env bash
# Download queue benchmark on loopback: 1,000 files of 4 KiB through the
# download manager from zelvik-boxsim, beside rclone copying the same files
# from nginx (http backend). Usage: bench/run-manager-bench.sh [build-folder]
# (BIN_DIR=<folder with zelvik-boxsim and manager_bench> skips the build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-manager-bench}
COUNT=${COUNT:-1000}
BOX_ADDR=127.0.0.180
NGINX_ADDR=127.0.0.181

if [ -z "${BIN_DIR:-}" ]; then
  [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=OFF -DBENCH=ON >/dev/null
  cmake --build "$BUILD" -j2 --target zelvik-boxsim manager_bench >/dev/null || [ -x "$BUILD/bin/manager_bench" ]
  BIN_DIR=$PWD/$BUILD/bin
fi
BIN=$BIN_DIR

W=$(mktemp -d)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$W"
}
trap cleanup EXIT
freeport() { python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"; }
waitfor() { for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "timeout waiting for $2" >&2; exit 1; }

mkdir -p "$W/box/disk1/small" "$W/work" "$W/rclone" "$W/nginx/tmp" "$W/nginx/logs"
for i in $(seq 0 $((COUNT - 1))); do head -c 4096 /dev/urandom > "$W/box/disk1/small/$(printf %05d "$i").bin"; done

NPORT=$(freeport $NGINX_ADDR)
cat > "$W/nginx/nginx.conf" <<CONF
daemon off;
user root;
worker_processes 1;
pid $W/nginx/nginx.pid;
error_log $W/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $W/nginx/tmp/body;
  proxy_temp_path $W/nginx/tmp/proxy;
  fastcgi_temp_path $W/nginx/tmp/fastcgi;
  uwsgi_temp_path $W/nginx/tmp/uwsgi;
  scgi_temp_path $W/nginx/tmp/scgi;
  server { listen $NGINX_ADDR:$NPORT; root $W/box/disk1; autoindex on; }
}
CONF
nginx -p "$W/nginx" -c "$W/nginx/nginx.conf" &
PIDS+=($!)

BPORT=$(freeport $BOX_ADDR)
"$BIN/zelvik-boxsim" --root "$W/box" --address $BOX_ADDR --port "$BPORT" > "$W/box.log" 2>&1 &
PIDS+=($!)
waitfor "$W/box.log" "listening"
sleep 0.5

APPDATA="$W" "$BIN/manager_bench" $BOX_ADDR "$BPORT" /disk1/small "$COUNT" "$W/work"
echo "manager copies: $(ls "$W/work/dl" | wc -l)"

# rclone with its defaults (4 transfers at once), then one file at a time as
# the manager's single worker does.
for opts in "" "--transfers 1 --checkers 1"; do
  rm -rf "$W/rclone"; mkdir -p "$W/rclone"
  T0=$(date +%s.%N)
  # shellcheck disable=SC2086
  rclone copy --config /dev/null $opts --http-url "http://$NGINX_ADDR:$NPORT/small/" :http: "$W/rclone"
  T1=$(date +%s.%N)
  N=$(ls "$W/rclone" | wc -l)
  echo "rclone ${opts:-defaults} files=$N seconds=$(python3 -c "print(round($T1-$T0,3))") files_per_s=$(python3 -c "print(round($N/($T1-$T0),1))")"
done
