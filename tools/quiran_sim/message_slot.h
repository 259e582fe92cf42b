// One message while the kernel delivers it: what the module must do with it, and what the
// sink saw of it, filled on the delivering thread and checked once it is done.
#pragma once

#include "sim/kernel/structure_builder.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quiran_sim {

struct MessageSlot {
  MessageOutcome outcome;
  const ReadRule* rule = nullptr;
  std::uint32_t deliveries = 0;
  /// The GetService calls for the sink that the module must make while it is delivered.
  std::uint32_t sink_requests = 0;
  bool wrong_key = false;
  std::int32_t callback_result = 0;
  /// Its lines went out while it was delivered.
  bool printed = false;
  /// Checked and its lines out, by the kernel thread that finished it or one after.
  bool settled = false;
  /// The structure object delivered, null for a raw payload.
  const sim::StructureBuilder* payload = nullptr;
  /// Reads whose answer differs from the reference model's, as many as may still be
  /// listed among the run's problems; the rest are only counted.
  std::vector<std::string> wrong_reads;
  std::size_t unlisted_wrong_reads = 0;
  /// An exception left the module's callback into the kernel.
  bool exception_escaped = false;
};

}  // namespace quiran_sim
