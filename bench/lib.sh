# Set-up shared by the bench scripts (sourced): a work folder cleaned at
# exit with every started server, free loopback ports, nginx as the
# reference server and zelvik-boxsim. Everything stays on loopback.

W=$(mktemp -d /tmp/ombrix-bench-XXXXXX)
PIDS=()
bench_cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$W"
}
trap bench_cleanup EXIT

# The absolute form of a folder given absolute or relative to here.
abs_dir() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s\n' "$PWD/$1" ;; esac; }

# Builds the named targets in $BUILD (configured once) unless BIN_DIR is set;
# sets BIN. An already built folder is reused when the tree cannot build now.
bench_build() {
  if [ -z "${BIN_DIR:-}" ]; then
    [ -f "$BUILD/CMakeCache.txt" ] ||
      cmake -S . -B "$BUILD" -G Ninja -DGUI=OFF -DBENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$BUILD" -j2 --target "$@" >/dev/null || [ -x "$BUILD/bin/$1" ]
    BIN_DIR=$(abs_dir "$BUILD")/bin
  fi
  BIN=$BIN_DIR
}

freeport() { python3 -c 'import socket,sys; s=socket.socket(); s.bind((sys.argv[1],0)); print(s.getsockname()[1])' "$1"; }
freeudp() { python3 -c 'import socket; s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
waitfor() { for _ in $(seq 100); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done; echo "timeout waiting for $2 in $1" >&2; exit 1; }
# Starts PROGRAM with its output in LOG and waits for TEXT there; a program
# that is missing or ends first is named with the end of its log.
start_program() {  # log text program args...
  local log=$1 text=$2 prog=$3; shift 3
  [ -x "$prog" ] || { echo "cannot start $prog: no such program" >&2; exit 1; }
  "$prog" "$@" > "$log" 2>&1 &
  local pid=$!
  PIDS+=($pid)
  for _ in $(seq 100); do
    grep -q "$text" "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { echo "$prog ended before '$text':" >&2; tail -5 "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "$prog: timeout waiting for $text in $log" >&2
  exit 1
}

# nginx serving ROOT on ADDR (autoindex, sendfile, WebDAV PUT); sets NPORT and URL.
start_nginx() {  # address root
  local addr=$1 root=$2
  mkdir -p "$W/nginx/tmp" "$W/nginx/logs"
  NPORT=$(freeport "$addr")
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
    listen $addr:$NPORT;
    root $root;
    autoindex on;
    disable_symlinks off;
    dav_methods PUT;
    create_full_put_path on;
  }
}
CONF
  nginx -p "$W/nginx" -c "$W/nginx/nginx.conf" &
  PIDS+=($!)
  URL="http://$addr:$NPORT"
  for _ in $(seq 50); do curl -s -o /dev/null "$URL/" && return 0; sleep 0.1; done
  echo "nginx did not start" >&2; exit 1
}

# zelvik-boxsim serving $W/box on ADDR:PORT, its log in $W/NAME.log.
start_box() {  # name address port extra-args...
  local name=$1 addr=$2 port=$3; shift 3
  start_program "$W/$name.log" "listening" "$BIN/zelvik-boxsim" --root "$W/box" --address "$addr" --port "$port" "$@"
}

# zelvik-boxsim for views_probe on ADDR with MAC ($W/box as its disks): its
# password in $W/pw, its ports in BOX_PORT and DISC, an empty data folder.
start_view_box() {  # address mac extra-args...
  local addr=$1; VIEW_MAC=$2; shift 2
  mkdir -p "$W/box" "$W/data/Ombrix"
  echo zel-View-7 > "$W/pw"
  BOX_PORT=$(freeport "$addr")
  DISC=$(freeudp)
  start_box box "$addr" "$BOX_PORT" --password zel-View-7 --discovery-port "$DISC" --mac "$VIEW_MAC" "$@"
}

# views_probe logged in to that box (offscreen, strings and skin of this
# tree); the arguments are the probe's own. At most PROBE_TIMEOUT seconds.
run_views_probe() {
  APPDATA=$W/data OMBRIX_BOX_PORT=$BOX_PORT OMBRIX_DISCOVERY_PORT=$DISC OMBRIX_BROADCAST_ADDRESS=127.255.255.255 \
  OMBRIX_STATUS_LISTENER_PORT=$(freeudp) OMBRIX_SOURCE_DIR=$PWD QT_QPA_PLATFORM=offscreen \
    timeout "${PROBE_TIMEOUT:-1800}" "$BIN/views_probe" --mac "$VIEW_MAC" --password-file "$W/pw" "$@"
}
