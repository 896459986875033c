#!/usr/bin/env bash
# The run command: installs what is missing, builds the Release configuration and starts 岚铃.
#
#   bash scripts/run.sh          the owner's own installation when its sz.ini holds speech
#                                credentials, otherwise the demo against the local stand-in
#   bash scripts/run.sh --live   always the public services (the owner's own sz.ini)
#   bash scripts/run.sh --demo   always the demo
#
# The demo keeps its files in build/demo (never next to the program), starts lanling-standin there
# and points 岚铃 at it. Ctrl+C ends everything this script started, restarted copies included.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

mode=auto
case "${1:-}" in
  --live) mode=live ;;
  --demo) mode=demo ;;
  "") ;;
  *) echo "usage: bash scripts/run.sh [--live|--demo]" >&2; exit 2 ;;
esac

# Before the build, which takes minutes: a session over SSH has no desktop to show 岚铃 on.
no_desktop() {
  echo "岚铃 needs a desktop session: $1." >&2
  echo "Start this from a terminal on the desktop, or use 'ssh -X'. Without one," >&2
  echo "'bash scripts/demo.sh' runs the whole road on a virtual display." >&2
  exit 1
}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  no_desktop "no DISPLAY or WAYLAND_DISPLAY is set"
fi
if [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 &&
  ! xdpyinfo >/dev/null 2>&1; then
  no_desktop "the display $DISPLAY cannot be opened"
fi

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release

lanling=$root/build/release/app/qt/lanling
standin=$root/build/release/standin/lanling-standin
own_dir=${LANLING_DATA_DIR:-$(dirname "$lanling")}
if [ ! -x "$lanling" ]; then
  echo "build/release/app/qt/lanling was not built (is Qt 6 installed?)" >&2
  exit 1
fi

# sz.ini is GBK; the key names are ASCII, so a plain byte match finds a configured client id.
has_credentials() {
  [ -f "$1/sz.ini" ] && grep -aqE '^SpeechClientId=.+' "$1/sz.ini"
}
if [ "$mode" = auto ]; then
  if has_credentials "$own_dir"; then mode=live; else mode=demo; fi
fi

if [ "$mode" = live ]; then
  exec "$lanling"
fi

demo_dir=$root/build/demo
mkdir -p "$demo_dir"
log=$demo_dir/standin.log
started=()
cleanup() {
  trap - INT TERM EXIT
  # A restart hands over to a detached launcher, so the copies running now need not be our children.
  pkill -TERM -f "^$lanling( |$)" 2>/dev/null || true
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
# Ctrl+C ends the script here rather than back in the wait below, which would take it for an end
# of 岚铃's own.
trap 'exit 130' INT
trap 'exit 143' TERM

"$standin" --dir "$demo_dir" --base-port 19500 >"$log" 2>&1 &
started+=($!)
control=""
for _ in $(seq 100); do
  control=$(sed -n 's/^control page *//p' "$log")
  [ -n "$control" ] && break
  kill -0 "${started[0]}" 2>/dev/null || { cat "$log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$control" ] || { echo "the stand-in did not start; see $log" >&2; exit 1; }

cat <<EOF

  岚铃 demo: the program signs in to a local stand-in of every outside service.
  Control page: $control
  There you scan and confirm the login, pay in either layout, drop the session or cut the
  network, and watch 岚铃 react. Its settings and record file are in $demo_dir.
  Ctrl+C ends the demo.

EOF

# xdg-open may wait for the browser it starts: a failure shows within a few seconds, or not at
# all. Whatever it started outlives the demo.
open_browser() {
  if ! command -v xdg-open >/dev/null 2>&1; then
    echo "  No browser was opened (xdg-open is not installed): open $control yourself."
    return
  fi
  local opener
  xdg-open "$control" >"$demo_dir/xdg-open.log" 2>&1 &
  opener=$!
  for _ in $(seq 30); do
    kill -0 "$opener" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$opener" 2>/dev/null; then
    disown "$opener"
  elif ! wait "$opener"; then
    echo "  The browser could not be opened ($(tail -n1 "$demo_dir/xdg-open.log"))."
    echo "  Open $control yourself."
  fi
}
open_browser

# Its own single-instance port: the demo runs beside a copy the owner may have open.
LANLING_DATA_DIR=$demo_dir LANLING_INSTANCE_PORT=19513 "$lanling" &
started+=($!)

# 岚铃 may restart itself (a dropped session): the demo lasts while any copy of it runs.
idle=0
while [ "$idle" -lt 10 ]; do
  if pgrep -f "^$lanling( |$)" >/dev/null; then idle=0; else idle=$((idle + 1)); fi
  sleep 0.5
done

# No copy runs any more, and no Ctrl+C came: say why before the stand-in goes too.
echo
first=${started[1]}
status=0
wait "$first" || status=$?
if [ "$status" -ne 0 ]; then
  echo "  岚铃 stopped with exit status $status (see the lines above). The stand-in stops now too."
elif ! kill -0 "${started[0]}" 2>/dev/null; then
  echo "  岚铃 has ended, and so had the stand-in (see $log)."
elif [[ "$(curl -sf "${control%/}/control/state")" == *'"offline":true'* ]]; then
  echo "  岚铃 has ended: the control page took the network away, and 岚铃 closes itself once"
  echo "  its notice (当前没有检测到网络连接…) has counted down, as it does at the counter when the"
  echo "  network is gone. The stand-in stops now too."
else
  echo "  岚铃 has ended (closed from its window or its tray icon). The stand-in stops now too."
fi
echo "  To start again: bash scripts/run.sh"
