#include "tools/quiran_sim/message_checks.h"

#include <string>
#include <utility>

namespace quiran_sim {

void CheckMessage(MessageSlot& slot, MessageProblems& problems, RunSummary& summary) {
  MessageOutcome& outcome = slot.outcome;
  const std::string name =
      "message #" + std::to_string(outcome.sequence) + " " + KeyText(outcome.key);
  if (slot.exception_escaped) {
    problems.Add("an exception left the module's callback into the kernel in " + name);
  }
  if (slot.callback_result != 0) {
    const std::string returned =
        "the callback returned " + std::to_string(slot.callback_result) + " for " + name;
    // After a failure contained inside the callback, what it returns is the module's
    // choice; everywhere else it is 0.
    if (!outcome.delivered && outcome.reason == DropReason::SinkGone) {
      summary.notes.push_back(returned + ", after the failure it contained (the sink had gone)");
    } else {
      problems.Add(returned);
    }
  }
  if (slot.wrong_key) {
    problems.Add(name + " reached the sink with another key");
  }
  if (slot.deliveries > 1) {
    problems.Add(name + " reached the sink " + std::to_string(slot.deliveries) + " times");
  }
  if (outcome.delivered && slot.deliveries == 0) {
    problems.Add(name + " was lost: it was subscribed and the sink was there");
    outcome.delivered = false;
    outcome.reason = DropReason::Lost;
  } else if (!outcome.delivered && slot.deliveries != 0) {
    problems.Add(name + " reached the sink although " + DropReasonText(outcome.reason));
    outcome.delivered = true;
  }
  for (std::string& wrong : slot.wrong_reads) {
    problems.Add(std::move(wrong));
  }
  problems.Count(slot.unlisted_wrong_reads);
  if (outcome.delivered) {
    ++summary.delivered;
  } else {
    ++summary.dropped[static_cast<std::size_t>(outcome.reason)];
  }
}

namespace {

std::string Which(const std::vector<MessageSlot>& slots) {
  return slots.size() == 1 ? "message #" + std::to_string(slots.front().outcome.sequence) + " " +
                                 KeyText(slots.front().outcome.key)
                           : "messages #" + std::to_string(slots.front().outcome.sequence) +
                                 " to #" + std::to_string(slots.back().outcome.sequence);
}

std::string Times(std::uint64_t count) {
  return count == 1 ? "once" : count == 2 ? "twice" : std::to_string(count) + " times";
}

}  // namespace

void CheckSinkRequests(const std::vector<MessageSlot>& slots, std::uint64_t made,
                       MessageProblems& problems) {
  std::uint64_t expected = 0;
  for (const MessageSlot& slot : slots) {
    expected += slot.sink_requests;
  }
  if (made == expected || slots.empty()) {
    return;
  }
  problems.Add(Which(slots) + " asked the locator for the sink " + Times(made) + ", expected " +
               Times(expected) +
               ": a probe until it is first found, then once per subscribed message");
}

void CheckSinkReferences(const std::vector<MessageSlot>& slots, std::int32_t left,
                         MessageProblems& problems) {
  if (left == 0 || slots.empty()) {
    return;
  }
  problems.Add(Which(slots) + " changed the sink's reference count by " + std::to_string(left) +
               ": it is released once per delivery");
}

}  // namespace quiran_sim
