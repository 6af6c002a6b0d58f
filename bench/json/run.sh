#!/usr/bin/env bash
# Times the strict JSON reader over inputs from 1/4 MiB to 16 MiB (each step x4)
# and prints ms and ns/byte per size: a flat ns/byte column means linear time.
# Usage: bench/json/run.sh [BUILD_DIR (default build/test)] [max MiB (default 16)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
cmake --build "$build" --target json-reader-bench >/dev/null
"$build/bench/json-reader-bench" "${2:-16}"
