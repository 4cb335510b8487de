#!/usr/bin/env bash
# Runs one test in private network, mount and process namespaces where the system
# allows them: the fixed service port, the update host's name and the process list (a fake
# "Wow.exe") then stay inside the test, and everything it started ends with it.
# Usage: isolated.sh <command...>
set -euo pipefail
if [ -z "${TESSARINE_E2E_ISOLATED:-}" ]; then
  flags=(--mount --net --pid --fork --mount-proc --kill-child)
  [ "$(id -u)" -eq 0 ] || flags=(--user --map-root-user "${flags[@]}")
  if unshare "${flags[@]}" true 2>/dev/null; then
    export TESSARINE_E2E_ISOLATED=1
    exec unshare "${flags[@]}" "$0" "$@"
  fi
  echo "isolated.sh: no private namespaces here; running in the shared system" >&2
  export TESSARINE_E2E_ISOLATED=0
fi
exec "$@"
