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

source bench/lib.sh
bench_build zelvik-boxsim file_transfer_bench

# The client's log lines go to a file; shown only when a run fails.
client() { "$BIN/file_transfer_bench" "$@" 2>"$W/client.log" || { tail -20 "$W/client.log"; exit 1; }; }

mkdir -p "$W/box/disk1/big" "$W/www/up" "$W/dl" "$W/appdata"
export APPDATA="$W/appdata"
echo "making a ${SIZE_MIB} MiB file"
head -c "${SIZE_MIB}M" /dev/urandom > "$W/box/disk1/big.bin"
ln "$W/box/disk1/big.bin" "$W/www/big.bin"
BYTES=$(stat -c %s "$W/box/disk1/big.bin")
cat "$W/box/disk1/big.bin" > /dev/null  # warm the page cache for every reader

T0=$(date +%s.%N); cat "$W/box/disk1/big.bin" > /dev/null; T1=$(date +%s.%N)
echo "cat bytes=$BYTES MB/s=$(python3 -c "print(round($BYTES/($T1-$T0)/1e6,1))")"

start_nginx $NGINX_ADDR "$W/www"
BPORT=$(freeport $BOX_ADDR)
start_box box $BOX_ADDR "$BPORT"
LPORT=$(freeudp)

for round in 1 2 3; do
  echo "round $round"
  rm -f "$W/dl/"*
  echo "curl GET MB/s=$(curl -s -o "$W/dl/curl.bin" -w '%{speed_download}' "$URL/big.bin" | python3 -c 'import sys; print(round(float(sys.stdin.read())/1e6,1))')"
  rm -f "$W/dl/"*
  client download $BOX_ADDR "$BPORT" "$LPORT" /disk1/big.bin "$W/dl"
  cmp -s "$W/dl/big.bin" "$W/box/disk1/big.bin" && echo "download identical" || { echo "download DIFFERS"; exit 1; }
  rm -f "$W/dl/"* "$W/www/up/"*
  echo "curl PUT MB/s=$(curl -s -T "$W/box/disk1/big.bin" -w '%{speed_upload}' "$URL/up/curl-up.bin" | python3 -c 'import sys; print(round(float(sys.stdin.read())/1e6,1))')"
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
start_box box2 $WHOLE_ADDR "$BPORT" --func-mask 64
for len in 100 1000; do
  echo -n "page length $len: "
  client list $BOX_ADDR "$BPORT" "$LPORT" /disk1/big $len
done
echo -n "whole (mask 0x40): "
client list $WHOLE_ADDR "$BPORT" "$LPORT" /disk1/big 1000

echo "client-side listing cost"
"$BIN/file_transfer_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null | grep -E "median|Benchmark"
