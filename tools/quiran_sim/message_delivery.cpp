#include "tools/quiran_sim/message_delivery.h"

#include "quiran_bridge/identifiers.h"
#include "sim/kernel/kernel_threads.h"
#include "tools/quiran_sim/activity.h"
#include "tools/quiran_sim/message_checks.h"
#include "tools/quiran_sim/overlap_wait.h"
#include "tools/quiran_sim/progress.h"
#include "tools/quiran_sim/runner.h"

#include <new>
#include <string>
#include <utility>

namespace quiran_sim {

namespace {

/// Several kernel threads deliver in batches of at most this many messages, each printed
/// once done.
constexpr std::size_t BatchSize = 4096;
/// What the reads of one batch may hold at most, as far as the payload sizes tell: values
/// are kept until the batch's lines are out.
constexpr std::uint64_t BatchReadBytes = std::uint64_t{64} << 20;

/// The slot of the message that this kernel thread is delivering now, if any.
thread_local MessageSlot* current_slot = nullptr;

/// Throws `failure`, a failure of the tool's own, as the run's caller expects it:
/// std::bad_alloc, or ToolFailure.
[[noreturn]] void ThrowAsToolFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const ToolFailure&) {
    throw;
  } catch (const std::exception& error) {
    throw ToolFailure(error.what());
  } catch (...) {
    throw ToolFailure("an exception of unknown type");
  }
}

}  // namespace

MessageDelivery::MessageDelivery(const Scenario& scenario, RunKernel& kernel, sim::Host& host,
                                 Output& output, RunSummary& summary, HostEvents& events,
                                 ExpectedOutcome& expected, MessageProblems& problems)
    : scenario_(scenario),
      kernel_(kernel),
      host_(host),
      output_(output),
      summary_(summary),
      events_(events),
      expected_(expected),
      problems_(problems),
      read_checks_(scenario.types),
      payloads_(scenario, kernel),
      streaming_(scenario.threads <= 1) {
  for (const ReadRule& rule : scenario.sink.reads) {
    std::uint64_t bytes = 0;
    for (const std::string& path : rule.paths) {
      bytes += sizeof(Read) + path.size();
    }
    read_record_bytes_.push_back(bytes);
  }
  host_.sink.SetHandler(
      [this](const kd::MessageKey& key, ulk::IStorage* storage) { OnMessage(key, storage); });
}

MessageDelivery::~MessageDelivery() {
  host_.sink.SetHandler(nullptr);
}

const ReadRule* MessageDelivery::RuleFor(const Key& key) const {
  for (const ReadRule& rule : scenario_.sink.reads) {
    if (rule.key.message_class == key.message_class && rule.key.message_id == key.message_id) {
      return &rule;
    }
  }
  return nullptr;
}

std::uint64_t MessageDelivery::ReadRecordBytes(const ReadRule* rule) const {
  return rule == nullptr
             ? 0
             : read_record_bytes_[static_cast<std::size_t>(rule - scenario_.sink.reads.data())];
}

