// Every allocation of one scenario failed in turn, one source at a time: the host
// allocator, the module's process heap and the module's operator new. A first run counts
// the allocations step by step; then each of them fails, once alone and once with every
// later one failing too. Each run must give the decided result codes and leave nothing
// behind: no block, no reference, no kernel text buffer, no module lock, no held lock.
#include "tests/support/stress_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::Poison;

enum class Source { HostAllocator, ProcessHeap, OperatorNew };

/// Allocations that one step makes from each source when nothing fails.
struct Allocations {
  std::int32_t host = 0;
  std::int32_t heap = 0;
  std::int32_t news = 0;

  std::int32_t Of(Source source) const {
    switch (source) {
      case Source::HostAllocator:
        return host;
      case Source::ProcessHeap:
        return heap;
      case Source::OperatorNew:
        return news;
    }
    return -1;
  }
};

constexpr Allocations None{};
constexpr Allocations HeapBlocks(std::int32_t count) {
  return {0, count, 0};
}
constexpr Allocations NewBlocks(std::int32_t count) {
  return {0, 0, count};
}

enum class ReadKind { Int32, Int64, Bytes, Text, NoValue };

/// What the host puts in the variant before the read: a read that fails must leave it.
enum class Prefill {
  Nothing,
  /// A short wide string recording the host allocator, which grows it.
  HostAllocatorText,
  /// A wide string whose buffer the executable took from the process heap.
  HeapText,
};

/// One GetValue that the sink makes, with what it must give.
struct Read {
  const char* name;
  const ulk::wchar16* path;
  ReadKind kind;
  std::int64_t number;  ///< Int32 and Int64 reads
  Allocations allocations;
  Prefill prefill = Prefill::Nothing;
};

constexpr ulk::wchar16 HostAllocatorHeldText[] = ULK_WIDE("held");
constexpr ulk::wchar16 HeapHeldText[] = ULK_WIDE("held value");

// Components before the last are copied on the stack up to 255 units; a longer one takes
// a block from operator new. Text and byte values take two heap blocks each: the temporary copy and
// the variant's own.
const Read ReadU8{"u8", ULK_WIDE("u8"), ReadKind::Int32, stress::UInt8Value, None};
const Read ReadU16{"u16", ULK_WIDE("u16"), ReadKind::Int32, stress::UInt16Value, None};
const Read ReadI32{"i32", ULK_WIDE("i32"), ReadKind::Int32, stress::Int32Value, None};
const Read ReadU32{"u32", ULK_WIDE("u32"), ReadKind::Int32,
                   static_cast<std::int32_t>(stress::UInt32Value), None};
const Read ReadI16{"i16", ULK_WIDE("i16"), ReadKind::Int32, stress::Int16Value, None};
const Read ReadI64{"i64", ULK_WIDE("i64"), ReadKind::Int64, stress::Int64Value, None};
const Read ReadBytes{"bytes", ULK_WIDE("bytes"), ReadKind::Bytes, 0, HeapBlocks(2)};
const Read ReadText{"text", ULK_WIDE("text"), ReadKind::Text, 0, HeapBlocks(2)};
// A held string is reused: the temporary copy, then its own buffer grows where it came from.
const Read ReadTextIntoHostString{
    "text into a host-allocator string", ULK_WIDE("text"), ReadKind::Text, 0, {1, 1, 0},
    Prefill::HostAllocatorText};
const Read ReadTextIntoHeapString{
    "text into a heap string", ULK_WIDE("text"), ReadKind::Text, 0, HeapBlocks(2),
    Prefill::HeapText};
const Read ReadLongName{"long_field_name", ULK_WIDE("long_field_name"), ReadKind::Int32,
                        stress::LongNameValue, None};
const Read ReadInnerCount{"inner.count", ULK_WIDE("inner.count"), ReadKind::Int32,
                          stress::InnerCountValue, None};
