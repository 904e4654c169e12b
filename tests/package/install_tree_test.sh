#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The installed tree under a scratch prefix whose path holds spaces: what is
# installed where, the emulated board finding its installed firmware, the
# desktop entry, and the launcher preparing the working directory. The
# tracker itself is replaced by a stub that records where and how it was
# started, so every case runs in a moment and without a display.
# Usage: install_tree_test.sh BUILD_DIR CMAKE APP_ID
# (APP_ID: the AppStream component id the menu entries are named after)
set -uo pipefail
build=$(cd "$1" && pwd)
cmake=$2
app_id=$3

scratch=$(mktemp -d)
emu_pid=''
cleanup() {
    [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

prefix="$scratch/pre fix"
if ! "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1; then
    cat "$scratch/install.log"
    echo "FAIL: cmake --install did not complete"
    exit 1
fi
bin="$prefix/bin"
share="$prefix/share/zarvo-tracker"
launcher="$bin/zarvo-tracker-launch"
data_files=(tracking.ui haarcascade_frontalface_default.xml)

failures=0
current=''
fail() {
    echo "FAIL [$current]: $*"
    failures=$((failures + 1))
}
begin() {
    current=$1
    echo "--- $current"
}

# --- What is installed where -----------------------------------------------------

begin "installed files"
expected=(
    bin/zarvo-tracker
    bin/zarvo-tracker-launch
    bin/zarvo-board-sim
    bin/zarvo-tracker-demo
    share/zarvo-tracker/tracking.ui
    share/zarvo-tracker/astronaut_face.jpg
    share/zarvo-tracker/haarcascade_frontalface_default.xml
    share/zarvo-tracker/haarcascade_frontalface_default.xml.license
    "share/applications/$app_id.desktop"
    "share/applications/$app_id.demo.desktop"
    share/icons/hicolor/scalable/apps/zarvo-tracker.svg
    "share/metainfo/$app_id.metainfo.xml"
    share/doc/zarvo-tracker/README.md
    share/doc/zarvo-tracker/LICENSE
    share/doc/zarvo-tracker/copyright
    share/doc/zarvo-tracker/changelog.gz
    share/doc/zarvo-tracker/docs/demo.png
    share/man/man1/zarvo-tracker.1.gz
    share/man/man1/zarvo-tracker-launch.1.gz
    share/man/man1/zarvo-tracker-demo.1.gz
)
if [ -e "$build/tools/board-emu/zarvo-board-emu" ]; then
    expected+=(bin/zarvo-board-emu share/man/man1/zarvo-board-emu.1.gz)
fi
if [ -e "$build/firmware/zarvo-firmware.elf" ]; then
    expected+=(share/zarvo-tracker/zarvo-firmware.elf share/zarvo-tracker/zarvo-firmware.hex)
fi
for path in "${expected[@]}"; do
    [ -f "$prefix/$path" ] || fail "$path is not installed"
done
for program in zarvo-tracker zarvo-tracker-launch zarvo-board-sim zarvo-tracker-demo; do
    [ -x "$bin/$program" ] || fail "bin/$program is not executable"
done
grep -q 'Intel License Agreement' "$share/haarcascade_frontalface_default.xml.license" ||
    fail "the cascade's licence file does not hold its licence"
grep -q 'Intel License Agreement' "$prefix/share/doc/zarvo-tracker/copyright" ||
    fail "the copyright file does not quote the cascade's licence"
grep -qx 'License: GPL-3+' "$prefix/share/doc/zarvo-tracker/copyright" ||
    fail "the copyright file does not give the project's licence"
grep -q 'GNU GENERAL PUBLIC LICENSE' "$prefix/share/doc/zarvo-tracker/LICENSE" ||
    fail "the installed LICENSE is not the licence's text"
if grep -q '<!--\|-->' "$share/haarcascade_frontalface_default.xml.license"; then
    fail "the cascade's licence file holds XML comment marks"
fi

# --- The emulated board runs the installed firmware by default ------------------

if [ -x "$bin/zarvo-board-emu" ] && [ -f "$share/zarvo-firmware.elf" ]; then
    begin "emulated board: installed firmware"
    wanted=$(realpath "$share/zarvo-firmware.elf")
    # Also through a symbolic link to the program, as in a PATH directory.
    mkdir -p "$scratch/links"
    ln -s "$bin/zarvo-board-emu" "$scratch/links/zarvo-board-emu"
    for emu in "$bin/zarvo-board-emu" "$scratch/links/zarvo-board-emu"; do
        shown=$("$emu" --help | sed -n 's/^Default firmware: //p')
        [ "$shown" = "$wanted" ] || fail "$emu names '$shown' as its firmware, not '$wanted'"
    done
    # Started with no firmware named, it loads that one and offers its port.
    (cd "$scratch" && exec "$bin/zarvo-board-emu" >"$scratch/emu.out" 2>"$scratch/emu.err") &
    emu_pid=$!
    for _ in $(seq 1 100); do
        [ -s "$scratch/emu.out" ] && break
        kill -0 "$emu_pid" 2>/dev/null || break
        sleep 0.1
    done
    port=$(head -n 1 "$scratch/emu.out")
    case $port in
        /dev/pts/*) ;;
        *) fail "the emulated board did not start on its installed firmware: $(cat "$scratch/emu.err")" ;;
    esac
    grep -qF "$wanted" "$scratch/emu.err" || fail "the emulated board did not say it runs $wanted"
    kill "$emu_pid" 2>/dev/null
    wait "$emu_pid" 2>/dev/null
    emu_pid=''
fi

# --- The desktop entry ---------------------------------------------------------------

begin "desktop entries"
for entry in "$app_id:Zarvo Tracker:zarvo-tracker" "$app_id.demo:Zarvo Tracker Demo:zarvo-tracker-demo"; do
    IFS=: read -r id name program <<<"$entry"
    desktop="$prefix/share/applications/$id.desktop"
    grep -qx "Name=$name" "$desktop" || fail "the menu entry $id is not named $name"
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$bin/${exec_line%% *}" ] || fail "the menu entry runs '$exec_line', which is not installed in bin/"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the menu entry's icon '$icon' is not installed"
    # The window's class, by which X desktops find the entry of a window.
    grep -qx "StartupWMClass=$program" "$desktop" || fail "the menu entry $id does not name the window class $program"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry $id"
    else
        echo "(desktop-file-validate not installed: entry not validated)"
    fi
done
metainfo="$prefix/share/metainfo/$app_id.metainfo.xml"
if command -v appstreamcli >/dev/null; then
    if ! appstreamcli validate --no-net --no-color "$metainfo" >"$scratch/appstream.log" 2>&1 ||
        grep -qE '^[EW]:' "$scratch/appstream.log"; then
        cat "$scratch/appstream.log"
        fail "appstreamcli finds faults in the metadata"
    fi
else
    echo "(appstreamcli not installed: metadata not validated)"
fi
grep -qF "<id>$app_id</id>" "$metainfo" || fail "the metadata is not the component $app_id"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the metadata does not launch the menu entry"
# The screenshot is the installed documents' picture, at its place under the
# home page.
homepage=$(sed -n 's|.*<url type="homepage">\(.*\)</url>.*|\1|p' "$metainfo")
[ -n "$homepage" ] || fail "the metadata names no home page"
grep -qF ">${homepage}docs/demo.png</image>" "$metainfo" ||
    fail "the metadata's screenshot is not docs/demo.png under the home page $homepage"
grep -qx '  <project_license>GPL-3.0-or-later</project_license>' "$metainfo" ||
    fail "the metadata does not give the project's licence"

# --- The installed documents' links ------------------------------------------------

# Every relative link in the installed README and the documents beside it
# leads to an installed file, as it does in the source tree.
begin "documents' links"
docs="$prefix/share/doc/zarvo-tracker"
checked=0
while IFS= read -r page; do
    dir=$(dirname "$page")
    while IFS= read -r target; do
        case $target in
            http:* | https:* | mailto:* | '#'*) continue ;;
        esac
        target=${target%%#*}
        checked=$((checked + 1))
        [ -e "$dir/$target" ] || fail "${page#"$docs/"} links $target, which is not installed there"
    done < <(grep -o '\](\([^)]*\))' "$page" | sed 's/^](\(.*\))$/\1/')
done < <(find "$docs" -name '*.md')
[ "$checked" -gt 0 ] || fail "no relative link found in the installed documents"

# --- The launcher ----------------------------------------------------------------------

# The tracker's stand-in: records its working directory and arguments (and
# what it reads first from standard input, the signals it ignores, and a TERM
# or HUP it gets, beside them; with ZARVO_STUB_SLEEP, .ready once it is
# listening for them),
# says ZARVO_STUB_SAY on standard error, stays ZARVO_STUB_SLEEP seconds, and
# exits with the status asked for.
mv "$bin/zarvo-tracker" "$scratch/zarvo-tracker.real"
cat >"$scratch/zarvo-tracker.stub" <<'EOF'
#!/bin/sh
{
    pwd -P
    for arg in "$@"; do printf '[%s]\n' "$arg"; done
} >"$ZARVO_STUB_LOG"
echo $$ >"$ZARVO_STUB_LOG.pid"
sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$$/status" >"$ZARVO_STUB_LOG.ignored"
if [ -n "${ZARVO_STUB_STDIN:-}" ]; then
    IFS= read -r first || :
    printf '%s\n' "$first" >"$ZARVO_STUB_LOG.stdin"
fi
[ -z "${ZARVO_STUB_SAY:-}" ] || printf '%s\n' "$ZARVO_STUB_SAY" >&2
if [ -n "${ZARVO_STUB_SLEEP:-}" ]; then
    sleep "$ZARVO_STUB_SLEEP" </dev/null >/dev/null 2>&1 &
    sleeper=$!
    trap 'kill "$sleeper"; echo TERM >"$ZARVO_STUB_LOG.signal"; exit 143' TERM
    trap 'kill "$sleeper"; echo HUP >"$ZARVO_STUB_LOG.signal"; exit 129' HUP
    : >"$ZARVO_STUB_LOG.ready"
    wait "$sleeper"
fi
exit "${ZARVO_STUB_STATUS:-0}"
EOF
chmod 755 "$scratch/zarvo-tracker.stub"
# use_tracker stub|real: which of the two the launcher starts.
use_tracker() {
    cp "$scratch/zarvo-tracker.$1" "$bin/zarvo-tracker"
}
use_tracker stub

# Other user ids, for what root may do whatever the permissions say: unused
# ids, taken on with setpriv, without accounts. Without root, the tests run
# as the user running them, for whom permissions hold anyway.
as_other=()
other_uid=''
if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv >/dev/null; then
        other_uid=61000
        while getent passwd "$other_uid" >/dev/null || getent group "$other_uid" >/dev/null; do
            other_uid=$((other_uid + 1))
        done
        as_other=(setpriv --reuid="$other_uid" --regid="$other_uid" --clear-groups)
        # The installed tree and the logs must be open to that user.
        chmod 755 "$scratch"
    else
        echo "(setpriv is not installed: the cases that need another user are skipped)"
    fi
fi
# owned_by_other PATH...: gives the paths to the other user, when there is one.
owned_by_other() {
    [ -z "$other_uid" ] || chown -R "$other_uid:$other_uid" "$@"
}
# Cases that need permissions to hold: run as another user when root.
can_restrict() { [ "$(id -u)" -ne 0 ] || [ -n "$other_uid" ]; }

logs="$scratch/logs"
mkdir -p "$logs"
chmod 1777 "$logs"

stub_log="$logs/stub.log"
notify_log="$logs/notify.log"
# run_launcher HOME_DIR [VAR=VALUE ...] -- [ARGS...]: the launcher in a clean
# environment, with a time limit (it must never block), as the user that
# `runner` names (none: this one). Sets status and err.
runner=()
run_launcher() {
    local home=$1
    shift
    local vars=(PATH=/usr/bin:/bin ZARVO_STUB_LOG="$stub_log" ZARVO_NOTIFY_LOG="$notify_log")
    [ -n "$home" ] && vars+=(HOME="$home")
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    rm -f "$stub_log" "$stub_log".* "$notify_log"
    timeout 20 "${runner[@]}" env -i "${vars[@]}" "$launcher" "$@" >"$scratch/out" 2>"$scratch/err" </dev/null
    status=$?
    err=$(cat "$scratch/err")
    [ "$status" -eq 124 ] && fail "the launcher did not finish within 20 s"
}
new_home() {
    local home
    home=$(mktemp -d "$scratch/home XXXXXX")
    echo "$home"
}
# expect_started WORK_DIR ARGS...: the stub ran in WORK_DIR with exactly ARGS.
expect_started() {
    local work=$1
    shift
    [ -f "$stub_log" ] || { fail "the tracker was not started (status $status): $err"; return; }
    local expected
    expected=$(
        realpath "$work"
        for arg in "$@"; do printf '[%s]\n' "$arg"; done
    )
    [ "$(cat "$stub_log")" = "$expected" ] ||
        fail "the tracker started as
$(cat "$stub_log")
not as
$expected"
}
expect_installed_copies() {
    local work=$1 name
    for name in "${data_files[@]}"; do
        if [ ! -f "$work/$name" ] || [ -L "$work/$name" ]; then
            fail "$name was not copied into $work"
        elif ! cmp -s "$share/$name" "$work/$name"; then
            fail "$work/$name differs from the installed one"
        fi
    done
}

begin "launcher: empty home, XDG_DATA_HOME unset"
home=$(new_home)
run_launcher "$home" -- -platform offscreen 'two words' '' '*'
work="$home/.local/share/zarvo-tracker"
[ "$status" -eq 0 ] || fail "exit status $status: $err"
expect_started "$work" -platform offscreen 'two words' '' '*'
expect_installed_copies "$work"
[ -e "$work/init.pkl" ] && fail "the launcher made a settings file"
[ "$(stat -c %a "$work")" = 700 ] || fail "the new working directory is open to others ($(stat -c %a "$work"))"
[ -z "$(find "$work" -name '.*' ! -name . )" ] || fail "the launcher left temporary files: $(ls -A "$work")"
[ -z "$err" ] || fail "the launcher said something on a plain start: $err"

begin "launcher: the tracker's exit status is the launcher's"
run_launcher "$home" ZARVO_STUB_STATUS=3 --
[ "$status" -eq 3 ] || fail "exit status $status, not the tracker's 3"

begin "launcher: XDG_DATA_HOME absolute, with spaces"
home=$(new_home)
data_home="$scratch/my data"
run_launcher "$home" XDG_DATA_HOME="$data_home" -- --flag
expect_started "$data_home/zarvo-tracker" --flag
expect_installed_copies "$data_home/zarvo-tracker"
[ -e "$home/.local" ] && fail "the launcher used ~/.local/share despite XDG_DATA_HOME"

begin "launcher: XDG_DATA_HOME relative or empty is ignored"
for value in 'relative/dir' ''; do
    home=$(new_home)
    run_launcher "$home" XDG_DATA_HOME="$value" --
    expect_started "$home/.local/share/zarvo-tracker"
    [ -e "$home/relative" ] && fail "the launcher made a directory under a relative XDG_DATA_HOME"
    if [ -n "$value" ]; then
        grep -q 'XDG_DATA_HOME' <<<"$err" || fail "a relative XDG_DATA_HOME was ignored without a word"
    fi
done

begin "launcher: the settings file is never touched"
home=$(new_home)
work="$home/.local/share/zarvo-tracker"
mkdir -p "$work"
printf 'saved settings \x80\x00 bytes' >"$work/init.pkl"
touch -d '2001-02-03 04:05:06' "$work/init.pkl"
before=$(stat -c '%i %s %Y' "$work/init.pkl")
run_launcher "$home" --
expect_started "$work"
[ "$(stat -c '%i %s %Y' "$work/init.pkl")" = "$before" ] || fail "init.pkl was changed"
cmp -s "$work/init.pkl" <(printf 'saved settings \x80\x00 bytes') || fail "init.pkl's bytes changed"
rm "$work/init.pkl"
mkfifo "$work/init.pkl"
run_launcher "$home" --
expect_started "$work"
[ -p "$work/init.pkl" ] || fail "a FIFO named init.pkl was replaced"

begin "launcher: an older copy is refreshed, a newer one is kept, an equal one not copied again"
home=$(new_home)
work="$home/.local/share/zarvo-tracker"
run_launcher "$home" --
echo '<ui>an old form</ui>' >"$work/tracking.ui"
touch -d '2000-01-01' "$work/tracking.ui"
echo 'my own detector' >"$work/haarcascade_frontalface_default.xml"
touch -d '+1 day' "$work/haarcascade_frontalface_default.xml"
run_launcher "$home" --
expect_started "$work"
cmp -s "$share/tracking.ui" "$work/tracking.ui" || fail "an older form was not replaced by the installed one"
[ "$(cat "$work/haarcascade_frontalface_default.xml")" = 'my own detector' ] ||
    fail "a detector file newer than the installed one was replaced"
cp -p "$share/haarcascade_frontalface_default.xml" "$work/haarcascade_frontalface_default.xml"
before=$(stat -c %i "$work/tracking.ui" "$work/haarcascade_frontalface_default.xml")
run_launcher "$home" --
[ "$(stat -c %i "$work/tracking.ui" "$work/haarcascade_frontalface_default.xml")" = "$before" ] ||
    fail "up-to-date copies were copied again"

begin "launcher: an upgrade's form replaces the copy of the old one"
# Installed files carry the time stamps of their sources, which may well be
# older than the user's first start.
home=$(new_home)
work="$home/.local/share/zarvo-tracker"
cp -p "$share/tracking.ui" "$scratch/tracking.ui.saved"
touch -d '-2 hours' "$share/tracking.ui"
run_launcher "$home" --
echo '<!-- the next version -->' >>"$share/tracking.ui"
touch -d '-1 hour' "$share/tracking.ui"
run_launcher "$home" --
cmp -s "$share/tracking.ui" "$work/tracking.ui" || fail "the upgraded form did not replace the copy of the old one"
cp -p "$scratch/tracking.ui.saved" "$share/tracking.ui"

begin "launcher: files that are not regular files are left alone"
home=$(new_home)
work="$home/.local/share/zarvo-tracker"
mkdir -p "$work"
mkfifo "$work/tracking.ui"
ln -s "$scratch/nowhere/cascade.xml" "$work/haarcascade_frontalface_default.xml"
run_launcher "$home" --
expect_started "$work"
[ -p "$work/tracking.ui" ] || fail "a FIFO in place of the form was replaced"
grep -q 'tracking.ui' <<<"$err" || fail "a FIFO in place of the form went unmentioned"
[ -L "$work/haarcascade_frontalface_default.xml" ] || fail "a dangling link in place of the detector was replaced"
[ -e "$scratch/nowhere" ] && fail "the launcher wrote through a dangling link"
home=$(new_home)
work="$home/.local/share/zarvo-tracker"
mkdir -p "$work"
echo '<ui>my form</ui>' >"$scratch/my form.ui"
touch -d '2000-01-01' "$scratch/my form.ui"
ln -s "$scratch/my form.ui" "$work/tracking.ui"
run_launcher "$home" --
[ "$(cat "$scratch/my form.ui")" = '<ui>my form</ui>' ] || fail "the launcher wrote through a link to the user's form"
[ -L "$work/tracking.ui" ] || fail "a link to the user's own form was replaced"

begin "launcher: started through a link or by name from PATH"
home=$(new_home)
mkdir -p "$scratch/path bin"
ln -sf "$launcher" "$scratch/path bin/zarvo-tracker-launch"
launcher_saved=$launcher
launcher="$scratch/path bin/zarvo-tracker-launch"
run_launcher "$home" -- x
expect_started "$home/.local/share/zarvo-tracker" x
rm -f "$stub_log"
(cd "$scratch" && timeout 20 env -i PATH="$scratch/path bin:/usr/bin:/bin" ZARVO_STUB_LOG="$stub_log" HOME="$home" \
    zarvo-tracker-launch y >"$scratch/out" 2>"$scratch/err")
status=$?
err=$(cat "$scratch/err")
expect_started "$home/.local/share/zarvo-tracker" y
launcher=$launcher_saved

begin "launcher: no place for the working directory"
run_launcher '' --
[ "$status" -ne 0 ] || fail "started with neither HOME nor XDG_DATA_HOME"
[ -f "$stub_log" ] && fail "the tracker was started with no working directory"
grep -q 'HOME' <<<"$err" || fail "no word on the missing HOME: $err"
home=$(new_home)
mkdir -p "$home/.local/share"
echo 'not a directory' >"$home/.local/share/zarvo-tracker"
run_launcher "$home" --
[ "$status" -ne 0 ] || fail "started with a file in the way of the working directory"
[ -f "$stub_log" ] && fail "the tracker was started with a file in the way of the working directory"
grep -q 'not a directory' <<<"$err" || fail "no clear word on the file in the way: $err"

begin "launcher: incomplete installation"
for missing in haarcascade_frontalface_default.xml ALL; do
    home=$(new_home)
    if [ "$missing" = ALL ]; then
        mv "$share" "$scratch/share.away"
    else
        mv "$share/$missing" "$scratch/missing.away"
    fi
    run_launcher "$home" --
    [ "$status" -ne 0 ] || fail "started without its data ($missing)"
    [ -f "$stub_log" ] && fail "the tracker was started without its data ($missing)"
    wanted=$share
    [ "$missing" = ALL ] || wanted=$missing
    grep -qF "$wanted" <<<"$err" || fail "the message does not name what is missing ($wanted): $err"
    grep -q 'reinstall' <<<"$err" || fail "the message does not say what to do: $err"
    if [ "$missing" = ALL ]; then
        mv "$scratch/share.away" "$share"
    else
        mv "$scratch/missing.away" "$share/$missing"
    fi
done

# --- The launcher: failures must be seen --------------------------------------------

# Stand-ins for the desktop's ways of showing a message: each records its
# name and arguments in ZARVO_NOTIFY_LOG; notify-send fails when
# ZARVO_NOTIFY_FAIL is set, as it does with no notification service.
mkdir -p "$scratch/notifiers"
for tool in notify-send zenity kdialog xmessage; do
    cat >"$scratch/notifiers/$tool" <<'EOF'
#!/bin/sh
{
    printf '%s\n' "${0##*/}"
    for arg in "$@"; do printf '[%s]\n' "$arg"; done
} >>"$ZARVO_NOTIFY_LOG"
[ "${0##*/}" = notify-send ] && [ -n "${ZARVO_NOTIFY_FAIL:-}" ] && exit 1
exit 0
EOF
    chmod 755 "$scratch/notifiers/$tool"
