#!/usr/bin/env bash
# Builds everything under AddressSanitizer and runs every test, then builds the
# fuzz targets with clang (build/fuzz) and gives each a short run (label fuzz).
# Usage: scripts/test.sh [ctest arguments...]   (for example: -L config, or -L fuzz)
# With arguments, the fuzz targets run only when the arguments name the label fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/install-test-peers.sh

# The CPUs this run may use: those it may run on, fewer where its control group's CPU quota
# allows less (a container's "2 CPUs" on a host of 15). Tests that wait for events on a deadline
# fail when more of them run at once than the CPUs can serve.
cpus() {
  local n quota="" period=""
  n=$(nproc)
  if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r quota period < /sys/fs/cgroup/cpu.max
  elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ] && [ -r /sys/fs/cgroup/cpu/cpu.cfs_period_us ]; then
    quota=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
    period=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
  fi
  if [[ "$quota" =~ ^[0-9]+$ && "$period" =~ ^[0-9]+$ && "$period" -gt 0 ]]; then
    local allowed=$(( (quota + period - 1) / period ))
    if [ "$allowed" -ge 1 ] && [ "$allowed" -lt "$n" ]; then n=$allowed; fi
  fi
  echo "$n"
}
jobs=$(cpus)

if [ $# -eq 0 ] || [ "$*" != "-L fuzz" ]; then
  cmake --preset asan >/dev/null
  cmake --build --preset asan -j"$jobs"
  ctest --preset asan -j"$jobs" "$@"
fi
if [ $# -eq 0 ] || [[ " $* " == *" fuzz "* ]]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j"$jobs"
  ctest --preset fuzz -j"$jobs"
fi
