#!/usr/bin/env bash
# Builds everything under AddressSanitizer and runs every test, then builds the
# fuzz targets with clang (build/fuzz) and gives each a short run (label fuzz).
# Usage: scripts/test.sh [ctest arguments...]   (for example: -L config, or -L fuzz)
# With arguments, the fuzz targets run only when the arguments name the label fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-test-peers.sh
if [ $# -eq 0 ] || [ "$*" != "-L fuzz" ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$(nproc)"
  ctest --preset asan -j"$(nproc)" "$@"
fi
if [ $# -eq 0 ] || [[ " $* " == *" fuzz "* ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$(nproc)"
  ctest --preset fuzz -j"$(nproc)"
fi
