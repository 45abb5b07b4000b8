#!/usr/bin/env bash
# An account the service no longer accepts: in a private network namespace with only loopback,
# the app signs in against the local fake and quits; the fake is started afresh (it forgets every
# token it gave), and the app's second run, restoring that account, must come back to the sign-in
# screen with a message and sign in again from there. Exits 77 (skipped) where namespaces are not
# allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
scratch=$(mktemp -d)
trap 'stop_local_fake; private_display_stop; rm -rf "$scratch"' EXIT

run() {
  local tour=$1 code output
  start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake-$tour.log"
  set +e
  output=$(VELTRANA_LANGUAGE=en HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    XDG_CACHE_HOME="$scratch/cache" timeout 120 "$app" --virtual-pad "$shots" 2>&1 < "$(dirname "$0")/rejected-account-$tour.txt")
  code=$?
  set -e
  stop_local_fake
  printf '%s\n' "$output" | grep '^pad:'
  [[ $code == 0 ]] || { echo "the $tour run ended with $code"; printf '%s\n' "$output" | grep -v '^pad:' | tail -30; exit 1; }
  no_qml_warnings "$output"
}
run first
keep_accounts=1 run second
[[ -s $shots/rejected-account.png ]] || { echo "no screenshot rejected-account.png"; exit 1; }
echo "screenshots: $shots"
