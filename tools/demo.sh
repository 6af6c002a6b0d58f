#!/usr/bin/env bash
# Starts the shell against a local demo portal that shows off the page bridge
# (notifications, launcher badge, outside links, in-place navigation).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPIRE_BUILD_TESTS=OFF \
  -DLARKSPIRE_PORTAL_ORIGIN=http://127.0.0.1:47811 -DLARKSPIRE_UPDATER_INSECURE_TRANSPORT=ON
cmake --build build/demo -j"$(nproc)" --target larkspire-portal
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "No display: run this from a desktop session." >&2
  exit 1
fi
python3 demo/serve.py 47811 &
server=$!
trap 'kill $server 2>/dev/null' EXIT
build/demo/src/platform/linux/larkspire-portal
