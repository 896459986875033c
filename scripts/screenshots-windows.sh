#!/usr/bin/env bash
# Writes one picture per window of the Windows shell into docs/screenshots/windows/, each window
# in the same typical state as the Linux pictures, drawn by lanling's Win32 views under Wine on a
# private X display with a compositor (the shadow is a layered window). Run after
# scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows >/dev/null
cmake --build --preset windows --target lanling-gallery
gallery=build/windows/app/win/lanling-gallery.exe
out=docs/screenshots/windows
windows=(MainWindow DisclaimerWindow ConfirmWindow NoticeWindow RestartNoticeWindow
  UpdateWindow SponsorWindow FeedbackWindow)

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody holds: Xvfb picks it and tells.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" </dev/null \
  >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$work/display")
xcompmgr </dev/null >/dev/null 2>&1 &
pids+=($!)

export WINEPREFIX="$PWD/build/windows/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX" "$out"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1

ready=$work/ready
ready_windows="Z:${ready//\//\\}"
for window in "${windows[@]}"; do
  rm -f "$ready"
  wine "$gallery" "$window" "$ready_windows" </dev/null >"$work/$window.log" 2>&1 &
  gallery_pid=$!
  for _ in $(seq 600); do [[ -s $ready ]] && break; sleep 0.1; done
  if [[ ! -s $ready ]]; then
    echo "$window: not shown" >&2
    cat "$work/$window.log" >&2
    exit 1
  fi
  read -r left top width height <"$ready"
  # The window with room for its shadow around it, as the Linux pictures are cut.
  import -window root -crop "$((width + 28))x$((height + 28))+$((left - 14))+$((top - 14))" \
    +repage "$out/$window.png"
  echo "$out/$window.png"
  rm -f "$ready"
  wait "$gallery_pid"
done
