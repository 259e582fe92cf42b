// The kit's child-process runner: what the child reported and how it ended, as the
// parent sees it, whatever the work did to the child's process.
#include "sim/isolation/child_process.h"

#include <gtest/gtest.h>

#include <string>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#endif

namespace {

#if !defined(_WIN32)

using Kind = sim::ChildEnd::Kind;

// Runs small functions in a child process through sim::RunInChild and checks what the parent gets
// back in sim::ChildEnd. The table covers children that return, throw, exit, write to descriptors
// or die by a signal; the tests after it cover the time limit and processes that the child itself
// forks. For those, ForkedId carries the process id back through memory shared across the fork,
// and EndsSoon polls Runs until that process is gone. None of this is built under Windows, where
// one skipped test stands in its place.
TEST(ChildProcess, TellsWhatTheChildReportedAndHowItEnded) {
  struct Case {
    const char* what;
    int (*work)(std::string* report);
    Kind kind;
    int code;
    bool reported;
    std::string report;
    std::string how;
  };
  const Case cases[] = {
      {"a report and status 0",
       [](std::string* report) {
         *report = "done\n";
         return 0;
       },
       Kind::Exited, 0, true, "done\n", "ended with status 0"},
      {"a report and status 3",
       [](std::string* report) {
         *report = "the adapter did not open";
         return 3;
       },
       Kind::Exited, 3, true, "the adapter did not open", "ended with status 3"},
      {"an empty report", [](std::string*) { return 0; }, Kind::Exited, 0, true, "",
       "ended with status 0"},
      {"a report larger than a pipe holds",
       [](std::string* report) {
         *report = std::string(1 << 20, 'x');
         // The report is 1 << 20, or 1,048,576, bytes long. If the parent waited for the child to
         // end before reading, the child would block on a full pipe until its time ran out.
         return 0;
       },
       Kind::Exited, 0, true, std::string(1 << 20, 'x'), "ended with status 0"},
      {"an exception out of the work", [](std::string*) -> int { throw 1; }, Kind::Exited, 1, false,
       "", "ended with status 1"},
      {"exit(0) before it reports", [](std::string*) -> int { std::exit(0); }, Kind::Exited, 0,
       false, "", "ended with status 0"},
      {"a forged report in every descriptor, then exit(0)",
       [](std::string*) -> int {
         const char forged[] = "quiran report 00000000000000000000000000000000 4\npass";
         // Some descriptor may be a pipe that no one reads any more.
         std::signal(SIGPIPE, SIG_IGN);
         // The child does not know which descriptor leads to its parent, so it tries each number
         // below 1024. Writes to numbers that are not open just fail, and their results are
         // dropped.
         for (int descriptor = 0; descriptor < 1024; ++descriptor) {
           static_cast<void>(::write(descriptor, forged, sizeof(forged) - 1));
         }
         // Leaves without returning from the work, so the case expects reported to be false
         // although the status is 0 and the forged bytes were written.
         std::exit(0);
       },
       Kind::Exited, 0, false, "", "ended with status 0"},
      {"text printed on standard output",
       [](std::string* report) {
         // One dot goes through the stdio buffer, which is flushed at once, and one goes straight
         // to the descriptor. Neither may end up in the report.
         std::fputs(".", stdout);
         std::fflush(stdout);
         static_cast<void>(::write(STDOUT_FILENO, ".", 1));
         *report = "done";
         return 0;
       },
       Kind::Exited, 0, true, "done", "ended with status 0"},
      {"killed before it reports",
       [](std::string*) {
         ::raise(SIGKILL);
         // Not reached, since SIGKILL cannot be caught; it gives the lambda its int return type.
         return 0;
       },
       Kind::Crashed, -1, false, "", "crashed with signal 9 (Killed)"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const sim::ChildEnd end = sim::RunInChild(test.work, 60);
    EXPECT_EQ(end.kind, test.kind);
    EXPECT_EQ(end.code, test.code);
    EXPECT_EQ(end.reported, test.reported);
    EXPECT_EQ(end.report, test.report);
    EXPECT_EQ(end.how, test.how);
  }
}

// The work fills in its report and then never returns. The text must not reach the parent: a
// report counts once the work has returned.
TEST(ChildProcess, KillsAChildThatOutlivesItsTime) {
  const sim::ChildEnd end = sim::RunInChild(
      [](std::string* report) {
        *report = "started";
        for (;;) {
          ::pause();
        }
        return 0;
      },
      1);
  EXPECT_EQ(end.kind, Kind::TimedOut);
  EXPECT_FALSE(end.reported);
  EXPECT_TRUE(end.report.empty());
}

/// Whether a process still runs: a zombie, killed and waiting for its parent, does not.
bool Runs(pid_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The process name stands in parentheses and may itself hold a ')', so the last one is searched
  // for. In "41 (a) b) Z 1" the match starts after the b and reads ") Z ", a zombie. A process
  // that is gone has no stat file, which leaves the text empty and gives false.
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && text.compare(name_end, 4, ") Z ") != 0;
}

/// A killed process takes a moment to go; at most 5 s.
bool EndsSoon(pid_t id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Runs(id)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

/// The id of the process that the work forks, shared with the test across the fork.
class ForkedId {
 public:
  ForkedId()
      : id_(static_cast<pid_t*>(::mmap(nullptr, sizeof(pid_t), PROT_READ | PROT_WRITE,
                                       MAP_SHARED | MAP_ANONYMOUS, -1, 0))) {
    *id_ = 0;
  }
  ~ForkedId() { ::munmap(id_, sizeof(pid_t)); }
  // A copy would unmap the same page a second time.
  ForkedId(const ForkedId&) = delete;
  ForkedId& operator=(const ForkedId&) = delete;

  /// Forks a process that holds every descriptor of the child and sleeps for a minute.
  void Fork() const {
    // Returns 0 in the new process and its id in the caller. A failed fork gives -1, which is
    // stored as well and then fails the ASSERT_GT in the tests.
    const pid_t forked = ::fork();
    if (forked == 0) {
      ::sleep(60);
      ::_exit(0);
    }
    *id_ = forked;
  }
  pid_t Get() const { return *id_; }

 private:
  // Points into a shared mapping, as a write to ordinary memory in the child would stay in the
  // child's own copy. Holds 0 until Fork has run.
  pid_t* id_;
};

TEST(ChildProcess, TakesTheVerdictFromTheChildWhileAProcessItForkedHoldsThePipe) {
  // Must exist before RunInChild, so that the child inherits the mapping.
  const ForkedId forked;
  // Were the end of the pipe waited for, the time would run out first.
  const sim::ChildEnd end = sim::RunInChild(
      [&forked](std::string* report) {
        forked.Fork();
        *report = "done";
        return 0;
      },
      30);
  EXPECT_EQ(end.kind, Kind::Exited);
  EXPECT_TRUE(end.reported);
  EXPECT_EQ(end.report, "done");
  // Checked before EndsSoon, which would pass at once for an id of 0 or -1 because no such process
  // is listed.
  ASSERT_GT(forked.Get(), 0);
  EXPECT_TRUE(EndsSoon(forked.Get())) << "the forked process " << forked.Get() << " still runs";
}

TEST(ChildProcess, EndsWhatAChildStartedWhenItsTimeIsUp) {
  const ForkedId forked;
  const sim::ChildEnd end = sim::RunInChild(
      [&forked](std::string*) {
        forked.Fork();
        for (;;) {
          ::pause();
        }
        return 0;
      },
      1);
  EXPECT_EQ(end.kind, Kind::TimedOut);
  ASSERT_GT(forked.Get(), 0);
  EXPECT_TRUE(EndsSoon(forked.Get())) << "the forked process " << forked.Get() << " still runs";
}

#else

TEST(ChildProcess, TellsWhatTheChildReportedAndHowItEnded) {
  GTEST_SKIP() << "under Windows the runner starts a program, not a function: validate's "
                  "isolation tests (tests/tools) run it there";
}

#endif

}  // namespace
