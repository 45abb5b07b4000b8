#!/usr/bin/env bash
# The app's screens at rest draw nothing: in a private network namespace with only loopback, the
# local fake GFN service comes up and the app, driven by a virtual pad, signs in and leaves each
# screen alone for a while (rest-tour.txt), counting the frames its window draws. Fails when a
# screen draws any. VELTRANA_REST_SECONDS and VELTRANA_REST_MOST_FRAMES (-1: any) change the
# measure, for the benchmark that reports the figures. Exits 77 (skipped) where namespaces are
# not allowed.
set -euo pipefail
app=$1 fake=$2 folder=$3
seconds=${VELTRANA_REST_SECONDS:-2}
most=${VELTRANA_REST_MOST_FRAMES:-0}
shots=$folder
source "$(dirname "$0")/app-run.sh"

scratch=$(mktemp -d)
stop() {
  [[ -n ${fake_pid:-} ]] && { kill -TERM "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; }
  rm -rf "$scratch"
  private_display_stop
}
trap stop EXIT
start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log"
set +e
output=$(VELTRANA_LANGUAGE=en VELTRANA_RTC_LOCAL_ADDRESSES=127.0.0.1 HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  timeout $((150 + 8 * seconds)) "$app" --virtual-pad "$folder" 2>&1 \
    < <(sed -e "s/INWARD/right/" -e "s/OUTWARD/left/" -e "s/SECONDS/$seconds/" -e "s/MOST/$most/" \
          "$(dirname "$0")/rest-tour.txt"))
code=$?
set -e
printf '%s\n' "$output" | grep '^pad:'
[[ $code == 0 ]] || { echo "the tour ended with $code"; printf '%s\n' "$output" | grep -v '^pad:' | tail -30; exit 1; }
no_qml_warnings "$output"
