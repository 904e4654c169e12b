#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages, the way a user meets them: built with CPack, checked
# with lintian (the menu entries with desktop-file-validate and the metadata
# with appstreamcli as well, once installed), installed on this machine with
# dpkg, the tracker started from its menu entry on a virtual X server by a
# user with an empty home, started again with settings of the user's own;
# then the emulated board's package beside it, and both removed.
#
# It installs into /usr, so it needs root, and it runs alone: other runs of
# it (from any build folder) wait on a lock. It never replaces a
# zarvo-tracker package that was installed before it started.
# Usage: debian_package_test.sh BUILD_DIR CPACK APP_ID FORM_LAYOUT
# (APP_ID: the AppStream component id the menu entries are named after;
# FORM_LAYOUT: tests/support's zarvo-form-layout, which says where the form
# puts each widget on a display)
# Exit status 77: skipped (the reason is printed).
set -uo pipefail
build=$(cd "$1" && pwd)
cpack=$2
app_id=$3
form_layout=$4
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

for package in zarvo-tracker zarvo-tracker-emulator; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        skip "a $package package is already installed on this machine; not replacing it"
    fi
done

scratch=$(mktemp -d)
installed=''
tracker_pid=''
emu_pid=''
cleanup() {
    [ -n "$tracker_pid" ] && kill -KILL "$tracker_pid" 2>/dev/null
    [ -n "$emu_pid" ] && kill -KILL "$emu_pid" 2>/dev/null
    xvfb_stop
    [ -n "$installed" ] && dpkg --purge zarvo-tracker-emulator zarvo-tracker >/dev/null 2>&1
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

# --- Build and check the packages ----------------------------------------------

echo "--- cpack"
"$cpack" -G DEB -B "$scratch/cpack" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; die "cpack did not make the packages"; }
deb=$(find "$scratch/cpack" -maxdepth 1 -name 'zarvo-tracker_*.deb' | head -n 1)
[ -n "$deb" ] || { cat "$scratch/cpack.log"; die "cpack made no zarvo-tracker_*.deb"; }
echo "package: $(basename "$deb")"
# The emulated board's package, where this build has the emulated board.
emu_deb=$(find "$scratch/cpack" -maxdepth 1 -name 'zarvo-tracker-emulator_*.deb' | head -n 1)
if [ -x "$build/tools/board-emu/zarvo-board-emu" ] && [ -f "$build/firmware/zarvo-firmware.elf" ]; then
    [ -n "$emu_deb" ] || { cat "$scratch/cpack.log"; die "cpack made no zarvo-tracker-emulator_*.deb"; }
    echo "package: $(basename "$emu_deb")"
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libopencv-core libqt; do
    grep -q "$library" <<<"$depends" || die "the package does not depend on $library (Depends: $depends)"
done
# simavr is only for those who install the emulated board.
if grep -q 'simavr' <<<"$depends"; then
    die "the tracker's package depends on simavr (Depends: $depends)"
fi
dpkg-deb -f "$deb" Description | grep -q 'dialout' || die "the package description says nothing about the dialout group"
for field in Section Maintainer Homepage; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || die "the package has no $field"
done
if [ -n "$emu_deb" ]; then
    emu_depends=$(dpkg-deb -f "$emu_deb" Depends)
    echo "Depends of the emulator's package: $emu_depends"
    grep -q 'libsimavr' <<<"$emu_depends" || die "the emulator's package does not depend on simavr ($emu_depends)"
    grep -qE '(^|, )zarvo-tracker \(= ' <<<"$emu_depends" ||
        die "the emulator's package does not depend on the same version of zarvo-tracker ($emu_depends)"
    dpkg-deb -c "$emu_deb" | grep -q 'usr/share/zarvo-tracker/zarvo-firmware.elf$' ||
        die "the emulator's package does not hold the firmware it runs"
    if dpkg-deb -c "$deb" | grep -qE 'zarvo-board-emu|zarvo-firmware\.elf$'; then
        die "the tracker's package holds the emulated board"
    fi
fi

# lintian: no error and no warning; an override must say why (its comment,
# which lintian shows as N: lines just before the O: lines it covers).
if command -v lintian >/dev/null; then
    for package in "$deb" $emu_deb; do
        echo "--- lintian $(basename "$package")"
        lintian --display-info --show-overrides "$package" 2>&1 | grep -v 'running with root privileges' |
            tee "$scratch/lintian.log"
        if grep -qE '^[EW]:' "$scratch/lintian.log"; then
            die "lintian reports errors or warnings for $(basename "$package")"
        fi
        unexplained=$(awk '/^O:/ && previous !~ /^[NO]:/ {print} {previous = $0}' "$scratch/lintian.log")
        [ -z "$unexplained" ] || die "lintian overrides without a reason: $unexplained"
    done
else
    echo "(lintian is not installed: packages not checked)"
fi

# --- Install ---------------------------------------------------------------------------

