#!/bin/sh
# Runs a Windows program under Wine and, when Wine's own process dies by a signal, says
# so. A fault in the program's code, at exit too, is caught by Wine and reported as
# "Unhandled exception" with the exception's code as the exit status (5 for an access
# violation); a signal means that Wine itself crashed, outside the program's code. The
# status is passed on either way: the test still fails.
#   wine-run.sh WINE PROGRAM [ARGUMENT ...]
set -u
wine=$1
shift
"$wine" "$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  signal=$((status - 128))
  echo "wine-run: Wine itself died by signal $signal ($(kill -l "$signal" 2>/dev/null))" \
    "running $(basename -- "${1:-?}"): a crash inside Wine, not in the program's code, which Wine" \
    "would have reported as an unhandled exception" >&2
fi
exit "$status"
