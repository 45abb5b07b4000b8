#!/usr/bin/env bash
# Runs a command on an X server of its own with Debian's openbox managing its windows, as on a
# desktop: windows get frames, full screen and minimising go through the window manager, and
# Alt+F4 or a taskbar's close reach the app as the window manager's WM_DELETE_WINDOW. Exits 77
# (skipped) without openbox.
set -euo pipefail
command -v openbox >/dev/null || { echo "openbox is not installed"; exit 77; }
source "$(dirname "$0")/private-display.sh"
wm_pid=
stop() {
  [[ -n $wm_pid ]] && { kill "$wm_pid" 2>/dev/null || true; wait "$wm_pid" 2>/dev/null || true; }
  private_display_stop
}
trap stop EXIT
# A throw-away configuration: openbox's defaults (Alt+F4 closes, no autostart of a desktop).
wm_home=$(mktemp -d)
HOME=$wm_home XDG_CONFIG_HOME=$wm_home openbox --sm-disable >"$wm_home/openbox.log" 2>&1 &
wm_pid=$!
# Up once it has named itself on the root window.
for _ in $(seq 50); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || { cat "$wm_home/openbox.log"; exit 1; }
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "openbox did not come up"; exit 1; }
status=0
"$@" || status=$?
rm -rf "$wm_home"
exit "$status"
