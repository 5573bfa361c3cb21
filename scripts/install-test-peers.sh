#!/usr/bin/env bash
# Installs the npm packages that tests start as remote peers into
# build/webrtc-peer (not committed). Quick when they are present; a failure
# leaves the tests that need them to skip with a message.
set -euo pipefail
cd "$(dirname "$0")/.."
target=build/webrtc-peer
if [ -d "$target/node_modules/@roamhq/wrtc" ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-test-peers: npm not found; the Node WebRTC peer tests will skip" >&2
  exit 0
fi
mkdir -p "$target"
if ! npm install --prefix "$target" --no-audit --no-fund --no-save @roamhq/wrtc >/dev/null; then
  echo "install-test-peers: npm install @roamhq/wrtc failed; the Node WebRTC peer tests will skip" >&2
fi
