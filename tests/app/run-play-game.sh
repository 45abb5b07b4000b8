#!/usr/bin/env bash
# Plays a game through the app as a user would: in a private network namespace with only
# loopback (the fake's session servers are on port 443 there), the local fake GFN service comes
# up, the app signs in with the device code the fake approves, shows the tabs, starts the
# catalog's first game, plays its queue's advert, streams it full screen with the touch controls
# (gone while a game controller is plugged in, their editor opened and cancelled) and the
# statistics chosen from the pause menu, leaves it and is back on the tabs with the game to
# resume, resumes it with those statistics still on, leaves again and shows the account's rows
# in the settings. Screenshots go to the folder. Exits 77 (skipped) where namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
scratch_for_run
# A slower build (the sanitized one) asks for a longer queue, for its advert to start in, and gives
# the app longer.
start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log" --queue-adverts \
  --queue-places "${VELTRANA_APP_RUN_QUEUE_PLACES:-3}"

set +e
output=$(VELTRANA_RTC_LOCAL_ADDRESSES=127.0.0.1 HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
  XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  timeout "${VELTRANA_APP_RUN_SECONDS:-200}" "$app" --sign-in --play-first-game "$shots" 2>&1)
code=$?
set -e
printf '%s\n' "$output" | grep -v '^com.brenhallow' | tail -20
[[ $code == 0 ]] || { echo "the app ended with $code"; printf '%s\n' "$output" | tail -40; exit 1; }
no_qml_warnings "$output"
for shot in 1-tabs.png 2a-queue-advert.png 2-streaming.png 2b-touch-controls.png 2c-controller-plugged-in.png \
    2d-editor.png 2e-statistics-standard.png 3-back-to-tabs.png 4-resumed.png 5-settings-account.png; do
  [[ -s $shots/$shot ]] || { echo "no screenshot $shot"; exit 1; }
done
# The artwork's memory clean-up follows the running game in and out of play.
for step in streaming streamOpening; do
  grep -q "\[Memory\] artwork clean-up queued for $step" <<<"$output" ||
    { echo "no memory clean-up for $step in the log"; exit 1; }
done
echo "screenshots: $shots"
