#!/usr/bin/env bash
# Tunnel throughput against the LAN path, both on loopback in the same run.
# Usage: bench/run-tunnel-bench.sh [build-folder] (MIB=256 ROUNDS=3 by default;
# BIN_DIR=<folder with tunnel_bench> skips the build). Bounded: at most
# ROUNDS x 2 transfers of MIB MiB, each given up after 120 s.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-tunnel-bench}
if [ -z "${BIN_DIR:-}" ]; then
  [ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=OFF -DBENCH=ON >/dev/null
  cmake --build "$BUILD" -j2 --target tunnel_bench >/dev/null
  BIN_DIR=$(cd "$BUILD/bin" && pwd)
fi
timeout 900 "$BIN_DIR/tunnel_bench" "${MIB:-256}" "${ROUNDS:-3}"
