#include "tools/quiran_sim/runner.h"

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/host.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_threads.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "sim/view_model/view_model.h"
#include "tools/quiran_sim/activity.h"
#include "tools/quiran_sim/overlap_wait.h"
#include "tools/quiran_sim/progress.h"
#include "tools/quiran_sim/quoted_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace quiran_sim {

namespace {

/// Several kernel threads deliver in chunks of at most this many messages, each printed once
/// done.
constexpr std::size_t ChunkSize = 4096;
/// What the reads of one chunk may hold at most, as far as the payload sizes tell: values
/// are kept until the chunk's lines are out.
constexpr std::uint64_t ChunkReadBytes = std::uint64_t{64} << 20;
/// Per-message problems listed before the rest are only counted.
constexpr std::size_t ListedMessageProblems = 20;

/// The scenario's types as the reference model of the view sees them: the tables that the
/// kernel holds.
sim::view_model::Types ModelTypes(const std::vector<StructureType>& types) {
  std::vector<sim::view_model::Type> model;
  for (const StructureType& type : types) {
    sim::view_model::Type entry_table;
    entry_table.id = type.id;
    for (const StructureField& field : type.fields) {
      entry_table.entries.push_back(
          {field.name, field.type_code, field.flags, field.offset, field.size_word});
    }
    model.push_back(std::move(entry_table));
  }
  return sim::view_model::TypesById(std::move(model));
}

/// "ResultOk int32 10", or the result alone for a failure, which leaves the variant as it
/// was: empty.
std::string AnswerText(ulk::Result result, const sim::ValueRecord& value) {
  return ulk::Succeeded(result) ? ResultName(result) + " " + ValueText(value) : ResultName(result);
}

/// Registers every structure type of the scenario with `kernel`.
void RegisterTypes(sim::Kernel& kernel, const std::vector<StructureType>& types) {
  for (const StructureType& type : types) {
    std::vector<sim::Field> fields;
    for (const StructureField& field : type.fields) {
      fields.push_back({field.name, field.type_code, field.offset, field.size_word, field.flags});
    }
    kernel.RegisterStructure(type.id, fields);
  }
}

/// The kernel structure object of a scenario message: the table word of every nested
/// object, then the values.
sim::StructureBuilder BuildPayload(const Scenario& scenario, const ScenarioMessage& message) {
  sim::StructureBuilder builder(message.type_id, message.size);
  ForEachNestedObject(scenario, message.type_id, [&](std::uint32_t at, std::uint32_t type_id) {
    builder.SetObjectHeader(at, type_id);
  });
  for (const FieldWrite& write : message.writes) {
    switch (write.what) {
      case FieldWrite::What::Bytes:
        builder.SetBytes(write.offset, write.bytes);
        break;
      case FieldWrite::What::Text:
        builder.SetText(write.offset, write.text);
        break;
      case FieldWrite::What::NullText:
        builder.SetTextRecord(write.offset, nullptr, 0);
        break;
    }
  }
  return builder;
}

/// Arms every fault of the scenario on `kernel`, counting calls from now.
void ArmFaults(sim::Kernel& kernel, const std::vector<KernelFault>& faults) {
  for (const KernelFault& fault : faults) {
    if (fault.message_class) {
      kernel.failures().FailForClass(sim::Operation::AddMessageHandler, *fault.message_class);
    } else if (fault.call == 0) {
      kernel.failures().FailAlways(fault.operation);
    } else {
      kernel.failures()
          .Counted(fault.operation)
          .Arm(static_cast<std::int32_t>(fault.call), fault.and_later);
    }
  }
}

/// What the kernel publishes for one listed message: a structure object or raw bytes.
struct Payload {
  std::unique_ptr<sim::StructureBuilder> structure;
  std::vector<std::uint8_t> raw;
};

/// One message of the chunk being delivered, filled by the sink on the delivering thread.
struct Slot {
  MessageOutcome outcome;
  const ReadRule* rule = nullptr;
  std::uint32_t deliveries = 0;
  bool wrong_key = false;
  std::int32_t callback_result = 0;
  /// Its lines went out while it was delivered.
  bool printed = false;
  /// Checked and its lines out, by the kernel thread that finished it or one after.
  bool settled = false;
  /// The structure object delivered, null for a raw payload.
  const sim::StructureBuilder* payload = nullptr;
  /// Reads whose answer differs from the reference model's.
  std::vector<std::string> wrong_reads;
  /// An exception left the module's callback into the kernel.
  bool exception_escaped = false;
};

/// The slot of the message that this kernel thread is delivering now, if any.
thread_local Slot* current_slot = nullptr;

class Run {
 public:
  Run(const Scenario& scenario, const sim::LoadedModule& module, Output& output)
      : scenario_(scenario), module_(module), output_(output), host_(kernel_) {}

