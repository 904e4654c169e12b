#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up and builds everything, runs the fuzzers briefly (a minute in all),
# then runs every test. Then builds the whole project against Qt 6 as well (in
# build-qt6/) and runs its fast tests: all but those labelled slow (the
# emulated board's, the Python peer's and the soaks) and the Debian
# package's, which do not depend on the Qt version.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARVO_BUILD_DIR:-$root/build}
build_qt6=$root/build-qt6

"$root/scripts/setup.sh"
if [ -x "$root/scripts/fuzz.sh" ]; then
  "$root/scripts/fuzz.sh" 60
fi
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"

echo "test: the Qt 6 build in $build_qt6"
ZARVO_BUILD_DIR=$build_qt6 "$root/scripts/setup.sh" -DZARVO_QT_VERSION=6
ctest --test-dir "$build_qt6" --output-on-failure -j "$(nproc)" --label-exclude 'slow|debian'

