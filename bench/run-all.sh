#!/usr/bin/env bash
# ombrix-cli benchmarks, all on loopback, in one bounded run (under 10 min):
#  1. a 1 GiB download and upload with ombrix-cli against zelvik-boxsim beside
#     curl against nginx (GET, and PUT through its WebDAV module) and cat to
#     /dev/null, as ratios, with the client's peak RSS;
#  2. 1,000 files of 4 KiB: ombrix-cli get of the folder beside rclone (http
#     backend on nginx's autoindex) and curl fetching them one by one;
#  3. ls of folders of 1,000, 10,000 and 100,000 entries: time per entry;
#  4. resume: bytes sent twice after a kill in the middle of a 1 GiB get.
# Prints a table at the end. Usage: bench/run-all.sh [build-folder]
# (SIZE_MIB=1024 by default; BIN_DIR= points it at built programs).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build-cli}
SIZE_MIB=${SIZE_MIB:-1024}
BOX_ADDR=127.0.0.220
NGINX_ADDR=127.0.0.221
WHOLE_ADDR=127.0.0.222

if [ -z "${BIN_DIR:-}" ]; then
  [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$BUILD" -j2 --target zelvik-boxsim ombrix-cli >/dev/null
  BIN_DIR=$ROOT/$BUILD/bin
fi
BIN=$BIN_DIR
# Runs a command under cli_measure.py; a failed run stops the bench with its stderr.
measure() {
  local r
  r=$(python3 "$ROOT/bench/cli_measure.py" --err "$W/last.err" "$@") || { echo "bench: failed: $*" >&2; tail -5 "$W/last.err" >&2; exit 1; }
  echo "$r"
}
MEASURE=measure
DEADLINE=$((SECONDS + 570))

W=$(mktemp -d /tmp/ombrix-bench-XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$W"
}
trap cleanup EXIT

freeport() { python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"; }
waitfor() { for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "timeout waiting for $2 in $1" >&2; exit 1; }
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
mbps() { python3 -c "print(round($1/$2/1e6,1))"; }
ratio() { python3 -c "print(round(100*$2/$1))"; }
budget() { [ $SECONDS -lt $DEADLINE ] || { echo "bench: time budget spent, stopping before: $1" >&2; exit 1; }; }

mkdir -p "$W/box/disk1/small" "$W/box/disk1/up" "$W/www/up" "$W/dl" "$W/nginx/tmp" "$W/nginx/logs" "$W/data"
BYTES=$((SIZE_MIB * 1024 * 1024))
echo "bench: making a $SIZE_MIB MiB file and 1,000 files of 4 KiB"
head -c "${SIZE_MIB}M" /dev/urandom > "$W/box/disk1/big.bin"
ln "$W/box/disk1/big.bin" "$W/www/big.bin"
python3 - "$W/box/disk1/small" <<'PY'
import os, sys
for i in range(1000):
    with open(os.path.join(sys.argv[1], f"s{i:04d}.bin"), "wb") as f:
        f.write(os.urandom(4096))
PY
ln -s "$W/box/disk1/small" "$W/www/small"
cat "$W/box/disk1/big.bin" > /dev/null

NPORT=$(freeport $NGINX_ADDR)
cat > "$W/nginx/nginx.conf" <<CONF
daemon off;
$( [ "$(id -u)" = 0 ] && echo "user root;" )
worker_processes 1;
pid $W/nginx/nginx.pid;
error_log $W/nginx/logs/error.log;
events { worker_connections 256; }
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
    disable_symlinks off;
    dav_methods PUT;
    create_full_put_path on;
  }
}
CONF
nginx -p "$W/nginx" -c "$W/nginx/nginx.conf" &
PIDS+=($!)
URL="http://$NGINX_ADDR:$NPORT"

