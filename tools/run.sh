#!/usr/bin/env bash
# Builds the shell (release settings: the production portal) and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPIRE_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)" --target larkspire-portal
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "The shell is built (build/release/src/platform/linux/larkspire-portal), but there is no display to show" >&2
  echo "its window on: run this from a desktop session (DISPLAY or WAYLAND_DISPLAY unset here)." >&2
  exit 1
fi
exec build/release/src/platform/linux/larkspire-portal
