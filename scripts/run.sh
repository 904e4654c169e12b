#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sets up (installing only what running needs), builds and starts the tracker
# in its working directory (run/ at the top of the repository, or
# $ZARVO_WORKDIR). The working directory holds
# the window form, the face detector's data file, the neural face finder's
# model (when the setup could fetch it) and the saved settings.
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the window opens on a
# virtual X server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZARVO_BUILD_DIR:-$root/build}
work=${ZARVO_WORKDIR:-$root/run}

# Only what running needs: no test tools, and a build without the tests.
"$root/scripts/setup.sh" --for run

mkdir -p "$work"
# The form and the data file come from the repository; the settings file
# (init.pkl) is the user's and is never touched here.
cp "$root/app/forms/tracking.ui" "$work/tracking.ui"
cp "$root/data/haarcascade_frontalface_default.xml" "$work/haarcascade_frontalface_default.xml"
# The neural face finder's model and its licence, where the setup fetched
# them; without them the program offers the cascade alone.
for name in face_detection_front_128x128_barracuda.onnx face_detection.LICENSE; do
  if [ -f "$build/face-model/$name" ]; then
    cp "$build/face-model/$name" "$work/$name"
  fi
done

cd "$work"
echo "run: working directory $work"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display, starting on a virtual X server"
  exec xvfb-run -a -s "-screen 0 1600x900x24" "$build/app/zarvo-tracker" "$@"
fi
exec "$build/app/zarvo-tracker" "$@"
