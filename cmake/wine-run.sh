#!/bin/sh
# Runs a Windows program under Wine and, when Wine's own process dies by a signal, says
# so. A fault in the program's code, at exit too, is caught by Wine and reported as
# "Unhandled exception" with the exception's code as the exit status (5 for an access
# violation); a signal means that Wine itself crashed, outside the program's code. Such a
# crash fails the test, with one exception below. A fault that Wine reported while the
# program still ended with status 0 (as it can once the heap is corrupted) fails the run.
# Nothing is ever run twice.
#
# The exception: under 32-bit Wine (8.0) a test that used SCOPED_TRACE now and then dies
# by SIGSEGV as it exits, after GoogleTest printed that every test passed. On Windows the
# first of GoogleTest's thread-locals a thread touches starts a watcher thread for it
# (StartWatcherThreadFor in gtest-port.cc). When the program exits while that thread is
# still registering with wineserver, the server's SIGQUIT reaches it; Wine's handler
# loads the thread's libc %gs from its TEB, where it is not recorded yet (0), and faults
# inside the handler (cores: NtCurrentTeb -> pthread_getspecific with %gs = 0), so the
# kernel kills the process. Over 56 alternating full runs of each Windows lane this came
# 15 times under mingw32 (in 12 runs; every time in a test with SCOPED_TRACE) and never
# under mingw64. For that ending alone (SIGSEGV, 32-bit Wine, a complete verdict with
# every test passed) the program's verdict stands, with a notice and, if ULK_WINE_NET_LOG
# names a file, a line appended to it, to count it again after a change of Wine.
#   wine-run.sh WINE PROGRAM [ARGUMENT ...]
set -u
wine=$1
shift
output=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX") || exit 2
trap 'rm -f "$output"' EXIT
# The program's output is kept to read its verdict; the status is the program's, not tee's.
status_file=$output.status
{ "$wine" "$@"; echo $? >"$status_file"; } | tee "$output"
status=$(cat "$status_file" 2>/dev/null || echo 2)
rm -f "$status_file"
program=$(basename -- "${1:-?}")
# Wine's debugger writes its report on the program's own output.
if [ "$status" -eq 0 ] && grep -q '^Unhandled exception: ' "$output"; then
  echo "wine-run: $program faulted (Wine reported an unhandled exception above) but ended" \
    "with status 0; the fault fails the run" >&2
  exit 1
fi
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  signal=$((status - 128))
  echo "wine-run: Wine itself died by signal $signal ($(kill -l "$signal" 2>/dev/null))" \
    "running $program: a crash inside Wine, not in the program's code, which Wine" \
    "would have reported as an unhandled exception" >&2
  # 32-bit Wine is the mingw32 lane's wine; the mingw64 lane runs wine64.
  if [ "$signal" -eq 11 ] && [ "$(basename -- "$wine")" = wine ] &&
    grep -q '^\[  PASSED  \] [0-9]* test' "$output" && ! grep -q '^\[  FAILED  \]' "$output"; then
    echo "wine-run: $program had already reported every test passed; its verdict stands over" \
      "32-bit Wine's exit race (see cmake/wine-run.sh)" >&2
    [ -n "${ULK_WINE_NET_LOG:-}" ] && echo "$(date -u +%FT%TZ) $*" >>"$ULK_WINE_NET_LOG"
    exit 0
  fi
fi
exit "$status"
