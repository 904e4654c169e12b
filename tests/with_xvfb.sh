#!/bin/sh
# Runs a command on a virtual X server of its own, with DISPLAY set and Qt's
# xcb platform, and exits with the command's status.
#
#   tests/with_xvfb.sh COMMAND [ARGS...]
#
# Xvfb picks the first free display itself and says which (-displayfd), so
# runs side by side never race for a display number.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-xvfb.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
tries=0
until [ -s "$dir/display" ]; do
  if ! kill -0 "$server" 2>/dev/null || [ "$tries" -ge 600 ]; then
    echo "with_xvfb.sh: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    stop
    exit 1
  fi
  tries=$((tries + 1))
  sleep 0.1
done
DISPLAY=:$(head -n 1 "$dir/display")
QT_QPA_PLATFORM=xcb
export DISPLAY QT_QPA_PLATFORM
"$@"
status=$?
stop
exit "$status"
