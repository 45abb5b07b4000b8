#!/bin/bash
# Every write in the app's QML names its object (`root.due = false`, not `due = false`). Qt 6.4
# compiles an unqualified write to storeNameSloppy, which looks the name up through a lookup
# record it leaves partly uninitialised on the stack: the path it takes depends on what was there
# before. Prints each compiled file that still has one (named after its QML file).
set -u
build=${1:?usage: compiled-qml-names-what-it-writes.sh BUILD_DIR}
mapfile -t compiled < <(find "$build" -path '*/.rcc/qmlcache/*_qml.cpp' -type f)
[ "${#compiled[@]}" -gt 0 ] || { echo "no compiled QML under $build"; exit 2; }
offending=$(grep -l 'storeNameSloppy' "${compiled[@]}")
if [ -n "$offending" ]; then
  echo "compiled QML that writes a name without its object:"
  echo "$offending"
  exit 1
fi