done
# desktop_with TOOL...: a folder holding those stand-ins, to put first on PATH.
desktop_with() {
    local dir="$scratch/desktop-$*" tool
    dir=${dir// /-}
    rm -rf "$dir"
    mkdir -p "$dir"
    for tool in "$@"; do ln -s "$scratch/notifiers/$tool" "$dir/$tool"; done
    chmod 755 "$dir"
    echo "$dir"
}
# The window is shown in the background (a dialog waits for the user);
# wait_for_window waits a moment for its record. False when none came.
wait_for_window() {
    local _
    for _ in $(seq 1 50); do
        [ -s "$notify_log" ] && return 0
        sleep 0.1
    done
    return 1
}
# expect_window TOOLS TEXT...: the message was offered to TOOLS in that order
# (a failing notify-send, then the one that showed it) and no other, and it
# holds every TEXT.
expect_window() {
    local tools=$1 text shown
    shift
    wait_for_window || { fail "no window was shown (status $status): $err"; return; }
    sleep 0.3
    shown=$(cat "$notify_log")
    [ "$(grep -xE 'notify-send|zenity|kdialog|xmessage' <<<"$shown" | paste -sd ' ')" = "$tools" ] ||
        fail "the message went to $(grep -xE 'notify-send|zenity|kdialog|xmessage' <<<"$shown" | paste -sd ' '), not $tools"
    for text in "$@"; do
        grep -qF -- "$text" <<<"$shown" || fail "the window does not say '$text':
$shown"
    done
}
expect_no_window() {
    sleep 0.3
    [ -s "$notify_log" ] && fail "a window was shown: $(cat "$notify_log")"
    return 0
}

begin "launcher: which window shows a failure"
# The tools present, the environment, the tools the message is offered to.
while IFS='|' read -r tools vars used; do
    home=$(new_home)
    read -r -a present <<<"$tools"
    dir=$(desktop_with "${present[@]}")
    read -r -a extra <<<"$vars"
    run_launcher "$home" PATH="$dir:/usr/bin:/bin" ZARVO_STUB_STATUS=1 \
        ZARVO_STUB_SAY='zarvo-tracker: something went wrong' "${extra[@]}" --
    [ "$status" -eq 1 ] || fail "[$tools] exit status $status, not the tracker's 1"
    grep -qF 'zarvo-tracker: something went wrong' <<<"$err" ||
        fail "[$tools] the tracker's message is not on standard error: $err"
    if [ -z "$used" ]; then
        expect_no_window
    else
        expect_window "$used" 'Zarvo Tracker could not start' 'zarvo-tracker: something went wrong'
    fi
done <<'EOF'
notify-send zenity xmessage|DISPLAY=:97|notify-send
notify-send zenity xmessage|DISPLAY=:97 ZARVO_NOTIFY_FAIL=1|notify-send zenity
kdialog xmessage|WAYLAND_DISPLAY=wayland-0|kdialog
xmessage|DISPLAY=:97|xmessage
zenity kdialog xmessage|LANG=C.UTF-8|
EOF

begin "launcher: a form the tracker cannot use is named in a window"
# As found: the real tracker, kept from starting by the user's form.
use_tracker real
desktop=$(desktop_with xmessage)
other_form="$scratch/other version.ui"
sed 's/name="Pan_LCD"/name="Pan_Display"/' "$share/tracking.ui" >"$other_form"
grep -q Pan_Display "$other_form" || fail "the test's form from another version still has Pan_LCD"
touch -d '+1 day' "$other_form"
cp -p "$other_form" "$scratch/other version.saved"
# How the form is made, what the tracker says of it, the user to run as.
while IFS='|' read -r kind says who; do
    [ "$who" = other ] && ! can_restrict && { echo "(skipped: $kind, which needs another user)"; continue; }
    home=$(new_home)
    work="$home/.local/share/zarvo-tracker"
    mkdir -p "$work"
    case $kind in
        newer) cp -p "$other_form" "$work/tracking.ui" ;;
        link) ln -s "$other_form" "$work/tracking.ui" ;;
        fifo) mkfifo "$work/tracking.ui" ;;
        unreadable)
            cp "$share/tracking.ui" "$work/tracking.ui"
            touch -d '+1 day' "$work/tracking.ui"
            chmod 000 "$work/tracking.ui"
            ;;
    esac
    runner=()
    if [ "$who" = other ]; then
        owned_by_other "$home"
        runner=("${as_other[@]}")
    fi
    run_launcher "$home" PATH="$desktop:/usr/bin:/bin" DISPLAY=:97 QT_QPA_PLATFORM=offscreen --
    runner=()
    [ "$status" -eq 1 ] || fail "[$kind] the tracker ended with status $status, not 1: $err"
    grep -qF "$says" <<<"$err" || fail "[$kind] standard error does not say '$says': $err"
    grep -qF -- '--reset-form' <<<"$err" || fail "[$kind] standard error does not say how to get the installed form back: $err"
    expect_window xmessage 'Zarvo Tracker could not start' "$says" "$work/tracking.ui" 'zarvo-tracker-launch --reset-form'
    cmp -s "$other_form" "$scratch/other version.saved" || fail "[$kind] the user's form was changed"
