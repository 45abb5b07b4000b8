#!/usr/bin/env bash
# No secure credential store: in a private network namespace with only loopback and on a session
# bus of its own where no Secret Service runs, the app signs in against the local fake and says,
# in English and in Arabic, that the sign-in will not be remembered; the notice goes when
# dismissed. The next start is signed out, and no token was written anywhere in its folders
# instead. Exits 77 (skipped) where namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
scratch=$(mktemp -d)
bus_pid=
trap 'stop_local_fake; private_display_stop; [[ -n $bus_pid ]] && kill "$bus_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

# A session bus with no service on it, and none that it could start.
cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --nofork --config-file="$scratch/bus.conf" --print-address=3 3>"$scratch/bus.address" </dev/null >/dev/null 2>&1 &
bus_pid=$!
for _ in $(seq 50); do [[ -s $scratch/bus.address ]] && break; sleep 0.1; done
[[ -s $scratch/bus.address ]] || { echo "no private session bus"; exit 1; }
export DBUS_SESSION_BUS_ADDRESS
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$scratch/bus.address")
owner=$(timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets) || { echo "the private bus does not answer"; exit 1; }
[[ $owner == *"boolean false"* ]] || { echo "a Secret Service answers on the private bus"; exit 1; }

run() {
  local language=$1 tour=$2 code output
  start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake-$language-$tour.log"
  set +e
  output=$(VELTRANA_LANGUAGE=$language HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    XDG_CACHE_HOME="$scratch/cache" timeout 120 "$app" --virtual-pad "$shots/$language" 2>&1 < "$(dirname "$0")/$tour.txt")
  code=$?
  set -e
  stop_local_fake
  printf '%s\n' "$output" | grep '^pad:'
  [[ $code == 0 ]] || { echo "the $language $tour run ended with $code"; printf '%s\n' "$output" | grep -v '^pad:' | tail -30; exit 1; }
  no_qml_warnings "$output"
}
mkdir -p "$shots/en" "$shots/ar"
run en unremembered-sign-in
run en unremembered-sign-in-again
run ar unremembered-sign-in
for language in en ar; do
  [[ -s $shots/$language/sign-in-not-remembered.png ]] || { echo "no screenshot $language/sign-in-not-remembered.png"; exit 1; }
done
# Never kept in the clear instead: no file of the run's folders holds a token the fake gave.
if grep -rlE 'access_?[Tt]oken|refresh_?[Tt]oken|"tokens"' "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" 2>/dev/null; then
  echo "a credential was written to a file"; exit 1
fi
echo "screenshots: $shots"
