// A loaded module with a simulated kernel and a recording host: what every behaviour test
// of the bridge starts from. Bridges created through `CreateBridge` are released at the
// end of the test if the test has not done so, and the host must then hold no reference.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/host.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "tests/support/module_fixture.h"

#include <vector>

namespace test_support {

class BridgeFixture : public ModuleFixture {
 protected:
  explicit BridgeFixture(const char* stem = ShippedModule) : ModuleFixture(stem) {}

  void SetUp() override {
    ModuleFixture::SetUp();
    ASSERT_EQ(GetFactory(kd::BridgeClassId, &factory_), ulk::ResultOk);
    sim::ResetTextCounts();
  }

  void TearDown() override {
    for (kd::IQuiranService* bridge : bridges_) {
      bridge->Release();
    }
    bridges_.clear();
    EXPECT_EQ(CanUnload(), 0) << "a bridge outlived the test";
    EXPECT_EQ(host_.references(), 0) << host_.HeldReferences();
    EXPECT_EQ(host_.allocator.live_blocks(), 0u) << host_.allocator.Leaks();
    EXPECT_EQ(host_.allocator.bad_frees(), 0);
    EXPECT_EQ(sim::TextCounts().live_buffers, 0u);
  }

  /// Creates a bridge asked for `iid` and keeps it for release at the end of the test.
  kd::IQuiranService* CreateBridge(ulk::InterfaceId iid = kd::IQuiranServiceInterfaceId) {
    void* out = Poison<void>();
    const ulk::Result result = factory_->CreateInstance(host_.services(), iid, &out);
    EXPECT_EQ(result, ulk::ResultOk);
    if (result != ulk::ResultOk || out == nullptr) {
      return nullptr;
    }
    auto* bridge = static_cast<kd::IQuiranService*>(out);
    bridges_.push_back(bridge);
    return bridge;
  }

  /// Releases a bridge from CreateBridge ahead of the end of the test.
  std::int32_t ReleaseBridge(kd::IQuiranService* bridge) {
    for (auto it = bridges_.begin(); it != bridges_.end(); ++it) {
      if (*it == bridge) {
        bridges_.erase(it);
        break;
      }
    }
    return bridge->Release();
  }

  /// Subscribes `keys` in one call.
  static ulk::Result Subscribe(kd::IQuiranService* bridge, std::vector<kd::MessageKey> keys) {
    return bridge->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data());
  }

  /// Delivers `structure` as message (class, id) to the latest receiver; whether the
  /// kernel called the callback.
  bool Deliver(std::uint32_t message_class, std::uint32_t message_id,
               const sim::StructureBuilder& structure) {
    std::int32_t result = -1;
    const bool delivered = kernel_.DeliverStructure(kernel_.last_receiver(), message_class,
                                                    message_id, structure.payload(), &result);
    EXPECT_EQ(result, delivered ? 0 : -1) << "the callback must return 0";
    return delivered;
  }

  sim::Kernel kernel_;
  sim::Host host_{kernel_};
  ulk::IObjectFactory* factory_ = nullptr;
  std::vector<kd::IQuiranService*> bridges_;
};

}  // namespace test_support
