#include "tools/quiran_sim/runner.h"

#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "sim/host/host.h"
#include "sim/kernel/text_functions.h"
#include "tools/quiran_sim/activity.h"
#include "tools/quiran_sim/expected_outcome.h"
#include "tools/quiran_sim/host_events.h"
#include "tools/quiran_sim/kernel_call_checks.h"
#include "tools/quiran_sim/message_delivery.h"
#include "tools/quiran_sim/message_problems.h"
#include "tools/quiran_sim/run_balance.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

namespace quiran_sim {

namespace {

/// Arms every fault of the scenario on `kernel`, counting calls from now.
void ArmFaults(RunKernel& kernel, const std::vector<KernelFault>& faults) {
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

/// One run from the bridge's creation to its release; the parts that deliver, check and
/// balance are each in a file of their own.
class Run {
 public:
  Run(const Scenario& scenario, const sim::LoadedModule& module, Output& output, RunKernel& kernel)
      : scenario_(scenario),
        module_(module),
        output_(output),
        kernel_(kernel),
        host_(kernel_.root()),
        problems_(summary_),
        expected_(scenario),
        kernel_calls_(kernel_, expected_.registrations(), summary_),
        events_(scenario, host_, output, summary_, expected_, kernel_calls_),
        delivery_(scenario, kernel_, host_, output, summary_, events_, expected_, problems_) {}

  RunSummary Go() {
    kernel_.ResetTextCounts();
    sim::SetTextCallRecording(false);
    kernel_.RegisterTypes(scenario_.types);
    host_.sink.set_recording(false);
    host_.locator.set_recording(false);
    events_.Start();
    ArmFaults(kernel_, scenario_.faults);
    summary_.published = scenario_.published();

    output_.Start(scenario_);
    for (const std::string& note : kernel_.Notes(scenario_)) {
      output_.Note(note);
    }
    Create();
    try {
      delivery_.Deliver();
    } catch (const std::bad_alloc&) {
      ReleaseAfterToolFailure();
      throw;
    } catch (const ToolFailure&) {
      ReleaseAfterToolFailure();
      throw;
    }
    Finish();
    return std::move(summary_);
  }

 private:
  /// The run ends on a failure of the tool's own; the bridge goes back first, so that
  /// nothing of the module outlives the host.
  void ReleaseAfterToolFailure() {
    if (bridge_ != nullptr) {
      EnterPhase(Phase::Releasing);
      bridge_->Release();
      EnterPhase(Phase::Idle);
    }
  }

  void Create() {
    ulk::IObjectFactory* factory = nullptr;
    const ulk::Result got = module_.get_object_factory(nullptr, kd::BridgeClassId, &factory);
    if (ulk::Failed(got) || factory == nullptr) {
      summary_.problems.push_back("the module handed out no factory (" + ResultName(got) + ")");
      return;
    }
    void* out = nullptr;
    kernel_calls_.Begin();
    EnterPhase(Phase::Creating);
    const ulk::Result created =
        factory->CreateInstance(host_.services(), kd::IQuiranServiceInterfaceId, &out);
    factory->Release();
    EnterPhase(Phase::Idle);
    output_.Created(created);
    const bool bridge = ulk::Succeeded(created) && out != nullptr;
    kernel_calls_.Created(created, bridge);
    if (bridge) {
      bridge_ = static_cast<kd::IQuiranService*>(out);
      events_.set_bridge(bridge_);
      delivery_.set_receiver(kernel_.last_receiver());
    }
  }

  void Finish() {
    if (bridge_ != nullptr) {
      kernel_calls_.Begin();
      EnterPhase(Phase::Releasing);
      const std::int32_t count = bridge_->Release();
      EnterPhase(Phase::Idle);
      kernel_calls_.Released();
      output_.Released(count);
      if (count != 0) {
        summary_.problems.push_back("the host's only reference, released, left the count at " +
                                    std::to_string(count));
      }
    }
    kernel_.failures().StopFailingAll();
    BalanceKernel(kernel_, summary_);
    problems_.Close();
    delivery_.CheckSinkCalls();
    BalanceHost(host_, module_, kernel_.TextCounts(), summary_);
    sim::SetTextCallRecording(true);
    output_.Summary(summary_);
  }

  const Scenario& scenario_;
  const sim::LoadedModule& module_;
  Output& output_;
  RunKernel& kernel_;
  sim::Host host_;
  RunSummary summary_;
  kd::IQuiranService* bridge_ = nullptr;
  MessageProblems problems_;
  ExpectedOutcome expected_;
  KernelCallChecks kernel_calls_;
  HostEvents events_;
  MessageDelivery delivery_;
};

}  // namespace

RunSummary RunScenario(const Scenario& scenario, const sim::LoadedModule& module, Output& output) {
  const std::unique_ptr<RunKernel> kernel = MakeSimulatedRunKernel();
  return RunScenario(scenario, module, output, *kernel);
}

RunSummary RunScenario(const Scenario& scenario, const sim::LoadedModule& module, Output& output,
                       RunKernel& kernel) {
  return Run(scenario, module, output, kernel).Go();
}

}  // namespace quiran_sim
