#!/usr/bin/env bash
# Sets up and builds everything, runs the fuzzers briefly (a minute in all), then
# runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARVO_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh" "${ZARVO_FUZZ_SECONDS:-60}"
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
