// Forwarding makes no heap allocation of its own: a subscribed message whose sink reads
// integers by short paths takes nothing from the host allocator, the process heap or the
// module's operator new, from the first message on (the sink's probe, the resolution of
// the kernel's text functions) to the last. Counted through the test build's seams.
#include "tests/support/memory_checker.h"
#include "tests/support/stress_support.h"

#include <iterator>
#include <string>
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

  /// A bridge of the test build subscribed to `keys`, or null with the failure reported.
  kd::IQuiranService* SubscribedBridge(const std::vector<kd::MessageKey>& keys) {
    void* out = Poison<void>();
    const ulk::Result created =
        factory_->CreateInstance(host_.services(), kd::IQuiranServiceInterfaceId, &out);
    EXPECT_EQ(created, ulk::ResultOk);
    if (created != ulk::ResultOk) {
      return nullptr;
    }
    auto* bridge = static_cast<kd::IQuiranService*>(out);
    EXPECT_EQ(bridge->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data()),
              ulk::ResultOk);
    return bridge;
  }

  sim::Kernel kernel_;
  sim::Host host_{kernel_};
};

/// An integer read by a short path.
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
  const std::vector<kd::MessageKey> keys = {{7, 1}, {7, 2}, {9, 1}};
  kd::IQuiranService* bridge = SubscribedBridge(keys);
  ASSERT_FALSE(bridge == nullptr || HasFailure());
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

// Integer reads by paths of every length: the view walks the path one component at a
// time and copies only a component before the last, on the stack up to 255 units, so a
// path of short components takes nothing however long it is. Each component of 256
// units or more before the last takes exactly one operator new block, given back before
// GetValue returns; the last is read in place at any length.
constexpr std::uint32_t PathMessageType = 300;

/// A name of `length` units, different for each length.
std::string NameOfLength(std::size_t length, char first) {
  std::string name(length, 'x');
  name[0] = first;
  return name;
}

/// `steps` times "n." and then `last`: `n` leads from the message to the message itself.
std::string Nested(std::size_t steps, const std::string& last) {
  std::string path;
  path.reserve(2 * steps + last.size());
  for (std::size_t i = 0; i < steps; ++i) {
    path += "n.";
  }
  return path + last;
}

struct PathCase {
  std::size_t length;       ///< units in the whole path, dots included
  std::string path;         ///< 8-bit, widened for GetValue
  std::int32_t value;       ///< what the field at its end holds
  std::int32_t new_blocks;  ///< operator new calls per read
};

std::basic_string<ulk::wchar16> Widen(const std::string& text) {
  return std::basic_string<ulk::wchar16>(text.begin(), text.end());
}

