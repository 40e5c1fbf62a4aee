#!/usr/bin/env bash
# Every row of the ombrix-cli benchmark table in one bounded run (under 10
# minutes), all on loopback, each command timed as a whole process:
#  - 1 GiB get and put with ombrix-cli against zelvik-boxsim beside curl GET
#    and PUT against nginx, with the client's peak RSS;
#  - 1,000 files of 4 KiB: ombrix-cli get of the folder beside rclone (http
#    backend on nginx's autoindex) with one transfer and with its defaults,
#    and ombrix-cli put of the folder (each file confirmed by the box) beside
#    curl PUTting the same files over one connection;
#  - ls --all of 100,000 entries (pages of 1,000), and the same folder in one
#    answer from a box with function mask 0x40;
#  - bytes fetched again after a get killed at the middle of the file.
# ROUNDS rounds (5 by default), medians; the table goes to stdout and, with
# WRITE_README=1 (the default), into bench/README.md between its markers.
# Usage: bench/run-all.sh [build-folder]  (SIZE_MIB=1024, BIN_DIR= skips the build)
# ONLY=small runs the small-file rows alone, ONLY=big the 1 GiB get and put
# (ROUNDS rounds, README untouched);
# VS_BIN=folder adds the ombrix-cli of that folder to it, each round in turn,
# for a before/after in the same run; VS_BOX=file does the same for a second
# zelvik-boxsim (on its own address, same files, same client).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=${1:-build-cli}
SIZE_MIB=${SIZE_MIB:-1024}
ROUNDS=${ROUNDS:-5}
LIST_N=${LIST_N:-100000}
BOX_ADDR=127.0.0.220
VS_BOX_ADDR=127.0.0.223
NGINX_ADDR=127.0.0.221
WHOLE_ADDR=127.0.0.222
DEADLINE=$((SECONDS + 570))

source bench/lib.sh
bench_build zelvik-boxsim ombrix-cli
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)

# seconds=S maxrss_kib=K of one command; a failed run stops the bench.
measure() {
  python3 "$ROOT/bench/cli_measure.py" --err "$W/last.err" "$@" ||
    { echo "bench: failed: $*" >&2; tail -5 "$W/last.err" >&2; exit 1; }
}
field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
budget() { [ $SECONDS -lt $DEADLINE ] || { echo "bench: time budget spent, stopping before: $1" >&2; exit 1; }; }
median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
calc() { python3 -c "print($1)"; }
curlrate() { python3 -c 'import sys; print(float(sys.stdin.read())/1e6)'; }

ONLY=${ONLY:-}
[ "$ONLY" = small ] && { SIZE_MIB=0; LIST_N=0; WRITE_README=0; }
[ "$ONLY" = big ] && { LIST_N=0; WRITE_README=0; }
mkdir -p "$W/box/disk1/small" "$W/box/disk1/up" "$W/www/up" "$W/dl" "$W/data" "$W/data-vs"
BYTES=$((SIZE_MIB * 1024 * 1024))
echo "bench: making a $SIZE_MIB MiB file, 1,000 files of 4 KiB and a folder of $LIST_N entries"
head -c "${SIZE_MIB}M" /dev/urandom > "$W/box/disk1/big.bin"
ln "$W/box/disk1/big.bin" "$W/www/big.bin"
python3 - "$W/box/disk1" "$LIST_N" <<'PY'
import os, sys
for i in range(1000):
    with open(os.path.join(sys.argv[1], "small", f"s{i:04d}.bin"), "wb") as f:
        f.write(os.urandom(4096))
d = os.path.join(sys.argv[1], "list")
os.makedirs(d)
for i in range(int(sys.argv[2])):
    open(os.path.join(d, f"f{i:06d}.jpg"), "w").close()
PY
ln -s "$W/box/disk1/small" "$W/www/small"
cat "$W/box/disk1/big.bin" > /dev/null

