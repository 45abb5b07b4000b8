#!/usr/bin/env bash
# The settings' store pages through the app, driven by a virtual game controller (with a turn for
# the keyboard and the mouse): in a private network namespace with only loopback, the local fake
# GFN service comes up and the app signs in with the device code the fake approves, opens
# Settings, links Steam on the connected-stores page by the store's device code, follows the
# refresh that follows to its summary, opens Install-to-Play with its account page, and runs a
# full library refresh from its row, in English and in Arabic. Screenshots of each go to the
# folder. Exits 77 (skipped) where namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
tour() {
  local language=$1 inward=$2 code output
  scratch=$(mktemp -d)
  # A few more pending polls than the default keep the store's code up long enough to be seen.
  start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log" --store-pending-polls 4
  set +e
  output=$(VELTRANA_LANGUAGE=$language HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
    XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" timeout 150 "$app" --virtual-pad "$shots/$language" 2>&1 \
      < <(sed -e "s/INWARD/$inward/" "$(dirname "$0")/store-pages-tour.txt"))
  code=$?
  set -e
  cleanup
  printf '%s\n' "$output" | grep '^pad:'
  [[ $code == 0 ]] || { echo "the $language tour ended with $code"; printf '%s\n' "$output" | grep -v '^pad:' | tail -40; exit 1; }
  no_qml_warnings "$output"
}

scratch=
fake_pid=
cleanup() {
  stop_local_fake
  [[ -z $scratch ]] || rm -rf "$scratch"
  scratch=
}
trap 'cleanup; private_display_stop' EXIT

tour en right
tour ar left
for language in en ar; do
  for shot in 1-settings-library 2-store-connections 3-store-device-code 4-library-refresh-running \
    5-library-refresh-summary 6-store-connections-linked 7-install-to-play 8-install-to-play-account \
    9-refresh-library 10-refresh-library-summary 11-network-test; do
    [[ -s $shots/$language/$shot.png ]] || { echo "no screenshot $language/$shot.png"; exit 1; }
  done
done
echo "screenshots: $shots"
