#!/usr/bin/env bash
# lanling.exe under Wine on the road of the shop, against the stand-in running on Linux: the
# disclaimer, scan and confirm, payments in both notice layouts (one sent twice), the hot keys, a
# dropped session with its notice and the restart through Restart.bat, scan again, one more
# payment. Every step is driven through the X server (real clicks and keys) or the stand-in's
# control page; screenshots go to FOLDER/screens. Ends with status 1 when a step did not happen,
# a payment was not played or not recorded once, or the duplicate was.
#
#   bash scripts/windows-road.sh [FOLDER]
#
# Needs the Windows build (build/windows) and a Linux lanling-standin (LANLING_STANDIN, or the
# release, then the asan build's). Uses WINEPREFIX as given (default: the test prefix) and
# DISPLAY when set; otherwise a virtual display of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${1:-build/windows-road}")

exe=$root/build/windows/app/win/lanling.exe
standin=${LANLING_STANDIN:-}
for candidate in "$root/build/release/standin/lanling-standin" \
  "$root/build/asan/standin/lanling-standin"; do
  [ -n "$standin" ] && break
  [ -x "$candidate" ] && standin=$candidate
done
[ -f "$exe" ] || { echo "windows road: no $exe (build the windows preset)" >&2; exit 1; }
[ -x "$standin" ] || { echo "windows road: no lanling-standin (build it on Linux)" >&2; exit 1; }

export WINEPREFIX=${WINEPREFIX:-$root/build/windows/wine} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
rm -rf "$out"
mkdir -p "$out"/{screens,readme,audio,data,standin,runtime}
chmod 700 "$out/runtime"
cp "$exe" "$out/data/lanling.exe"
cp -r "$(dirname "$exe")/assets" "$out/data/assets"
# Ports of their own, so that the road runs beside a Linux demo.
port=19800
control=http://127.0.0.1:$((port + 11))
instance_port=$((port + 13))

