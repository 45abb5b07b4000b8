#!/usr/bin/env bash
# Frames drawn, main-thread wake-ups per second and the process's CPU of each screen at rest (sign-in, home, detail,
# library, store, settings, and home with no controller attached), over ten seconds each, in the
# whole app against the local fake service: the rest tour of tests/app with its limit lifted.
# Then the stream screen with its pause menu open over a stream that sends no new picture (a live
# game's pictures are drawn as they come; this is what the screen's own overlays cost).
# Figures, not pass/fail. Run with the test services (an X display): bench/at-rest.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
seconds=${VELTRANA_REST_SECONDS:-10}
{
  VELTRANA_REST_SECONDS=$seconds VELTRANA_REST_MOST_FRAMES=-1 \
    "$root/tests/app/run-rest-tour.sh" "$build/tests/app/veltrana-test-driver" "$build/tests/e2e/veltrana-fake-gfn" "$build/bench/at-rest"
  VELTRANA_REST_SECONDS=$seconds "$build/bench/veltrana_bench_paused_stream_at_rest"
} |
  sed -n 's/^pad: at rest on \([^:]*\): \([0-9]*\) frames, \([0-9]*\) main-thread wake-ups, \([0-9.]*\) ms CPU in \([0-9]*\) s$/\1 \2 \3 \4 \5/p' |
  awk '{ printf "%-26s %6.1f frames/s  %6.1f main-thread wake-ups/s  %6.3f %% of a core\n", $1, $2 / $5, $3 / $5, $4 / ($5 * 10) }'
