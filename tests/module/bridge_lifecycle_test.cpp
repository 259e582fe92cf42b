// Creation, counting, interface queries and the last Release of a bridge, through the
// loaded module.
#include "tests/support/bridge_fixture.h"
#include "tests/support/interface_checks.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using test_support::Poison;

class BridgeLifecycleTest : public test_support::BridgeFixture {};

TEST_F(BridgeLifecycleTest, CountsItsReferences) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->AddRef(), 2);
  EXPECT_EQ(bridge->Release(), 1);
  EXPECT_EQ(CanUnload(), 1);
  EXPECT_EQ(ReleaseBridge(bridge), 0);
  EXPECT_EQ(CanUnload(), 0);
}

TEST_F(BridgeLifecycleTest, AnswersForIObjectAndIQuiranServiceWithItself) {
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  test_support::ExpectInterfaces(bridge, {
                                             {ulk::IObjectInterfaceId, true},
                                             {kd::IQuiranServiceInterfaceId, true},
                                             {ulk::IObjectFactoryInterfaceId, false},
                                             {ulk::IAllocatorInterfaceId, false},
                                         });
  test_support::ExpectRefCount(bridge, 1);
  EXPECT_EQ(bridge->QueryInterface(ulk::IObjectInterfaceId, nullptr), ulk::ResultFailed);
}

TEST_F(BridgeLifecycleTest, CreatesForIObjectAndIQuiranService) {
  for (ulk::InterfaceId iid : {ulk::IObjectInterfaceId, kd::IQuiranServiceInterfaceId}) {
    kd::IQuiranService* bridge = CreateBridge(iid);
    ASSERT_NE(bridge, nullptr) << std::hex << iid;
    EXPECT_EQ(CanUnload(), 1);
    const kd::MessageKey key{7, 1};
    EXPECT_EQ(bridge->Subscribe(1, &key), ulk::ResultOk) << "a working bridge either way";
    EXPECT_EQ(ReleaseBridge(bridge), 0);
    EXPECT_EQ(CanUnload(), 0);
  }
}

TEST_F(BridgeLifecycleTest, CreationForAnotherInterfaceDestroysTheObjectAgain) {
  void* out = Poison<void>();
  EXPECT_EQ(factory_->CreateInstance(host_.services(), ulk::IObjectFactoryInterfaceId, &out),
            ulk::ResultNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CanUnload(), 0);
  // It was created and initialised, then closed and freed.
  EXPECT_EQ(host_.allocator.allocation_sizes().size(), 1u);
  EXPECT_EQ(host_.allocator.frees(), 1);
  ASSERT_NE(kernel_.last_receiver(), nullptr);
  EXPECT_TRUE(kernel_.state(kernel_.last_receiver()).closed());
}

TEST_F(BridgeLifecycleTest, BadArgumentsAreRefusedWithoutWriting) {
  EXPECT_EQ(factory_->CreateInstance(host_.services(), kd::IQuiranServiceInterfaceId, nullptr),
            ulk::ResultFailed);
  void* out = Poison<void>();
  EXPECT_EQ(factory_->CreateInstance(nullptr, kd::IQuiranServiceInterfaceId, &out),
            ulk::ResultFailed);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(host_.allocator.allocate_calls(), 0);
  EXPECT_EQ(host_.locator.requests().size(), 0u);
  EXPECT_EQ(CanUnload(), 0);
}

// An allocator that logs what is done to it, to show the order of the last Release.
class SequenceAllocator final : public ulk::IAllocator {
 public:
  std::int32_t ULK_CALL AddRef() override {
    Log("AddRef");
    return ++references_;
  }
  std::int32_t ULK_CALL Release() override {
    Log("Release");
    return --references_;
  }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }
  void* ULK_CALL Allocate(std::uint32_t size) override {
    Log("Allocate");
    return host_.Allocate(size);
  }
  void* ULK_CALL Reallocate(void*, std::uint32_t) override { return nullptr; }
  void ULK_CALL Free(void* block) override {
    Log("Free");
    host_.Free(block);
  }

  std::string log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.clear();
  }
  std::int32_t references() const { return references_; }
  const sim::CountingAllocator& blocks() const { return host_; }

 private:
  void Log(const char* event) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ += log_.empty() ? event : std::string(" ") + event;
  }
  std::mutex mutex_;
  std::string log_;
  std::atomic<std::int32_t> references_{0};
  sim::CountingAllocator host_;
};