start_nginx $NGINX_ADDR "$W/www"
BPORT=$(freeport $BOX_ADDR)
DPORT=$(freeudp)
export OMBRIX_DISCOVERY_PORT=$DPORT OMBRIX_BROADCAST_ADDRESS=127.255.255.255
start_box box $BOX_ADDR "$BPORT" --password bench --discovery-port "$DPORT"
start_box whole $WHOLE_ADDR "$BPORT" --password bench --discovery-port "$DPORT" --func-mask 64
CLI=("$BIN/ombrix-cli" --host $BOX_ADDR --port "$BPORT" --password bench --data-dir "$W/data")
WCLI=("$BIN/ombrix-cli" --host $WHOLE_ADDR --port "$BPORT" --password bench --data-dir "$W/data")
[ -n "${VS_BIN:-}" ] && VCLI=("$VS_BIN/ombrix-cli" --host $BOX_ADDR --port "$BPORT" --password bench --data-dir "$W/data-vs")
if [ -n "${VS_BOX:-}" ]; then
  mkdir -p "$W/data-vsbox"
  "$VS_BOX" --root "$W/box" --address $VS_BOX_ADDR --port "$BPORT" --password bench --discovery-port "$DPORT" \
    > "$W/vsbox.log" 2>&1 &
  PIDS+=($!)
  waitfor "$W/vsbox.log" "listening"
  BCLI=("$BIN/ombrix-cli" --host $VS_BOX_ADDR --port "$BPORT" --password bench --data-dir "$W/data-vsbox")
fi

# ombrix-cli get of the 1,000 small files beside rclone (one transfer and its
# defaults), and the VS_BIN client when given; files/s go to the rounds' values.
small_row() {
  R=$(measure "${CLI[@]}" get /disk1/small -o "$W/dl/cli")
  [ "$(ls "$W/dl/cli/small" | wc -l)" = 1000 ] || { echo "bench: ombrix-cli got too few files"; exit 1; }
  diff -rq "$W/dl/cli/small" "$W/box/disk1/small" > /dev/null || { echo "bench: ombrix-cli files differ"; exit 1; }
  add small_cli "$(calc "1000/$(field seconds "$R")")"
  if [ -n "${VS_BIN:-}" ]; then
    R=$(measure "${VCLI[@]}" get /disk1/small -o "$W/dl/vs")
    [ "$(ls "$W/dl/vs/small" | wc -l)" = 1000 ] || { echo "bench: VS_BIN's ombrix-cli got too few files"; exit 1; }
    add small_vs "$(calc "1000/$(field seconds "$R")")"
  fi
  if [ -n "${VS_BOX:-}" ]; then
    R=$(measure "${BCLI[@]}" get /disk1/small -o "$W/dl/vsbox")
    [ "$(ls "$W/dl/vsbox/small" | wc -l)" = 1000 ] || { echo "bench: ombrix-cli got too few files from VS_BOX"; exit 1; }
    diff -rq "$W/dl/vsbox/small" "$W/box/disk1/small" > /dev/null || { echo "bench: files from VS_BOX differ"; exit 1; }
    add small_vsbox "$(calc "1000/$(field seconds "$R")")"
  fi
  R=$(measure rclone copy --config /dev/null --transfers 1 --checkers 1 --http-url "$URL/small/" :http: "$W/dl/r1")
  [ "$(ls "$W/dl/r1" | wc -l)" = 1000 ] || { echo "bench: rclone got too few files"; exit 1; }
  add small_r1 "$(calc "1000/$(field seconds "$R")")"
  R=$(measure rclone copy --config /dev/null --http-url "$URL/small/" :http: "$W/dl/rd")
  add small_rd "$(calc "1000/$(field seconds "$R")")"
  rm -rf "$W/dl/"*
  # Puts: rclone's WebDAV backend reads every file back with PROPFIND, which
  # nginx-light lacks, so curl with one connection is the reference.
  R=$(measure "${CLI[@]}" put "$W/box/disk1/small" /disk1/up)
  diff -rq "$W/box/disk1/up/small" "$W/box/disk1/small" > /dev/null || { echo "bench: ombrix-cli put differs"; exit 1; }
  add sput_cli "$(calc "1000/$(field seconds "$R")")"
  R=$(measure curl -s -o /dev/null -T "$W/box/disk1/small/s[0000-0999].bin" "$URL/up/small/")
  diff -rq "$W/www/up/small" "$W/box/disk1/small" > /dev/null || { echo "bench: curl put differs"; exit 1; }
  add sput_curl "$(calc "1000/$(field seconds "$R")")"
  rm -rf "$W/box/disk1/up/small" "$W/www/up/small"
}

