#!/usr/bin/env bash
# Sets up, builds and runs every test; then runs the settings-file fuzzer briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARVO_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh" "${ZARVO_FUZZ_SECONDS:-60}"
fi
