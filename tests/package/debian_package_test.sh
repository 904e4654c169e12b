#!/usr/bin/env bash
# The Debian package, the way a user meets it: built with CPack, checked with
# lintian, installed on this machine with dpkg, started from its menu entry
# on a virtual X server by a user with an empty home, started again with
# settings of the user's own, then removed.
#
# It installs into /usr, so it needs root, and it runs alone: other runs of
# it (from any build folder) wait on a lock. It never replaces a
# zarvo-tracker package that was installed before it started.
# Usage: debian_package_test.sh BUILD_DIR CPACK
# Exit status 77: skipped (the reason is printed).
set -uo pipefail
build=$(cd "$1" && pwd)
cpack=$2
. "$(dirname "$0")/../support/xvfb.sh"

skip() {
    echo "SKIPPED: $*"
    exit 77
}
die() {
    echo "FAIL: $*"
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
for tool in dpkg dpkg-deb dpkg-shlibdeps Xvfb xdotool xprop python3 flock; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$cpack" ] || skip "no cpack at $cpack"

# One run at a time on this machine, whichever build folder it comes from.
lock_dir=/run/lock
[ -d "$lock_dir" ] || lock_dir=/tmp
exec 9>"$lock_dir/zarvo-tracker-package-test.lock"
flock -w 1200 9 || die "another run of this test held the lock for 20 minutes"

if dpkg-query -W -f='${Status}' zarvo-tracker 2>/dev/null | grep -q 'ok installed'; then
    skip "a zarvo-tracker package is already installed on this machine; not replacing it"
fi

scratch=$(mktemp -d)
installed=''
tracker_pid=''
cleanup() {
    [ -n "$tracker_pid" ] && kill -KILL "$tracker_pid" 2>/dev/null
    xvfb_stop
    [ -n "$installed" ] && dpkg --purge zarvo-tracker >/dev/null 2>&1
    rm -rf "$scratch"
}
trap cleanup EXIT

# dpkg, waiting while another package tool holds its lock.
dpkg_run() {
    for _ in $(seq 1 60); do
        if dpkg "$@" >"$scratch/dpkg.log" 2>&1; then
            return 0
        fi
        grep -q 'lock' "$scratch/dpkg.log" || break
        sleep 5
    done
    cat "$scratch/dpkg.log"
    return 1
}

# wait_for SECONDS COMMAND...: until COMMAND succeeds; false on time out.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}

# --- Build and check the package -----------------------------------------------

echo "--- cpack"
"$cpack" -G DEB -B "$scratch/cpack" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; die "cpack did not make the package"; }
deb=$(find "$scratch/cpack" -maxdepth 1 -name 'zarvo-tracker_*.deb' | head -n 1)
[ -n "$deb" ] || { cat "$scratch/cpack.log"; die "cpack made no zarvo-tracker_*.deb"; }
echo "package: $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libopencv-core libqt; do
    grep -q "$library" <<<"$depends" || die "the package does not depend on $library (Depends: $depends)"
done
dpkg-deb -f "$deb" Description | grep -q 'dialout' || die "the package description says nothing about the dialout group"
[ -n "$(dpkg-deb -f "$deb" Section)" ] || die "the package has no section"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || die "the package has no maintainer"

if command -v lintian >/dev/null; then
    echo "--- lintian"
    lintian --display-info --show-overrides "$deb" 2>&1 | grep -v 'running with root privileges' | tee "$scratch/lintian.log"
    if grep -q '^E:' "$scratch/lintian.log"; then
        die "lintian reports errors"
    fi
else
    echo "(lintian is not installed: package not checked)"
fi

# --- Install ---------------------------------------------------------------------------

echo "--- dpkg -i"
installed=yes
dpkg_run -i "$deb" || die "dpkg -i failed"
for path in /usr/bin/zarvo-tracker /usr/bin/zarvo-tracker-launch \
            /usr/share/zarvo-tracker/tracking.ui /usr/share/zarvo-tracker/haarcascade_frontalface_default.xml \
            /usr/share/applications/zarvo-tracker.desktop; do
    [ -e "$path" ] || die "$path is not installed"
