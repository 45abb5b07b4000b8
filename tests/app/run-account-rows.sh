#!/usr/bin/env bash
# The account rows of a membership whose play time is counted: in a private network namespace
# with only loopback, the local fake GFN service comes up with a time-limited plan (65 minutes
# left), the app signs in with the device code the fake approves, a virtual game controller
# opens Settings and moves to the account section, which shows the plan's best entitled stream
# quality and its time remaining. The screenshot goes to the folder. Exits 77 (skipped) where
# namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
scratch_for_run
start_local_fake "$fake" "$scratch/config/brenhallow/Veltrana" "$scratch/fake.log" --play-minutes-left 65

set +e
output=$(VELTRANA_LANGUAGE=en HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  XDG_CACHE_HOME="$scratch/cache" timeout 120 "$app" --virtual-pad "$shots" 2>&1 \
    < <(sed -e "s/INWARD/right/" "$(dirname "$0")/account-rows-tour.txt"))
code=$?
set -e
printf '%s\n' "$output" | grep '^pad:'
[[ $code == 0 ]] || { echo "the tour ended with $code"; printf '%s\n' "$output" | grep -v '^pad:' | tail -40; exit 1; }
no_qml_warnings "$output"
[[ -s $shots/account-rows.png ]] || { echo "no screenshot account-rows.png"; exit 1; }
echo "screenshots: $shots"
