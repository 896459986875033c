#!/usr/bin/env bash
# The installer's road under Wine: makes the installer and the portable zip, installs silently,
# finds the shortcuts, starts the installed program, refuses to upgrade while it runs, upgrades
# over itself keeping the owner's files, uninstalls leaving them, and starts the unzipped
# portable folder. Each check prints what it found; the first failure ends the script non-zero.
#
#   bash scripts/test-installer.sh       (the end of scripts/test-windows.sh; runs alone too)
#
# WINEPREFIX is taken from the caller (default build/windows/wine). Without DISPLAY, a private
# Xvfb serves the windows.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wine}" WINEDEBUG=-all
# No menu entries or icons of the test's shortcuts on the host's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# The owner's files beside the program, where an installed copy keeps them; and a guard port of the
# test's own, so that a copy running elsewhere on this machine does not make this one step aside.
unset LANLING_DATA_DIR
# Below the range the system hands out for client connections, which could take it meanwhile.
LANLING_INSTANCE_PORT=$(python3 - <<'PY'
import random, socket
for port in random.sample(range(20000, 32000), 200):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break
PY
)
[ -n "$LANLING_INSTANCE_PORT" ] || { echo "FAIL: no free port for the instance guard" >&2; exit 1; }
export LANLING_INSTANCE_PORT
work="$root/build/windows/installer-test"
rm -rf "$work"
mkdir -p "$work"

xvfb_pid=""
finish() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap finish EXIT