TEST_F(ForwardingAllocationStressTest, IntegerReadsCopyOnlyLongComponentsToTheHeap) {
  namespace type = quiran::FieldType;
  const std::string long_255 = NameOfLength(255, 'r');
  const std::string long_256 = NameOfLength(256, 's');
  const std::string long_300 = NameOfLength(300, 'u');
  const std::vector<PathCase> cases = {
      // Short components only: nothing, at any length.
      {1, "v", 1, 0},
      {255, Nested(127, "v"), 1, 0},
      {256, Nested(127, "vv"), 2, 0},
      {1000, Nested(499, "vv"), 2, 0},
      {100000, Nested(49999, "vv"), 2, 0},
      // A long last component is read in place; a long one before it is copied.
      {300, long_300, 300, 0},
      {257, long_255 + ".v", 1, 0},
      {258, long_256 + ".v", 1, 1},
      {517, long_256 + "." + long_256 + "." + "vvv", 3, 2},
      {1557, Nested(400, long_256 + "." + Nested(100, long_300)), 300, 1},
  };
  // `n` (first, so that a deep path compares one name per step) and the long names lead back to the
  // message itself (offset 0).
  kernel_.RegisterStructure(PathMessageType, {
                                                 {"n", PathMessageType, 0},
                                                 {"v", type::Int32, 8},
                                                 {"vv", type::Int32, 12},
                                                 {"vvv", type::Int32, 16},
                                                 {long_300, type::Int32, 20},
                                                 {long_255, PathMessageType, 0},
                                                 {long_256, PathMessageType, 0},
                                             });
  sim::StructureBuilder message(PathMessageType, 24);
  message.SetInt32(8, 1).SetInt32(12, 2).SetInt32(16, 3).SetInt32(20, 300);

  const kd::MessageKey key{7, 1};
  kd::IQuiranService* bridge = SubscribedBridge({key});
  ASSERT_FALSE(bridge == nullptr || HasFailure());
  quiran::KernelObject* receiver = kernel_.last_receiver();

  struct Counts {
    std::int32_t new_calls;
    std::int32_t new_releases;
    std::int32_t heap_calls;
  };
  std::vector<Counts> counts;
  std::vector<std::int32_t> values;
  std::vector<std::basic_string<ulk::wchar16>> paths;
  for (const PathCase& read : cases) {
    paths.push_back(Widen(read.path));
    ASSERT_EQ(paths.back().size(), read.length);
  }
  bool measuring = false;
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    // Before the measured message one read is enough: the long paths are slow under
    // memcheck.
    const std::size_t reads = measuring ? paths.size() : 1;
    for (std::size_t i = 0; i < reads; ++i) {
      const std::basic_string<ulk::wchar16>& path = paths[i];
      sim::HostVariant value;
      ResetSeams();
      const ulk::Result result = storage->GetValue(path.c_str(), value.get());
      counts.push_back({module_seams_->new_failure.calls(),
                        module_seams_->new_blocks.releases.load(),
                        module_seams_->heap_failure.calls()});
      values.push_back(
          result == ulk::ResultOk && value->kind() == ulk::Int32Kind ? value->int32_value() : -1);
    }
  });
  // The first message resolves the kernel's text functions and probes the sink.
  ASSERT_TRUE(
      kernel_.DeliverStructure(receiver, key.message_class, key.message_id, message.payload()));
  counts.clear();
  values.clear();
  measuring = true;
  const std::int32_t host_allocations_before = host_.allocator.allocate_calls();
  ASSERT_TRUE(
      kernel_.DeliverStructure(receiver, key.message_class, key.message_id, message.payload()));
  host_.sink.SetHandler(nullptr);

  ASSERT_EQ(counts.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("path of " + std::to_string(cases[i].length) + " units, case " +
                 std::to_string(i));
    EXPECT_EQ(values[i], cases[i].value);
    EXPECT_EQ(counts[i].new_calls, cases[i].new_blocks);
    EXPECT_EQ(counts[i].new_releases, cases[i].new_blocks);
    EXPECT_EQ(counts[i].heap_calls, 0);
  }
  EXPECT_EQ(host_.allocator.allocate_calls() - host_allocations_before, 0);
  EXPECT_EQ(bridge->Release(), 0);
}

// A text read keeps its temporary string: the string's block and the variant's copy
// into a fresh variant, the copy alone into a variant that holds such text already.
TEST_F(ForwardingAllocationStressTest, TextReadsTakeTheTemporaryStringAndTheCopy) {
  const kd::MessageKey key{7, 1};
  kd::IQuiranService* bridge = SubscribedBridge({key});
  ASSERT_FALSE(bridge == nullptr || HasFailure());
  quiran::KernelObject* receiver = kernel_.last_receiver();

  std::vector<std::int32_t> heap_blocks;
  std::vector<std::int32_t> new_calls;
  std::vector<std::u16string> texts;
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    sim::HostVariant value;
    ResetSeams();
    for (int read = 0; read < 2; ++read) {  // fresh, then reused
      const std::int32_t blocks_before = module_seams_->heap.allocations.load();
      const std::int32_t new_before = module_seams_->new_failure.calls();
      const ulk::Result result = storage->GetValue(ULK_WIDE("text"), value.get());
      heap_blocks.push_back(module_seams_->heap.allocations.load() - blocks_before);
      new_calls.push_back(module_seams_->new_failure.calls() - new_before);
      texts.push_back(result == ulk::ResultOk ? sim::RecordOf(*value).text : u"?");
    }
  });
  ASSERT_TRUE(kernel_.DeliverStructure(receiver, key.message_class, key.message_id,
                                       stress::BuildMessage().payload()));
  host_.sink.SetHandler(nullptr);

  EXPECT_EQ(heap_blocks, (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(new_calls, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(texts, (std::vector<std::u16string>{stress::TextValue, stress::TextValue}));
  ExpectHeapBalanced();
  EXPECT_EQ(bridge->Release(), 0);
}

}  // namespace
