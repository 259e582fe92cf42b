// The kit's child-process runner: what the child reported and how it ended, as the
// parent sees it.
#include "sim/isolation/child_process.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <unistd.h>

#include <csignal>
#endif

namespace {

#if !defined(_WIN32)

using Kind = sim::ChildEnd::Kind;

TEST(ChildProcess, TellsWhatTheChildReportedAndHowItEnded) {
  // `work` is a plain function pointer, so the lambdas below may not capture anything. `code` is
  // the exit status, or -1 when a signal ended the child and there is none.
  struct Case {
    const char* what;
    int (*work)(std::string* report);
    Kind kind;
    int code;
    std::string report;
    std::string how;
  };
  const Case cases[] = {
      {"a report and status 0",
       [](std::string* report) {
         *report = "done\n";
         return 0;
       },
       Kind::Exited, 0, "done\n", "ended with status 0"},
      {"a report and status 3",
       [](std::string* report) {
         *report = "the adapter did not open";
         return 3;
       },
       Kind::Exited, 3, "the adapter did not open", "ended with status 3"},
      {"a report larger than a pipe holds",
       [](std::string* report) {
         *report = std::string(1 << 20, 'x');
         // One mebibyte is more than a pipe buffers by default, so the child blocks in its write
         // unless the parent reads before it waits for the end.
         return 0;
       },
       Kind::Exited, 0, std::string(1 << 20, 'x'), "ended with status 0"},
      {"an exception out of the work", [](std::string*) -> int { throw 1; }, Kind::Exited, 1, "",
       "ended with status 1"},
      {"killed before it reports",
       [](std::string*) {
         ::raise(SIGKILL);
         // Not reached, since SIGKILL cannot be caught; it only gives the lambda its int result.
         return 0;
       },
       Kind::Crashed, -1, "", "crashed with signal 9 (Killed)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const sim::ChildEnd end = sim::RunInChild(test.work, 60);
    EXPECT_EQ(end.kind, test.kind);
    EXPECT_EQ(end.code, test.code);
    EXPECT_EQ(end.report, test.report);
    EXPECT_EQ(end.how, test.how);
  }
}

TEST(ChildProcess, KillsAChildThatOutlivesItsTime) {
  const sim::ChildEnd end = sim::RunInChild(
      [](std::string* report) {
        *report = "started";
        // pause() returns after a handled signal, so the loop keeps the child from ending by
        // itself.
        for (;;) {
          ::pause();
        }
        return 0;
      },
      1);
  EXPECT_EQ(end.kind, Kind::TimedOut);
  // The text was set in the child's own memory, and the child was killed before its work returned,
  // so nothing reached the parent.
  EXPECT_TRUE(end.report.empty());
}

#else

TEST(ChildProcess, TellsWhatTheChildReportedAndHowItEnded) {
  GTEST_SKIP() << "under Windows the runner starts a program, not a function: validate's "
                  "isolation tests (tests/tools) run it there";
}

#endif

}  // namespace
