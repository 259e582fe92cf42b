// Where callgrind counts instructions: a benchmark's scripts run valgrind with
// --toggle-collect='*MeasuredRun*', so only the calls made inside MeasuredRun are counted,
// without the set-up and warming around them.
#pragma once

namespace bench::harness {

/// `runs` calls of `run()`, and nothing else, out of line so that callgrind sees them.
template <class Run>
__attribute__((noinline)) void MeasuredRun(Run& run, long runs) {
  for (long i = 0; i < runs; ++i) {
    run();
  }
}

/// A few calls of `run()` that are not counted (one-time work stays outside), then `runs`
/// counted ones.
template <class Run>
void WarmThenMeasure(Run& run, long runs) {
  for (int i = 0; i < 10; ++i) {
    run();
  }
  MeasuredRun(run, runs);
}

}  // namespace bench::harness
