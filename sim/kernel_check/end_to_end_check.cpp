#include "sim/kernel_check/end_to_end_check.h"

#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "sim/host/host.h"
#include "sim/kernel_check/delivery_recorder.h"
#include "sim/kernel_check/kernel_proxy.h"
#include "sim/kernel_check/sample_structures.h"
#include "sim/kernel_check/time_limits.h"
#include "sim/module_loader.h"

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace kernel_check {

namespace {

constexpr std::uint32_t EndToEndClass = 0x00E2E000u;
constexpr std::uint32_t EndToEndId = 7;

// The kind selects which member of the expectation counts: integer for both integer kinds,
// narrowed to 32 bits for Int32Kind, text for wide strings, and bytes for every other kind.
sim::ValueRecord Expected(const ExpectedRead& read) {
  switch (read.kind) {
    case ulk::Int32Kind:
      return sim::ValueRecord::Int32(static_cast<std::int32_t>(read.integer));
    case ulk::Int64Kind:
      return sim::ValueRecord::Int64(read.integer);
    case ulk::WideStringKind:
      return sim::ValueRecord::Text(read.text);
    default:
      return sim::ValueRecord::Bytes(read.bytes);
  }
}

std::string Shown(const sim::ValueRecord& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Polls once a millisecond. The count is tested before the deadline, so a message that is already
// there succeeds even when the time is up.
bool WaitForMessage(const sim::MessageSink& sink) {
  const auto deadline = std::chrono::steady_clock::now() + CurrentTimeLimits().delivery;
  while (sink.message_count() == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

/// The bridge's one reference, released on every path.
struct BridgeReference {
  // The pointer stays null until CreateInstance has succeeded, so a Require that throws before
  // then releases nothing.
  ~BridgeReference() {
    if (bridge != nullptr) {
      bridge->Release();
    }
  }
  kd::IQuiranService* bridge = nullptr;
};

}  // namespace

void EndToEndCheck(const CheckContext& context) {
  std::string error;
  std::unique_ptr<sim::LoadedModule> module = sim::LoadedModule::Open(context.module_path, &error);
  Require(module != nullptr, context.module_path + ": cannot load the module: " + error);
  Require(module->get_object_factory != nullptr, context.module_path + " is not a ulk module");

  // Held by pointer: a release that hangs in the kernel leaves them to the hung thread.
  auto proxy_holder = std::make_unique<KernelProxy>(context.adapter.Root());
  KernelProxy& proxy = *proxy_holder;
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.sample());
  auto host_holder = std::make_unique<sim::Host>(proxy.root());
  sim::Host& host = *host_holder;
  std::vector<std::u16string> paths;
  for (const ExpectedRead& read : samples.expected_reads()) {
    paths.push_back(read.path);
  }
  host.sink.SetReadPaths(paths);
  {
    BridgeReference reference;
    ulk::IObjectFactory* factory = nullptr;
    Require(
        module->get_object_factory(nullptr, kd::BridgeClassId, &factory) >= 0 && factory != nullptr,
        "the module gave no factory");
    void* out = nullptr;
    const ulk::Result created =
        factory->CreateInstance(&host.locator, kd::IQuiranServiceInterfaceId, &out);
    Require(created >= 0 && out != nullptr,
            "the module could not create its bridge on this kernel (" + ResultText(created) +
                "): one of LoadModule, CreateChildObject or SetPointerProperty failed");
    reference.bridge = static_cast<kd::IQuiranService*>(out);
    const kd::MessageKey key{EndToEndClass, EndToEndId};
    const ulk::Result subscribed = reference.bridge->Subscribe(1, &key);
    Require(subscribed >= 0, "the bridge could not subscribe (" + ResultText(subscribed) +
                                 "): AddMessageHandler failed");
    context.adapter.Publish(EndToEndClass, EndToEndId, structure.object(),
                            quiran::StructurePayloadMarker);
    Require(WaitForMessage(host.sink),
            "the published message did not reach the host's sink within " +
                DurationText(CurrentTimeLimits().delivery));
    // The last Release removes the handler and closes the receiver: bounded, so that a
    // kernel whose CloseObject never returns fails here instead of hanging the run.
    kd::IQuiranService* const bridge = reference.bridge;
    reference.bridge = nullptr;
    try {
      Within(CurrentTimeLimits().close,
             "the bridge's last Release (the kernel's RemoveMessageHandler and CloseObject of "
             "its receiver)",
             [bridge] { bridge->Release(); });
    } catch (const Unmet&) {
      (void)module.release();
      (void)proxy_holder.release();
      (void)host_holder.release();
      throw;
    }
  }
  const std::vector<sim::ReceivedMessage> messages = host.sink.messages();
  Require(!messages.empty() && messages.front().key.message_class == EndToEndClass &&
              messages.front().key.message_id == EndToEndId,
          "the sink received another message than the one published");
  const std::vector<sim::PathRead>& reads = messages.front().reads;
  const std::vector<ExpectedRead>& expected = samples.expected_reads();
  Require(reads.size() == expected.size(), "the sink read " + std::to_string(reads.size()) +
                                               " of " + std::to_string(expected.size()) + " paths");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const sim::ValueRecord want = Expected(expected[i]);
    Require(reads[i].result == ulk::ResultOk && reads[i].value == want,
            "GetValue(" + Printable(expected[i].path) + ") through the view gave " +
                ResultText(reads[i].result) + " and " + Shown(reads[i].value) + ", not " +
                Shown(want));
  }
  Require(proxy.conversions() != 0, "the view converted no field name through the kernel");
  Require(proxy.live_buffers() == 0,
          std::to_string(proxy.live_buffers()) + " kernel text buffer(s) were not given back");
  Require(proxy.unknown_frees() == 0, std::to_string(proxy.unknown_frees()) +
                                          " FreeKernelMemory call(s) freed memory that no "
                                          "conversion handed out");
}

}  // namespace kernel_check
