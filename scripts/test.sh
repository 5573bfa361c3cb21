#!/usr/bin/env bash
# Builds everything under AddressSanitizer and runs every test.
# Usage: scripts/test.sh [ctest arguments...]   (for example: -L config)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$(nproc)"
ctest --preset asan -j"$(nproc)" "$@"
