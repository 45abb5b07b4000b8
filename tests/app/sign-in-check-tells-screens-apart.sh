#!/usr/bin/env bash
# The sign-in screenshot check must refuse what is not the sign-in screen (exit 1, not a crash)
# and accept a picture with the screen's features.
set -uo pipefail
check=$1 fixtures=$2
for sign_in in sign-in-like sign-in-while-loading; do
  "$check" "$fixtures/$sign_in.png" || { echo "refused $sign_in.png, which has the sign-in screen's features"; exit 1; }
done
for other in blank-black other-screen; do
  "$check" "$fixtures/$other.png"
  status=$?
  [[ $status == 1 ]] || { echo "$other.png: expected a refusal (1), got $status"; exit 1; }
done
"$check" "$fixtures/missing.png"
[[ $? == 2 ]] || { echo "a missing file is not reported as no picture"; exit 1; }
