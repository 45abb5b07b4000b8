#!/usr/bin/env bash
# Frames drawn and main-thread wake-ups per second of each screen at rest (sign-in, home, detail,
# library, store, settings, and home with no controller attached), over ten seconds each, in the
# whole app against the local fake service: the rest tour of tests/app with its limit lifted.
# Figures, not pass/fail. Run with the test services (an X display): bench/at-rest.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
seconds=${VELTRANA_REST_SECONDS:-10}
VELTRANA_REST_SECONDS=$seconds VELTRANA_REST_MOST_FRAMES=-1 \
  "$root/tests/app/run-rest-tour.sh" "$build/app/veltrana" "$build/tests/e2e/veltrana-fake-gfn" "$build/bench/at-rest" |
  sed -n 's/^pad: at rest on \([^:]*\): \([0-9]*\) frames, \([0-9]*\) main-thread wake-ups in \([0-9]*\) s$/\1 \2 \3 \4/p' |
  awk '{ printf "%-26s %6.1f frames/s  %6.1f main-thread wake-ups/s\n", $1, $2 / $4, $3 / $4 }'
