#!/usr/bin/env bash
# Runs the journey on an X server of its own: a window that another test shows on the shared
# display would take the keyboard focus in the middle of it, and its screenshots would show that
# window instead of the app.
set -euo pipefail
source "$(dirname "$0")/../app/private-display.sh"
trap private_display_stop EXIT
"$@"
