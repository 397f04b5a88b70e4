#!/usr/bin/env bash
# Builds the model reader's fuzz target with clang, libFuzzer and AddressSanitizer
# (LeakSanitizer included) in build-fuzz, then fuzzes it for the given number of
# seconds. Fails on any crash, leak, hang (10 s per input) or memory blow-up.
# Usage: tests/fuzz/run.sh [seconds]   (default 60)
set -euo pipefail

seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
jobs=${JOBS:-4}

cmake -S "$here" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds" "$build/corpus" "$build/artifacts"
"$build/make_seeds" "$seeds"

# Inputs that once broke a reader are kept in tests/fuzz/corpus and always replayed.
dirs=("$build/corpus" "$seeds")
[[ -d "$here/corpus" ]] && dirs+=("$here/corpus")

# The readers print an error line for every rejected input: keep the target quiet.
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} "$build/fuzz_model" "${dirs[@]}" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -close_fd_mask=3 -artifact_prefix="$build/artifacts/" -print_final_stats=1
