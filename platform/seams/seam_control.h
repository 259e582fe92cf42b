// Test-only control over the process heap and the module's own operator new. Only the
// test build of the module and unit tests link the seams; the shipped module never does.
#pragma once

#include "contracts/base.h"

#include <atomic>
#include <cstdint>

namespace ulk::platform::seams {

/// Fails the N-th call (1-based) after `Arm`, and with `persist` every call after it too.
struct FailureSwitch {
  std::atomic<std::int32_t> fail_at{0};  ///< 0: never fail
  std::atomic<std::int32_t> persist{0};
  std::atomic<std::int32_t> calls{0};  ///< attempts since the last Reset, failed ones included
  std::atomic<std::int32_t> failures{0};

  void Arm(std::int32_t nth, bool persistent = false) {
    calls = 0;
    failures = 0;
    persist = persistent ? 1 : 0;
    fail_at = nth;
  }
  void Disarm() { fail_at = 0; }
  /// Counts one attempt and says whether it must fail.
  bool NextFails() {
    const std::int32_t call = ++calls;
    const std::int32_t nth = fail_at.load();
    const bool fails = nth > 0 && (call == nth || (persist.load() != 0 && call > nth));
    if (fails) {
      ++failures;
    }
    return fails;
  }
};

struct BlockCounter {
  std::atomic<std::int32_t> allocations{0};  ///< successful ones
  std::atomic<std::int32_t> releases{0};
  std::int32_t Live() const { return allocations.load() - releases.load(); }
};

struct SeamControl {
  FailureSwitch heap_failure;
  BlockCounter heap;
  FailureSwitch new_failure;
  BlockCounter new_blocks;

  /// Back to counting from zero with no failure armed.
  void Reset() {
    heap_failure.Arm(0);
    new_failure.Arm(0);
    heap.allocations = 0;
    heap.releases = 0;
    new_blocks.allocations = 0;
    new_blocks.releases = 0;
  }
};

/// The one control block of the module or test executable that links the seams.
SeamControl& Control();

/// The test build of the module exports this under `TestSeamsExportName`.
using TestSeamsFunction = SeamControl*(ULK_CALL*)();
constexpr const char* TestSeamsExportName = "ulkTestSeams";

}  // namespace ulk::platform::seams
