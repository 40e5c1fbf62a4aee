# Shared by the scripts that run the real program against the emulators on
# loopback (sourced after WORK and BIN are set): servers started here go in
# PIDS, which the caller's exit trap ends.

free_port() {  # a free loopback port of type tcp or udp
  python3 -c 'import socket,sys
s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM if sys.argv[1]=="udp" else socket.SOCK_STREAM)
s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' "$1"
}
wait_for() {  # wait_for FILE TEXT SECONDS
  local i
  for ((i = 0; i < $3 * 10; i++)); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "$(basename "$0"): '$2' did not appear in $1 within $3 s" >&2
  return 1
}

# zelvik-cloudsim on 127.0.0.1 knowing the boxes of $WORK/boxes.json, with
# the certificate of the test CA in $WORK (scripts/make-test-ca.sh), an
# application id ($1) and a secret made for this run; the program's cloud
# settings point at it.
start_cloudsim() {  # start_cloudsim APP_ID
  export OMBRIX_APP_ID=$1 OMBRIX_APP_SECRET=$(openssl rand -hex 15)
  (umask 077 && printf '%s' "$OMBRIX_APP_SECRET" > "$WORK/app_secret")
  "$BIN/zelvik-cloudsim" serve --listen 127.0.0.1 --port 0 --cert "$WORK/server.pem" --key "$WORK/server.key" \
    --app-id "$OMBRIX_APP_ID" --app-secret-file "$WORK/app_secret" \
    --devices "$WORK/boxes.json" >"$WORK/cloudsim.log" 2>&1 &
  PIDS+=($!)
  wait_for "$WORK/cloudsim.log" "cloudsim listening" 10
  local cloud
  cloud=$(sed -n 's/.*cloudsim listening on \([0-9.:]*\).*/\1/p' "$WORK/cloudsim.log" | head -1)
  export OMBRIX_WEB_SERVICE_URL="https://$cloud" OMBRIX_TQSL_BASE_URL="https://$cloud" OMBRIX_HTTP_CA_FILE="$WORK/ca.pem"
  export OMBRIX_WEB_SERVICE_FALLBACK_IP=127.0.0.1 OMBRIX_INTERNET_PROBE_URL=
}