TEST_F(BridgeLifecycleTest, LastReleaseKeepsTheAllocatorUntilTheBlockIsBack) {
  SequenceAllocator allocator;
  host_.locator.Register(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId, &allocator);
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(allocator.references(), 1) << "the object root keeps one reference";
  allocator.ClearLog();

  EXPECT_EQ(ReleaseBridge(bridge), 0);
  // The extra reference, then the root's own during destruction, Free, the extra one.
  EXPECT_EQ(allocator.log(), "AddRef Release Free Release");
  EXPECT_EQ(allocator.references(), 0);
}

// A host may give out a distinct allocator object for each request: the block comes from
// the creation's own request, the root's allocator from a second one. The block must go
// back to the first, which the object keeps for that until its last Release.
TEST_F(BridgeLifecycleTest, TheBlockGoesBackToTheAllocatorThatGaveItOut) {
  SequenceAllocator giver;
  SequenceAllocator root;
  host_.locator.RegisterInTurn(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId,
                               std::vector<ulk::IAllocator*>{&giver, &root});
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  // Given out, the block, the object's own reference, the creation's given back.
  EXPECT_EQ(giver.log(), "AddRef Allocate AddRef Release");
  EXPECT_EQ(root.log(), "AddRef");
  giver.ClearLog();
  root.ClearLog();

  EXPECT_EQ(ReleaseBridge(bridge), 0);
  EXPECT_EQ(giver.log(), "Free Release");
  EXPECT_EQ(root.log(), "Release");
  EXPECT_EQ(giver.references(), 0);
  EXPECT_EQ(root.references(), 0);
  EXPECT_EQ(giver.blocks().Leaks(), "");
  EXPECT_EQ(root.blocks().bad_frees(), 0);
}

// One kernel per process, bridges released before it: a bridge that outlives its kernel
// stops the process with the kit's reason at its next kernel call, instead of reading
// freed memory.
class KernelLifetimeTest : public test_support::ModuleFixture {};

TEST_F(KernelLifetimeTest, ABridgeReleasedAfterItsKernelStopsTheProcessWithAReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ulk::IObjectFactory* factory = nullptr;
  ASSERT_EQ(GetFactory(kd::BridgeClassId, &factory), ulk::ResultOk);
  const auto outlive = [factory] {
    auto kernel = std::make_unique<sim::Kernel>();
    sim::Host host(*kernel);
    void* out = nullptr;
    if (factory->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &out) ==
        ulk::ResultOk) {
      auto* bridge = static_cast<kd::IQuiranService*>(out);
      const kd::MessageKey key{7, 1};
      bridge->Subscribe(1, &key);
      kernel.reset();
      bridge->Release();  // removes its handler: a call on the destroyed kernel
    }
  };
  EXPECT_DEATH(outlive(),
               "RemoveMessageHandler called on object .* of a kernel that no longer exists");
}

// A sink that lets the bridge's last reference go inside OnMessage destroys the bridge
// under the forwarding call that holds its lock. The process stops there, before
// anything is freed, instead of going on inside the freed bridge.
using BridgeLifecycleDeathTest = BridgeLifecycleTest;

TEST_F(BridgeLifecycleDeathTest, TheLastReleaseInsideOnMessageStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kd::IQuiranService* bridge = CreateBridge();
  ASSERT_NE(bridge, nullptr);
  ASSERT_EQ(Subscribe(bridge, {{7, 1}}), ulk::ResultOk);
  const sim::StructureBuilder message(100, 16);
  host_.sink.SetHandler([bridge](const kd::MessageKey&, ulk::IStorage*) { bridge->Release(); });
  EXPECT_DEATH(Deliver(7, 1, message),
               "last reference to a bridge was released inside its own OnMessage");
  host_.sink.SetHandler(nullptr);
}

}  // namespace
