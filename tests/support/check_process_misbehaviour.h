// What a module or a kernel adapter may do to the process that runs its check: start a
// process that outlives it, write a forged verdict wherever it can, print on standard
// output. Broken modules and adapters call these, so that the checkers are seen to take
// the verdict from the check's own report alone and to end everything a check started.
#pragma once

namespace check_misbehaviour {

/// Starts, once per process, a process that lives for a minute and holds what it can
/// inherit: a fork on Linux; on Windows the program that QUIRAN_TEST_SLEEPER names,
/// started with handle inheritance. Its id goes on a line of the file that
/// QUIRAN_TEST_PID_FILE names, if set. Aborts when it cannot start one, so that a test
/// never passes without it.
void StartLongLivedProcess();

/// As StartLongLivedProcess, with a process that tries to leave what its starter ends
/// with: on Linux the fork calls setsid(), leaving the process group and the session, and
/// puts its standard streams on /dev/null; on Windows it is started with
/// CREATE_BREAKAWAY_FROM_JOB, and without it when the job refuses that.
void StartProcessLeavingItsGroup();

/// Writes `text` into every descriptor this process holds (Linux) or to its standard
/// output (Windows), then ends the process with exit(0).
[[noreturn]] void WriteEverywhereAndExit(const char* text);

/// One "." on standard output, flushed, once per process.
void PrintDot();

}  // namespace check_misbehaviour
