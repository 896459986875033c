#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds the core and its tests with mingw-w64 (the
# libraries come from scripts/windows-deps.sh, cached in build/windows-deps) and runs the suites
# under Wine. Run after scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows

# The same prefix and settings as the test preset's. One wineserver serves the whole run: without
# it every test process pays Wine's start-up. It would keep the runner's pipes open, so it starts
# first, detached from them, and ends with this script.
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# The Win32 shell's tests make windows and drive them through xdotool: they need an X display, a
# virtual one when none is set, up before Wine starts, whose desktop binds to the display it finds.
. scripts/virtual-display.sh
start_virtual_display
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be up already for this prefix
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; [ -z "$virtual_display_pid" ] || kill "$virtual_display_pid"' EXIT
wine wineboot </dev/null >/dev/null 2>&1

ctest --preset windows

# lanling.exe on the shop's road under Wine, against the stand-in built for Linux (brought up to
# date here: a stale one may not know what the road asks of it).
[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target lanling-standin
bash scripts/windows-road.sh build/windows-road

# The installer and the portable zip: made, installed, started, upgraded and removed under Wine.
bash scripts/test-installer.sh
