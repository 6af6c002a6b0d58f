#!/usr/bin/env bash
# Builds larkspire-url in Release and prints the parser's speed over the
# generated corpus (parse + serialise each URL). Usage: bench/url/run.sh [ROUNDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${LARKSPIRE_URL_BENCH_BUILD:-$root/build/url-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DLARKSPIRE_BUILD_SHELL=OFF -DLARKSPIRE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target larkspire-url >/dev/null
python3 "$root/bench/url/make_corpus.py" >"$build/url-corpus.txt"
"$build/cli/larkspire-url" --bench "$build/url-corpus.txt" "${1:-200}"