echo "--- dpkg -i $(basename "$deb")"
installed=yes
dpkg_run -i "$deb" || die "dpkg -i failed"
menu_entry=/usr/share/applications/$app_id.desktop
demo_entry=/usr/share/applications/$app_id.demo.desktop
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
for path in /usr/bin/zarvo-tracker /usr/bin/zarvo-tracker-launch \
            /usr/share/zarvo-tracker/tracking.ui /usr/share/zarvo-tracker/haarcascade_frontalface_default.xml \
            "$menu_entry" "$demo_entry" "$metainfo"; do
    [ -e "$path" ] || die "$path is not installed"
done
share=/usr/share/zarvo-tracker
exec_line=$(sed -n 's/^Exec=//p' "$menu_entry")
read -r -a menu_command <<<"$exec_line"

# The menu entries and the metadata as installed: no error and no warning.
if command -v desktop-file-validate >/dev/null; then
    for entry in "$menu_entry" "$demo_entry"; do
        desktop-file-validate "$entry" >"$scratch/desktop.log" 2>&1
        status=$?
        if [ "$status" -ne 0 ] || [ -s "$scratch/desktop.log" ]; then
            cat "$scratch/desktop.log"
            die "desktop-file-validate finds faults in $entry"
        fi
    done
else
    echo "(desktop-file-validate is not installed: menu entries not checked)"
fi
if command -v appstreamcli >/dev/null; then
    if ! appstreamcli validate --no-net --no-color "$metainfo" >"$scratch/appstream.log" 2>&1 ||
        grep -qE '^[EW]:' "$scratch/appstream.log"; then
        cat "$scratch/appstream.log"
        die "appstreamcli finds faults in $metainfo"
    fi
else
    echo "(appstreamcli is not installed: metadata not checked)"
fi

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
    has_icon() { xprop -id "$wid" _NET_WM_ICON | grep -q 'Icon ('; }
    wait_for 10 has_icon || die "the window has no icon of its own: $(xprop -id "$wid" _NET_WM_ICON | head -c 300)"
    # The class by which X desktops find the window's menu entry.
    xprop -id "$wid" WM_CLASS | grep -qF '"zarvo-tracker"' ||
        die "the window's class is not its menu entry's StartupWMClass: $(xprop -id "$wid" WM_CLASS)"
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

# Quit, clicked as a user would, at the middle of the button, where the
# form's layout puts it on this display for this user.
quit_at=$(env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" LANG=C.UTF-8 QT_QPA_PLATFORM=xcb \
    "$form_layout" "$share/tracking.ui" 2>/dev/null | awk '$1 == "QuitButton" {print $2 + int($4 / 2), $3 + int($5 / 2)}')
[ -n "$quit_at" ] || die "Qt places no Quit button of the installed form"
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

# --- The emulated board's package --------------------------------------------------

if [ -n "$emu_deb" ]; then
    echo "--- dpkg -i $(basename "$emu_deb")"
    dpkg_run -i "$emu_deb" || die "dpkg -i of the emulator's package failed"
    # It runs the installed firmware and offers its port.
    (cd "$scratch" && exec env -i PATH=/usr/bin:/bin zarvo-board-emu >"$scratch/emu.out" 2>"$scratch/emu.err") &
    emu_pid=$!
    emu_started() { [ -s "$scratch/emu.out" ] || ! kill -0 "$emu_pid" 2>/dev/null; }
    wait_for 20 emu_started
    port=$(head -n 1 "$scratch/emu.out")
    kill "$emu_pid" 2>/dev/null
    wait "$emu_pid" 2>/dev/null
    emu_pid=''
    case $port in
        /dev/pts/*) ;;
        *) cat "$scratch/emu.err"; die "the installed emulated board did not start" ;;
    esac
    grep -qF "$share/zarvo-firmware.elf" "$scratch/emu.err" ||
        { cat "$scratch/emu.err"; die "the installed emulated board does not run the installed firmware"; }
    echo "--- dpkg -r zarvo-tracker-emulator"
    dpkg_run -r zarvo-tracker-emulator || die "dpkg -r zarvo-tracker-emulator failed"
    for path in /usr/bin/zarvo-board-emu "$share/zarvo-firmware.elf"; do
        [ -e "$path" ] && die "$path is still there after dpkg -r zarvo-tracker-emulator"
    done
    [ -f "$share/tracking.ui" ] || die "removing the emulator's package removed the tracker's files"
fi

# --- Removal ----------------------------------------------------------------------------

echo "--- dpkg -r"
dpkg_run -r zarvo-tracker || die "dpkg -r failed"
installed=''
for path in /usr/bin/zarvo-tracker /usr/bin/zarvo-tracker-launch "$share" "$menu_entry"; do
    [ -e "$path" ] && die "$path is still there after dpkg -r"
done
cmp -s "$work/init.pkl" "$scratch/own.pkl" || die "removing the package changed the user's init.pkl"
for name in tracking.ui haarcascade_frontalface_default.xml; do
    [ -f "$work/$name" ] || die "removing the package removed $work/$name"
done

echo "all checks passed"
