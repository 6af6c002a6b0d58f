#!/usr/bin/env bash
# Builds and runs every test: unit and end-to-end tests against a build whose
# default portal is a loopback test portal, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh test

jobs=$(nproc)
test_origin=http://127.0.0.1:47811
# Rebuilds of another checkout reuse the compiler's work when ccache is installed.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # Debug information names the build folder; another checkout's may still reuse the objects.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

echo "== Test build (portal origin $test_origin)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DLARKSPIRE_PORTAL_ORIGIN="$test_origin" -DLARKSPIRE_UPDATER_INSECURE_TRANSPORT=ON
cmake --build build/test -j"$jobs"

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLARKSPIRE_BUILD_SHELL=OFF "${launcher[@]}" \
  -DLARKSPIRE_SANITIZE=ON -DLARKSPIRE_PORTAL_ORIGIN="$test_origin" -DLARKSPIRE_UPDATER_INSECURE_TRANSPORT=ON
cmake --build build/sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/sanitize -L unit --output-on-failure -j"$jobs"

echo "== Unit and end-to-end tests"
ctest --test-dir build/test --output-on-failure
