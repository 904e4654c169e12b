#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a virtual X server of its own, with DISPLAY set and Qt's
# xcb platform, and exits with the command's status.
#
#   tests/support/with_xvfb.sh COMMAND [ARGS...]
#
# Xvfb picks the first free display itself (xvfb.sh), so runs side by side
# never race for a display number.
set -u
. "$(dirname "$0")/xvfb.sh"
dir=$(mktemp -d "${TMPDIR:-/tmp}/zarvo-xvfb.XXXXXX") || exit 1
stop() {
    xvfb_stop
    rm -rf "$dir"
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
if ! xvfb_start "$dir"; then
    echo "with_xvfb.sh: Xvfb did not start" >&2
    stop
    exit 1
fi
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM
"$@"
status=$?
stop
exit "$status"
