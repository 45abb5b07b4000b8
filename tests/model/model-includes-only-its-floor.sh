#!/bin/bash
# The shared records sit on a low floor: model/ may include core/, localization/ and itself,
# never a subsystem above it (libraries depend downward only). Prints each offending include.
set -u
root=${1:?usage: model-includes-only-its-floor.sh SOURCE_ROOT}
[ -d "$root/VeltranaPhone/model" ] || { echo "no model/ under $root"; exit 2; }
offending=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"VeltranaPhone/' "$root/VeltranaPhone/model" \
  | grep -vE '"VeltranaPhone/(core|localization|model)/')
if [ -n "$offending" ]; then
  echo "model/ includes from a floor above it:"
  echo "$offending"
  exit 1
fi
