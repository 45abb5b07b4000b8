#!/usr/bin/env bash
# This device's own session ended when the service refuses a second one: in a private network
# namespace with only loopback, the local fake GFN service, limited to one session per account,
# comes up; a first run signs in, plays the catalog's first game and leaves it running on the
# service; a second run with the same account and folders plays another game, the service
# refuses it, the stream screen asks, End Session ends the first game's session and the new one
# streams. Screenshots go to the folder. Exits 77 (skipped) where namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/private-network.sh"
source "$(dirname "$0")/local-fake.sh"
rm -rf "$shots"
mkdir -p "$shots"
scratch=$(mktemp -d)
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]] && kill -0 "$fake_pid" 2>/dev/null; then
    kill -TERM "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
  fi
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
}
run first --sign-in --play-first-game "$shots/first"
run second --end-running-session "$shots"
for shot in 6-session-limit.png 7-streaming-after-limit.png; do
  [[ -s $shots/$shot ]] || { echo "no screenshot $shot"; exit 1; }
done
echo "screenshots: $shots"
