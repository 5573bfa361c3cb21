#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the benchmarks need.
# Quick when everything is present: apt is only asked when a package is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config python3 git
  # the static C library that the service's launcher links
  libc6-dev
  clang clang-14 libclang-rt-14-dev libfuzzer-14-dev
  clang-16 libclang-rt-16-dev libfuzzer-16-dev
  # service and common libraries
  libboost1.81-dev libboost-url1.81-dev
  libssl-dev libcurl4-openssl-dev libsodium-dev libzstd-dev zlib1g-dev
  nlohmann-json3-dev libtomlplusplus-dev libspdlog-dev libfmt-dev libplist-dev
  libprotobuf-dev protobuf-compiler
  # user interface
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev libgl-dev libxkbcommon-dev
  libvterm-dev libzxcvbn-dev libqrencode-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth openssl procps ca-certificates shellcheck
  # the acceptance suite: a window manager, the session and accessibility buses, the
  # accessibility client of the system's Python, real input through XTest, and the window
  # manager's view of a window (xprop, xwininfo)
  openbox dbus at-spi2-core python3-pyatspi xdotool x11-utils
  # the X clipboard read and written from outside, where a control offers no text to read
  xclip
  # X11 key, pointer and display back ends (XTest injection, blackout windows, grabs)
  libx11-dev libxtst-dev
  # the STUN server that the public-IPv6 probe tests start on [::1]
  coturn
  # packaged proxies the HTTP client and WebSocket tests go through
  tinyproxy dante-server
  # an independent terminal screen that the terminal tests compare cells with
  tmux
  # ICE and SCTP for the WebRTC stack; the SCTP packets' checksum
  libnice-dev libusrsctp-dev libisal-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node and npm for the independent WebRTC peer that the tests install; a Node
# installed from elsewhere that brings its own npm is kept.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
