#!/usr/bin/env bash
# This device's own session ended when the service refuses a second one: in a private network
# namespace with only loopback, the local fake GFN service, limited to one session per account,
# comes up; a first run signs in, plays the catalog's first game and leaves it running on the
# service; a second run with the same account and folders plays another game, the service
# refuses it, the stream screen asks, End Session ends the first game's session and the new one
# streams. Screenshots go to the folder. Exits 77 (skipped) where namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
scratch=$(mktemp -d)
fake_pid=
cleanup() {
  private_display_stop
  stop_local_fake
  rm -rf "$scratch"
}
trap cleanup EXIT
start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log" --limit-one-session

run() {
  local name=$1 output code
  shift
  set +e
  output=$(VELTRANA_RTC_LOCAL_ADDRESSES=127.0.0.1 HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" \
    XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
    timeout "${VELTRANA_APP_RUN_SECONDS:-200}" "$app" "$@" 2>&1)
  code=$?
  set -e
  printf '%s\n' "$output" | grep -v '^com.brenhallow' | tail -12
  [[ $code == 0 ]] || { echo "the $name run ended with $code"; printf '%s\n' "$output" | tail -40; exit 1; }
  no_qml_warnings "$output"
}
# The first run leaves its game as a user does (parked for a resume) and quits: the game goes on
# running on the service, as it would while its parking time lasts.
run first --sign-in --play-first-game "$shots/first"
first=$(sed -n 's/^session: created \(fake-session-[0-9]*\) .*/\1/p' "$scratch/fake.log" | tail -1)
[[ -n $first ]] || { echo "the first run created no session"; cat "$scratch/fake.log"; exit 1; }
grep -q "^session: ended $first\$" "$scratch/fake.log" && { echo "the first run ended its game"; exit 1; }
run second --end-running-session "$shots"
for shot in 6-session-limit.png 7-streaming-after-limit.png; do
  [[ -s $shots/$shot ]] || { echo "no screenshot $shot"; exit 1; }
done
# On the service: one refusal, then the first run's game ended and the new one created, in order.
grep '^session: ' "$scratch/fake.log"
[[ $(grep -c '^session: refused' "$scratch/fake.log") == 1 ]] || { echo "the service did not refuse exactly once"; exit 1; }
after=$(grep '^session: ' "$scratch/fake.log" | sed -n '/refused/,$p')
printf '%s\n' "$after" | sed -n 2p | grep -q "ended $first\$" \
  || { echo "the refusal was not answered by ending the first run's game"; exit 1; }
printf '%s\n' "$after" | sed -n 3p | grep -q '^session: created ' \
  || { echo "no new session after the first run's game ended"; exit 1; }
echo "screenshots: $shots"
