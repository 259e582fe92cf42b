// The kernel that a run drives the module on: the kit's simulated kernel, or a kernel team's
// own behind a kernel-check adapter. Either way the run sees the same things: the root, the
// kernel calls that the module makes, the receivers with their handlers, the text buffers,
// and the faults to inject.
#pragma once

#include "quiran_bridge/kernel.h"
#include "sim/kernel/call_record.h"
#include "sim/kernel/failure_switches.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "tools/quiran_sim/scenario.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quiran_sim {

/// What the kernel holds once the bridge is gone.
struct KernelLeftovers {
  std::uint32_t handlers = 0;
  std::size_t open_receivers = 0;
};

class RunKernel {
 public:
  virtual ~RunKernel() = default;

  /// What the host's root provider hands to the module.
  virtual quiran::KernelObject* root() const = 0;
  /// The receiver that the module created last, as the module sees it; null: none.
  virtual quiran::KernelObject* last_receiver() const = 0;

  virtual sim::FailureSwitches& failures() = 0;
  /// The kernel calls that the module made since the last ClearCalls.
  virtual std::vector<sim::KernelCall> calls() const = 0;
  virtual std::size_t Count(sim::Operation operation) const = 0;
  virtual void ClearCalls() = 0;
  /// Off, calls are only counted.
  virtual void set_recording(bool enabled) = 0;

  /// Makes the kernel know the scenario's structure types before the run starts.
  virtual void RegisterTypes(const std::vector<StructureType>& types) = 0;
  /// The object that the kernel publishes for a structure message whose values `built`
  /// holds; it lives as long as the returned pointer.
  virtual std::shared_ptr<void> MakeStructure(const Scenario& scenario,
                                              const ScenarioMessage& message,
                                              sim::StructureBuilder& built) = 0;
  /// Delivers one message to `receiver` (the module's receiver) and gives what its callback
  /// returned. An exception that left the module's callback leaves this call too.
  virtual void Deliver(quiran::KernelObject* receiver, std::uint32_t message_class,
                       std::uint32_t message_id, void* payload, std::uint32_t size,
                       std::int32_t* result) = 0;

  virtual KernelLeftovers Leftovers() const = 0;
  virtual void ResetTextCounts() = 0;
  virtual sim::TextFunctionCounts TextCounts() const = 0;
  /// What this kernel cannot show or do that the simulated kernel can, one line each.
  virtual std::vector<std::string> Notes(const Scenario& scenario) const = 0;
};

/// The kit's simulated kernel.
std::unique_ptr<RunKernel> MakeSimulatedRunKernel();

}  // namespace quiran_sim
