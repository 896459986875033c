#!/usr/bin/env bash
# The whole road, unattended, on a virtual display: start, the disclaimer, scan, confirm, three
# payments (both layouts, one of them sent twice), a dropped session and the restart, scan again,
# one more payment. Screenshots of each step and the spoken MP3s go to build/demo-run/ (or the
# folder given), and a one-page summary is printed at the end. It ends with status 1 when a payment
# was not heard or not recorded once, or the duplicate was.
#
#   bash scripts/demo.sh [FOLDER]
#   bash scripts/demo.sh --windows [FOLDER]
#
# LANLING_BUILD names a build folder that already holds lanling and lanling-standin (for example
# build/asan); by default the Release configuration is built first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# --windows: the same road with lanling.exe under Wine (scripts/windows-road.sh), into
# build/demo-run-windows/ or the folder given after it.
if [ "${1:-}" = --windows ]; then
  bash scripts/setup.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target lanling
  cmake --preset release >/dev/null
  cmake --build --preset release --target lanling-standin
  exec bash scripts/windows-road.sh "${2:-build/demo-run-windows}"
fi
out=$(realpath -m "${1:-build/demo-run}")

if [ -n "${LANLING_BUILD:-}" ]; then
  build=$(realpath "$LANLING_BUILD")
else
  bash scripts/setup.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target lanling lanling-standin
  build=$root/build/release
