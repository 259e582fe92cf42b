// Forwarding makes no heap allocation of its own: a subscribed message whose sink reads
// integers by short paths takes nothing from the host allocator, the process heap or the
// module's operator new, from the first message on (the sink's probe, the resolution of
// the kernel's text functions) to the last. Counted through the test build's seams.
#include "tests/support/memory_checker.h"
#include "tests/support/stress_support.h"

#include <iterator>
#include <vector>

namespace {

using test_support::Poison;

class ForwardingAllocationStressTest : public stress::TestBuildFixture {
 protected:
  void SetUp() override {
    TestBuildFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    stress::RegisterMessageTypes(kernel_);
  }

  void TearDown() override {
    EXPECT_EQ(CanUnload(), 0);
    EXPECT_EQ(host_.references(), 0) << host_.HeldReferences();
    EXPECT_EQ(host_.allocator.live_blocks(), 0u) << host_.allocator.Leaks();
    EXPECT_EQ(host_.allocator.bad_frees(), 0);
    EXPECT_EQ(sim::TextCounts().live_buffers, 0u);
    EXPECT_EQ(sim::TextCounts().bad_frees, 0u);
    TestBuildFixture::TearDown();
  }

  sim::Kernel kernel_;
  sim::Host host_{kernel_};
};

/// An integer read by a path of at most 7 characters, which the path copy holds inline.
struct ShortRead {
  const ulk::wchar16* path;
  std::uint32_t kind;
  std::int64_t value;
};

TEST_F(ForwardingAllocationStressTest, ShortIntegerReadsAllocateNothing) {
  const ShortRead reads[] = {
      {ULK_WIDE("u8"), ulk::Int32Kind, stress::UInt8Value},
      {ULK_WIDE("u16"), ulk::Int32Kind, stress::UInt16Value},
      {ULK_WIDE("i32"), ulk::Int32Kind, stress::Int32Value},
      {ULK_WIDE("u32"), ulk::Int32Kind, static_cast<std::int32_t>(stress::UInt32Value)},
      {ULK_WIDE("i16"), ulk::Int32Kind, stress::Int16Value},
      {ULK_WIDE("i64"), ulk::Int64Kind, stress::Int64Value},
      {ULK_WIDE("in.c"), ulk::Int32Kind, stress::InnerCountValue},
      {ULK_WIDE("dc.v"), ulk::Int32Kind, stress::DeclaredValue},
      {ULK_WIDE("seq"), ulk::Int32Kind, -1},  // the message's own number, checked below
  };
  void* out = Poison<void>();
  ASSERT_EQ(factory_->CreateInstance(host_.services(), kd::IQuiranServiceInterfaceId, &out),
            ulk::ResultOk);
  auto* bridge = static_cast<kd::IQuiranService*>(out);
  const std::vector<kd::MessageKey> keys = {{7, 1}, {7, 2}, {9, 1}};
  ASSERT_EQ(bridge->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data()), ulk::ResultOk);
  quiran::KernelObject* receiver = kernel_.last_receiver();

  std::int32_t sequence = 0;
  int wrong_values = 0;
  int reads_made = 0;
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    for (const ShortRead& read : reads) {
      sim::HostVariant value;
      ++reads_made;
      if (storage->GetValue(read.path, value.get()) != ulk::ResultOk ||
          value->kind() != read.kind) {
        ++wrong_values;
        continue;
      }
      const std::int64_t expected = read.value == -1 ? sequence : read.value;
      const std::int64_t got =
          read.kind == ulk::Int64Kind ? value->int64_value() : value->int32_value();
      if (got != expected) {
        ++wrong_values;
      }
    }
  });

  sim::StructureBuilder message = stress::BuildMessage();
  const std::int32_t host_allocations_before = host_.allocator.allocate_calls();
  ResetSeams();
  // Subscribed keys, an unsubscribed id of a registered class, round and round.
  const kd::MessageKey sent[] = {{7, 1}, {7, 3}, {7, 2}, {9, 1}};
  const int Rounds = static_cast<int>(test_support::RunCount(250, 25));
  for (int round = 0; round < Rounds; ++round) {
    for (const kd::MessageKey& key : sent) {
      message.SetInt32(stress::SequenceOffset, ++sequence);
      ASSERT_TRUE(
          kernel_.DeliverStructure(receiver, key.message_class, key.message_id, message.payload()));
    }
  }
  host_.sink.SetHandler(nullptr);

  EXPECT_EQ(host_.allocator.allocate_calls() - host_allocations_before, 0);
  EXPECT_EQ(module_seams_->heap_failure.calls(), 0) << "process-heap allocations";
  EXPECT_EQ(module_seams_->new_failure.calls(), 0) << "operator new calls";
  EXPECT_EQ(module_seams_->heap.releases.load(), 0);
  EXPECT_EQ(module_seams_->new_blocks.releases.load(), 0);
  EXPECT_EQ(host_.sink.message_count(), static_cast<std::size_t>(Rounds) * 3u);
  EXPECT_EQ(reads_made, Rounds * 3 * static_cast<int>(std::size(reads)));
  EXPECT_EQ(wrong_values, 0);
  EXPECT_EQ(sim::TextCounts().live_buffers, 0u);

  EXPECT_EQ(bridge->Release(), 0);
}

}  // namespace
