// What the kernel publishes for each listed message: a structure object built from the
// scenario's values, or raw bytes. Each is built when its message is first published and
// let go after its last repetition, so that memory holds the messages in flight only.
#pragma once

#include "sim/kernel/structure_builder.h"
#include "tools/quiran_sim/run_kernel.h"
#include "tools/quiran_sim/scenario.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace quiran_sim {

struct Payload {
  /// Null for a raw payload.
  std::unique_ptr<sim::StructureBuilder> structure;
  /// The kernel's object of `structure`, which the kernel publishes.
  std::shared_ptr<void> kernel_object;
  std::vector<std::uint8_t> raw;
};

class MessagePayloads {
 public:
  MessagePayloads(const Scenario& scenario, RunKernel& kernel)
      : scenario_(scenario), kernel_(kernel) {}

  /// Builds the payload of listed message `index` unless it is built already.
  void Build(std::size_t index);
  /// The payload of listed message `index`, built before. Thread-safe while nothing is
  /// built or let go.
  Payload& Built(std::size_t index) { return payloads_.at(index); }
  /// Lets go of the payloads of the messages listed before `index`.
  void ReleaseBefore(std::size_t index);

 private:
  const Scenario& scenario_;
  RunKernel& kernel_;
  std::map<std::size_t, Payload> payloads_;
};

}  // namespace quiran_sim
