#!/usr/bin/env bash
# A game the account already runs on another device, played here: in a private network namespace
# with only loopback, the local fake GFN service comes up limited to one session per account and
# running one of its games (listed, still being set up, so not one to take over); the app signs
# in and plays that game, the service refuses a second session and the stream screen asks.
# Cancel keeps the other session and shows the refusal; Retry asks again, End Session ends the
# other session (and nothing else) and the game streams. Screenshots go to the folder. Exits 77
# (skipped) where namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
scratch_for_run
start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log" --limit-one-session --running-session
elsewhere=$(sed -n 's/^running in the cloud: .* (\(fake-session-[0-9]*\))$/\1/p' "$scratch/fake.log")
[[ -n $elsewhere ]] || { echo "the fake runs no session"; cat "$scratch/fake.log"; exit 1; }

set +e
output=$(VELTRANA_RTC_LOCAL_ADDRESSES=127.0.0.1 HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
  XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
  timeout "${VELTRANA_APP_RUN_SECONDS:-200}" "$app" --sign-in --end-running-session "$shots" 2>&1)
code=$?
set -e
printf '%s\n' "$output" | grep -v '^com.brenhallow' | tail -12
[[ $code == 0 ]] || { echo "the app ended with $code"; printf '%s\n' "$output" | tail -40; exit 1; }
no_qml_warnings "$output"
for shot in 1-session-limit 2-kept-running 3-session-limit-again 4-streaming-after-limit; do
  [[ -s $shots/$shot.png ]] || { echo "no screenshot $shot.png"; exit 1; }
done
# On the service, in order: refused (kept), refused again, the other device's session ended, the
# new one created; nothing else ended.
events=$(grep '^session: ' "$scratch/fake.log")
printf '%s\n' "$events"
expected="refused
refused
ended $elsewhere
created"
actual=$(printf '%s\n' "$events" | sed -E 's/^session: refused .*/refused/; s/^session: created .*/created/; s/^session: //')
[[ $actual == "$expected" ]] || { echo "expected on the service, in order:"; printf '%s\n' "$expected"; exit 1; }
echo "screenshots: $shots"
