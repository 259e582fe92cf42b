// What a delivered message tells of the module, once it is done: an exception let into the
// kernel, what the callback returned, the key and the number of sink calls against the
// outcome the run expected, the reads that differ from the model; and, per batch, the
// sink's reference count and the requests for it.
#pragma once

#include "tools/quiran_sim/message_problems.h"
#include "tools/quiran_sim/message_slot.h"
#include "tools/quiran_sim/run_report.h"

#include <cstdint>
#include <vector>

namespace quiran_sim {

/// Lists what the module did wrong with the message in `slot` and counts it, delivered or
/// dropped by reason; a message lost or delivered against its outcome changes outcome.
void CheckMessage(MessageSlot& slot, MessageProblems& problems, RunSummary& summary);

/// Each delivery obtains the sink and releases it again: the batch of `slots` leaves the
/// sink's reference count `left` above where it began.
void CheckSinkReferences(const std::vector<MessageSlot>& slots, std::int32_t left,
                         MessageProblems& problems);

/// Each subscribed message asks the locator for the sink once, twice when its probe first
/// finds it: the batch of `slots` asked `made` times.
void CheckSinkRequests(const std::vector<MessageSlot>& slots, std::uint64_t made,
                       MessageProblems& problems);

}  // namespace quiran_sim
