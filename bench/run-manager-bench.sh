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

source bench/lib.sh
bench_build zelvik-boxsim manager_bench

mkdir -p "$W/box/disk1/small" "$W/work" "$W/rclone"
for i in $(seq 0 $((COUNT - 1))); do head -c 4096 /dev/urandom > "$W/box/disk1/small/$(printf %05d "$i").bin"; done

start_nginx $NGINX_ADDR "$W/box/disk1"
BPORT=$(freeport $BOX_ADDR)
start_box box $BOX_ADDR "$BPORT"

APPDATA="$W" "$BIN/manager_bench" $BOX_ADDR "$BPORT" /disk1/small "$COUNT" "$W/work"
echo "manager copies: $(ls "$W/work/dl" | wc -l)"

# rclone with its defaults (4 transfers at once), then one file at a time as
# the manager's single worker does.
for opts in "" "--transfers 1 --checkers 1"; do
  rm -rf "$W/rclone"; mkdir -p "$W/rclone"
  T0=$(date +%s.%N)
  # shellcheck disable=SC2086
  rclone copy --config /dev/null $opts --http-url "$URL/small/" :http: "$W/rclone"
  T1=$(date +%s.%N)
  N=$(ls "$W/rclone" | wc -l)
  echo "rclone ${opts:-defaults} files=$N seconds=$(python3 -c "print(round($T1-$T0,3))") files_per_s=$(python3 -c "print(round($N/($T1-$T0),1))")"
done