done
share=/usr/share/zarvo-tracker
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/zarvo-tracker.desktop)
read -r -a menu_command <<<"$exec_line"

# --- A virtual X server, and the user -------------------------------------------------

xvfb_start "$scratch" || die "Xvfb did not start"
display=$DISPLAY

home="$scratch/home"
mkdir "$home"
work="$home/.local/share/zarvo-tracker"

# start_from_menu TAG [ARGS...]: the menu entry's command as the user would
# get it (a clean environment, no XDG variables), from an unrelated
# directory, with ARGS after it.
start_from_menu() {
    local tag=$1
    shift
    (cd "$scratch" && exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" DISPLAY="$display" \
        LANG=C.UTF-8 "${menu_command[@]}" "$@" >"$scratch/$tag.out" 2>"$scratch/$tag.err") &
    tracker_pid=$!
}
said() { grep -qxF "$2" "$scratch/$1.out"; }
window() { xdotool search --onlyvisible --name '^Zarvo Tracker$' 2>/dev/null | head -n 1; }
window_open() { [ -n "$(window)" ]; }
window_closed() { ! window_open; }
tracker_gone() { ! kill -0 "$tracker_pid" 2>/dev/null; }
# show TAG: what the tracker printed, for a failure's report.
show() {
    echo "standard output:"
    cat "$scratch/$1.out"
    echo "standard error:"
    cat "$scratch/$1.err"
}
# expect_running TAG: the window is up with its title, and start-up printed
# its lines.
expect_running() {
    local tag=$1
    wait_for 60 window_open || { show "$tag"; die "no window titled Zarvo Tracker appeared"; }
    wid=$(window)
    xprop -id "$wid" _NET_WM_NAME | grep -qF '= "Zarvo Tracker"' ||
        die "the window's title is not Zarvo Tracker: $(xprop -id "$wid" _NET_WM_NAME WM_NAME)"
    wait_for 30 said "$tag" 'values updated' || { show "$tag"; die "the tracker did not print 'values updated'"; }
    said "$tag" 'ard created' || { show "$tag"; die "the tracker did not print 'ard created'"; }
}
# expect_ended STATUS TAG: the tracker ends within 30 s with that status.
expect_ended() {
    local wanted=$1 tag=$2 status
    wait_for 30 tracker_gone || { show "$tag"; die "the tracker did not end"; }
    wait "$tracker_pid"
    status=$?
    tracker_pid=''
    [ "$status" -eq "$wanted" ] || { show "$tag"; die "the tracker ended with status $status, not $wanted"; }
    wait_for 10 window_closed || die "the tracker's window outlived it"
}

# --- First start, from an empty home -----------------------------------------------

echo "--- first start"
start_from_menu first
expect_running first
for name in tracking.ui haarcascade_frontalface_default.xml; do
    cmp -s "$share/$name" "$work/$name" || die "$work/$name is not the installed $name"
done
[ -f "$work/init.pkl" ] || die "the tracker wrote no init.pkl in $work"
python3 -c 'import pickle, sys; v = pickle.load(open(sys.argv[1], "rb")); assert isinstance(v, list) and len(v) == 11, v' \
    "$work/init.pkl" || die "init.pkl does not hold the eleven settings"
cp "$work/init.pkl" "$scratch/first.pkl"

# Quit, clicked as a user would, at the middle of the button the form places.
quit_at=$(python3 - "$share/tracking.ui" <<'EOF'
import sys
import xml.etree.ElementTree as ET
button = ET.parse(sys.argv[1]).find(".//widget[@name='QuitButton']")
rect = button.find("property[@name='geometry']/rect")
x, y, w, h = (int(rect.find(k).text) for k in ("x", "y", "width", "height"))
print(x + w // 2, y + h // 2)
EOF
)
read -r quit_x quit_y <<<"$quit_at"
xdotool mousemove --window "$wid" "$quit_x" "$quit_y" click 1
expect_ended 0 first
said first 'Quit' || { show first; die "the tracker did not print 'Quit'"; }

# --- Second start, with the user's own settings --------------------------------------

echo "--- second start"
# Settings of the user's own, in the file layout the tracker itself writes,
# so that its rewrite at start must give the same bytes back.
python3 -c '
import pickle, sys
record = ["/dev/ttyUSB7", 25, 75, 0.5, False, 70, 110, 2.5, False, 3, False]
open(sys.argv[1], "wb").write(pickle.dumps(record, protocol=3))
print(repr(record))' "$work/init.pkl" >"$scratch/record.txt"
cmp -s "$work/init.pkl" "$scratch/first.pkl" && die "the test's settings are the first start's"
cp "$work/init.pkl" "$scratch/own.pkl"
# A form left from an older version is replaced by the installed one.
echo '<ui version="4.0"><widget class="QWidget" name="Old"/></ui>' >"$work/tracking.ui"
touch -d '2000-01-01' "$work/tracking.ui"

start_from_menu second
expect_running second
said second "$(cat "$scratch/record.txt")" || { show second; die "the tracker did not load the user's settings"; }
cmp -s "$share/tracking.ui" "$work/tracking.ui" || die "the old form was not replaced by the installed one"
kill -TERM "$tracker_pid"
expect_ended 143 second
cmp -s "$work/init.pkl" "$scratch/own.pkl" || die "the user's init.pkl did not come through the second start unchanged"

# --- A form the tracker cannot use, and the way back --------------------------------

# A form of the user's from another version, newer than the installed one, is
# kept; the tracker cannot start with it, and says so in a window, where a
# user who started it from the menu sees it.
echo "--- a form from another version"
if command -v xmessage >/dev/null; then
    sed 's/name="Pan_LCD"/name="Pan_Display"/' "$share/tracking.ui" >"$work/tracking.ui"
    touch -d '+1 day' "$work/tracking.ui"
    cp -p "$work/tracking.ui" "$scratch/other.ui"
    start_from_menu broken
    wait_for 30 tracker_gone || { show broken; die "the launcher did not end with a form the tracker cannot use"; }
    wait "$tracker_pid"
    status=$?
    tracker_pid=''
    [ "$status" -eq 1 ] || { show broken; die "the launcher ended with status $status, not 1"; }
    grep -q 'Pan_LCD' "$scratch/broken.err" || { show broken; die "the tracker's message is not on standard error"; }
    message() { xdotool search --onlyvisible --name '^Zarvo Tracker could not start$' 2>/dev/null | head -n 1; }
    message_shown() { [ -n "$(message)" ]; }
    wait_for 20 message_shown || { show broken; die "no window showed that the tracker could not start"; }
    xdotool windowkill "$(message)"
    # The way back that the message names.
    grep -qF 'zarvo-tracker-launch --reset-form' "$scratch/broken.err" ||
        { show broken; die "the launcher did not say how to get the installed form back"; }
    start_from_menu reset --reset-form
    expect_running reset
    cmp -s "$share/tracking.ui" "$work/tracking.ui" || die "--reset-form did not put the installed form back"
    cmp -s "$scratch/other.ui" "$work/tracking.ui.old" || die "--reset-form did not keep the user's form"
    kill -TERM "$tracker_pid"
    expect_ended 143 reset
else
    echo "(xmessage is not installed: the message window is not checked)"
fi

# --- Removal ----------------------------------------------------------------------------

echo "--- dpkg -r"
dpkg_run -r zarvo-tracker || die "dpkg -r failed"
installed=''
for path in /usr/bin/zarvo-tracker /usr/bin/zarvo-tracker-launch "$share" /usr/share/applications/zarvo-tracker.desktop; do
    [ -e "$path" ] && die "$path is still there after dpkg -r"
done
cmp -s "$work/init.pkl" "$scratch/own.pkl" || die "removing the package changed the user's init.pkl"
for name in tracking.ui haarcascade_frontalface_default.xml; do
    [ -f "$work/$name" ] || die "removing the package removed $work/$name"
done

echo "all checks passed"
