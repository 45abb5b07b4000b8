# Sourced by the app's runs: no_qml_warnings OUTPUT ends the run when the app printed any QML
# warning or error (a binding that read a model already gone, a missing property, a loop).
no_qml_warnings() {
  local found
  found=$(printf '%s\n' "$1" | grep -E '\.qml:[0-9]+|TypeError|ReferenceError|Binding loop' || true)
  [[ -z $found ]] && return 0
  echo "QML warnings:"
  printf '%s\n' "$found" | sort | uniq -c | sort -rn | head -20
  exit 1
}
