#!/usr/bin/env bash
# A throw-away CA and a server certificate for 127.0.0.1/localhost signed by
# it, for the loopback cloud and broker of the demo and the pictures:
#   scripts/make-test-ca.sh DIR "CA NAME"  ->  DIR/ca.pem, DIR/server.pem, DIR/server.key
set -euo pipefail
DIR=${1:?usage: scripts/make-test-ca.sh DIR NAME}
NAME=${2:-Ombrix Test CA}
cd "$DIR"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=$NAME" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
  -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
  -extfile san.ext 2>/dev/null
