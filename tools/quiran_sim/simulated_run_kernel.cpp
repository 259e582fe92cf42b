#include "sim/kernel/kernel.h"
#include "tools/quiran_sim/run_kernel.h"

namespace quiran_sim {

namespace {

class SimulatedRunKernel final : public RunKernel {
 public:
  quiran::KernelObject* root() const override { return kernel_.root(); }
  quiran::KernelObject* last_receiver() const override { return kernel_.last_receiver(); }
  sim::FailureSwitches& failures() override { return kernel_.failures(); }
  std::vector<sim::KernelCall> calls() const override { return kernel_.calls(); }
  std::size_t Count(sim::Operation operation) const override { return kernel_.Count(operation); }
  void ClearCalls() override { kernel_.ClearCalls(); }
  void set_recording(bool enabled) override { kernel_.set_recording(enabled); }

  void RegisterTypes(const std::vector<StructureType>& types) override {
    for (const StructureType& type : types) {
      // Only the entries go to the kernel; the widths are the scenario's own.
      const std::vector<sim::Field> fields(type.fields.begin(), type.fields.end());
      kernel_.RegisterStructure(type.id, fields);
    }
  }

  std::shared_ptr<void> MakeStructure(const Scenario&, const ScenarioMessage&,
                                      sim::StructureBuilder& built) override {
    // The builder's object is the kernel's own: it lives as long as the builder.
    return std::shared_ptr<void>(built.payload(), [](void*) {});
  }

  void Deliver(quiran::KernelObject* receiver, std::uint32_t message_class,
               std::uint32_t message_id, void* payload, std::uint32_t size,
               std::int32_t* result) override {
    kernel_.Deliver(receiver, message_class, message_id, payload, size, result);
  }

  KernelLeftovers Leftovers() const override {
    // Every receiver, also one left by a creation that failed part-way.
    KernelLeftovers left;
    for (quiran::KernelObject* object : kernel_.receivers()) {
      const sim::KernelObjectState& receiver = kernel_.state(object);
      left.handlers += static_cast<std::uint32_t>(receiver.handlers().size());
      left.open_receivers += receiver.closed() ? 0 : 1;
    }
    return left;
  }

  void ResetTextCounts() override { sim::ResetTextCounts(); }
  sim::TextFunctionCounts TextCounts() const override { return sim::TextCounts(); }
  std::vector<std::string> Notes(const Scenario&) const override { return {}; }

 private:
  sim::Kernel kernel_;
};

}  // namespace

std::unique_ptr<RunKernel> MakeSimulatedRunKernel() {
  return std::make_unique<SimulatedRunKernel>();
}

}  // namespace quiran_sim