const Read ReadInnerShort{"in.c", ULK_WIDE("in.c"), ReadKind::Int32, stress::InnerCountValue, None};
const Read ReadDeclared{"dc.v", ULK_WIDE("dc.v"), ReadKind::Int32, stress::DeclaredValue, None};
const Read ReadAbsent{"absent", ULK_WIDE("absent"), ReadKind::NoValue, 0, None};
const Read ReadBreaksOff{"i32.x", ULK_WIDE("i32.x"), ReadKind::NoValue, 0, None};
const Read ReadLongAbsent{"absent.x", ULK_WIDE("absent.x"), ReadKind::NoValue, 0, None};

/// A first component of 293 units and ".x": too long for the component's stack copy.
const ulk::wchar16* PathBeyondStackCopy() {
  static const std::basic_string<ulk::wchar16> path = [] {
    std::basic_string<ulk::wchar16> text(293, ULK_WIDE('x'));
    text.append(ULK_WIDE(".x"));
    return text;
  }();
  return path.c_str();
}
const Read ReadPathBeyondStackCopy{"xxx.x (a 293-unit component)", PathBeyondStackCopy(),
                                   ReadKind::NoValue, 0, NewBlocks(1)};
const Read ReadStructure{"inner", ULK_WIDE("inner"), ReadKind::NoValue, 0, None};

struct Message {
  kd::MessageKey key;
  std::vector<Read> reads;
};

/// Delivered in this order; (7, 3) has a registered class but is not subscribed, and
/// class 12 is not registered at all.
const std::vector<Message>& Messages() {
  static const std::vector<Message> messages = {
      {{7, 1},
       {ReadU8, ReadU16, ReadI32, ReadU32, ReadI16, ReadI64, ReadBytes, ReadText, ReadLongName,
        ReadInnerCount, ReadInnerShort, ReadDeclared, ReadAbsent, ReadBreaksOff, ReadLongAbsent,
        ReadPathBeyondStackCopy, ReadStructure, ReadTextIntoHostString, ReadTextIntoHeapString}},
      {{7, 2}, {ReadText, ReadBytes}},
      {{7, 4}, {ReadI32}},
      {{7, 5}, {ReadDeclared}},
      {{9, 1}, {ReadInnerCount, ReadInnerShort}},
      {{9, 2}, {ReadI64, ReadDeclared}},
      {{11, 1}, {ReadLongName, ReadText}},
      {{7, 3}, {ReadU8}},
      {{12, 1}, {ReadU8}},
  };
  return messages;
}

struct SubscribeCall {
  std::vector<kd::MessageKey> keys;
  /// For each block the call takes from operator new, in order, how many of its keys are
  /// subscribed before it: the key index's table when it grows (first at the first key,
  /// next beyond 8 keys), then a map node for each new class.
  std::vector<std::size_t> keys_before_block;

  Allocations allocations() const {
    return NewBlocks(static_cast<std::int32_t>(keys_before_block.size()));
  }
};

/// The last call repeats every key: after a failure that does not persist it completes
/// what an earlier call left undone, and otherwise it allocates nothing.
const std::vector<SubscribeCall>& SubscribeCalls() {
  static const std::vector<SubscribeCall> calls = {
      {{{7, 1}, {7, 2}, {9, 1}}, {0, 0, 2}},
      {{{7, 4}, {9, 2}, {7, 5}, {11, 1}}, {3}},
      {{{7, 1}, {7, 2}, {9, 1}, {7, 4}, {9, 2}, {7, 5}, {11, 1}}, {}},
  };
  return calls;
}

const std::set<std::uint32_t> SubscribedClasses = {7, 9, 11};

std::u16string Text(const ulk::wstring_t& text) {
  return sim::ToU16(text.data(), text.length());
}
std::u16string Text(const ulk::wchar16* text) {
  return sim::ToU16(text, std::char_traits<ulk::wchar16>::length(text));
}

std::string KeyLabel(const kd::MessageKey& key) {
  std::ostringstream label;
  label << "(" << key.message_class << ", " << key.message_id << ")";
  return label.str();
}

