#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a screenshot of the demo window, tracking, to FILE (default
# docs/demo.png): builds, starts the demo on a virtual X server with settings
# of its own (a first run), lets it press Connect and hold its lock, saves
# the window and exits. Further options go to the demo, for example
#   scripts/demo-screenshot.sh /tmp/wide.png --fov 90 --path circle
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARVO_BUILD_DIR:-$root/build}
file=${1:-$root/docs/demo.png}
[ $# -gt 0 ] && shift

"$root/scripts/setup.sh" --for run >/dev/null

data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
# Without sensor noise, which no eye sees in the picture but which makes the
# file four times larger; a --noise among the options given wins.
XDG_DATA_HOME="$data" xvfb-run -a -s "-screen 0 1600x900x24" \
  "$build/tools/rig/zarvo-tracker-demo" --noise 0 --screenshot "$file" "$@"