BPORT=$(freeport $BOX_ADDR)
DPORT=$(python3 -c 'import socket; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export OMBRIX_DISCOVERY_PORT=$DPORT OMBRIX_BROADCAST_ADDRESS=127.255.255.255
startbox() {  # name address extra-args...
  local name=$1 addr=$2; shift 2
  "$BIN/zelvik-boxsim" --root "$W/box" --address "$addr" --port "$BPORT" --password bench \
    --discovery-port "$DPORT" "$@" > "$W/$name.log" 2>&1 &
  PIDS+=($!)
  waitfor "$W/$name.log" "zelvik-boxsim listening"
}
startbox box $BOX_ADDR
CLI=("$BIN/ombrix-cli" --host $BOX_ADDR --port "$BPORT" --password bench --data-dir "$W/data")
for _ in $(seq 50); do curl -s -o /dev/null "$URL/" && break; sleep 0.1; done

# 1. 1 GiB both ways.
budget "1 GiB transfers"
T0=$(date +%s.%N); cat "$W/box/disk1/big.bin" > /dev/null; T1=$(date +%s.%N)
CAT=$(mbps $BYTES "$(python3 -c "print($T1-$T0)")")
GET_CURL=$(curl -s -o "$W/dl/curl.bin" -w '%{speed_download}' "$URL/big.bin" | python3 -c 'import sys; print(round(float(sys.stdin.read())/1e6,1))')
rm -f "$W/dl/curl.bin"
R=$($MEASURE "${CLI[@]}" get /disk1/big.bin -o "$W/dl")
cmp -s "$W/dl/big.bin" "$W/box/disk1/big.bin" || { echo "bench: download differs"; exit 1; }
GET_CLI=$(mbps $BYTES "$(field seconds "$R")"); GET_RSS=$(field maxrss_kib "$R")
rm -f "$W/dl/big.bin"
PUT_CURL=$(curl -s -T "$W/box/disk1/big.bin" -w '%{speed_upload}' "$URL/up/curl-up.bin" | python3 -c 'import sys; print(round(float(sys.stdin.read())/1e6,1))')
rm -f "$W/www/up/"*
ln "$W/box/disk1/big.bin" "$W/dl/put.bin"
R=$($MEASURE "${CLI[@]}" put "$W/dl/put.bin" /disk1/up)
cmp -s "$W/box/disk1/up/put.bin" "$W/box/disk1/big.bin" || { echo "bench: upload differs"; exit 1; }
PUT_CLI=$(mbps $BYTES "$(field seconds "$R")"); PUT_RSS=$(field maxrss_kib "$R")
rm -f "$W/box/disk1/up/put.bin" "$W/dl/put.bin"
echo "bench: 1 GiB done (get $GET_CLI MB/s, put $PUT_CLI MB/s)"

# 2. 1,000 small files.
budget "1,000 files"
R=$($MEASURE "${CLI[@]}" get /disk1/small -o "$W/dl/cli")
[ "$(ls "$W/dl/cli/small" | wc -l)" = 1000 ] || { echo "bench: ombrix-cli got $(ls "$W/dl/cli/small" | wc -l) files"; exit 1; }
SMALL_CLI=$(python3 -c "print(round(1000/$(field seconds "$R")))"); SMALL_RSS=$(field maxrss_kib "$R")
R=$($MEASURE rclone copy --config /dev/null --http-url "$URL/small/" :http: "$W/dl/rclone")
[ "$(ls "$W/dl/rclone" | wc -l)" = 1000 ] || { echo "bench: rclone got $(ls "$W/dl/rclone" | wc -l) files"; exit 1; }
SMALL_RCLONE=$(python3 -c "print(round(1000/$(field seconds "$R")))")
R=$($MEASURE rclone copy --config /dev/null --transfers 1 --checkers 1 --http-url "$URL/small/" :http: "$W/dl/rclone1")
SMALL_RCLONE1=$(python3 -c "print(round(1000/$(field seconds "$R")))")
mkdir -p "$W/dl/curl"
T0=$(date +%s.%N)
for f in "$W"/box/disk1/small/*; do n=$(basename "$f"); curl -s -o "$W/dl/curl/$n" "$URL/small/$n"; done
T1=$(date +%s.%N)
SMALL_CURL=$(python3 -c "print(round(1000/($T1-$T0)))")
# The client's own cost without the program start and login: time per file
# from the task rows' run times is not kept, so the connect alone is timed.
R=$($MEASURE "${CLI[@]}" df)
CONNECT_S=$(field seconds "$R")
rm -rf "$W/dl/"*
echo "bench: 1,000 files done"

# 3. Listings.
budget "listings"
python3 - "$W/box/disk1" <<'PY'
import os, sys
for n in (1000, 10000, 100000):
    d = os.path.join(sys.argv[1], f"list{n}")
    os.makedirs(d)
    for i in range(n):
        open(os.path.join(d, f"f{i:06d}.jpg"), "w").close()
PY
startbox whole $WHOLE_ADDR --func-mask 64
LS_ROWS=()
for n in 1000 10000 100000; do
  budget "ls of $n"
  RP=$($MEASURE "${CLI[@]}" ls /disk1/list$n --all)
  # A whole-folder answer above the link's 10 MiB frame limit is refused.
  if RW=$(python3 "$ROOT/bench/cli_measure.py" --err "$W/whole.err" "$BIN/ombrix-cli" --host $WHOLE_ADDR \
    --port "$BPORT" --password bench --data-dir "$W/data" ls /disk1/list$n --all); then
    SW=$(field seconds "$RW")
  else
    SW="refused: $(sed 's/^ombrix-cli: //' "$W/whole.err" | head -1)"
  fi
  LS_ROWS+=("$n|$(field seconds "$RP")|$SW|$(field maxrss_kib "$RP")")
done
CONNECT_WHOLE=$(field seconds "$($MEASURE "$BIN/ombrix-cli" --host $WHOLE_ADDR --port "$BPORT" --password bench --data-dir "$W/data" df)")
echo "bench: listings done"

# 4. Resume after a kill half-way through a 1 GiB get.
budget "resume"
rm -rf "$W/dl/"*
"${CLI[@]}" get /disk1/big.bin -o "$W/dl" > /dev/null 2>&1 &
GPID=$!
# Bytes the client wrote into the partial file (wchar: socket reads are not
# counted there, file writes are), sampled every 5 ms.
WCHAR=0
for _ in $(seq 6000); do
  W1=$(sed -n 's/^wchar: //p' /proc/$GPID/io 2>/dev/null || true)
  [ -n "$W1" ] && WCHAR=$W1
  [ "$WCHAR" -ge $((BYTES / 2)) ] && break
  sleep 0.005
done
kill -9 $GPID 2>/dev/null || echo "bench: the first get ended before the kill" >&2
wait $GPID 2>/dev/null || true
MARK2=$(wc -l < "$W/box.log")
R=$($MEASURE "${CLI[@]}" get /disk1/big.bin -o "$W/dl")
cmp -s "$W/dl/big.bin" "$W/box/disk1/big.bin" || { echo "bench: resumed download differs"; exit 1; }
SECOND=$(tail -n +$((MARK2 + 1)) "$W/box.log" | sed -n 's/.*stream 106 \/disk1\/big.bin \[\([0-9]*\), \([0-9]*\)).*/\1 \2/p' |
  awk '{s += $2 - $1} END {print s + 0}')
