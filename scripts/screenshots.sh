#!/usr/bin/env bash
# Writes one picture per window into docs/screenshots/, each window in a typical state with its
# shadow, drawn by the real renderer on a private X display with a compositor.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${PRESET:-asan}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target lanling-gallery
gallery=$(find "build/$preset" -name lanling-gallery -type f -perm -u+x | head -n1)

display=:$((200 + RANDOM % 300))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$compositor" "$window_manager" "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display openbox --sm-disable >/dev/null 2>&1 &
window_manager=$!
for _ in $(seq 100); do
  DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
DISPLAY=$display xcompmgr >/dev/null 2>&1 &
compositor=$!
sleep 1
mkdir -p docs/screenshots
DISPLAY=$display ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb "$gallery" docs/screenshots