/// Fails the `nth` allocation (1-based), and with `persistent` every later one; 0 fails
/// none.
struct Arming {
  std::int32_t nth = 0;
  bool persistent = false;
};

/// The 1-based position within a step of its first failing allocation, or 0 when none of
/// the step's allocations, numbered `before` + 1 to `after`, fails.
std::int32_t FirstFailureIn(const Arming& arming, std::int32_t before, std::int32_t after) {
  if (arming.nth <= 0) {
    return 0;
  }
  const std::int32_t first = arming.persistent ? std::max(arming.nth, before + 1) : arming.nth;
  return first > before && first <= after ? first - before : 0;
}

/// A kernel and a host of their own for each run.
struct World {
  World() { stress::RegisterMessageTypes(kernel); }

  sim::Kernel kernel;
  sim::Host host{kernel};
};

/// The switch that fails the allocations of `source`.
ulk::platform::FailureSwitch& SwitchOf(Source source, World& world,
                                       ulk::platform::seams::SeamControl& module_seams) {
  switch (source) {
    case Source::HostAllocator:
      return world.host.allocator.failure();
    case Source::ProcessHeap:
      return module_seams.heap_failure;
    case Source::OperatorNew:
      return module_seams.new_failure;
  }
  return module_seams.new_failure;  // not reached: every source is named above
}

struct SweepRun {
  SweepRun(Arming how, Source source, ulk::platform::seams::SeamControl& module_seams)
      : arming(how), failure(SwitchOf(source, world, module_seams)) {}

  const Arming arming;
  World world;
  /// The swept source's switch: it counts every allocation attempt since it was armed.
  ulk::platform::FailureSwitch& failure;
  const sim::StructureBuilder message = stress::BuildMessage();
  /// Allocations counted in steps so far.
  std::int32_t counted = 0;
  /// Allocations counted in the reads so far.
  std::int32_t counted_in_reads = 0;
  /// Some step has seen a failing allocation.
  bool failed_before = false;
};

struct SweepCase {
  const char* name;
  Source source;
  bool persistent;
  /// What the scenario takes from the source when nothing fails.
  std::int32_t allocations;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) {
  *out << sweep.name;
}