TWICE=$((WCHAR + SECOND - BYTES))
[ $TWICE -lt 0 ] && TWICE=0
echo "bench: resume done"

MIB() { python3 -c "print(round($1/1024,1))"; }
echo
echo "| measure | ombrix-cli | reference | ratio |"
echo "|---|---|---|---|"
echo "| 1 GiB download | $GET_CLI MB/s | curl GET $GET_CURL MB/s | $(ratio $GET_CURL $GET_CLI) % |"
echo "| 1 GiB upload | $PUT_CLI MB/s | curl PUT $PUT_CURL MB/s | $(ratio $PUT_CURL $PUT_CLI) % |"
echo "| cat to /dev/null | | $CAT MB/s | get at $(ratio $CAT $GET_CLI) % |"
echo "| peak RSS, get / put 1 GiB | $(MIB $GET_RSS) / $(MIB $PUT_RSS) MiB | | |"
echo "| 1,000 x 4 KiB, files/s | $SMALL_CLI | rclone $SMALL_RCLONE (1 transfer: $SMALL_RCLONE1), curl one by one $SMALL_CURL | $(ratio $SMALL_RCLONE $SMALL_CLI) % of rclone |"
echo "| start, login and one command (df) | $CONNECT_S s | | |"
echo
echo "| entries | ls --all, pages of 1,000 | peak RSS | ls --all, whole (mask 0x40) |"
echo "|---|---|---|---|"
PREV_N=0; PREV_S=$CONNECT_S; GROWTH=()
for row in "${LS_ROWS[@]}"; do
  IFS='|' read -r n sp sw rss <<<"$row"
  [[ "$sw" == refused* ]] || sw="$sw s"
  echo "| $n | $sp s | $(MIB $rss) MiB | $sw |"
  GROWTH+=("$PREV_N to $n entries: $(python3 -c "print(round(($sp-$PREV_S)/($n-$PREV_N)*1e6,1))") µs per added entry")
  PREV_N=$n; PREV_S=$sp
done
printf '%s\n' "${GROWTH[@]}"
echo "(0 entries: a df run, i.e. start, login and one command; page mode)"
echo
echo "| resume after a kill at the middle of a 1 GiB get | bytes |"
echo "|---|---|"
echo "| written by the first run before the kill (wchar) | $WCHAR |"
echo "| asked for by the second run | $SECOND |"
echo "| sent twice (sum less the file size) | $TWICE ($(python3 -c "print(round(100*$TWICE/$BYTES,2))") % of the file) |"
echo
echo "bench: total $SECONDS s"
