#!/usr/bin/env bash
# Pictures of the vault tab against zelvik-boxsim on loopback: locked with
# the password box, unlocked as a list and as tiles, the destination box of
# a move out of the vault and its progress window, in the three languages.
# Usage: scripts/screenshots-vault29.sh [out-folder] (BUILD=<build folder>).
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=$(mkdir -p "${1:-screenshots}" && cd "${1:-screenshots}" && pwd)
BUILD=${BUILD:-build}
[ -f "$BUILD/CMakeCache.txt" ] || cmake -S . -B "$BUILD" -G Ninja -DGUI=ON -DTESTS=ON >/dev/null
# The pictures come from the vault tab's widget test.
grep -q '^TESTS:BOOL=ON' "$BUILD/CMakeCache.txt" || cmake -S . -B "$BUILD" -DTESTS=ON >/dev/null
cmake --build "$BUILD" -j2 --target zelvik-boxsim test_views_vault_tab_test >/dev/null
for lang in en_us zh_cn zh_tw; do
  OMBRIX_VAULT_SHOTS=$OUT OMBRIX_VAULT_SHOTS_LANG=$lang OMBRIX_BIN_DIR=$(cd "$BUILD" && pwd)/bin \
    OMBRIX_SOURCE_DIR=$PWD OMBRIX_SYSTEM_SETTINGS=/nonexistent QT_QPA_PLATFORM=offscreen \
    timeout 300 "$BUILD/tests/test_views_vault_tab_test" --gtest_filter=VaultShots.Pictures | grep '^shot'
done
