# Sourced by the app's runs that need the fake's session servers on port 443: re-runs the calling
# script, with its arguments, in a private network namespace that has only loopback, or exits 77
# (skipped) where namespaces are not allowed.
if [[ ${VELTRANA_IN_PRIVATE_NETWORK:-0} != 1 ]]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "no private network namespace here: skipped"
    exit 77
  fi
  VELTRANA_IN_PRIVATE_NETWORK=1 exec unshare -rn "$0" "$@"
fi
ip link set lo up
