// Delivers the scenario's messages in sequence order, from one kernel thread or several,
// with the host's calls due before each: what the module must do with each message, the
// sink's reads during OnMessage checked against the reference model, each message's lines
// out in sequence order, and its checks once it is done.
#pragma once

#include "sim/host/host.h"
#include "sim/kernel/kernel.h"
#include "tools/quiran_sim/expected_outcome.h"
#include "tools/quiran_sim/host_events.h"
#include "tools/quiran_sim/message_payloads.h"
#include "tools/quiran_sim/message_problems.h"
#include "tools/quiran_sim/message_slot.h"
#include "tools/quiran_sim/read_checks.h"
#include "tools/quiran_sim/run_kernel.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/scenario.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

namespace quiran_sim {

class MessageDelivery {
 public:
  /// Takes the host sink's OnMessage calls from now until it is destroyed.
  MessageDelivery(const Scenario& scenario, RunKernel& kernel, sim::Host& host, Output& output,
                  RunSummary& summary, HostEvents& events, ExpectedOutcome& expected,
                  MessageProblems& problems);
  ~MessageDelivery();
  MessageDelivery(const MessageDelivery&) = delete;
  MessageDelivery& operator=(const MessageDelivery&) = delete;

  /// The bridge's receiver, which the kernel delivers to; null: no bridge.
  void set_receiver(quiran::KernelObject* receiver) { receiver_ = receiver; }
  /// Every message, each after the host's calls due before it, then the calls due after
  /// the last. A failure of the tool's own, also inside the sink, ends it with
  /// std::bad_alloc or ToolFailure once the module's call has returned.
  void Deliver();
  /// Sink calls that came while no message was delivered, sink calls that overlapped, and
  /// requests for the sink beyond those the messages cost.
  void CheckSinkCalls();

 private:
  void DeliverBatch(std::vector<MessageSlot>& slots, const std::vector<std::size_t>& messages);
  void Settle(MessageSlot& slot);
  /// The GetService calls for the sink so far.
  std::size_t SinkRequests() const;
  /// The sink's OnMessage: runs on the kernel thread that delivers, while the view is valid.
  /// It lets no exception out, which would end the process inside the module's call: the
  /// tool's own failure is kept for Deliver.
  void OnMessage(const kd::MessageKey& key, ulk::IStorage* storage);
  void ReadMessage(const kd::MessageKey& key, ulk::IStorage* storage);
  /// Keeps the exception being handled, the tool's own, unless one is kept already.
  void KeepToolFailure();
  void CheckRead(MessageSlot& slot, std::size_t index, const Read& read,
                 const sim::InjectedFailures& injected);
  const ReadRule* RuleFor(const Key& key) const;
  /// What the reads of a message of `rule` cost to keep beside their values.
  std::uint64_t ReadRecordBytes(const ReadRule* rule) const;

  const Scenario& scenario_;
  RunKernel& kernel_;
  sim::Host& host_;
  Output& output_;
  RunSummary& summary_;
  HostEvents& events_;
  ExpectedOutcome& expected_;
  MessageProblems& problems_;
  const ReadChecks read_checks_;
  MessagePayloads payloads_;
  quiran::KernelObject* receiver_ = nullptr;
  /// One kernel thread: every line goes out as it happens, before the next kernel call.
  const bool streaming_;
  std::mutex mutex_;
  std::atomic<bool> overlap_probed_{false};
  std::uint64_t stray_calls_ = 0;
  std::uint64_t expected_sink_requests_ = 0;
  /// The first exception of the tool's own inside the sink or while a kernel thread
  /// settles; once there is one, nothing more is delivered or settled.
  std::exception_ptr tool_failure_;
  std::atomic<bool> tool_failed_{false};
  /// ReadRecordBytes of each read rule, by its index.
  std::vector<std::uint64_t> read_record_bytes_;
};

}  // namespace quiran_sim