  RunSummary Go() {
    sim::ResetTextCounts();
    sim::SetTextCallRecording(false);
    RegisterTypes(kernel_, scenario_.types);
    host_.sink.set_recording(false);
    host_.locator.set_recording(false);
    host_.sink.SetHandler(
        [this](const kd::MessageKey& key, ulk::IStorage* storage) { OnMessage(key, storage); });
    sink_present_ = scenario_.sink.appears_before <= 1;
    if (!sink_present_) {
      host_.locator.Unregister(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
    }
    ArmFaults(kernel_, scenario_.faults);
    summary_.published = scenario_.published();

    output_.Start(scenario_);
    ulk::IObjectFactory* factory = nullptr;
    const ulk::Result got = module_.get_object_factory(nullptr, kd::BridgeClassId, &factory);
    if (ulk::Failed(got) || factory == nullptr) {
      summary_.problems.push_back("the module handed out no factory (" + ResultName(got) + ")");
    } else {
      void* out = nullptr;
      EnterPhase(Phase::Creating);
      const ulk::Result created =
          factory->CreateInstance(host_.services(), kd::IQuiranServiceInterfaceId, &out);
      factory->Release();
      EnterPhase(Phase::Idle);
      output_.Created(created);
      if (ulk::Succeeded(created) && out != nullptr) {
        bridge_ = static_cast<kd::IQuiranService*>(out);
        receiver_ = kernel_.last_receiver();
      } else if (scenario_.faults.empty()) {
        summary_.problems.push_back("the bridge was not created, and no fault was injected");
      }
    }

    Deliver();
    Finish();
    return std::move(summary_);
  }

 private:
  /// The payload of listed message `index`, built when it is first published and kept
  /// until its last repetition is out, so that memory holds the messages in flight only.
  Payload& PayloadOf(std::size_t index) {
    auto found = payloads_.find(index);
    if (found == payloads_.end()) {
      const ScenarioMessage& message = scenario_.messages[index];
      Payload payload;
      if (message.structure) {
        payload.structure =
            std::make_unique<sim::StructureBuilder>(BuildPayload(scenario_, message));
      } else {
        payload.raw = message.raw;
      }
      found = payloads_.emplace(index, std::move(payload)).first;
    }
    return found->second;
  }

  /// Subscribe calls and sink changes due before message `sequence`.
  void ApplyEvents(std::uint64_t sequence) {
    if (sequence == scenario_.sink.leaves_before) {
      host_.locator.Unregister(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
      sink_present_ = false;
      output_.SinkChanged(false, sequence);
    }
    if (sequence == scenario_.sink.appears_before && sequence > 1) {
      host_.locator.Register(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId,
                             static_cast<kd::IQuiranMessageSink*>(&host_.sink));
      sink_present_ = true;
      output_.SinkChanged(true, sequence);
    }
    for (; next_call_ < scenario_.subscriptions.size() &&
           scenario_.subscriptions[next_call_].before == sequence;
         ++next_call_) {
      const SubscribeCall& call = scenario_.subscriptions[next_call_];
      if (bridge_ == nullptr) {
        continue;
      }
      std::vector<kd::MessageKey> keys;
      for (const Key& key : call.keys) {
        keys.push_back({key.message_class, key.message_id});
        subscribed_.insert({key.message_class, key.message_id});
      }
      EnterSubscribe(static_cast<std::uint32_t>(next_call_ + 1));
      const ulk::Result result =
          bridge_->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data());
      EnterPhase(Phase::Idle);
      ++summary_.subscribe_calls;
      if (ulk::Failed(result)) {
        ++summary_.subscribe_failures;
        if (!RegistrationsMayFail()) {
          summary_.problems.push_back("Subscribe call " + std::to_string(next_call_ + 1) +
                                      " failed, and no registration was made to fail");
        }
      }
      output_.Subscribed(next_call_ + 1, call, result);
    }
  }

  bool RegistrationsMayFail() const {
    return std::any_of(scenario_.faults.begin(), scenario_.faults.end(), [](const KernelFault& f) {
      return f.operation == sim::Operation::AddMessageHandler;
    });
  }

  /// What the module must do with the message in `slot`, from what the run has set up.
  void Expect(Slot& slot, const ScenarioMessage& message) {
    MessageOutcome& outcome = slot.outcome;
    outcome.delivered = false;
    if (receiver_ == nullptr) {
      outcome.reason = DropReason::NoBridge;
    } else if (!kernel_.state(receiver_).HasHandler(message.message_class)) {
      outcome.reason = DropReason::ClassNotRegistered;
    } else if (!message.structure) {
      outcome.reason = DropReason::NotAStructure;
    } else if (subscribed_.count({message.message_class, message.message_id}) == 0) {
      outcome.reason = DropReason::NotSubscribed;
    } else if (!sink_present_) {
      outcome.reason = sink_found_ ? DropReason::SinkGone : DropReason::NoSinkYet;
    } else {
      sink_found_ = true;
      outcome.delivered = true;
    }
  }

  const ReadRule* RuleFor(const Key& key) const {
    for (const ReadRule& rule : scenario_.sink.reads) {
      if (rule.key.message_class == key.message_class && rule.key.message_id == key.message_id) {
        return &rule;
      }
    }
    return nullptr;
  }

  void Deliver() {
    const std::uint64_t total = summary_.published;
    Progress progress(total);
    std::uint64_t sequence = 1;
    std::vector<std::size_t> chunk_messages;
    std::vector<Slot> slots;
    std::size_t message = 0;
    std::uint32_t repetition = 0;
    // One kernel thread: each message's lines are out before the next is delivered, so a
    // crash leaves everything before it to read.
    const std::size_t chunk_size = streaming_ ? 1 : ChunkSize;
    while (true) {
      ApplyEvents(sequence);
      if (sequence > total) {
        break;
      }
      // Up to the next event or the chunk's end.
      slots.clear();
      chunk_messages.clear();
      std::uint64_t read_bytes = 0;
      do {
        while (repetition == scenario_.messages[message].repeat) {
          ++message;
          repetition = 0;
        }
        const ScenarioMessage& message_plan = scenario_.messages[message];
        Slot slot;
        slot.outcome.sequence = sequence;
        slot.outcome.key = {message_plan.message_class, message_plan.message_id};
        slot.rule = RuleFor(slot.outcome.key);
        Expect(slot, message_plan);
        // No read yields more than its message holds, a text aside from the scenario's.
        read_bytes += (slot.rule == nullptr ? 0 : slot.rule->paths.size()) *
                      (std::uint64_t{message_plan.size} + message_plan.text_units * 2);
        slots.push_back(std::move(slot));
        PayloadOf(message);
        chunk_messages.push_back(message);
        ++repetition;
        ++sequence;
      } while (sequence <= total && slots.size() < chunk_size && read_bytes < ChunkReadBytes &&
               !EventDue(sequence));
      DeliverChunk(slots, chunk_messages);
      for (std::string& problem : std::exchange(deferred_problems_, {})) {
        MessageProblem(std::move(problem));
      }
      for (Slot& slot : slots) {
        if (!slot.settled) {
          Settle(slot);
        }
      }
      payloads_.erase(payloads_.begin(), payloads_.lower_bound(message));
      progress.Update(sequence - 1);
    }
  }

  bool EventDue(std::uint64_t sequence) const {
    return sequence == scenario_.sink.leaves_before ||
           (sequence == scenario_.sink.appears_before && sequence > 1) ||
           (next_call_ < scenario_.subscriptions.size() &&
            scenario_.subscriptions[next_call_].before == sequence);
  }

  void DeliverChunk(std::vector<Slot>& slots, const std::vector<std::size_t>& messages) {
    if (receiver_ == nullptr) {
      return;
    }
    // Each delivery obtains the sink and releases it again.
    const std::int32_t sink_references = host_.sink.references();
    struct SinkCheck {
      Run& run;
      const std::vector<Slot>& slots;
      std::int32_t before;
      ~SinkCheck() { run.CheckSinkReferences(slots, before); }
    } sink_check{*this, slots, sink_references};
    kernel_.set_recording(false);
    const auto deliver = [&](std::size_t i) {
      const ScenarioMessage& message_plan = scenario_.messages[messages[i]];
      Slot& slot = slots[i];
      current_slot = &slot;
      EnterMessage(slot.outcome.sequence, message_plan.message_class, message_plan.message_id);
      std::int32_t result = 0;
      Payload& payload = payloads_.at(messages[i]);
      slot.payload = payload.structure.get();
      try {
        if (message_plan.structure) {
          kernel_.DeliverStructure(receiver_, message_plan.message_class, message_plan.message_id,
                                   payload.structure->payload(), &result);
        } else {
          std::vector<std::uint8_t>& raw = payload.raw;
          kernel_.Deliver(receiver_, message_plan.message_class, message_plan.message_id,
                          raw.data(), static_cast<std::uint32_t>(raw.size()), &result);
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
      // wait for the chunk's end, to be listed in the same order as with one thread.
      std::mutex settle_mutex;
      std::vector<bool> done(slots.size(), false);
      std::size_t next = 0;
      defer_problems_ = true;
      sim::KernelThreads kernel_threads(threads, [&](unsigned index) {
        UseActivitySlot(index + 1);
        for (std::size_t i = index; i < slots.size(); i += threads) {
          deliver(i);
          std::lock_guard<std::mutex> guard(settle_mutex);
          done[i] = true;
          for (; next < slots.size() && done[next]; ++next) {
            Settle(slots[next]);
          }
        }
      });
      kernel_threads.Join();
      defer_problems_ = false;
    }
    kernel_.set_recording(true);
  }

  /// Checks a delivered message and prints its lines, unless they went out during it.
  void Settle(Slot& slot) {
    Check(slot);
    if (!slot.printed) {
      output_.Message(slot.outcome);
      for (const Read& read : slot.outcome.reads) {
        output_.ReadDone(slot.outcome, read);
      }
    }
    slot.settled = true;
  }

  void CheckSinkReferences(const std::vector<Slot>& slots, std::int32_t before) {
    const std::int32_t left = host_.sink.references() - before;
    if (left == 0 || slots.empty()) {
      return;
    }
    const std::string which = slots.size() == 1
                                  ? "message #" + std::to_string(slots.front().outcome.sequence) +
                                        " " + KeyText(slots.front().outcome.key)
                                  : "messages #" + std::to_string(slots.front().outcome.sequence) +
                                        " to #" + std::to_string(slots.back().outcome.sequence);
    MessageProblem(which + " changed the sink's reference count by " + std::to_string(left) +
                   ": it is released once per delivery");
  }

  /// The reference model's answer to the read just made, against the module's.
  void CheckRead(Slot& slot, std::size_t index, const sim::InjectedFailures& injected) {
    const Read& read = slot.outcome.reads.back();
    if (slot.payload == nullptr) {
      return;
    }
    sim::view_model::KernelFaults faults;
    faults.descriptors.insert(injected.descriptor_types.begin(), injected.descriptor_types.end());
    faults.unresolved = injected.resolutions;
    sim::view_model::BuiltLayout layout(*slot.payload);
    sim::view_model::Model model(model_types_, *slot.payload, layout);
    const sim::view_model::Answer expected = model.Check(slot.rule->wide_paths[index], faults);
    // Every nested object of a scenario's message has its table word and every field lies
    // inside the message, so the model calls no read of a run unsafe; one that it did
    // would have no answer to compare with.
    if (!expected.safe) {
      return;
    }
    const sim::ValueRecord& wanted =
        ulk::Succeeded(expected.result) ? expected.value : sim::ValueRecord::Empty();
    if (read.result != expected.result || read.value != wanted) {
      slot.wrong_reads.push_back("#" + std::to_string(slot.outcome.sequence) + " " +
                                 KeyText(slot.outcome.key) + " " + Quoted(read.path) +
                                 ": expected " + AnswerText(expected.result, wanted) + ", got " +
                                 ResultName(read.result) + " " + ValueText(read.value));
    }
  }

  /// Runs inside OnMessage, on the kernel thread that delivers, while the view is valid.
  void OnMessage(const kd::MessageKey& key, ulk::IStorage* storage) {
    if (!streaming_ && !overlap_probed_.exchange(true)) {
      // Once per run, outside the run's own lock: a second call that the module lets in
      // meanwhile is an overlap found every time, not when threads happen to meet.
      host_.sink.WaitForOverlappingCall(RunOverlapWait);
    }
    Slot* slot = current_slot;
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
      const sim::PathRead read = sim::ReadPath(storage, slot->rule->wide_paths[i]);
      LeaveRead();
      sim::LogInjectedFailures(nullptr);
      slot->outcome.reads.push_back({slot->rule->paths[i], read.result, read.value});
      CheckRead(*slot, i, injected);
      if (streaming_) {
        output_.ReadDone(slot->outcome, slot->outcome.reads.back());
      }
    }
  }

  void MessageProblem(std::string text) {
    if (defer_problems_) {
      deferred_problems_.push_back(std::move(text));
      return;
    }
    if (++message_problems_ <= ListedMessageProblems) {
      summary_.problems.push_back(std::move(text));
    }
  }

  void Check(Slot& slot) {
    MessageOutcome& outcome = slot.outcome;
    const std::string name =
        "message #" + std::to_string(outcome.sequence) + " " + KeyText(outcome.key);
    if (slot.exception_escaped) {
      MessageProblem("an exception left the module's callback into the kernel in " + name);
    }
    if (slot.callback_result != 0) {
      const std::string returned =
          "the callback returned " + std::to_string(slot.callback_result) + " for " + name;
      // After a failure contained inside the callback, what it returns is the module's
      // choice; everywhere else it is 0.
      if (!outcome.delivered && outcome.reason == DropReason::SinkGone) {
        summary_.notes.push_back(returned + ", after the failure it contained (the sink had gone)");
      } else {
        MessageProblem(returned);
      }
    }
    if (slot.wrong_key) {
      MessageProblem(name + " reached the sink with another key");
    }
    if (slot.deliveries > 1) {
      MessageProblem(name + " reached the sink " + std::to_string(slot.deliveries) + " times");
    }
    if (outcome.delivered && slot.deliveries == 0) {
      MessageProblem(name + " was lost: it was subscribed and the sink was there");
      outcome.delivered = false;
      outcome.reason = DropReason::Lost;
    } else if (!outcome.delivered && slot.deliveries != 0) {
      MessageProblem(name + " reached the sink although " + DropReasonText(outcome.reason));
      outcome.delivered = true;
    }
    for (std::string& wrong : slot.wrong_reads) {
      MessageProblem(std::move(wrong));
    }
    if (outcome.delivered) {
      ++summary_.delivered;
    } else {
      ++summary_.dropped[static_cast<std::size_t>(outcome.reason)];
    }
  }

  void Finish() {
    for (const sim::KernelCall& call : kernel_.CallsOf(sim::Operation::AddMessageHandler)) {
      ++(call.result >= 0 ? summary_.handlers_registered : summary_.handlers_refused);
    }
    if (bridge_ != nullptr) {
      EnterPhase(Phase::Releasing);
      const std::int32_t count = bridge_->Release();
      EnterPhase(Phase::Idle);
      output_.Released(count);
      if (count != 0) {
        summary_.problems.push_back("the host's only reference, released, left the count at " +
                                    std::to_string(count));
      }
    }
    kernel_.failures().StopFailingAll();
    // Every receiver, also one left by a creation that failed part-way.
    std::size_t open_receivers = 0;
    for (quiran::KernelObject* object : kernel_.receivers()) {
      const sim::KernelObjectState& receiver = kernel_.state(object);
      summary_.handlers_left += static_cast<std::uint32_t>(receiver.handlers().size());
      open_receivers += receiver.closed() ? 0 : 1;
    }
    if (summary_.handlers_left != 0) {
      summary_.problems.push_back(std::to_string(summary_.handlers_left) +
                                  " message handlers were left registered");
    }
    if (open_receivers != 0) {
      summary_.problems.push_back(std::to_string(open_receivers) + " receivers were not closed");
    }
    summary_.handlers_removed =
        static_cast<std::uint32_t>(kernel_.Count(sim::Operation::RemoveMessageHandler));
    if (message_problems_ > ListedMessageProblems) {
      summary_.problems.push_back("and " +
                                  std::to_string(message_problems_ - ListedMessageProblems) +
                                  " more problems with messages");
    }
    if (stray_calls_ != 0) {
      summary_.problems.push_back(std::to_string(stray_calls_) +
                                  " sink calls came while no message was being delivered");
    }
    if (host_.sink.overlapping_calls() != 0) {
      summary_.problems.push_back(std::to_string(host_.sink.overlapping_calls()) +
                                  " sink calls overlapped another on the one bridge");
    }

    const sim::CountingAllocator& allocator = host_.allocator;
    summary_.allocations = allocator.allocate_calls() - allocator.failure().failures();
    summary_.frees = allocator.frees();
    summary_.live_blocks = allocator.live_blocks();
    summary_.bad_frees = allocator.bad_frees();
    if (summary_.live_blocks != 0 || summary_.bad_frees != 0) {
      summary_.problems.push_back(
          "the host allocator is not balanced: " + std::to_string(summary_.live_blocks) +
          " blocks live, " + std::to_string(summary_.bad_frees) + " bad frees");
    }
    const sim::TextFunctionCounts text = sim::TextCounts();
    summary_.text_conversions = text.conversions;
    summary_.text_frees = text.frees;
    summary_.live_text_buffers = text.live_buffers;
    summary_.bad_text_frees = text.bad_frees;
    if (text.live_buffers != 0 || text.bad_frees != 0 || text.unzeroed_buffers != 0) {
      summary_.problems.push_back(
          "the kernel text buffers are not balanced: " + std::to_string(text.live_buffers) +
          " live, " + std::to_string(text.bad_frees) + " bad frees, " +
          std::to_string(text.unzeroed_buffers) + " not zeroed");
    }
    summary_.references_left = host_.references();
    if (summary_.references_left != 0) {
      summary_.problems.push_back("the module still holds references on the host's objects: " +
                                  host_.HeldReferences());
    }
    summary_.can_unload = module_.can_unload_module() == 0;
    if (!summary_.can_unload) {
      summary_.problems.push_back("the module says it cannot be unloaded");
    }
    sim::SetTextCallRecording(true);
    output_.Summary(summary_);
  }

  const Scenario& scenario_;
  const sim::LoadedModule& module_;
  Output& output_;
  sim::Kernel kernel_;
  sim::Host host_;
  RunSummary summary_;
  kd::IQuiranService* bridge_ = nullptr;
  quiran::KernelObject* receiver_ = nullptr;
  std::map<std::size_t, Payload> payloads_;
  const sim::view_model::Types model_types_ = ModelTypes(scenario_.types);
  std::set<std::pair<std::uint32_t, std::uint32_t>> subscribed_;
  std::size_t next_call_ = 0;
  bool sink_present_ = true;
  bool sink_found_ = false;
  /// One kernel thread: every line goes out as it happens, before the next kernel call.
  const bool streaming_ = scenario_.threads <= 1;
  std::mutex mutex_;
  std::atomic<bool> overlap_probed_{false};
  /// While several kernel threads deliver, MessageProblem keeps its problems here.
  bool defer_problems_ = false;
  std::vector<std::string> deferred_problems_;
  std::uint64_t stray_calls_ = 0;
  std::size_t message_problems_ = 0;
};

}  // namespace

RunSummary RunScenario(const Scenario& scenario, const sim::LoadedModule& module, Output& output) {
  return Run(scenario, module, output).Go();
}

}  // namespace quiran_sim
