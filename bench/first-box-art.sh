#!/usr/bin/env bash
# Start of the app to the first box art on home, for a signed-in account, against the local fake
# service in a private network namespace with only loopback: the test driver signs in once, then
# the app itself is started ROUNDS times (default 7) on that account with empty caches, each time
# until home shows its first box art (fetched from the fake and decoded). Reports the median from
# process start and the app's own figure from main. Figures, not pass/fail. Run with the test
# services (an X display), under the heavy lock: bench/first-box-art.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
build=$(cd "$build" && pwd)
rounds=${VELTRANA_BOX_ART_ROUNDS:-7}
app=$build/tests/app/veltrana-test-driver fake=$build/tests/e2e/veltrana-fake-gfn shots=$build/bench/first-box-art
# The helpers of the app's runs (private network, display, the fake) live with the app's tests;
# the first re-runs this script in the private network.
source "$root/tests/app/private-network.sh"
source "$root/tests/app/local-fake.sh"
source "$root/tests/app/private-display.sh"
mkdir -p "$shots"
scratch=$(mktemp -d)
trap 'stop_local_fake; private_display_stop; rm -rf "$scratch"' EXIT
export VELTRANA_LANGUAGE=en VELTRANA_RTC_LOCAL_ADDRESSES=127.0.0.1 HOME="$scratch/home" \
  XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data"
start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log"
XDG_CACHE_HOME="$scratch/sign-in-cache" timeout 120 "$app" --virtual-pad "$shots" \
  < "$root/tests/app/rejected-account-first.txt" > "$scratch/sign-in.log" 2>&1 ||
  { echo "signing in failed"; tail -20 "$scratch/sign-in.log"; exit 1; }
for round in $(seq "$rounds"); do
  rm -rf "$scratch/cache"
  start=${EPOCHREALTIME//[.,]/}
  line=$(XDG_CACHE_HOME="$scratch/cache" timeout 60 "$build/app/veltrana" --screenshot-on mainTabs \
           --screenshot "$shots/home-$round.png" 2>"$scratch/app-$round.log" | grep -m1 "first frame of the screen after") ||
    { echo "round $round: no box art on home" >&2; tail -15 "$scratch/app-$round.log" >&2; exit 1; }
  echo "$(( (${EPOCHREALTIME//[.,]/} - start) / 1000 )) ${line##* after }"
done | sort -n | awk -v n="$rounds" '{ total[NR] = $1; own[NR] = $2 } END {
  m = int((NR + 1) / 2); printf "start to the first box art on home, median of %d: %d ms from process start, %d ms from main\n", n, total[m], own[m] }'
