#!/usr/bin/env bash
# Builds the release configuration and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
# The three programs and what they load (the core library, App's network
# module); the tests and benchmarks are built by scripts/test.sh and on demand.
# The window host by its path: the service tests' client program is also
# called Amberlyn, and the bare name builds that one.
cmake --build --preset release -j"$(nproc)" --target host/Amberlyn App_shared service
app=build/release/host/Amberlyn
if [ -x "$app" ]; then
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    exec xvfb-run -a "$app" "$@"
  fi
  exec "$app" "$@"
fi
echo "The window host is not built yet. Built so far:"
find build/release -maxdepth 3 -type f -executable -not -name '*.so*' -not -path '*/CMakeFiles/*' | sort
