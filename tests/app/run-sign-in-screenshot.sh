#!/usr/bin/env bash
# Runs the app the way `scripts/run` does, with a throw-away home, until it shows the sign-in
# screen; fails unless the fake was named on the first line and the screenshot shows the sign-in
# screen as it should be (read back by CHECK, the picture checker, at the window's size).
set -euo pipefail
run=$1 shot=$2 check=$3
rm -f "$shot"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
output=$(HOME=$home XDG_CONFIG_HOME= timeout 45 "$run" --screenshot-on signIn --screenshot "$shot" 2>&1)
echo "$output"
first=$(printf '%s\n' "$output" | head -1)
[[ $first == *"local fake GFN service on 127.0.0.1"* ]] || { echo "first line does not name the fake: $first"; exit 1; }
[[ -s $shot ]] || { echo "no screenshot at $shot"; exit 1; }
echo "screenshot: $shot"
# The window opens at 1280×720 unless it fills a handheld's screen, which no test display is.
"$check" "$shot" 1280x720
