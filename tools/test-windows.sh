#!/bin/sh
# test-windows.sh [--platform-only] [CTEST-ARGUMENT...]
# test-windows.sh --run PROGRAM [ARGUMENT...]
#
# Runs the Windows build's tests under Wine, headless, in a Wine prefix of
# its own that is removed afterwards, with the test servers as Linux
# processes on the machine's loopback:
#   (default)        the whole suite in ./build-win32, which
#                    tools/build-windows.sh builds first (and, the first
#                    time, its toolchain: about 30 minutes);
#   --platform-only  the platform layer and its Qt-free tests alone, cross-
#                    built into ./build-win32-platform; no toolchain needed;
#   --run            PROGRAM (a Windows program of build-win32) with its
#                    arguments instead of the tests, in the same setting
#                    (tools/screenshots.sh --windows uses it).
# The tests share the prefix's registry, so they run one at a time (no -j).
set -eu
cd "$(dirname "$0")/.."

WINE_LOADER=/usr/lib/wine/wine64
WINE_SERVER=/usr/lib/wine/wineserver64
host=x86_64-w64-mingw32
for tool in $host-g++-posix $host-windres; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing; run tools/install-deps.sh" >&2; exit 1; }
done
[ -x "$WINE_LOADER" ] || { echo "$0: $WINE_LOADER is missing; run tools/install-deps.sh" >&2; exit 1; }

mode=all
case "${1:-}" in
--platform-only) mode=platform-only; shift ;;
--run) mode=run; shift ;;
esac

if [ "$mode" = platform-only ]; then
    build=build-win32-platform
    # One run at a time builds in the folder (a developer's beside the test's).
    mkdir -p $build
    exec 9>$build/.lock
    flock 9
    [ -f $build/build.ninja ] || cmake -S . -B $build -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_CROSSCOMPILING_EMULATOR="$WINE_LOADER" \
        -DBREVOLT_PLATFORM_ONLY=ON
    cmake --build $build
else
    build=build-win32
    tools/build-windows.sh
    toolchain=$(tools/windows-toolchain.sh --prefix)
    # The Qt DLLs and plugins and the MinGW runtime, where the cross build
    # left them rather than beside each program.
    winpath() { echo "Z:$1" | tr / '\\'; }
    runtime=$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")
    pthread=$(dirname "$(readlink -f "$($host-g++-posix -print-file-name=libwinpthread-1.dll)")")
    WINEPATH="$(winpath "$toolchain/qt/bin");$(winpath "$runtime");$(winpath "$pthread")"
    QT_PLUGIN_PATH=$(winpath "$toolchain/qt/plugins")
    export WINEPATH QT_PLUGIN_PATH
fi

WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/brevolt-wine.XXXXXX")"
export WINEPREFIX
# No debug channels and no offer to install Mono or Gecko.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
xvfb=""
cleanup() {
    "$WINE_SERVER" -k 2>/dev/null || true
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    # Test servers left by a test that crashed (their folders are in the prefix).
    pkill -f -- "$WINEPREFIX" 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The whole suite: a display of its own from the start, so that Wine's
# desktop (its notification area among it) is there for the tests that show
# windows; the others draw offscreen.
if [ "$mode" != platform-only ]; then
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WINEPREFIX/.display" \
        2>"$WINEPREFIX/.xvfb.log" &
    xvfb=$!
    i=0
    until [ -s "$WINEPREFIX/.display" ]; do
        i=$((i + 1))
        [ $i -lt 100 ] || { cat "$WINEPREFIX/.xvfb.log" >&2; echo "$0: Xvfb did not start" >&2; exit 1; }
        sleep 0.1
    done
    DISPLAY=:$(head -n 1 "$WINEPREFIX/.display")
    export DISPLAY
fi

# The prefix's first boot leaves a second service manager running beside the
# first, each with its own services, so the tests get a session of their
# own: one server that stays up between the programs, and one boot of the
# made prefix, which starts a single service manager.
"$WINE_LOADER" wineboot --init >/dev/null 2>&1
"$WINE_SERVER" -k || true
"$WINE_SERVER" -w || true
"$WINE_SERVER" -p
"$WINE_LOADER" wineboot >/dev/null 2>&1
if [ "$mode" != platform-only ]; then
    # Wine keeps QT_* variables from Windows programs: the prefix's own
    # environment carries what Qt needs. Qt's offscreen platform on Windows
    # reads fonts from a folder only, and Qt ships none: Debian's DejaVu, which
    # the Linux suite draws with too.
    "$WINE_LOADER" reg add 'HKCU\Environment' /v QT_PLUGIN_PATH /d "$QT_PLUGIN_PATH" /f >/dev/null
    "$WINE_LOADER" reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null
    "$WINE_LOADER" reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /d "$(winpath /usr/share/fonts/truetype/dejavu)" /f >/dev/null
fi
if [ "$mode" = run ]; then
    "$WINE_LOADER" "$@"
else
    ctest --test-dir $build --output-on-failure "$@"
fi