started=()
# The program's processes of this road only (a restart replaces them): other copies under Wine
# may be running beside it.
ours() {
  local pid
  for pid in $(pgrep -f 'lanling\.exe' || true); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "LANLING_INSTANCE_PORT=$instance_port" &&
      echo "$pid"
  done
  return 0
}
cleanup() {
  trap - INT TERM EXIT
  local pid
  for pid in $(ours); do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup INT TERM EXIT

. scripts/virtual-display.sh
start_virtual_display
[ -z "$virtual_display_pid" ] || started+=("$virtual_display_pid")
# A null sink is the sound device: the player opens the device only when there is one.
export XDG_RUNTIME_DIR=$out/runtime
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --load=module-null-sink \
  --load=module-native-protocol-unix >"$out/pulseaudio.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# What reaches the sink: one line per 20 ms block that holds an audible sample, the wall-clock
# time in ms when the block arrived. A restarted copy has no descriptor of ours to log to, so
# the sink is the witness of every sentence played.
parec --device=null.monitor --format=s16le --channels=1 --rate=16000 --latency-msec=20 2>/dev/null |
  /usr/bin/python3 -c '
import array, sys, time
out = open(sys.argv[1], "w", buffering=1)
while True:
    data = sys.stdin.buffer.read(640)
    if len(data) < 640:
        break
    if max(abs(v) for v in array.array("h", data)) > 300:
        out.write("%d\n" % (time.time() * 1000))
' "$out/heard.txt" &
started+=($!)
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot </dev/null >/dev/null 2>&1

# Schannel cannot match a certificate to an address: the hosts are named localhost.
"$standin" --dir "$out/standin" --base-port "$port" --audio-dir "$out/audio" \
  --host-name localhost >"$out/standin.log" 2>&1 </dev/null &
standin_pid=$!
started+=("$standin_pid")
for _ in $(seq 300); do
  grep -q '^control page ' "$out/standin.log" && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^control page ' "$out/standin.log" ||
  { echo "windows road: the stand-in did not start:" >&2; cat "$out/standin.log" >&2; exit 1; }
# The CA file as Wine names it: the Linux root is drive Z:.
ca_windows='Z:'$(sed -n 's/^CaFile=//p' "$out/standin/sz.ini" | tr '/' '\\')
sed "s|^CaFile=.*|CaFile=${ca_windows//\\/\\\\}|" "$out/standin/sz.ini" >"$out/data/sz.ini"

failures=()
fail() { echo "windows road: $*" >&2; failures+=("$*"); }
wait_for() {  # wait_for SECONDS COMMAND...
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
step=0
shot() {  # shot NAME [readme]: the whole screen; "readme" adds the main window alone
  step=$((step + 1))
  sleep 1
  local file
  file=$out/screens/$(printf '%02d' "$step")-$1.png
  import -window root "$file"
  if [ "${2:-}" = readme ]; then
    local id X Y WIDTH HEIGHT
    id=$(window_sized 579 613) || return 0
    eval "$(xdotool getwindowgeometry --shell "$id")"
    convert "$file" -crop "$((WIDTH + 24))x$((HEIGHT + 24))+$((X - 12))+$((Y - 12))" +repage \
      "$out/readme/$1.png"
  fi
}
# A shown window of ours by its size (every window of the program has a fixed one).
window_sized() {
  local pid id WIDTH HEIGHT X Y SCREEN WINDOW
  for pid in $(ours); do
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
      if [ "$WIDTH" = "$1" ] && [ "$HEIGHT" = "$2" ]; then echo "$id"; return 0; fi
    done
  done
  return 1
}
has_window() { window_sized "$@" >/dev/null; }
no_window() { ! window_sized "$@" >/dev/null; }
click_in() {  # click_in WIDTH HEIGHT X Y: a real click inside the window of that size
  local id X Y WIDTH HEIGHT SCREEN WINDOW
  id=$(window_sized "$1" "$2") || return 1
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove --sync $((X + $3)) $((Y + $4)) click 1
}
post() { curl -sf -d back=0 "$@" >/dev/null; }
state_of() {
  curl -sf "$control/control/state" | python3 -c "import json,sys; print(json.load(sys.stdin).get('$1',''))"
}
signed_in() { curl -sf "$control/control/requests" | grep -q synccheck; }
fresh_code() { [ -n "$(state_of latest_uuid)" ] && [ "$(state_of latest_uuid)" != "$1" ]; }
now_ms() { date +%s%3N; }
# Sound reached the sink at or after time $1 (ms).
heard_since() { awk -v t="$1" '$1 >= t { found = 1 } END { exit !found }' "$out/heard.txt"; }
# Nothing has reached the sink for two seconds: the sentence before has ended.
quiet() { ! heard_since $(($(now_ms) - 2000)); }
running() { [ -n "$(ours)" ]; }
sign_in() {
  post "$control/control/scan"
  wait_for 20 sh -c "curl -sf $control/control/state | grep -q '\"scanned\"'" || fail "$1: no scan"
  post "$control/control/clear_requests"
  post "$control/control/confirm"
  wait_for 60 signed_in || fail "$1: not signed in"
}
heard=0
pay() {  # pay NAME FIELDS...: one payment notice; counted when its sentence is heard
  local name=$1 at; shift
  wait_for 60 quiet || fail "$name: the sink never went quiet"
  at=$(now_ms)
  post "$control/control/payment" "$@"
  if wait_for "${patience:-30}" heard_since "$at"; then
    heard=$((heard + 1))
  else
    echo "windows road: $name: not heard" >&2
  fi
}
main_size=(579 613)
start_program() {
  (cd "$out/data" && LANLING_INSTANCE_PORT=$instance_port exec wine lanling.exe \
    </dev/null >>"$out/lanling.log" 2>&1) &
}

# 1. First start: the disclaimer (406 x 223); accepting it restarts the program.
start_program
wait_for 60 has_window 406 223 || fail "no disclaimer"
shot disclaimer
click_in 406 223 24 193 || true
sleep 0.5
click_in 406 223 350 199 || fail "the disclaimer could not be accepted"
first=$(ours)
wait_for 60 sh -c "! kill -0 $first 2>/dev/null" || fail "the first run did not end"
wait_for 60 running || fail "no restart after the disclaimer"
wait_for 60 has_window "${main_size[@]}" || fail "no main window"
wait_for 60 fresh_code "" || fail "no login code"
shot login-code readme
# 2. The owner scans and confirms on the phone.
sign_in first
shot signed-in
# 3. Payments: the timestamp layout, the order layout, and the same order notice again.
china_time() { TZ=Asia/Shanghai date '+%Y-%m-%d %H:%M:%S'; }
pay "12.50" -d amount=12.50 -d summary=今日第1笔 -d timestamp="$(date +%s)"
order_time=$(china_time)
pay "8.00" -d layout=order -d amount=8.00 -d order_number=10000398012018061200 \
  -d purchase_time="$order_time"
before_duplicate=$heard
patience=6 pay "8.00 again (the duplicate, to stay silent)" -d layout=order -d amount=8.00 \
  -d order_number=10000398012018061200 -d purchase_time="$order_time"
[ "$heard" -eq "$before_duplicate" ] || fail "the duplicate was announced"
heard=$before_duplicate
shot payments readme
# 4. The hot keys: Alt+X hides the main window, Alt+Z brings it back.
xdotool key alt+x
wait_for 20 no_window "${main_size[@]}" || fail "Alt+X did not hide the main window"
# Wine takes a hot key only while one of its windows has the X focus (it grabs no key on the
# root window): with the main window hidden, the tray's window takes it, as a click would.
tray=$(xdotool search --onlyvisible --name 'Wine System Tray' 2>/dev/null | head -n 1 || true)
[ -n "$tray" ] && xdotool windowfocus --sync "$tray"
xdotool key alt+z
wait_for 20 has_window "${main_size[@]}" || fail "Alt+Z did not show the main window"
# 5. The session drops: the notice (418 x 168) counts down and Restart.bat starts the program.
old_code=$(state_of latest_uuid)
before_restart=$(ours)
post "$control/control/drop"
wait_for 60 has_window 418 168 || fail "no drop notice"
shot restart-notice readme
wait_for 60 sh -c "! kill -0 $before_restart 2>/dev/null" || fail "the dropped run did not end"
wait_for 60 running || fail "no restart after the drop"
wait_for 60 has_window "${main_size[@]}" || fail "no main window after the restart"
wait_for 60 fresh_code "$old_code" || fail "no fresh login code after the restart"
shot restarted
# 6. Scan again and take one more payment.
sign_in again
pay "30.00" -d amount=30.00 -d summary=今日第3笔 -d timestamp="$(date +%s)"
shot after-restart readme

record=$out/data/微信收款记录.txt
recorded=$(grep -ac "^#" "$record" 2>/dev/null || true)
[ "$heard" -eq 3 ] || fail "$heard of 3 payments heard"
# The first copy's player said what it opened; the copies a restart starts log nowhere.
grep -aq "player: playing" "$out/lanling.log" || fail "the player never opened a sentence"
[ "${recorded:-0}" -eq 3 ] || fail "${recorded:-0} payments recorded, not 3"
iconv -f GBK -t UTF-8 "$record" >/dev/null 2>&1 || fail "the record file is not GBK"
echo "windows road: screenshots in $out/screens, the record file $record"
if [ ${#failures[@]} -gt 0 ]; then
  printf 'windows road: FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "windows road: passed"
