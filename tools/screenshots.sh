#!/bin/sh
# screenshots.sh [--windows]
#
# Builds, then renders the configuration utility's windows at their design
# size into PNG files, against a sample database of recent invoices:
#   (default)  offscreen, into docs/screenshots/;
#   --windows  the Windows build under Wine, drawn by Qt's Windows platform
#              and style on a virtual display, into docs/screenshots/windows/
#              (text through Qt's FreeType engine: Wine's GDI leaves line
#              edits blank).
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = --windows ]; then
    mkdir -p docs/screenshots/windows
    out=$(echo "Z:$PWD/docs/screenshots/windows" | tr / '\\')
    exec tools/test-windows.sh --run build-win32/tools/BrevoltScreenshots.exe \
        -platform windows:fontengine=freetype "$out"
fi
tools/build.sh
build/tools/BrevoltScreenshots docs/screenshots