void MessageDelivery::Deliver() {
  const std::uint64_t total = summary_.published;
  Progress progress(total);
  std::uint64_t sequence = 1;
  std::vector<std::size_t> batch_messages;
  std::vector<MessageSlot> slots;
  std::size_t message = 0;
  std::uint32_t repetition = 0;
  // One kernel thread: each message's lines are out before the next is delivered, so a
  // crash leaves everything before it to read.
  const std::size_t batch_size = streaming_ ? 1 : BatchSize;
  while (true) {
    // The host's calls into the module, whose exceptions are the module's.
    events_.Apply(sequence);
    if (sequence > total) {
      break;
    }
    // Everything else is the tool's: the module's calls within are contained.
    try {
      // Up to the next event or the batch's end.
      slots.clear();
      batch_messages.clear();
      std::uint64_t read_bytes = 0;
      do {
        while (repetition == scenario_.messages[message].repeat) {
          ++message;
          repetition = 0;
        }
        const ScenarioMessage& message_plan = scenario_.messages[message];
        MessageSlot slot;
        slot.outcome.sequence = sequence;
        slot.outcome.key = {message_plan.message_class, message_plan.message_id};
        slot.rule = RuleFor(slot.outcome.key);
        slot.sink_requests = expected_.Expect(slot.outcome, message_plan, receiver_ != nullptr);
        expected_sink_requests_ += slot.sink_requests;
        // No read yields more than its message holds, a text aside from the scenario's;
        // each read keeps its record and path as well.
        read_bytes += (slot.rule == nullptr ? 0 : slot.rule->paths.size()) *
                          (std::uint64_t{message_plan.size} + message_plan.text_units * 2) +
                      ReadRecordBytes(slot.rule);
        slots.push_back(std::move(slot));
        payloads_.Build(message);
        batch_messages.push_back(message);
        ++repetition;
        ++sequence;
      } while (sequence <= total && slots.size() < batch_size && read_bytes < BatchReadBytes &&
               !events_.Due(sequence));
      DeliverBatch(slots, batch_messages);
      if (tool_failed_) {
        std::rethrow_exception(tool_failure_);
      }
      problems_.AddHeld();
      for (MessageSlot& slot : slots) {
        if (!slot.settled) {
          Settle(slot);
        }
      }
      payloads_.ReleaseBefore(message);
      progress.Update(sequence - 1);
    } catch (...) {
      ThrowAsToolFailure(std::current_exception());
    }
  }
}

void MessageDelivery::DeliverBatch(std::vector<MessageSlot>& slots,
                                   const std::vector<std::size_t>& messages) {
  if (receiver_ == nullptr) {
    return;
  }
  // Each delivery obtains the sink and releases it again, and asks for it as often as the
  // scenario says.
  struct SinkCheck {
    MessageDelivery& delivery;
    const std::vector<MessageSlot>& slots;
    std::int32_t before;
    std::size_t requests_before;
    ~SinkCheck() {
      CheckSinkReferences(slots, delivery.host_.sink.references() - before, delivery.problems_);
      CheckSinkRequests(slots, delivery.SinkRequests() - requests_before, delivery.problems_);
    }
  } sink_check{*this, slots, host_.sink.references(), SinkRequests()};
  kernel_.set_recording(false);
  const auto deliver = [&](std::size_t i) {
    if (tool_failed_) {
      return;
    }
    const ScenarioMessage& message_plan = scenario_.messages[messages[i]];
    MessageSlot& slot = slots[i];
    current_slot = &slot;
    EnterMessage(slot.outcome.sequence, message_plan.message_class, message_plan.message_id);
    std::int32_t result = 0;
    Payload& payload = payloads_.Built(messages[i]);
    slot.payload = payload.structure.get();
    try {
      if (message_plan.structure) {
        kernel_.Deliver(receiver_, message_plan.message_class, message_plan.message_id,
                        payload.kernel_object.get(), quiran::StructurePayloadMarker, &result);
      } else {
        std::vector<std::uint8_t>& raw = payload.raw;
        kernel_.Deliver(receiver_, message_plan.message_class, message_plan.message_id, raw.data(),
                        static_cast<std::uint32_t>(raw.size()), &result);
      }
    } catch (...) {
      slot.exception_escaped = true;
    }
    EnterPhase(Phase::Idle);
    current_slot = nullptr;
    slot.callback_result = result;
  };
  const unsigned threads = scenario_.threads;
  if (threads <= 1) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      deliver(i);
    }
  } else {
    // Each message's lines go out, in sequence order, as soon as it and every message
    // before it are done, so that a crash leaves all of those to read. Their problems
    // wait for the batch's end, to be listed in the same order as with one thread.
    std::mutex settle_mutex;
    std::vector<bool> done(slots.size(), false);
    std::size_t next = 0;
    problems_.Hold(true);
    sim::KernelThreads kernel_threads(threads, [&](unsigned index) {
      UseActivitySlot(index + 1);
      for (std::size_t i = index; i < slots.size(); i += threads) {
        deliver(i);
        std::lock_guard<std::mutex> guard(settle_mutex);
        done[i] = true;
        try {
          for (; next < slots.size() && done[next] && !tool_failed_; ++next) {
            Settle(slots[next]);
          }
        } catch (...) {
          // Every thread stops settling, and Deliver throws it.
          KeepToolFailure();
        }
      }
    });
    kernel_threads.Join();
    problems_.Hold(false);
  }
  kernel_.set_recording(true);
}

