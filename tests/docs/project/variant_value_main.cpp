// Runs the ulk::VariantValue fragment of docs/view.md inside a sink of the kit's recording
// host, on a message whose nested field point.x the fragment reads into x.
#include "quiran_bridge/exports.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "quiran_bridge/variant_value.h"
#include "sim/host/host.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/module_loader.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// The message type the fragment is run on. Its single field refers to PointType, so both types
// must be registered for the path point.x to resolve.
constexpr std::uint32_t MessageType = 500;
constexpr std::uint32_t PointType = 501;
constexpr std::uint32_t PointOffset = 8;
// Counted from the start of the point object, not of the message: main writes x at 8 + 8 = 16, and
// its four bytes end at 20, inside the 32-byte message.
constexpr std::uint32_t XOffset = 8;

int Fail(const char* what) {
  std::printf("view sample: FAILED, %s\n", what);
  return 1;
}

}  // namespace

int main() {
  sim::Kernel kernel;
  kernel.RegisterStructure(MessageType, {{"point", PointType, PointOffset}});
  kernel.RegisterStructure(PointType, {{"x", quiran::FieldType::Int32, XOffset}});
  sim::Host host(kernel);
  std::int32_t x = 0;
  int reads = 0;
  // x and reads are captured by reference and so must outlive every delivery. The fragment expands
  // inside this lambda and must assign x itself.
  host.sink.SetHandler([&x, &reads](const kd::MessageKey&, ulk::IStorage* view) {
#include "view/variant-value.cpp"
    ++reads;
  });

  std::string error;
  const std::unique_ptr<sim::LoadedModule> module =
      sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_bridge"), &error);
  if (!module) {
    return Fail(error.c_str());
  }
  const auto get_factory =
      module->Export<ulk::GetObjectFactoryFunction>(ulk::GetObjectFactoryExportName);
  ulk::IObjectFactory* factory = nullptr;
  void* out = nullptr;
  // The tests run left to right, so a missing export stops before the call and factory is used
  // only after it was filled.
  if (get_factory == nullptr ||
      get_factory(nullptr, kd::BridgeClassId, &factory) != ulk::ResultOk ||
      factory->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &out) !=
          ulk::ResultOk) {
    return Fail("no bridge");
  }
  auto* bridge = static_cast<kd::IQuiranService*>(out);
  // The same pair, 7 and 1, goes to DeliverStructure below; with another pair the handler would
  // not be expected to run.
  const kd::MessageKey key{7, 1};
  if (bridge->Subscribe(1, &key) != ulk::ResultOk) {
    return Fail("Subscribe");
  }
  sim::StructureBuilder message(MessageType, 32);
  // -17 differs from the initial 0 of x, so a fragment that reads nothing cannot pass.
  message.SetObjectHeader(PointOffset, PointType).SetInt32(PointOffset + XOffset, -17);
  const bool delivered = kernel.DeliverStructure(kernel.last_receiver(), 7, 1, message.payload());
  // Released before the checks, because the counts of references and live blocks below can reach
  // zero only once the bridge is gone.
  bridge->Release();
  if (!delivered || reads != 1 || x != -17) {
    return Fail("the fragment did not read point.x");
  }
  if (host.references() != 0 || host.allocator.live_blocks() != 0) {
    return Fail(host.HeldReferences().c_str());
  }
  std::printf("view sample: ok\n");
  return 0;
}
