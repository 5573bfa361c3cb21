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
  # The user's server process, which a launch agent starts on a Mac, starts before the
  # application and ends with it; where one runs already, the new one finds it and exits.
  "$app" --server &
  server=$!
  trap 'kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    xvfb-run -a "$app" "$@"
  else
    "$app" "$@"
  fi
  exit
fi
echo "The window host is not built yet. Built so far:"
find build/release -maxdepth 3 -type f -executable -not -name '*.so*' -not -path '*/CMakeFiles/*' | sort
