#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds the core and its tests with mingw-w64 (the
# libraries come from scripts/windows-deps.sh, cached in build/windows-deps) and runs the suites
# under Wine. Run after scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows

# The Win32 shell's GUI tests need an X display for Wine's windows and xdotool's input: a private
# Xvfb on a display number it picks itself. It is up before Wine starts, whose desktop process
# binds to the display it finds then.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$display_file" </dev/null \
  >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$display_file")
rm -f "$display_file"

# The same prefix and settings as the test preset's. One wineserver serves the whole run: without
# it every test process pays Wine's start-up. It would keep the runner's pipes open, so it starts
# first, detached from them, and ends with this script.
export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true  # one may be up already for this prefix
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; kill "$xvfb" 2>/dev/null || true' EXIT
wine wineboot </dev/null >/dev/null 2>&1

ctest --preset windows

# The installer and the portable zip: made, installed, started, upgraded and removed under Wine.
bash scripts/test-installer.sh