class AllocationFailureStressTest : public stress::TestBuildFixture,
                                    public ::testing::WithParamInterface<SweepCase> {
 protected:
  Source source() const { return GetParam().source; }

  /// Runs `body` as one step and returns the position of its first failing allocation
  /// (0: none failed). With `expected`, a step without failure must make exactly that
  /// many allocations, and one with a failure no more.
  template <class Body>
  std::int32_t Step(SweepRun& run, const std::string& label, std::optional<std::int32_t> expected,
                    Body&& body) {
    const std::int32_t attempts_before = run.failure.calls();
    const std::int32_t failures_before = run.failure.failures();
    body();
    const std::int32_t attempts = run.failure.calls() - attempts_before;
    const std::int32_t failures = run.failure.failures() - failures_before;
    const std::int32_t first =
        FirstFailureIn(run.arming, attempts_before, attempts_before + attempts);
    const std::int32_t failed_here =
        first == 0 ? 0 : (run.arming.persistent ? attempts - first + 1 : 1);
    EXPECT_EQ(failures, failed_here) << label;
    if (expected.has_value()) {
      if (first == 0) {
        EXPECT_EQ(attempts, *expected) << label << ": allocations";
      } else {
        EXPECT_LE(attempts, *expected) << label << ": allocations up to the failure";
      }
    }
    run.counted += attempts;
    run.failed_before = run.failed_before || first != 0;
    return first;
  }

  /// The code GetValue gives when the read's `position`-th allocation fails.
  ulk::Result ExpectedReadFailure(const Read& read, std::int32_t position) const {
    // The temporary copy of a text reports its failure as a failed conversion.
    if (source() == Source::ProcessHeap && read.kind == ReadKind::Text && position == 1) {
      return ulk::ResultFailed;
    }
    return ulk::ResultOutOfMemory;
  }

  void DoRead(SweepRun& run, ulk::IStorage* storage, const Read& read,
              const std::string& key_label) {
    const std::string label = key_label + " " + read.name;
    sim::HostVariant value;
    const ulk::wchar16* held = nullptr;
    switch (read.prefill) {
      case Prefill::Nothing:
        break;
      case Prefill::HostAllocatorText:
        held = HostAllocatorHeldText;
        sim::SetString(value.get(), ulk::WideStringKind, held,
                       ulk::RefPtr<ulk::IAllocator>(&run.world.host.allocator));
        break;
      case Prefill::HeapText:
        held = HeapHeldText;
        sim::SetString(value.get(), ulk::WideStringKind, held, ulk::RefPtr<ulk::IAllocator>());
        break;
    }
    ulk::Result result = ulk::ResultOk;
    const std::int32_t before = run.counted;
    const std::int32_t failed_at = Step(run, label, read.allocations.Of(source()), [&] {
      result = storage->GetValue(read.path, value.get());
    });
    run.counted_in_reads += run.counted - before;
    if (failed_at != 0) {
      EXPECT_EQ(result, ExpectedReadFailure(read, failed_at))
          << label << " failing at its " << failed_at << ". allocation";
      if (held == nullptr) {
        EXPECT_EQ(value->kind(), ulk::EmptyKind) << label << ": a failed read stores nothing";
      } else {
        ASSERT_EQ(value->kind(), ulk::WideStringKind) << label;
        EXPECT_EQ(Text(value->string_value()), Text(held)) << label << ": the held text stays";
      }
      return;
    }
    switch (read.kind) {
      case ReadKind::Int32:
        EXPECT_EQ(result, ulk::ResultOk) << label;
        ASSERT_EQ(value->kind(), ulk::Int32Kind) << label;
        EXPECT_EQ(value->int32_value(), read.number) << label;
        break;
      case ReadKind::Int64:
        EXPECT_EQ(result, ulk::ResultOk) << label;
        ASSERT_EQ(value->kind(), ulk::Int64Kind) << label;
        EXPECT_EQ(value->int64_value(), read.number) << label;
        break;
      case ReadKind::Bytes: {
        EXPECT_EQ(result, ulk::ResultOk) << label;
        ASSERT_EQ(value->kind(), ulk::ByteVectorKind) << label;
        const ulk::vector_t& bytes = value->bytes_value();
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), stress::BytesValue())
            << label;
        break;
      }
      case ReadKind::Text: {
        EXPECT_EQ(result, ulk::ResultOk) << label;
        ASSERT_EQ(value->kind(), ulk::WideStringKind) << label;
        EXPECT_EQ(Text(value->string_value()), stress::TextValue) << label;
        EXPECT_EQ(value->string_value().allocator(),
                  read.prefill == Prefill::HostAllocatorText ? &run.world.host.allocator : nullptr)
            << label << ": a held string keeps its allocator";
        break;
      }
      case ReadKind::NoValue:
        EXPECT_EQ(result, ulk::ResultFailed) << label;
        EXPECT_EQ(value->kind(), ulk::EmptyKind) << label;
        break;
    }
  }

  /// The bridge's lock is free: another thread's delivery of an unsubscribed message can
  /// take it. It allocates nothing in the module.
  void ExpectLockFree(SweepRun& run, quiran::KernelObject* receiver, const std::string& label) {
    auto delivered = std::async(std::launch::async, [&run, receiver] {
      return run.world.kernel.DeliverUnchecked(receiver, 7, 3, run.message.payload(),
                                               quiran::StructurePayloadMarker);
    });
    if (delivered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << label << " left the bridge's lock held";
      std::abort();  // the waiting thread cannot be joined
    }
    EXPECT_TRUE(delivered.get()) << label;
  }

  /// The first `inserted` of `keys` are subscribed and the rest not, as far as deliveries
  /// of the classes that the kernel has registered show.
  void ExpectKeysInserted(SweepRun& run, quiran::KernelObject* receiver,
                          const std::vector<kd::MessageKey>& keys, std::size_t inserted,
                          const std::string& label) {
    sim::Kernel& kernel = run.world.kernel;
    std::vector<kd::MessageKey> seen;
    run.world.host.sink.SetHandler(
        [&seen](const kd::MessageKey& key, ulk::IStorage*) { seen.push_back(key); });
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const kd::MessageKey& key = keys[i];
      if (!kernel.state(receiver).HasHandler(key.message_class)) {
        continue;
      }
      seen.clear();
      EXPECT_TRUE(kernel.DeliverStructure(receiver, key.message_class, key.message_id,
                                          run.message.payload()));
      EXPECT_EQ(seen.size(), i < inserted ? 1u : 0u)
          << label << ": " << KeyLabel(key)
          << (i < inserted ? " was inserted before the failure and stays"
                           : " comes after the failure and is not inserted");
    }
    run.world.host.sink.SetHandler(nullptr);
  }

  void ExpectNothingLeft(SweepRun& run) {
    sim::Host& host = run.world.host;
    EXPECT_EQ(CanUnload(), 0) << "the module lock is still held";
    EXPECT_EQ(host.references(), 0) << host.HeldReferences();
    EXPECT_EQ(host.allocator.live_blocks(), 0u) << host.allocator.Leaks();
    EXPECT_EQ(host.allocator.bad_frees(), 0);
    const sim::TextFunctionCounts text = sim::TextCounts();
    EXPECT_EQ(text.live_buffers, 0u) << "kernel text buffers not given back";
    EXPECT_EQ(text.bad_frees, 0u);
    ExpectHeapBalanced();
    EXPECT_EQ(module_seams_->new_blocks.Live(), 0)
        << module_seams_->new_blocks.allocations.load() << " from operator new, "
        << module_seams_->new_blocks.releases.load() << " deleted";
    EXPECT_EQ(host.sink.overlapping_calls(), 0u);
  }

  /// Create, subscribe, forward with reads of every kind, release, checking each step.
  void RunScenario(SweepRun& run) {
    ResetSeams();
    sim::ResetTextCounts();
    run.failure.Arm(run.arming.nth, run.arming.persistent);
    sim::Kernel& kernel = run.world.kernel;
    sim::Host& host = run.world.host;

    void* out = Poison<void>();
    ulk::Result created = ulk::ResultOk;
    const Allocations creation{1, 0, 0};
    if (Step(run, "create", creation.Of(source()), [&] {
          created = factory_->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &out);
        }) != 0) {
      EXPECT_EQ(created, ulk::ResultFailed);
      EXPECT_EQ(out, nullptr);
      ExpectNothingLeft(run);
      return;
    }
    ASSERT_EQ(created, ulk::ResultOk);
    ASSERT_NE(out, nullptr);
    auto* bridge = static_cast<kd::IQuiranService*>(out);
    quiran::KernelObject* receiver = kernel.last_receiver();
    ASSERT_NE(receiver, nullptr);

    // Keys of calls that succeeded are all subscribed and their classes registered; keys
    // of a failed call may or may not be.
    std::set<kd::MessageKey> certain;
    std::set<kd::MessageKey> possible;
    bool complete = false;
    for (std::size_t i = 0; i < SubscribeCalls().size(); ++i) {
      const SubscribeCall& call = SubscribeCalls()[i];
      const std::string label = "subscribe " + std::to_string(i + 1);
      ulk::Result subscribed = ulk::ResultOk;
      // After a failure the calls that follow redo what it left undone.
      const bool first_failure_possible = !run.failed_before;
      std::optional<std::int32_t> expected;
      if (first_failure_possible) {
        expected = call.allocations().Of(source());
      }
      const std::int32_t failed_at = Step(run, label, expected, [&] {
        subscribed =
            bridge->Subscribe(static_cast<std::uint32_t>(call.keys.size()), call.keys.data());
      });
      EXPECT_EQ(subscribed, failed_at == 0 ? ulk::ResultOk : ulk::ResultFailed) << label;
      possible.insert(call.keys.begin(), call.keys.end());
      if (subscribed == ulk::ResultOk) {
        certain.insert(call.keys.begin(), call.keys.end());
      }
      complete = subscribed == ulk::ResultOk;
      ExpectLockFree(run, receiver, label);
      if (failed_at != 0 && first_failure_possible) {
        // Only operator new is asked for in Subscribe.
        const std::size_t inserted =
            call.keys_before_block.at(static_cast<std::size_t>(failed_at) - 1);
        ExpectKeysInserted(run, receiver, call.keys, inserted, label);
      }
    }
    if (!run.arming.persistent) {
      EXPECT_TRUE(complete) << "a failure that does not persist is made good by the last call";
    }
    if (complete) {
      const std::vector<std::uint32_t> handlers = kernel.state(receiver).handlers();
      EXPECT_EQ(std::set<std::uint32_t>(handlers.begin(), handlers.end()), SubscribedClasses);
    }

    std::vector<kd::MessageKey> forwarded;
    host.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage* storage) {
      forwarded.push_back(key);
      for (const Message& message : Messages()) {
        if (message.key == key) {
          for (const Read& read : message.reads) {
            DoRead(run, storage, read, KeyLabel(key));
          }
          return;
        }
      }
      ADD_FAILURE() << "unexpected message " << KeyLabel(key);
    });
    for (const Message& message : Messages()) {
      const std::string label = KeyLabel(message.key);
      const bool registered = kernel.state(receiver).HasHandler(message.key.message_class);
      const std::size_t forwarded_before = forwarded.size();
      const std::int32_t counted_before = run.failure.calls();
      const std::int32_t reads_before = run.counted_in_reads;
      std::int32_t callback_result = -1;
      const bool delivered =
          kernel.DeliverStructure(receiver, message.key.message_class, message.key.message_id,
                                  run.message.payload(), &callback_result);
      EXPECT_EQ(delivered, registered) << label;
      if (delivered) {
        EXPECT_EQ(callback_result, 0) << label;
      }
      const std::size_t reached_sink = forwarded.size() - forwarded_before;
      EXPECT_LE(reached_sink, 1u) << label;
      if (certain.count(message.key) != 0) {
        EXPECT_EQ(reached_sink, 1u) << label << " is subscribed";
      }
      if (possible.count(message.key) == 0) {
        EXPECT_EQ(reached_sink, 0u) << label << " is not subscribed";
      }
      EXPECT_EQ(host.sink.references(), 0) << label << ": the sink reference is given back";
      EXPECT_EQ(run.failure.calls() - counted_before, run.counted_in_reads - reads_before)
          << label << ": forwarding itself allocates nothing";
    }
    host.sink.SetHandler(nullptr);

    std::int32_t released = -1;
    Step(run, "release", None.Of(source()), [&] { released = bridge->Release(); });
    EXPECT_EQ(released, 0);
    EXPECT_TRUE(kernel.state(receiver).closed());
    EXPECT_TRUE(kernel.state(receiver).handlers().empty()) << "every registered class removed";
    EXPECT_EQ(run.failure.calls(), run.counted) << "allocations outside the steps";
    ExpectNothingLeft(run);
  }
};