declare -A V  # name -> space-separated values of the rounds
add() { V[$1]="${V[$1]:-} $2"; }
if [ "$ONLY" = small ]; then
  LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
  for round in $(seq "$ROUNDS"); do
    budget "round $round"
    echo "bench: round $round"
    small_row
  done
  m() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' ${V[$1]}; }
  echo "load average $LOAD_BEFORE before and $(cut -d' ' -f1-3 /proc/loadavg) after; medians of $ROUNDS rounds (files/s):"
  echo "ombrix-cli $(m small_cli) (rounds:${V[small_cli]})"
  [ -n "${VS_BIN:-}" ] && echo "VS_BIN ombrix-cli $(m small_vs) (rounds:${V[small_vs]})"
  [ -n "${VS_BOX:-}" ] && echo "ombrix-cli with VS_BOX $(m small_vsbox) (rounds:${V[small_vsbox]})"
  echo "rclone 1 transfer $(m small_r1) (rounds:${V[small_r1]})"
  echo "rclone default $(m small_rd) (rounds:${V[small_rd]})"
  echo "put: ombrix-cli $(m sput_cli) (rounds:${V[sput_cli]})"
  echo "put: curl, one connection $(m sput_curl) (rounds:${V[sput_curl]})"
  exit 0
fi

for round in $(seq "$ROUNDS"); do
  budget "round $round"
  echo "bench: round $round"
  add get_curl "$(curl -s -o "$W/dl/curl.bin" -w '%{speed_download}' "$URL/big.bin" | curlrate)"
  rm -f "$W/dl/curl.bin"
  R=$(measure "${CLI[@]}" get /disk1/big.bin -o "$W/dl")
  cmp -s "$W/dl/big.bin" "$W/box/disk1/big.bin" || { echo "bench: download differs"; exit 1; }
  add get_cli "$(calc "$BYTES/$(field seconds "$R")/1e6")"; add rss "$(field maxrss_kib "$R")"
  rm -f "$W/dl/big.bin"
  add put_curl "$(curl -s -T "$W/box/disk1/big.bin" -w '%{speed_upload}' "$URL/up/curl-up.bin" | curlrate)"
  rm -f "$W/www/up/"*
  R=$(measure "${CLI[@]}" put "$W/box/disk1/big.bin" /disk1/up)
  cmp -s "$W/box/disk1/up/big.bin" "$W/box/disk1/big.bin" || { echo "bench: upload differs"; exit 1; }
  add put_cli "$(calc "$BYTES/$(field seconds "$R")/1e6")"; add rss "$(field maxrss_kib "$R")"
  rm -f "$W/box/disk1/up/big.bin"
  [ "$ONLY" = big ] && continue

  small_row

  budget "listings of round $round"
  R=$(measure --out "$W/ls.txt" "${CLI[@]}" ls /disk1/list --all)
  [ "$(wc -l < "$W/ls.txt")" = "$LIST_N" ] || { echo "bench: ls --all listed $(wc -l < "$W/ls.txt")"; exit 1; }
  add ls_s "$(field seconds "$R")"; add ls_rss "$(field maxrss_kib "$R")"
  # A client that refuses the answer is a result of its own, not a failed bench.
  if R=$(python3 "$ROOT/bench/cli_measure.py" --out "$W/ls.txt" --err "$W/whole.err" "${WCLI[@]}" ls /disk1/list --all); then
    [ "$(wc -l < "$W/ls.txt")" = "$LIST_N" ] || { echo "bench: the whole listing listed $(wc -l < "$W/ls.txt")"; exit 1; }
    add whole_s "$(field seconds "$R")"; add whole_rss "$(field maxrss_kib "$R")"
  else
    WHOLE_REFUSED=$(sed 's/^ombrix-cli: //' "$W/whole.err" | head -1)
  fi
done

if [ "$ONLY" = big ]; then
  m() { median ${V[$1]}; }
  echo "load average $LOAD_BEFORE before and $(cut -d' ' -f1-3 /proc/loadavg) after; medians of $ROUNDS rounds (MB/s):"
  echo "get: curl $(m get_curl) (rounds:${V[get_curl]}); ombrix-cli $(m get_cli) (rounds:${V[get_cli]})"
  echo "put: curl $(m put_curl) (rounds:${V[put_curl]}); ombrix-cli $(m put_cli) (rounds:${V[put_cli]})"
  exit 0
fi

# Resume: kill a get once half the file is written, then get it again; the
# bytes fetched twice are the first run's writes plus the second run's
# ranges less the file's size.
budget "resume"
"${CLI[@]}" get /disk1/big.bin -o "$W/dl" > /dev/null 2>&1 &
GPID=$!
WCHAR=0
for _ in $(seq 6000); do
  W1=$(sed -n 's/^wchar: //p' /proc/$GPID/io 2>/dev/null || true)
  [ -n "$W1" ] && WCHAR=$W1
  [ "$WCHAR" -ge $((BYTES / 2)) ] && break
  sleep 0.005
