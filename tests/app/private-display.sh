# Sourced by the app's runs that move the keyboard focus, inside their private network: gives them
# an X server of their own, so a window that another test shows on the shared one cannot take the
# focus in the middle of a tour. Sets DISPLAY; private_display_stop ends the server (call it from
# the script's own exit).
#
# The server listens only on its abstract socket, which belongs to the private network: a server
# that also made /tmp/.X11-unix/X<n> would unlink the shared server's socket of that number on
# its way up or down, and every test in another namespace would lose the shared display. Display
# numbers start from one of this process's own, so runs side by side rarely meet; a number whose
# lock file another server holds is passed over.
private_display_pid=
private_display_stop() {
  if [[ -n $private_display_pid ]]; then
    kill "$private_display_pid" 2>/dev/null || true
    wait "$private_display_pid" 2>/dev/null || true
  fi
  private_display_pid=
}
private_display_start() {
  local number attempt
  for attempt in $(seq 0 19); do
    number=$(( 100 + ($$ * 7 + attempt * 37) % 800 ))
    [[ -e /tmp/.X$number-lock ]] && continue
    Xvfb ":$number" -screen 0 1920x1080x24 -nolisten tcp -nolisten unix </dev/null >/dev/null 2>&1 &
    private_display_pid=$!
    for _ in $(seq 50); do
      if ! kill -0 "$private_display_pid" 2>/dev/null; then
        break
      fi
      if DISPLAY=":$number" timeout 2 xdpyinfo >/dev/null 2>&1; then
        export DISPLAY=":$number"
        return 0
      fi
      sleep 0.1
    done
    private_display_stop
  done
  echo "no X server of its own could be started" >&2
  exit 1
}
private_display_start
