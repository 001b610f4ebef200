#!/bin/sh
# test_console_tray.sh INSTALL_TREE
#
# Forms mode on Wine's desktop, as a person uses it: the installed program
# started with -console shows its start-up window and its icon in the
# notification area (Wine's system tray window); a right click on the icon
# opens the menu (About, Logs, Exit) and choosing Exit with the keyboard
# ends the program with code 0. Run in the prefix and on the display of
# tools/test-windows.sh; xdotool is the person.
set -eu
tree=$1
WINE=/usr/lib/wine/wine64
: "${WINEPREFIX:?run by tools/test-windows.sh}" "${DISPLAY:?run by tools/test-windows.sh}"

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "ok: $*"; }
wait_for() {
    i=0
    while ! eval "$1"; do
        i=$((i + 1))
        [ $i -le $(($2 * 10)) ] || return 1
        sleep 0.1
    done
}
windows() { xdotool search --onlyvisible --classname brevoltrpro9service.exe 2>/dev/null | wc -l; }

work=$(mktemp -d "${TMPDIR:-/tmp}/console-tray.XXXXXX")
program=""
trap 'kill $program 2>/dev/null || true; rm -rf "$work"' EXIT
cp -r "$tree" "$work/program"
# The suite's prefix sets Qt's offscreen platform for every program; this one
# draws on the desktop, as without that setting.
"$WINE" "$work/program/BrevoltRPro9Service.exe" -console -platform windows >"$work/out.txt" 2>&1 &
program=$!

wait_for 'xdotool search --onlyvisible --name "^Wine System Tray\$" >/dev/null 2>&1' 30 ||
    fail "no icon in the notification area"
wait_for 'xdotool search --onlyvisible --name "^Connector - Brevolt Connector for Retail Pro 9\$" >/dev/null 2>&1' 30 ||
    fail "no start-up window"
pass "the start-up window and the notification area icon show"
grep -q "running without a tray icon" "$work/program/logs/"*.log 2>/dev/null &&
    fail "the program found no notification area"

# The icon is the tray's first, at its left end.
eval "$(xdotool search --onlyvisible --name '^Wine System Tray$' getwindowgeometry --shell | head -n 5)"
before=$(windows)
xdotool mousemove $((X + 8)) $((Y + 10))
sleep 0.5
xdotool mousedown 3
sleep 0.2
xdotool mouseup 3
wait_for '[ "$(windows)" -gt "$before" ]' 10 || fail "a right click on the icon opened no menu"
pass "a right click on the icon opens the menu"

# Up from the top wraps to the last item, Exit.
xdotool key Up
sleep 0.3
xdotool key Return
wait_for '! kill -0 $program 2>/dev/null' 20 || fail "Exit did not end the program"
wait $program && code=0 || code=$?
[ "$code" -eq 0 ] || fail "the program ended with $code: $(grep -v fixme "$work/out.txt")"
pass "Exit from the menu ends the program with code 0"
