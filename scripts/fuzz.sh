#!/usr/bin/env bash
# Builds the fuzzer of the settings file reader with clang (libFuzzer,
# AddressSanitizer, UndefinedBehaviorSanitizer) in build-fuzz/ and runs it for
# the given number of seconds on a scratch copy of tests/fuzz/corpus/.
# Fails on any crash, leak, out-of-bounds access, undefined behaviour or
# broken round trip; the input that did it is kept in build-fuzz/fuzz-artifacts/.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARVO_FUZZ_BUILD_DIR:-$root/build-fuzz}

mkdir -p "$build"
cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARVO_BUILD_FUZZERS=ON -DZARVO_BUILD_FIRMWARE=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j2 --target settings_decode_fuzz

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$root"/tests/fuzz/corpus/* "$scratch/"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

echo "fuzz: settings_decode_fuzz for ${seconds}s (log in $build/fuzz.log)"
if ! "$build/tests/fuzz/settings_decode_fuzz" \
  -max_total_time="$seconds" \
  -timeout=20 \
  -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/decode_list.dict" \
  -artifact_prefix="$artifacts/" \
  -print_final_stats=1 \
  "$scratch" >"$build/fuzz.log" 2>&1; then
  tail -n 80 "$build/fuzz.log"
  echo "fuzz: FAILED; the input is in $artifacts/"
  exit 1
fi
grep -E '^(Done|stat::(number_of_executed_units|peak_rss_mb))' "$build/fuzz.log" || true
echo "fuzz: no findings"
