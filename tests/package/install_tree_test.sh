#!/usr/bin/env bash
# The installed tree under a scratch prefix whose path holds spaces: what is
# installed where, the emulated board finding its installed firmware, the
# desktop entry, and the launcher preparing the working directory. The
# tracker itself is replaced by a stub that records where and how it was
# started, so every case runs in a moment and without a display.
# Usage: install_tree_test.sh BUILD_DIR CMAKE
set -uo pipefail
build=$(cd "$1" && pwd)
cmake=$2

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
    share/applications/zarvo-tracker.desktop
    share/applications/zarvo-tracker-demo.desktop
    share/icons/hicolor/scalable/apps/zarvo-tracker.svg
    share/metainfo/zarvo-tracker.metainfo.xml
    share/doc/zarvo-tracker/README.md
    share/doc/zarvo-tracker/copyright
    share/doc/zarvo-tracker/changelog.gz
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
for entry in 'zarvo-tracker:Zarvo Tracker' 'zarvo-tracker-demo:Zarvo Tracker Demo'; do
    desktop="$prefix/share/applications/${entry%%:*}.desktop"
    grep -qx "Name=${entry#*:}" "$desktop" || fail "the menu entry ${entry%%:*} is not named ${entry#*:}"
    exec_line=$(sed -n 's/^Exec=//p' "$desktop")
    [ -x "$bin/${exec_line%% *}" ] || fail "the menu entry runs '$exec_line', which is not installed in bin/"
    icon=$(sed -n 's/^Icon=//p' "$desktop")
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the menu entry's icon '$icon' is not installed"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the menu entry ${entry%%:*}"
    else
        echo "(desktop-file-validate not installed: entry not validated)"
    fi
done
if command -v appstreamcli >/dev/null; then
    metainfo="$prefix/share/metainfo/zarvo-tracker.metainfo.xml"
    appstreamcli validate --no-net --no-color "$metainfo" >"$scratch/appstream.log" 2>&1
    # The component is named after the program rather than a domain name.
    if grep -E '^[EW]:' "$scratch/appstream.log" | grep -vq 'cid-desktopapp-is-not-rdns'; then
        cat "$scratch/appstream.log"
        fail "appstreamcli finds faults in the metadata"
    fi
    grep -q "<launchable type=\"desktop-id\">zarvo-tracker.desktop</launchable>" "$metainfo" ||
        fail "the metadata does not launch the menu entry"
else
    echo "(appstreamcli not installed: metadata not validated)"
fi

# --- The launcher ----------------------------------------------------------------------

# The tracker's stand-in: records its working directory and arguments, and
# exits with the status asked for.
mv "$bin/zarvo-tracker" "$scratch/zarvo-tracker.real"
cat >"$bin/zarvo-tracker" <<'EOF'
#!/bin/sh
{
    pwd -P
    for arg in "$@"; do printf '[%s]\n' "$arg"; done
} >"$ZARVO_STUB_LOG"
exit "${ZARVO_STUB_STATUS:-0}"
EOF
chmod 755 "$bin/zarvo-tracker"

stub_log="$scratch/stub.log"
# run_launcher HOME_DIR [VAR=VALUE ...] -- [ARGS...]: the launcher in a clean
# environment, with a time limit (it must never block). Sets status and err.
run_launcher() {
    local home=$1
    shift
    local vars=(PATH=/usr/bin:/bin ZARVO_STUB_LOG="$stub_log")
    [ -n "$home" ] && vars+=(HOME="$home")
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    rm -f "$stub_log"
    timeout 20 env -i "${vars[@]}" "$launcher" "$@" >"$scratch/out" 2>"$scratch/err"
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

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
