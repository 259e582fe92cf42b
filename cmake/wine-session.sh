#!/bin/sh
# Starts or stops the Wine session of a test run: one persistent server and the prefix's
# services. Both are started detached from the caller's output: a service that inherits a
# test's output pipe keeps CTest waiting for it forever.
#   wine-session.sh start|stop   (WINEPREFIX and the other Wine variables set by the caller)
set -u
case "${1:-}" in
  start)
    wineserver -p </dev/null >/dev/null 2>&1
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1
    wineserver -w </dev/null >/dev/null 2>&1
    ;;
  *)
    echo "usage: wine-session.sh start|stop" >&2
    exit 2
    ;;
esac
exit 0
