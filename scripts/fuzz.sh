#!/usr/bin/env bash
# Builds the libFuzzer targets of the readers of outside input with clang 16
# (build/fuzz) and runs each for the given time (60 s by default). New inputs
# go to build/fuzz/corpus/<target>/, crashes to build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [seconds] [target...]     (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ctest --test-dir build/fuzz -L fuzz -N | sed -n 's/^ *Test *#[0-9]*: //p')
fi
for target in "${targets[@]}"; do
  # The command CTest runs, with a time limit in place of the run count.
  command=$(ctest --test-dir build/fuzz -R "^${target}\$" -V -N | sed -n 's/^[0-9]*: Test command: //p')
  [ -n "$command" ] || { echo "no fuzz target ${target}" >&2; exit 1; }
  echo "== ${target} (${seconds} s)"
  command=$(sed -E "s/-runs=[0-9]+/-max_total_time=${seconds}/" <<<"$command")
  eval "$command"
done