done <<'EOF'
newer|Pan_LCD|self
link|Pan_LCD|self
fifo|not a regular file|self
unreadable|Permission denied|other
EOF
use_tracker stub

begin "launcher: no window when the tracker ends well or is asked to stop"
desktop=$(desktop_with notify-send xmessage)
home=$(new_home)
run_launcher "$home" PATH="$desktop:/usr/bin:/bin" DISPLAY=:97 --
[ "$status" -eq 0 ] || fail "exit status $status: $err"
expect_no_window
launcher_tmp="$scratch/launcher tmp"
mkdir -p "$launcher_tmp"
for signal in TERM INT HUP QUIT; do
    rm -f "$stub_log" "$stub_log".* "$notify_log"
    # Started as from a terminal: a background job of this script would
    # ignore interrupts and quits.
    env -i --default-signal=INT,QUIT PATH="$desktop:/usr/bin:/bin" HOME="$home" DISPLAY=:97 TMPDIR="$launcher_tmp" \
        ZARVO_STUB_LOG="$stub_log" ZARVO_NOTIFY_LOG="$notify_log" ZARVO_STUB_SLEEP=30 "$launcher" \
        >"$scratch/out" 2>"$scratch/err" &
    pid=$!
    for _ in $(seq 1 100); do
        [ -e "$stub_log.ready" ] && break
        sleep 0.1
    done
    [ -e "$stub_log.ready" ] || fail "[$signal] the tracker did not start"
    # Started in the launcher's background, it still ends on an interrupt
    # or a quit as any program does (as found, it ignored both).
    ignored=$(cat "$stub_log.ignored" 2>/dev/null)
    if [ -z "$ignored" ] || (((16#$ignored >> 1) & 3)); then
        fail "[$signal] the tracker ignores SIGINT or SIGQUIT (SigIgn $ignored)"
    fi
    kill -s "$signal" "$pid"
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        fail "[$signal] the launcher did not end within 10 s of a $signal"
        kill -KILL "$pid"
    fi
    wait "$pid"
    status=$?
    # The tracker ends with the launcher, which ends with its status. (An
    # interrupt may reach it as an interrupt or as a request to end.)
    tracker=$(cat "$stub_log.pid")
    kill -0 "$tracker" 2>/dev/null && { fail "[$signal] the tracker outlived the launcher"; kill "$tracker"; }
    case $signal:$(cat "$stub_log.signal" 2>/dev/null):$status in
        TERM:TERM:143 | HUP:HUP:129 | INT:TERM:143 | INT::130 | QUIT:TERM:143) ;;
        *) fail "[$signal] the tracker got '$(cat "$stub_log.signal" 2>/dev/null)' and the launcher ended with $status" ;;
    esac
    # Nor is its folder for the tracker's last words left behind.
    left=$(ls -A "$launcher_tmp")
    [ -z "$left" ] || fail "[$signal] the launcher left $left in its temporary folder"
    expect_no_window
done

begin "launcher: standard input reaches the tracker"
home=$(new_home)
rm -f "$stub_log" "$stub_log".*
env -i PATH=/usr/bin:/bin HOME="$home" ZARVO_STUB_LOG="$stub_log" ZARVO_STUB_STDIN=1 "$launcher" \
    <<<'typed line' >"$scratch/out" 2>"$scratch/err"
[ "$(cat "$stub_log.stdin" 2>/dev/null)" = 'typed line' ] ||
    fail "the tracker read '$(cat "$stub_log.stdin" 2>/dev/null)' from standard input, not the launcher's"

begin "launcher: --reset-form puts the installed form back and keeps the user's"
home=$(new_home)
work="$home/.local/share/zarvo-tracker"
mkdir -p "$work"
cp -p "$other_form" "$work/tracking.ui"
run_launcher "$home" -- --reset-form -platform offscreen
[ "$status" -eq 0 ] || fail "exit status $status: $err"
expect_started "$work" -platform offscreen
cmp -s "$share/tracking.ui" "$work/tracking.ui" || fail "the installed form was not put back"
cmp -s "$other_form" "$work/tracking.ui.old" || fail "the user's form was not kept as tracking.ui.old"
grep -qF "$work/tracking.ui.old" <<<"$err" || fail "the launcher did not say where the user's form went: $err"
# Again, with the installed form in place: nothing to keep.
run_launcher "$home" -- --reset-form
[ -e "$work/tracking.ui.old.~1~" ] && fail "the installed form was kept aside as though it were the user's"
cmp -s "$other_form" "$work/tracking.ui.old" || fail "a reset with the installed form in place lost the kept one"
# A second form of the user's: the first kept one is not lost.
echo '<ui>a second form</ui>' >"$work/tracking.ui"
touch -d '+1 day' "$work/tracking.ui"
run_launcher "$home" -- --reset-form
cmp -s "$other_form" "$work/tracking.ui.old.~1~" || fail "the earlier kept form was lost"
[ "$(cat "$work/tracking.ui.old")" = '<ui>a second form</ui>' ] || fail "the second form was not kept"
# A link and a FIFO are set aside as they are: the link's target untouched.
for kind in link fifo; do
    home=$(new_home)
    work="$home/.local/share/zarvo-tracker"
    mkdir -p "$work"
    if [ "$kind" = link ]; then ln -s "$other_form" "$work/tracking.ui"; else mkfifo "$work/tracking.ui"; fi
    run_launcher "$home" -- --reset-form
    expect_started "$work"
    cmp -s "$share/tracking.ui" "$work/tracking.ui" || fail "[$kind] the installed form was not put back"
    if [ "$kind" = link ]; then
        [ "$(readlink "$work/tracking.ui.old")" = "$other_form" ] || fail "[$kind] the link was not kept as it was"
    else
        [ -p "$work/tracking.ui.old" ] || fail "[$kind] the FIFO was not kept as it was"
    fi
done
cmp -s "$other_form" "$scratch/other version.saved" || fail "a reset wrote through the link to the user's form"

begin "launcher: a read-only working directory"
if can_restrict; then
    desktop=$(desktop_with xmessage)
    # An older copy that still serves, a missing form, and a reset.
    for kind in older missing reset; do
        home=$(new_home)
        work="$home/.local/share/zarvo-tracker"
        mkdir -p "$work"
        cp -p "$share/haarcascade_frontalface_default.xml" "$work/"
        args=()
        case $kind in
            older)
                cp "$share/tracking.ui" "$work/tracking.ui"
                touch -d '2000-01-01' "$work/tracking.ui"
                ;;
            reset)
                cp -p "$other_form" "$work/tracking.ui"
                args=(--reset-form)
                ;;
        esac
        owned_by_other "$home"
        before=$(ls -l --full-time "$work")
        chmod 555 "$work"
        runner=("${as_other[@]}")
        run_launcher "$home" PATH="$desktop:/usr/bin:/bin" DISPLAY=:97 -- "${args[@]}"
        runner=()
        chmod 755 "$work"
        [ "$(ls -l --full-time "$work")" = "$before" ] || fail "[$kind] the read-only working directory was changed"
        case $kind in
            older)
                expect_started "$work"
                grep -qF "$work/tracking.ui could not be refreshed" <<<"$err" ||
                    fail "[$kind] the launcher did not say the form could not be refreshed: $err"
                grep -q 'read-only' <<<"$err" || fail "[$kind] no reason given: $err"
                expect_no_window
                ;;
            missing | reset)
                [ -f "$stub_log" ] && fail "[$kind] the tracker was started"
                [ "$status" -eq 1 ] || fail "[$kind] exit status $status, not 1"
                grep -qF "$work" <<<"$err" || fail "[$kind] the message does not name the working directory: $err"
                grep -q 'read-only' <<<"$err" || fail "[$kind] no reason given: $err"
                expect_window xmessage 'Zarvo Tracker could not start' 'read-only'
                ;;
        esac
    done
else
    echo "(skipped: another user is needed, and setpriv is not installed)"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