if [ -z "${DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" </dev/null \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
  DISPLAY=":$(cat "$work/display")"
  export DISPLAY
fi

# A server of this script's own, so that Wine's desktop lives on this display (a server started
# without one would keep every window off it).
wineserver -k </dev/null >/dev/null 2>&1 || true
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >"$work/wineboot.log" 2>&1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
ok() { echo "ok: $*"; }

# --- the packages -----------------------------------------------------------------------------
version=$(sed -n 's/^project(lanling VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
next="${version%.*}.$((${version##*.} + 1))"
bash scripts/package-windows.sh >"$work/package.log" 2>&1 || fail "packaging (see $work/package.log)"
bash scripts/package-windows.sh --version "$next" --dist "$work/next" >"$work/package-next.log" 2>&1 ||
  fail "packaging $next (see $work/package-next.log)"
setup="$root/build/windows/dist/lanling-$version-setup.exe"
portable="$root/build/windows/dist/lanling-$version-portable.zip"
upgrade="$work/next/lanling-$next-setup.exe"
for f in "$setup" "$portable" "$upgrade"; do [ -s "$f" ] || fail "no $f"; done
ok "made $(basename "$setup"), $(basename "$portable") and $(basename "$upgrade")"

# The resources Explorer and the shortcuts show, read back from the packed executable.
x86_64-w64-mingw32-windres -i "$root/build/windows/dist/stage/lanling/lanling.exe" -O rc \
  -o "$work/resources.rc" || fail "no resources in lanling.exe"
grep -q "FILEVERSION ${version//./, }, 0" "$work/resources.rc" || fail "lanling.exe's version is not $version"
grep -q '"ProductVersion", "'"$version"'"' "$work/resources.rc" || fail "no product version $version"
icons=$(grep -c 'Element no' "$work/resources.rc" || true)
[ "$icons" -ge 4 ] || fail "lanling.exe's icon has $icons sizes"
ok "lanling.exe: version $version, icon in $icons sizes"

# --- where the Wine user's things are -----------------------------------------------------------
user_dir="$WINEPREFIX/drive_c/users/$(id -un)"
install_dir="$user_dir/AppData/Local/Programs/lanling"
start_menu_link="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/岚铃.lnk"
desktop_link="$user_dir/Desktop/岚铃.lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\lanling'
# A new prefix links the Wine desktop to the host's home folder: keep the shortcut inside.
if [ -L "$user_dir/Desktop" ]; then rm "$user_dir/Desktop"; fi
mkdir -p "$user_dir/Desktop"
# What an earlier run left, the owner's files included: this run installs afresh.
rm -rf "$install_dir"
wine reg delete "$uninstall_key" /f </dev/null >/dev/null 2>&1 || true

# Prints the value `name` of the uninstall entry (empty when there is none).
registered() {
  wine reg query "$uninstall_key" /v "$1" </dev/null >"$work/reg.txt" 2>&1 || true
  sed -n "s/^ *$1 *REG_SZ *//p" "$work/reg.txt" | tr -d '\r'
}

# Starts a program the way Explorer does (a shortcut or the executable) and waits for its main
# window; the Unix pid of the program's process (the window's _NET_WM_PID) in $running.
main_window="^岚铃\$"
start_program() {
  wine start /unix "$1" </dev/null >"$work/start.log" 2>&1 || fail "wine start $1: $(cat "$work/start.log")"
  local window
  # Generous: the first start after a new wineserver may also rebuild Wine's caches on a busy machine.
  window=$(timeout 120 xdotool search --sync --onlyvisible --name "$main_window" 2>/dev/null | head -1) ||
    true
  if [ -z "$window" ]; then
    echo "visible windows:" >&2
    xdotool search --onlyvisible --name . getwindowname %@ >&2 2>/dev/null || true
    fail "no window titled 岚铃 after starting $1"
  fi
  running=$(xdotool getwindowpid "$window" 2>/dev/null) || fail "window $window names no process"
  grep -qa 'lanling.exe' "/proc/$running/cmdline" || fail "window $window belongs to $(tr '\0' ' ' <"/proc/$running/cmdline")"
  ok "started ${1##*/}: process $running, window $window ($(xdotool getwindowname "$window"))"
}
end_program() {
  wine taskkill /f /im lanling.exe </dev/null >"$work/taskkill.log" 2>&1 ||
    fail "taskkill: $(cat "$work/taskkill.log")"
  timeout 60 tail --pid="$running" -f /dev/null || fail "lanling.exe still runs after taskkill"
  if xdotool search --onlyvisible --name "$main_window" >/dev/null 2>&1; then
    fail "the main window outlived the process"
  fi
  ok "ended lanling.exe"
}

# --- install ------------------------------------------------------------------------------------
wine "$setup" /S </dev/null >"$work/install.log" 2>&1 || fail "silent install returned $?"
[ -f "$install_dir/lanling.exe" ] || fail "no lanling.exe in $install_dir"
[ -f "$install_dir/assets/main_window.png" ] || fail "no pictures in $install_dir/assets"
[ -f "$install_dir/uninstall.exe" ] || fail "no uninstaller in $install_dir"
ok "installed into ${install_dir#"$WINEPREFIX/"}"
for link in "$start_menu_link" "$desktop_link"; do
  [ -s "$link" ] || fail "no shortcut $link"
  grep -qa 'lanling.exe' "$link" || fail "shortcut $link does not name lanling.exe"
  ok "shortcut ${link#"$user_dir/"}"
done
windows_dir=$(registered InstallLocation)
[ "$(registered DisplayVersion)" = "$version" ] || fail "uninstall entry version: '$(registered DisplayVersion)'"
[ -n "$windows_dir" ] || fail "no InstallLocation in the uninstall entry"
ok "uninstall entry: version $version, location $windows_dir"

# --- start through the start-menu shortcut; no upgrade while it runs ----------------------------
start_program "$start_menu_link"
status=0
wine "$upgrade" /S </dev/null >"$work/upgrade-running.log" 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "the upgrade ran beside the running program (exit $status)"
[ "$(registered DisplayVersion)" = "$version" ] || fail "the refused upgrade changed the entry"
ok "upgrade refused while lanling.exe runs (exit 2, still $version)"
end_program

# --- the owner's files: kept by the upgrade -----------------------------------------------------
printf '[设置]\r\n网络恢复后自动重启=0\r\n[安装]\r\nSpeechClientId=shop\r\n' >"$install_dir/sz.ini"
printf '2026-12-14 09:00:01 收款 12.50 元\r\n' >"$install_dir/微信收款记录.txt"
printf '2026-12-13 18:00:00 收款 3.00 元\r\n' >"$install_dir/微信收款记录-20261213.txt"
mkdir -p "$install_dir/语音缓存"
printf 'ID3' >"$install_dir/语音缓存/元.mp3"
owner_files=(sz.ini 微信收款记录.txt 微信收款记录-20261213.txt 语音缓存/元.mp3)
(cd "$install_dir" && sha256sum "${owner_files[@]}") >"$work/owner.sha256"
owner_files_unchanged() {
  (cd "$install_dir" && sha256sum --quiet -c "$work/owner.sha256") >"$work/owner-check.log" 2>&1 ||
    fail "$1: the owner's files changed: $(cat "$work/owner-check.log")"
  ok "$1: ${owner_files[*]} unchanged"
}

wine "$upgrade" /S </dev/null >"$work/upgrade.log" 2>&1 || fail "silent upgrade returned $?"
[ "$(registered DisplayVersion)" = "$next" ] || fail "after the upgrade the entry says '$(registered DisplayVersion)'"
[ -f "$install_dir/lanling.exe" ] || fail "no lanling.exe after the upgrade"
ok "upgraded to $next"
owner_files_unchanged "upgrade"

# --- uninstall: runs in place (_?=) so that waiting for it waits for the work -------------------
wine "$install_dir/uninstall.exe" /S "_?=$windows_dir" </dev/null >"$work/uninstall.log" 2>&1 ||
  fail "silent uninstall returned $?"
for gone in lanling.exe assets; do
  [ ! -e "$install_dir/$gone" ] || fail "$gone is still there after uninstalling"
done
for link in "$start_menu_link" "$desktop_link"; do
  [ ! -e "$link" ] || fail "shortcut $link is still there"
done
[ -z "$(registered DisplayName)" ] || fail "the uninstall entry is still there"
ok "uninstalled: program, pictures, shortcuts and uninstall entry gone"
owner_files_unchanged "uninstall"

# --- the portable folder, unpacked somewhere new ------------------------------------------------
unpacked="$work/便携 副本"
mkdir -p "$unpacked"
unzip -q "$portable" -d "$unpacked"
[ -f "$unpacked/lanling/lanling.exe" ] || fail "no lanling/lanling.exe in the zip"
ok "unzipped into $unpacked"
start_program "$unpacked/lanling/lanling.exe"
end_program

echo "installer test: all checks passed"
