// Test-only control over the process heap and the module's own operator new. Only the
// test build of the module and unit tests link the seams; the shipped module never does.
#pragma once

#include "platform/seams/failure_switch.h"
#include "quiran_bridge/base.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

namespace ulk::platform::seams {

struct BlockCounter {
  std::atomic<std::int32_t> allocations{0};  ///< successful ones
  std::atomic<std::int32_t> releases{0};
  std::int32_t Live() const { return allocations.load() - releases.load(); }
};

struct SeamControl {
  ulk::platform::FailureSwitch heap_failure;
  BlockCounter heap;
  ulk::platform::FailureSwitch new_failure;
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

// The module and the tests reach one block through the export below, each compiled from
// this header: plain atomics, the same size on every target.
static_assert(std::is_standard_layout<SeamControl>::value, "one layout on both sides");
static_assert(sizeof(SeamControl) == 48, "two switches and two counters of 32-bit words");

/// The one control block of the module or test executable that links the seams.
SeamControl& Control();

/// The test build of the module exports this under `TestSeamsExportName`.
using TestSeamsFunction = SeamControl*(ULK_CALL*)();
constexpr const char* TestSeamsExportName = "ulkTestSeams";

}  // namespace ulk::platform::seams