TEST_P(AllocationFailureStressTest, EveryAllocationFailsInTurn) {
  std::int32_t total = 0;
  {
    SCOPED_TRACE("counting run");
    SweepRun run(Arming{}, source(), *module_seams_);
    RunScenario(run);
    total = run.failure.calls();
    EXPECT_EQ(run.failure.failures(), 0);
    // So that a sweep can never pass by sweeping nothing.
    EXPECT_EQ(total, GetParam().allocations);
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(total, 0);
  for (std::int32_t nth = 1; nth <= total; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + " of " + std::to_string(total) + " fails" +
                 (GetParam().persistent ? ", and every later one" : ""));
    {
      // Its kernel is gone before the clean run makes the next: one kernel per process.
      SweepRun run(Arming{nth, GetParam().persistent}, source(), *module_seams_);
      RunScenario(run);
      if (GetParam().persistent) {
        EXPECT_EQ(run.failure.failures(), run.failure.calls() - nth + 1);
      } else {
        EXPECT_EQ(run.failure.failures(), 1);
      }
    }
    {
      SCOPED_TRACE("once the failures stop");
      SweepRun clean(Arming{}, source(), *module_seams_);
      RunScenario(clean);
      EXPECT_EQ(clean.failure.calls(), total) << "the module works as before";
    }
    if (HasFailure()) {
      break;  // the first failing run says enough
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AllocationFailureStressTest,
    // The bridge's block and a held string's growth; two blocks for each text and byte
    // read, one for the text copy into a held host string; a map node for each class,
    // the key index's first table, and a copy of the one component longer than 255 units.
    ::testing::Values(SweepCase{"HostAllocatorOnce", Source::HostAllocator, false, 2},
                      SweepCase{"HostAllocatorFromThenOn", Source::HostAllocator, true, 2},
                      SweepCase{"ProcessHeapOnce", Source::ProcessHeap, false, 13},
                      SweepCase{"ProcessHeapFromThenOn", Source::ProcessHeap, true, 13},
                      SweepCase{"OperatorNewOnce", Source::OperatorNew, false, 5},
                      SweepCase{"OperatorNewFromThenOn", Source::OperatorNew, true, 5}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// A text longer than a string can hold fails as a copy that ran out of memory, before any
// block is asked for: ResultFailed, the variant untouched, whatever the target.
class TextCopyFailureStressTest : public stress::TestBuildFixture {
 protected:
  void ExpectCopyFailures(const std::vector<std::uint32_t>& lengths) {
    World world;
    void* out = Poison<void>();
    ASSERT_EQ(factory_->CreateInstance(world.host.services(), kd::IQuiranServiceInterfaceId, &out),
              ulk::ResultOk);
    auto* bridge = static_cast<kd::IQuiranService*>(out);
    const kd::MessageKey key{7, 1};
    ASSERT_EQ(bridge->Subscribe(1, &key), ulk::ResultOk);
    quiran::KernelObject* receiver = world.kernel.last_receiver();

    static const ulk::wchar16 text[] = ULK_WIDE("some text");
    for (const std::uint32_t length : lengths) {
      SCOPED_TRACE("length " + std::to_string(length));
      sim::StructureBuilder message = stress::BuildMessage();
      message.SetTextRecord(stress::TextOffset, text, length);
      ulk::Result result = ulk::ResultOk;
      std::uint32_t kind = 0xFFFFFFFFu;
      world.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
        sim::HostVariant value;
        result = storage->GetValue(ULK_WIDE("text"), value.get());
        kind = value->kind();
      });
      ResetSeams();
      EXPECT_TRUE(world.kernel.DeliverStructure(receiver, 7, 1, message.payload()));
      EXPECT_EQ(result, ulk::ResultFailed);
      EXPECT_EQ(kind, ulk::EmptyKind);
      EXPECT_EQ(module_seams_->heap_failure.calls(), 0) << "no block asked for";
    }
    world.host.sink.SetHandler(nullptr);
    EXPECT_EQ(bridge->Release(), 0);
    EXPECT_EQ(world.host.references(), 0) << world.host.HeldReferences();
    ExpectHeapBalanced();
  }
};

TEST_F(TextCopyFailureStressTest, ATextLongerThanAStringCanHoldFailsAsACopyFailure) {
  ExpectCopyFailures({0x7FFFFFFFu, 0xFFFFFFFFu});
}

TEST_F(TextCopyFailureStressTest, ATextOfTwoToTheThirtyFirstUnitsOrMoreFailsAsACopyFailure) {
  ExpectCopyFailures({0x80000000u, 0x80000001u});
}
}  // namespace
