#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up, builds and starts the tracker's demo: the tracker's window on a
# simulated camera mount with a stand-in board (no camera or board needed).
# Options go to the demo (scripts/demo.sh --help lists them). Without a
# display the window opens on a virtual X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARVO_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh" --for run

demo="$build/tools/rig/zarvo-tracker-demo"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display, starting on a virtual X server"
  exec xvfb-run -a -s "-screen 0 1600x900x24" "$demo" "$@"
fi
exec "$demo" "$@"
