#!/usr/bin/env bash
# What a cold build costs: clones the committed tree into a fresh folder, turns the
# compiler cache off and, pinned to N cores with taskset, runs what scripts/test.sh
# (or scripts/run.sh) runs, one phase at a time. Prints CPU-seconds (user + system,
# which do not depend on the number of cores) and wall time for configure, build and
# tests separately, then the 15 slowest build steps from .ninja_log.
#
# Usage: scripts/build-times.sh [--cores N] [--keep] [--no-tests] [test|run]
#   --cores N   cores to run on (default 2); also the build's and the tests' -j
#   --no-tests  builds both trees but runs no test (the tests' own CPU-seconds hardly
#               depend on the cores: measure them where more cores make it quicker)
#   --keep      keep the clone (its path is printed); by default it is removed
#   test        scripts/test.sh: the AddressSanitizer tree, its tests, the fuzz targets
#               and their short runs (the default)
#   run         scripts/run.sh: the release tree's programs, without starting them
# The clone goes beside this checkout (BUILD_TIMES_DIR sets another parent folder).
set -euo pipefail

cores=2
keep=0
tests=1
what="test"
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-tests) tests=0; shift ;;
    test|run) what="$1"; shift ;;
    *) echo "usage: $0 [--cores N] [--keep] [--no-tests] [test|run]" >&2; exit 2 ;;
  esac
done
if ! [[ "$cores" =~ ^[1-9][0-9]*$ ]]; then
  echo "build-times: --cores needs a positive number" >&2
  exit 2
fi

repo="$(cd "$(dirname "$0")/.." && pwd)"
"$repo/scripts/install-deps.sh"
parent="${BUILD_TIMES_DIR:-$(dirname "$repo")}"
clone="$(mktemp -d "$parent/amberlyn-build-times.XXXXXX")"
cleanup() {
  if [ "$keep" -eq 0 ]; then rm -rf "$clone"; else echo "clone kept: $clone"; fi
}
trap cleanup EXIT
git clone -q --no-hardlinks "$repo" "$clone"
cd "$clone"
# The npm peers the tests start are fetched, not built: outside the measured phases.
if [ "$what" = test ]; then scripts/install-test-peers.sh; fi

export CCACHE_DISABLE=1
cpus="0-$((cores - 1))"
results=()
# phase <name> <command...>: runs the command on the pinned cores and keeps its figures.
phase() {
  local name="$1"; shift
  local out; out="$(mktemp)"
  local status=0
  /usr/bin/time -f "%U %S %e" -o "$out" taskset -c "$cpus" "$@" || status=$?
  read -r user sys wall < <(tail -1 "$out")
  rm -f "$out"
  results+=("$(printf '%-16s %9.0f %9.0f %9.0f %9.0f' "$name" "$(echo "$user + $sys" | bc)" "$user" "$sys" "$wall")")
  if [ "$status" -ne 0 ]; then echo "build-times: $name failed with status $status" >&2; fi
  return 0
}

if [ "$what" = test ]; then
  phase "configure" cmake --preset asan >/dev/null
  phase "build" cmake --build --preset asan -j"$cores"
  if [ "$tests" -eq 1 ]; then phase "tests" ctest --preset asan -j"$cores" --output-on-failure; fi
  phase "fuzz configure" cmake --preset fuzz >/dev/null
  phase "fuzz build" cmake --build --preset fuzz -j"$cores"
  if [ "$tests" -eq 1 ]; then phase "fuzz tests" ctest --preset fuzz -j"$cores"; fi
  logs=(build/asan/.ninja_log build/fuzz/.ninja_log)
else
  # The targets of run.sh's build command, read from the script itself.
  mapfile -t targets < <(python3 - <<'EOF'
import shlex
for line in open('scripts/run.sh').read().splitlines():
    words = shlex.split(line, comments=True)
    if words[:2] == ['cmake', '--build']:
        print('\n'.join(words[words.index('--target') + 1:] if '--target' in words else ['all']))
        break
EOF
)
  phase "configure" cmake --preset release >/dev/null
  phase "build" cmake --build --preset release -j"$cores" --target "${targets[@]}"
  logs=(build/release/.ninja_log)
fi

echo
echo "$what on $cores cores ($(git rev-parse --short HEAD)), compiler cache off"
printf '%-16s %9s %9s %9s %9s\n' phase CPU-s user-s system-s wall-s
printf '%s\n' "${results[@]}"
printf '%s\n' "${results[@]}" | awk '{cpu += $(NF-3); wall += $NF} END {printf "%-16s %9.0f %29s %9.0f\n", "total", cpu, "", wall}'
echo
echo "The 15 slowest build steps (wall seconds on $cores cores):"
for log in "${logs[@]}"; do
  [ -f "$log" ] || continue
  # A step that ran more than once counts with its last run.
  awk -F'\t' -v dir="$(dirname "$log")" '!/^#/ {t[$4] = ($2 - $1) / 1000} END {for (o in t) printf "%8.1f  %s/%s\n", t[o], dir, o}' "$log"
done | sort -rn | awk 'NR <= 15'  # reads to the end: head's early exit failed the script under pipefail
