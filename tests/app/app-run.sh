# Sourced first by the app's runs, after `app`, `fake` and `shots` are set: a private network
# namespace with only loopback, an X server of their own, the local fake's helpers, the QML
# warnings check, and an empty screenshot folder.
source "$(dirname "$0")/private-network.sh"
source "$(dirname "$0")/local-fake.sh"
source "$(dirname "$0")/private-display.sh"
source "$(dirname "$0")/qml-warnings.sh"
rm -rf "$shots"
mkdir -p "$shots"

# A throw-away folder for the run's home, configuration and the fake's log; the X server, the
# fake and the folder go when the run ends, however it ends.
scratch_for_run() {
  scratch=$(mktemp -d)
  fake_pid=
  trap 'private_display_stop; stop_local_fake; rm -rf "$scratch"' EXIT
}
