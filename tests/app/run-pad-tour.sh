#!/usr/bin/env bash
# The whole app driven by a game controller alone, in English and in Arabic: in a private
# network namespace with only loopback, the local fake GFN service comes up and the app, given a
# virtual pad, signs in with the device code the fake approves, moves to a game on home, opens
# its detail, plays it through the queue until the stream screen streams, opens the pause menu
# with the pad's Menu, turns the statistics on, leaves the game from the pause menu, and visits
# library, store, settings (whose health log section, seen before the stream, now offers the
# stream's log) and a settings page. Each screen is pictured at 1920×1080 and at
# 1280×800 once its key items, its focus ring and its mirroring show. Exits 77 (skipped) where
# namespaces are not allowed.
set -euo pipefail
app=$1 fake=$2 shots=$3
source "$(dirname "$0")/app-run.sh"
trap private_display_stop EXIT

tour() {
  local language=$1 inward=$2 outward=$3 scratch fake_pid code output
  scratch=$(mktemp -d)
  local config="$scratch/config/brenhallow/Veltrana"
  mkdir -p "$config"
  "$fake" --https-port 443 --queue-places 5 --write-auth-config "$config/gfn-auth.ini" >"$scratch/fake.log" 2>&1 &
  fake_pid=$!
  for _ in $(seq 100); do
    grep -q "client configuration written" "$scratch/fake.log" 2>/dev/null && break
    kill -0 "$fake_pid" 2>/dev/null || { cat "$scratch/fake.log" >&2; exit 1; }
    sleep 0.1
  done
  set +e
  output=$(VELTRANA_LANGUAGE=$language VELTRANA_RTC_LOCAL_ADDRESSES=127.0.0.1 HOME="$scratch/home" \
    XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" \
    timeout 240 "$app" --virtual-pad "$shots/$language" 2>&1 \
      < <(sed -e "s/INWARD/$inward/" -e "s/OUTWARD/$outward/" "$(dirname "$0")/pad-tour.txt"))
  code=$?
  set -e
  kill -TERM "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  rm -rf "$scratch"
  printf '%s\n' "$output" | grep '^pad:'
  [[ $code == 0 ]] || { echo "the $language tour ended with $code"; printf '%s\n' "$output" | grep -v '^pad:' | tail -30; exit 1; }
  no_qml_warnings "$output"
}

tour en right left
tour ar left right
for language in en ar; do
  for shot in sign-in streaming; do
    [[ -s $shots/$language/$shot.png ]] || { echo "no screenshot $language/$shot.png"; exit 1; }
  done
  for screen in home detail queue pause-menu stream-statistics library store settings settings-page; do
    for size in 1920x1080 1280x800; do
      [[ -s $shots/$language/$screen-$size.png ]] || { echo "no screenshot $language/$screen-$size.png"; exit 1; }
    done
  done
done
echo "screenshots: $shots"
