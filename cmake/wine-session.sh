#!/bin/sh
# Starts or stops the Wine session of a test run: one persistent server and the prefix's
# services. Their output goes to a log file, never to the caller's: a service that
# inherits a test's output pipe keeps CTest waiting for it forever.
#   wine-session.sh start|stop LOG   (WINEPREFIX and the other Wine variables set by the caller)
# A step that fails ends the script with its own status, named here and in the log.
set -u
step=${1:-}
log=${2:-}
if [ -z "$log" ] || { [ "$step" != start ] && [ "$step" != stop ]; }; then
  echo "usage: wine-session.sh start|stop LOG" >&2
  exit 2
fi

run() {
  echo "== $*" >>"$log"
  "$@" </dev/null >>"$log" 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "== failed with status $status" >>"$log"
    echo "wine-session.sh $step: '$*' failed with status $status (log: $log)" >&2
    exit "$status"
  fi
}

if [ "$step" = start ]; then
  : >"$log"
  # The build's server (cmake/UlkWine.cmake), or one started on demand, may still be
  # running; ours must be the persistent one, and a second server cannot start beside it.
  # Ending it fails when there is none.
  echo "== wineserver -k" >>"$log"
  wineserver -k </dev/null >>"$log" 2>&1
  run wineserver -w
  run wineserver -p
  run wine wineboot
else
  run wineserver -k
  run wineserver -w
fi
exit 0
