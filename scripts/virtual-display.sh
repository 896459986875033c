# shellcheck shell=bash
# Sourced: start_virtual_display starts an Xvfb on a display it finds free and exports DISPLAY;
# virtual_display_pid is its process (empty when DISPLAY was already set and nothing started).
virtual_display_pid=
start_virtual_display() {
  [ -z "${DISPLAY:-}" ] || return 0
  local named
  named=$(mktemp)
  # Xvfb names the display it found free on descriptor 3.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$named" >/dev/null 2>&1 &
  virtual_display_pid=$!
  for _ in $(seq 300); do [ -s "$named" ] && break; sleep 0.1; done
  [ -s "$named" ] || { rm -f "$named"; echo "no virtual display" >&2; return 1; }
  DISPLAY=:$(head -n 1 "$named")
  export DISPLAY
  rm -f "$named"
}