void MessageDelivery::Settle(MessageSlot& slot) {
  CheckMessage(slot, problems_, summary_);
  if (!slot.printed) {
    output_.Message(slot.outcome);
    for (const Read& read : slot.outcome.reads) {
      output_.ReadDone(slot.outcome, read);
    }
  }
  slot.settled = true;
}

void MessageDelivery::OnMessage(const kd::MessageKey& key, ulk::IStorage* storage) {
  try {
    ReadMessage(key, storage);
  } catch (...) {
    KeepToolFailure();
  }
}

void MessageDelivery::KeepToolFailure() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!tool_failed_) {
    tool_failure_ = std::current_exception();
    tool_failed_ = true;
  }
}

void MessageDelivery::ReadMessage(const kd::MessageKey& key, ulk::IStorage* storage) {
  if (!streaming_ && !overlap_probed_.exchange(true)) {
    // Once per run, outside the run's own lock: a second call that the module lets in
    // meanwhile is an overlap found every time, not when threads happen to meet.
    host_.sink.WaitForOverlappingCall(RunOverlapWait);
  }
  MessageSlot* slot = current_slot;
  if (slot == nullptr) {
    std::lock_guard<std::mutex> guard(mutex_);
    ++stray_calls_;
    return;
  }
  std::lock_guard<std::mutex> guard(mutex_);
  ++slot->deliveries;
  if (key.message_class != slot->outcome.key.message_class ||
      key.message_id != slot->outcome.key.message_id) {
    slot->wrong_key = true;
  }
  if (slot->deliveries != 1) {
    return;
  }
  if (streaming_) {
    MessageOutcome delivered = slot->outcome;
    delivered.delivered = true;
    output_.Message(delivered);
    slot->printed = true;
  }
  if (slot->rule == nullptr || storage == nullptr) {
    return;
  }
  for (std::size_t i = 0; i < slot->rule->paths.size(); ++i) {
    sim::InjectedFailures injected;
    sim::LogInjectedFailures(&injected);
    EnterRead(slot->rule->paths[i]);
    sim::PathRead path_read = sim::ReadPath(storage, slot->rule->wide_paths[i]);
    LeaveRead();
    sim::LogInjectedFailures(nullptr);
    Read read{slot->rule->paths[i], path_read.result, std::move(path_read.value)};
    CheckRead(*slot, i, read, injected);
    if (streaming_) {
      // Its line is out, and nothing needs its value any more.
      output_.ReadDone(slot->outcome, read);
    } else {
      slot->outcome.reads.push_back(std::move(read));
    }
  }
}

void MessageDelivery::CheckRead(MessageSlot& slot, std::size_t index, const Read& read,
                                const sim::InjectedFailures& injected) {
  if (slot.payload == nullptr) {
    return;
  }
  const std::u16string& path = slot.rule->wide_paths[index];
  // The text of a problem that cannot be listed any more is not made.
  if (slot.wrong_reads.size() < problems_.Room()) {
    std::string problem;
    if (read_checks_.Differs(slot.outcome, *slot.payload, path, read, injected, &problem)) {
      slot.wrong_reads.push_back(std::move(problem));
    }
  } else if (read_checks_.Differs(slot.outcome, *slot.payload, path, read, injected, nullptr)) {
    ++slot.unlisted_wrong_reads;
  }
}

std::size_t MessageDelivery::SinkRequests() const {
  return host_.locator.RequestCount(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
}

void MessageDelivery::CheckSinkCalls() {
  const std::size_t requests = SinkRequests();
  if (requests != expected_sink_requests_) {
    summary_.problems.push_back("the module asked the locator for the sink " +
                                std::to_string(requests) + " times in the run, expected " +
                                std::to_string(expected_sink_requests_));
  }
  if (stray_calls_ != 0) {
    summary_.problems.push_back(std::to_string(stray_calls_) +
                                " sink calls came while no message was being delivered");
  }
  if (host_.sink.overlapping_calls() != 0) {
    summary_.problems.push_back(std::to_string(host_.sink.overlapping_calls()) +
                                " sink calls overlapped another on the one bridge");
  }
}

}  // namespace quiran_sim
