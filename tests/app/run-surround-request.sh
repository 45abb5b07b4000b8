#!/usr/bin/env bash
# An "Automatic" audio format on a 5.1 output asks the service for six channels, on
# the app's own path: a six-channel null sink becomes the sound server's default output, and in a
# private network namespace with only loopback the app, driven by a virtual pad, signs in with
# the device code the local fake GFN service approves and plays the first game on home until it
# streams. The fake logs the audio mode of each session it creates; the one made here must be 6.
# The default output is given back afterwards. Exits 77 (skipped) where namespaces are not
# allowed or no sound server of the tests' own answers.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
# Only the tests' private sound server, never a desktop's own, has its default changed.
if [[ -z ${VELTRANA_TEST_SERVICES_DIR:-} || ${PULSE_SERVER:-} != *"$VELTRANA_TEST_SERVICES_DIR"* ]] ||
    ! timeout 2 pactl info >/dev/null 2>&1; then
  echo "no private sound server here: skipped"
  exit 77
fi
scratch=$(mktemp -d)
fake_pid=
module=
restore_sound_server() {
  timeout 2 pactl set-default-sink veltrana_null 2>/dev/null || true
  [[ -z $module ]] || timeout 2 pactl unload-module "$module" 2>/dev/null || true
}
trap 'private_display_stop; stop_local_fake; restore_sound_server; rm -rf "$scratch"' EXIT
module=$(timeout 2 pactl load-module module-null-sink sink_name=veltrana_surround_app channels=6 \
  channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right \
  sink_properties=device.description=VeltranaSurroundApp)
timeout 2 pactl set-default-sink veltrana_surround_app
timeout 2 pactl list short sinks | grep -q "veltrana_surround_app.*6ch" ||
  { echo "the six-channel sink did not come up"; timeout 2 pactl list short sinks; exit 1; }
start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log"

set +e
output=$(VELTRANA_RTC_LOCAL_ADDRESSES=127.0.0.1 HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
  XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  timeout "${VELTRANA_APP_RUN_SECONDS:-200}" "$app" --virtual-pad "$shots" 2>&1 \
    < "$(dirname "$0")/surround-request-tour.txt")
code=$?
set -e
printf '%s\n' "$output" | grep '^pad:' | tail -8
[[ $code == 0 ]] || { echo "the app ended with $code"; printf '%s\n' "$output" | grep -v '^pad:' | tail -40; exit 1; }
no_qml_warnings "$output"
[[ -s $shots/streaming.png ]] || { echo "no screenshot streaming.png"; exit 1; }
created=$(grep '^session: created ' "$scratch/fake.log" || true)
printf '%s\n' "$created"
[[ $(wc -l <<<"$created") == 1 && $created == *" with audio mode 6" ]] ||
  { echo "expected one session asked for with audio mode 6"; cat "$scratch/fake.log"; exit 1; }
echo "screenshots: $shots"