fi
lanling=$build/app/qt/lanling
standin=$build/standin/lanling-standin
[ -x "$lanling" ] && [ -x "$standin" ] || { echo "no lanling or lanling-standin in $build" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"/{screens,readme,audio,data,standin,tmp,runtime}
chmod 700 "$out/runtime"
# The program runs from a copy whose folder is the demo's: its own settings and record file.
cp "$lanling" "$out/data/lanling"
program=$out/data/lanling
port=19600
control=http://127.0.0.1:$((port + 11))

started=()
cleanup() {
  trap - INT TERM EXIT
  pkill -KILL -f "^$program( |$)" 2>/dev/null || true
  for pid in "${started[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup INT TERM EXIT

display=:$((400 + RANDOM % 200))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
started+=($!)
export DISPLAY=$display XDG_RUNTIME_DIR=$out/runtime QT_QPA_PLATFORM=xcb
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox --sm-disable >"$out/openbox.log" 2>&1 &
started+=($!)
# Windows mapped before the manager runs would stay unmanaged.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xcompmgr >/dev/null 2>&1 &
started+=($!)
trayer --edge top --align right --widthtype request --height 24 --SetDockType false \
  --transparent false >/dev/null 2>&1 &
started+=($!)
pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --load=module-null-sink \
  --load=module-native-protocol-unix >"$out/pulseaudio.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
# What the owner hears: the null sink's monitor, recorded at 10 ms latency. Each 10 ms block that
# holds an audible sample (beyond -40 dBFS; the sink's silence is exact zeros) gives one line, the
# wall-clock time in ms at which that sample was played, reckoned from the block's arrival.
cat >"$out/monitor.py" <<'PY'
import array, sys, time
rate, block = 44100, 441 * 2
out = open(sys.argv[1], "w", buffering=1)
source = sys.stdin.buffer
while True:
    data = source.read(block)
    if len(data) < block:
        break
    arrived = time.time() * 1000
    samples = array.array("h", data)
    for i, v in enumerate(samples):
        if abs(v) > 300:
            out.write("%d\n" % (arrived - (len(samples) - i) * 1000 / rate))
            break
PY
parec --device=null.monitor --format=s16le --channels=1 --rate=44100 --latency-msec=10 \
  | /usr/bin/python3 "$out/monitor.py" "$out/heard.txt" &
started+=($!)

"$standin" --dir "$out/standin" --base-port "$port" --audio-dir "$out/audio" \
  >"$out/standin.log" 2>&1 &
standin_pid=$!
started+=("$standin_pid")
# The control page answers before the stand-in has written its settings; the line naming it is
# printed only once the section that points at it is in sz.ini.
announced() { grep -q '^control page ' "$out/standin.log"; }
for _ in $(seq 300); do
  announced && break
  kill -0 "$standin_pid" 2>/dev/null || break
  sleep 0.1
done
announced || { echo "demo: the stand-in did not start:" >&2; cat "$out/standin.log" >&2; exit 1; }
# The demo's copy of the program reads the section from its own folder.
cp "$out/standin/sz.ini" "$out/data/sz.ini"
# Every payment is also forwarded to the stand-in's shop server, through its gateway monitor
# endpoints and its webhook; sz.ini is GBK.
shop_field() { curl -sf "$control/control/shop" | python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
printf '\r\n[转发]\r\n监控端开启=1\r\n监控端地址=%s\r\n通讯密钥=%s\r\n回调开启=1\r\n回调地址=%s\r\n回调密钥=%s\r\n' \
  "$(shop_field gateway_address)" "$(shop_field gateway_key)" "$(shop_field webhook_url)" \
  "$(shop_field webhook_secret)" | iconv -f UTF-8 -t GBK >>"$out/data/sz.ini"

say() { printf '  %-44s %s\n' "$1" "$2"; }
step=0
shot() {  # shot NAME [PAUSE] [readme]: the whole screen; "readme" adds the main window alone
  step=$((step + 1))
  sleep "${2:-0.8}"
  local file
  file=$out/screens/$(printf '%02d' "$step")-$1.png
  import -window root "$file"
  if [ "${3:-}" = readme ]; then
    local id X Y WIDTH HEIGHT
    id=$(window_of MainWindow) || return 0
    eval "$(xdotool getwindowgeometry --shell "$id")"
    # A margin for the window's shadow.
    convert "$file" -crop "$((WIDTH + 24))x$((HEIGHT + 24))+$((X - 12))+$((Y - 12))" +repage \
      "$out/readme/$1.png"
  fi
}
post() { curl -sf -d back=0 "$@" >/dev/null; }
wait_for() {  # wait_for SECONDS COMMAND...; quiet=1 when giving up is an expected answer
  local tries=$(($1 * 10)); shift
  for _ in $(seq "$tries"); do "$@" && return 0; sleep 0.1; done
  [ -n "${quiet:-}" ] || echo "demo: gave up waiting for: $*" >&2
  return 1
}
# The running copy of the program (a restart replaces it) and its window of a role.
running() { pgrep -nf "^$program( |$)"; }
window_of() {
  local pid id
  pid=$(running) || return 1
  for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
    if xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q "\"$1\""; then echo "$id"; return 0; fi
  done
  return 1
}
has_window() { window_of "$1" >/dev/null; }
click_in() {  # click_in ROLE X Y: a real click at a place inside the window
  local id x y
  id=$(window_of "$1")
  eval "$(xdotool getwindowgeometry --shell "$id")"
  x=$((X + $2)); y=$((Y + $3))
  xdotool mousemove --sync "$x" "$y" click 1
}
state() { curl -sf "$control/control/state"; }
state_of() { state | python3 -c "import json,sys; print(json.load(sys.stdin).get('$1',''))"; }
# Signed in once the program asks the push host for news.
signed_in() { curl -sf "$control/control/requests" | grep -q synccheck; }
# A code the running copy fetched itself, not the one of a copy that has gone.
fresh_code() { [ -n "$(state_of latest_uuid)" ] && [ "$(state_of latest_uuid)" != "$1" ]; }
sign_in() {
  post "$control/control/scan"
  wait_for 20 sh -c "curl -sf $control/control/state | grep -q '\"scanned\"'"
  shot "$1-scanned"
  post "$control/control/clear_requests"
  post "$control/control/confirm"
  wait_for 30 signed_in
}
played() { grep -c "player: playing" "$out"/lanling*.log 2>/dev/null | awk -F: '{s+=$NF} END {print s+0}'; }
start_program() {
  # detect_leaks matters only to a sanitizer build given through LANLING_BUILD. The shop's clock
  # runs on China's time, as the service's does: the day's record turns over at China's midnight.
  (cd "$out/data" && ASAN_OPTIONS=detect_leaks=0 TMPDIR=$out/tmp TZ=Asia/Shanghai \
    LANLING_INSTANCE_PORT=$((port + 13)) exec "$program" >>"$out/lanling-$1.log" 2>&1) &
}

# 1. First start: the disclaimer. Accepting it restarts the program.
start_program first
wait_for 60 has_window DisclaimerWindow
shot disclaimer 0.8 readme
click_in DisclaimerWindow 24 193
sleep 0.5
click_in DisclaimerWindow 350 199
first=$(running)
wait_for 30 sh -c "! kill -0 $first 2>/dev/null"
wait_for 60 has_window MainWindow
wait_for 30 fresh_code ""
shot login-code 2
# 2. The owner scans and confirms on the phone.
sign_in first
shot signed-in 2

# The first sound on the monitor at or after the time given (ms), or nothing.
heard_from() { awk -v t="$1" '$1 >= t { print $1; exit }' "$out/heard.txt" 2>/dev/null; }
declare -a delivered=() latency=()
pay() {  # pay NAME FIELDS...: one payment notice, the time until it was heard kept for the summary
  local before name=$1 patience=${patience:-20}; shift
  before=$(played)
  delivered+=("$name")
  local at
  at=$(date +%s%3N)
  post "$control/control/payment" "$@"
  # The player names the moment its sentence starts (after any sentence before it); the owner
  # hears it when the sound first reaches the sink's monitor from then on.
  if quiet=${quiet:-} wait_for "$patience" sh -c "[ \$(grep -c 'player: playing' $out/lanling*.log | awk -F: '{s+=\$NF} END {print s+0}') -gt $before ]"; then
    local started heard=""
    started=$(grep -h "player: playing" "$out"/lanling*.log | sed -n 's/.* at \([0-9]*\)$/\1/p' \
      | sort -n | sed -n "$((before + 1))p")
    quiet=1 wait_for 10 sh -c "[ -n \"\$(awk -v t=$started '\$1 >= t { print; exit }' $out/heard.txt)\" ]" || true
    heard=$(heard_from "$started")
    if [ -n "$heard" ]; then latency+=("$((heard - at)) ms"); else latency+=("played, never heard"); fi
  else
    latency+=("not announced")
  fi
}
# The payment service writes its times in China's time zone.
china_time() { TZ=Asia/Shanghai date '+%Y-%m-%d %H:%M:%S'; }
# 3. Three payments: the timestamp layout, the order layout, and the same order notice again.
now=$(date +%s)
pay "12.50 (timestamp layout)" -d amount=12.50 -d summary=今日第1笔 -d timestamp="$now"
shot first-payment
pay "8.00 (order layout)" -d layout=order -d amount=8.00 -d order_number=10000398012018061200 \
  -d purchase_time="$(china_time)"
quiet=1 patience=4 pay "8.00 again (a duplicate)" -d layout=order -d amount=8.00 -d order_number=10000398012018061200 \
  -d purchase_time="$(china_time)"
shot three-payments 2 readme
# The feedback window, as the owner opens it from the main window.
click_in MainWindow 492 242
wait_for 20 has_window FeedbackWindow && shot feedback 2 readme
xdotool key Escape
sleep 0.5

# 4. The service drops the session: the restart notice counts down and the program restarts.
old_code=$(state_of latest_uuid)
post "$control/control/drop"
wait_for 60 has_window RestartNoticeWindow
shot restart-notice 1 readme
before_restart=$(running)
wait_for 60 sh -c "! kill -0 $before_restart 2>/dev/null"
wait_for 60 has_window MainWindow
wait_for 30 fresh_code "$old_code"
shot restarted 2
# 5. Scan again and take one more payment.
sign_in again
pay "30.00 after the restart" -d amount=30.00 -d summary=今日第3笔 -d timestamp="$(date +%s)"
shot after-restart 2

# The day goes on in its record file across the restart; earlier days' files carry their day.
records=("$out"/data/微信收款记录*.txt)
recorded=$(cat "${records[@]}" 2>/dev/null | grep -ac "^#" || true)  # payment lines, not notes
spoken=$(grep -c "" "$out/audio/spoken.txt" 2>/dev/null || echo 0)
echo
echo "岚铃 demo — $(date '+%Y-%m-%d %H:%M')"
say "screenshots" "$out/screens ($(ls "$out/screens" | wc -l) pictures; main window alone in readme/)"
say "spoken MP3s" "$out/audio ($spoken answers; texts in spoken.txt)"
say "record files" "${records[*]}"
echo
echo "  Payments delivered and heard (delivery to the first sound on the recorded sink monitor):"
for i in "${!delivered[@]}"; do say "${delivered[$i]}" "${latency[$i]}"; done
echo
say "payments in the record files" "${recorded:-0} (the duplicate is recorded once)"
echo "  What was spoken:"
sed 's/^/    /' "$out/audio/spoken.txt" 2>/dev/null || true
# What reached the shop's server (the control page shows it too); told, not judged, as the
# forwarding runs apart from the road above.
curl -sf "$control/control/shop" >"$out/shop.json" || true
echo "  At the shop's server (its page: $control/, the list in shop.json):"
python3 - "$out/shop.json" <<'PY' || true
import json, sys
shop = json.load(open(sys.argv[1]))
print("    heartbeats seen   %d" % shop["heartbeats"])
print("    gateway pushes    %s" % (" ".join(p["price"] for p in shop["pushes"]) or "none"))
print("    webhook ids       %s" % (" ".join(shop["webhook_ids"]) or "none"))
PY

# The road passed when every payment was heard and recorded once, and the duplicate neither.
failures=()
expected=0
for i in "${!delivered[@]}"; do
  case "${delivered[$i]}" in
    *duplicate*) [ "${latency[$i]}" = "not announced" ] || failures+=("the duplicate was announced") ;;
    *)
      expected=$((expected + 1))
      case "${latency[$i]}" in *ms) ;; *) failures+=("${delivered[$i]}: ${latency[$i]}") ;; esac
      ;;
  esac
done
[ "${recorded:-0}" -eq "$expected" ] || failures+=("${recorded:-0} payments recorded, not $expected")
echo
if [ ${#failures[@]} -gt 0 ]; then
  printf 'demo: FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "demo: passed"
