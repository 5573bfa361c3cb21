#!/usr/bin/env bash
# Builds the IPC message fuzz target with clang and libFuzzer and runs it for
# a bounded time. Not part of the normal (GCC) build.
# Usage: scripts/fuzz-ipc.sh [seconds]      (default 60; findings go to build/fuzz/)
#
# clang 16 is the oldest clang that compiles the C++23 library headers the code
# uses (std::expected); its macro __cpp_concepts still reads 201907, so it is
# raised here for those headers.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

PACKAGES=(clang-16 libclang-rt-16-dev libfuzzer-16-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

out=build/fuzz
mkdir -p "$out/corpus" "$out/artifacts"
mapfile -t sources < <(find src/ipc -name '*.cpp' -not -path '*/tests/*' -not -path '*/tools/*' -not -path '*/fuzz/*')
clang++-16 -std=c++2b -O1 -g -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -Isrc -Ilibs/zev_common/src \
  "${sources[@]}" libs/zev_common/src/zev_common/utf8_text.cpp libs/zev_common/src/zev_common/json/*.cpp src/ipc/fuzz/data_fuzz.cpp -o "$out/ipc_data_fuzz"
"$out/ipc_data_fuzz" -max_total_time="$seconds" -max_len=4096 -artifact_prefix="$out/artifacts/" \
  "$out/corpus" src/ipc/fuzz/corpus
