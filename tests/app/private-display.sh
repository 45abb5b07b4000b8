# Sourced by the app's runs that move the keyboard focus: gives them an X server of their own, so
# a window that another test shows on the shared one cannot take the focus in the middle of a
# tour. Sets DISPLAY; private_display_stop ends the server (call it from the script's own exit).
private_display_pid=
private_display_stop() {
  [[ -z $private_display_pid ]] || kill "$private_display_pid" 2>/dev/null || true
  private_display_pid=
}
exec {private_display_fd}< <(exec Xvfb -displayfd 1 -screen 0 1920x1080x24 -nolisten tcp 2>/dev/null </dev/null)
private_display_pid=$!
if ! read -r -t 20 private_display_number <&"$private_display_fd"; then
  private_display_stop
  echo "no X server of its own could be started" >&2
  exit 1
fi
exec {private_display_fd}<&-
export DISPLAY=:$private_display_number
