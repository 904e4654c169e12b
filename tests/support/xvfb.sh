# SPDX-License-Identifier: GPL-3.0-or-later
# A virtual X server for the scripts that source this file. Xvfb picks the
# first free display itself and says which (-displayfd), so runs side by side
# never race for a display number.
#
#   xvfb_start DIR   starts it, with its log and display number in DIR, and
#                    exports DISPLAY; fails, printing the log, if it has not
#                    started within 60 s. Its screen is 1600x900, or
#                    ZARVO_XVFB_SCREEN (WIDTHxHEIGHT) when set.
#   xvfb_stop        stops it
xvfb_pid=''

xvfb_start() {
    xvfb_dir=$1
    Xvfb -displayfd 3 -screen 0 "${ZARVO_XVFB_SCREEN:-1600x900}x24" -nolisten tcp 3>"$xvfb_dir/display" 2>"$xvfb_dir/xvfb.log" &
    xvfb_pid=$!
    xvfb_tries=0
    until [ -s "$xvfb_dir/display" ]; do
        if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$xvfb_tries" -ge 600 ]; then
            cat "$xvfb_dir/xvfb.log" >&2
            xvfb_stop
            return 1
        fi
        xvfb_tries=$((xvfb_tries + 1))
        sleep 0.1
    done
    DISPLAY=:$(head -n 1 "$xvfb_dir/display")
    export DISPLAY
}

xvfb_stop() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=''
    fi
}
