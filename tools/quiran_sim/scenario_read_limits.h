// What the sink's reads of a scenario may cost, bounded as its payloads are, so that a
// short file cannot ask a run for more memory than a machine has.
#pragma once

#include "tools/quiran_sim/scenario.h"

#include <cstddef>
#include <cstdint>

namespace quiran_sim::scenario_json {

/// Paths of one read rule: the reads of one message.
constexpr std::size_t MaxReadsPerMessage = 65536;
/// What the reads of one message may hold as their values.
constexpr std::uint64_t MaxReadBytesPerMessage = std::uint64_t{64} << 20;

/// Throws Invalid at the first read rule beyond either limit. A read of a message counts
/// as the most that any one read of it can hold as its value: its largest bytes field, at
/// any depth, or its longest text at 2 bytes a UTF-16 unit. An integer holds nothing
/// beyond its record; a raw payload is never read.
void CheckReadLimits(const Scenario& scenario);

}  // namespace quiran_sim::scenario_json