done
kill -9 $GPID 2>/dev/null || echo "bench: the first get ended before the kill" >&2
wait $GPID 2>/dev/null || true
MARK=$(wc -l < "$W/box.log")
measure "${CLI[@]}" get /disk1/big.bin -o "$W/dl" > /dev/null
cmp -s "$W/dl/big.bin" "$W/box/disk1/big.bin" || { echo "bench: resumed download differs"; exit 1; }
SECOND=$(tail -n +$((MARK + 1)) "$W/box.log" | sed -n 's/.*stream 106 \/disk1\/big.bin \[\([0-9]*\), \([0-9]*\)).*/\1 \2/p' |
  awk '$2 > $1 {s += $2 - $1} END {print s + 0}')
TWICE=$((WCHAR + SECOND - BYTES)); [ $TWICE -lt 0 ] && TWICE=0
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

m() { median ${V[$1]}; }
f1() { python3 -c "print(f'{$1:,.1f}')"; }
f0() { python3 -c "print(f'{$1:,.0f}')"; }
pct() { python3 -c "print(round(100*$1/$2))"; }
GET_CURL=$(m get_curl); GET_CLI=$(m get_cli); PUT_CURL=$(m put_curl); PUT_CLI=$(m put_cli)
S_CLI=$(m small_cli); S_R1=$(m small_r1); S_RD=$(m small_rd); SP_CLI=$(m sput_cli); SP_CURL=$(m sput_curl)
if [ -n "${WHOLE_REFUSED:-}" ]; then WHOLE="refused: $WHOLE_REFUSED"; else WHOLE="$(m whole_s) s, $(f1 "$(m whole_rss)/1024") MiB"; fi
RSS_MAX=$(python3 -c "print(max(int(x) for x in '${V[rss]}'.split()))")
TABLE=$(cat <<TAB
Run of $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)), load average $LOAD_BEFORE before and $LOAD_AFTER after; $SIZE_MIB MiB file, medians of $ROUNDS rounds, total $SECONDS s.

| measure | reference | ombrix-cli | ratio | goal |
|---|---|---|---|---|
| download $SIZE_MIB MiB | curl GET $(f1 "$GET_CURL") MB/s | $(f1 "$GET_CLI") MB/s | $(pct "$GET_CLI" "$GET_CURL") % | ≥ 100 % |
| upload $SIZE_MIB MiB | curl PUT $(f1 "$PUT_CURL") MB/s | $(f1 "$PUT_CLI") MB/s | $(pct "$PUT_CLI" "$PUT_CURL") % | ≥ 95 % |
| peak memory, get and put | | $(f1 "$RSS_MAX/1024") MiB | | ≤ 32 MiB |
| 1,000 files × 4 KiB, get of the folder | rclone 1 transfer $(f0 "$S_R1") files/s; default $(f0 "$S_RD") | $(f0 "$S_CLI") files/s | $(pct "$S_CLI" "$S_R1") % / $(pct "$S_CLI" "$S_RD") % | ≥ 100 % of rclone with one transfer |
| 1,000 files × 4 KiB, put of the folder, each confirmed | curl PUT, one connection $(f0 "$SP_CURL") files/s | $(f0 "$SP_CLI") files/s | $(pct "$SP_CLI" "$SP_CURL") % | measured |
| \`ls --all\` of $(f0 "$LIST_N") entries | | $(m ls_s) s, $(f1 "$(m ls_rss)/1024") MiB | | < 3 s, memory flat |
| $(f0 "$LIST_N") entries in one answer (function mask bit 0x40) | | $WHOLE | | listed |
| bytes sent again after a get killed at mid-file | | $(f1 "$TWICE/1048576") MiB | | ≤ 64 MiB |
TAB
)
echo
echo "$TABLE"
if [ "${WRITE_README:-1}" = 1 ]; then
  python3 - "$ROOT/bench/README.md" "$TABLE" <<'PY'
import sys
path, table = sys.argv[1], sys.argv[2]
text = open(path).read()
start, end = "<!-- run-all table -->", "<!-- /run-all table -->"
a, b = text.index(start) + len(start), text.index(end)
open(path, "w").write(text[:a] + "\n" + table + "\n" + text[b:])
PY
  echo "bench: table written into bench/README.md"
fi
