#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each on a scratch copy
# of its seed corpus, tests/fuzz/corpus/<target>/, sharing the given number of
# seconds among them: the settings file reader gets two shares, the panel's
# number parsers, the host's frame reading and the board's one share each.
# Fails on any crash, leak, out-of-bounds access, undefined behaviour or
# broken check; the input that did it is kept in build-fuzz/fuzz-artifacts/.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-fuzz

# target:shares
targets=(settings_decode_fuzz:2 settings_number_fuzz:1 link_frame_fuzz:1 board_frame_fuzz:1)
total_shares=0
for entry in "${targets[@]}"; do
  total_shares=$(( total_shares + ${entry##*:} ))
done

mkdir -p "$build"
cmake -S "$root" -B "$build" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZARVO_BUILD_FUZZERS=ON -DZARVO_BUILD_FIRMWARE=OFF >"$build/configure.log" 2>&1 \
  || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j2 --target "${targets[@]%%:*}"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

for entry in "${targets[@]}"; do
  name=${entry%%:*}
  share=$(( seconds * ${entry##*:} / total_shares ))
  [ "$share" -ge 1 ] || share=1
  mkdir -p "$scratch/$name"
  cp "$root/tests/fuzz/corpus/$name"/* "$scratch/$name/"
  dict=()
  [ -f "$root/tests/fuzz/$name.dict" ] && dict=(-dict="$root/tests/fuzz/$name.dict")
  log="$build/fuzz-$name.log"
  echo "fuzz: $name for ${share}s (log in $log)"
  if ! "$build/tests/fuzz/$name" \
    -max_total_time="$share" \
    -timeout=20 \
    -rss_limit_mb=2048 \
    "${dict[@]}" \
    -artifact_prefix="$artifacts/$name-" \
    -print_final_stats=1 \
    "$scratch/$name" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "fuzz: $name FAILED; the input is in $artifacts/"
    exit 1
  fi
  grep -E '^(Done|stat::(number_of_executed_units|peak_rss_mb))' "$log" || true
done
echo "fuzz: no findings"
