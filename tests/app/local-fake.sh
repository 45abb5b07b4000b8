# Sourced by the app's runs: start_local_fake FAKE CONFIG_FOLDER LOG [OPTION...] starts the local
# fake GFN service on port 443, writing the app's service settings into the folder, and returns
# once they are written; it sets fake_pid, which stop_local_fake ends. A fake that dies or never
# writes them ends the run.
start_local_fake() {
  local fake=$1 config=$2 log=$3
  shift 3
  # Every run starts signed out: an earlier run in the tests' private keyring may have left its
  # account there, bound to a fake that is gone. Only that private keyring is ever cleared, and
  # not when the run sets keep_accounts=1 to come back to the account it left.
  if [[ ${keep_accounts:-0} != 1 && -n ${VELTRANA_TEST_SERVICES_DIR:-} \
        && ${DBUS_SESSION_BUS_ADDRESS:-} == *"$VELTRANA_TEST_SERVICES_DIR"* ]]; then
    secret-tool clear xdg:schema org.qt.keychain 2>/dev/null || true
  fi
  mkdir -p "$config"
  "$fake" --https-port 443 "$@" --write-auth-config "$config/gfn-auth.ini" >"$log" 2>&1 &
  fake_pid=$!
  for _ in $(seq 100); do
    grep -q "client configuration written" "$log" 2>/dev/null && return 0
    kill -0 "$fake_pid" 2>/dev/null || { cat "$log" >&2; exit 1; }
    sleep 0.1
  done
  echo "the fake did not start" >&2
  exit 1
}

stop_local_fake() {
  if [[ -n ${fake_pid:-} ]] && kill -0 "$fake_pid" 2>/dev/null; then
    kill -TERM "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
  fi
  fake_pid=
}
