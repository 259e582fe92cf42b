// Every kernel operation that the module calls failed in turn over a whole scenario, and
// every text conversion the kernel is asked for refused in turn: create a bridge,
// subscribe, forward messages whose reads cover every type code and both kinds of
// nesting, release. A first run counts the calls; then each call fails, once alone and
// once with every later one failing too. Each failing call gets the answer that the table
// below documents for its operation, nothing is left behind, and a whole scenario run
// once the failures stop works as if none had happened.
#include "sim/kernel/kernel_results.h"
#include "tests/support/memory_checker.h"
#include "tests/support/stress_support.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using sim::Operation;
using test_support::Poison;

/// What the module makes of a failing call.
enum class Effect {
  /// CreateInstance gives ResultFailed, null, and holds nothing.
  CreationFails,
  /// The module carries on as if the call had succeeded.
  Ignored,
  /// Subscribe gives ResultFailed; the keys stay, and a later Subscribe registers the class.
  SubscribeFails,
  /// The message does not reach the sink.
  MessageDropped,
  /// GetValue gives ResultFailed and leaves the variant as it was.
  ReadFails,
  /// The entry being compared does not match: a read fails when that entry was the one it
  /// needed.
  MatchLost,
  /// As Ignored; the kernel keeps the buffer that it did not take back.
  BufferKept,
};

struct FaultCase {
  const char* name;
  /// The operation failed, or none for the kernel's text conversions.
  std::optional<Operation> operation;
  Effect effect;
};

// What each failing kernel call gives, as the module decides it:
//   LoadModule, CreateChildObject, SetPointerProperty   creation fails (ResultFailed)
//   FinishObjectCreation                                 ignored: the receiver is usable
//   GetPointerProperty                                   the message is dropped
//   AddMessageHandler                                    Subscribe gives ResultFailed
//   RemoveMessageHandler, CloseObject                    ignored: Release gives 0
//   FreeKernelMemory                                     ignored; the kernel keeps the buffer
//   FindStructureDescriptor                              the read gives ResultFailed
//   ResolveKernelFunction                                the entry compared does not match;
//                                                        resolving is tried again on the next
//   KernelStringConvert (out of memory)                  the entry compared does not match
const FaultCase Cases[] = {
    {"LoadModule", Operation::LoadModule, Effect::CreationFails},
    {"CreateChildObject", Operation::CreateChildObject, Effect::CreationFails},
    {"SetPointerProperty", Operation::SetPointerProperty, Effect::CreationFails},
    {"FinishObjectCreation", Operation::FinishObjectCreation, Effect::Ignored},
    {"GetPointerProperty", Operation::GetPointerProperty, Effect::MessageDropped},
    {"AddMessageHandler", Operation::AddMessageHandler, Effect::SubscribeFails},
    {"RemoveMessageHandler", Operation::RemoveMessageHandler, Effect::Ignored},
    {"CloseObject", Operation::CloseObject, Effect::Ignored},
    {"FreeKernelMemory", Operation::FreeKernelMemory, Effect::BufferKept},
    {"FindStructureDescriptor", Operation::FindStructureDescriptor, Effect::ReadFails},
    {"ResolveKernelFunction", Operation::ResolveKernelFunction, Effect::MatchLost},
    {"TextConversion", std::nullopt, Effect::MatchLost},
};

/// One GetValue of the scenario, with what it gives when nothing fails.
struct Read {
  const ulk::wchar16* path;
  /// Whether every component has an entry; a path that does not resolve fails anyway.
  bool resolves;
  sim::ValueRecord value;
};

/// Every read starts from this value; a failed one must leave it.
constexpr std::int32_t HeldValue = 0x5EED5EED;

struct Message {
  kd::MessageKey key;
  std::vector<Read> reads;
  bool subscribed;
};

const std::vector<Message>& Messages() {
  using sim::ValueRecord;
  static const std::vector<Message> messages = {
      {{7, 1},
       {
           {ULK_WIDE("u8"), true, ValueRecord::Int32(stress::UInt8Value)},
           {ULK_WIDE("u16"), true, ValueRecord::Int32(stress::UInt16Value)},
           {ULK_WIDE("i32"), true, ValueRecord::Int32(stress::Int32Value)},
           {ULK_WIDE("u32"), true,
            ValueRecord::Int32(static_cast<std::int32_t>(stress::UInt32Value))},
           {ULK_WIDE("i16"), true, ValueRecord::Int32(stress::Int16Value)},
           {ULK_WIDE("i64"), true, ValueRecord::Int64(stress::Int64Value)},
           {ULK_WIDE("bytes"), true, ValueRecord::Bytes(stress::BytesValue())},
           {ULK_WIDE("text"), true, ValueRecord::Text(stress::TextValue)},
           {ULK_WIDE("inner.count"), true, ValueRecord::Int32(stress::InnerCountValue)},
           {ULK_WIDE("dc.v"), true, ValueRecord::Int32(stress::DeclaredValue)},
           {ULK_WIDE("absent"), false, {}},
           {ULK_WIDE("i32.x"), false, {}},
       },
       true},
      {{9, 1},
       {
           {ULK_WIDE("in.c"), true, ValueRecord::Int32(stress::InnerCountValue)},
           {ULK_WIDE("dc.v"), true, ValueRecord::Int32(stress::DeclaredValue)},
       },
       true},
      {{7, 2},
       {
           {ULK_WIDE("text"), true, ValueRecord::Text(stress::TextValue)},
           {ULK_WIDE("bytes"), true, ValueRecord::Bytes(stress::BytesValue())},
       },
       true},
      // A registered class, but not this id.
      {{7, 3}, {}, false},
  };
  return messages;
}

const std::vector<kd::MessageKey> SubscribedKeys = {{7, 1}, {9, 1}, {7, 2}};

/// What the counting run saw of the conversions in each read, in order: how many, and
/// which of them (1-based) belong to the comparison with the entry that matched.
struct ConversionsOfRead {
  std::int32_t count = 0;
  std::set<std::int32_t> matching;
};

/// Fails the `nth` call (1-based), and with `persistent` every later one; 0 fails none.
struct Arming {
  std::int32_t nth = 0;
  bool persistent = false;
};

struct World {
  World() { stress::RegisterMessageTypes(kernel); }
  sim::Kernel kernel;
  sim::Host host{kernel};
};

class KernelFaultStressTest : public stress::TestBuildFixture,
                              public ::testing::WithParamInterface<FaultCase> {
 protected:
  void TearDown() override {
    sim::ConversionFailure().Disarm();
    TestBuildFixture::TearDown();
  }

  /// The module loaded afresh: its text functions are not resolved yet.
  void Reload() {
    module_seams_ = nullptr;
    factory_ = nullptr;
    module_.reset();
    TestBuildFixture::SetUp();
  }

  static ulk::platform::FailureSwitch& SwitchOf(World& world) {
    const FaultCase& fault = GetParam();
    return fault.operation ? world.kernel.failures().Counted(*fault.operation)
                           : sim::ConversionFailure();
  }

  /// One whole scenario; returns how often the swept call was made. With `record`, the
  /// run (which must not fail anything) fills `conversions_` for the failing runs to read.
  std::int32_t RunScenario(const Arming& arming, bool record = false);

  std::vector<ConversionsOfRead> conversions_;
  const sim::StructureBuilder message_ = stress::BuildMessage();
};

std::string Narrow(const ulk::wchar16* text) {
  std::string narrow;
  for (; *text != 0; ++text) {
    narrow.push_back(static_cast<char>(*text));
  }
  return narrow;
}

/// Where a step's first failing call falls among the step's calls, numbered `before` + 1
/// to `after`: its 1-based position in the step, or 0 when none of them fails.
std::int32_t FirstFailureIn(const Arming& arming, std::int32_t before, std::int32_t after) {
  if (arming.nth <= 0) {
    return 0;
  }
  const std::int32_t first = arming.persistent ? std::max(arming.nth, before + 1) : arming.nth;
  return first > before && first <= after ? first - before : 0;
}

std::int32_t KernelFaultStressTest::RunScenario(const Arming& arming, bool record) {
  const Effect effect = GetParam().effect;
  ResetSeams();
  sim::ResetTextCounts();
  const std::size_t live_before = sim::TextCounts().live_buffers;
  World world;
  ulk::platform::FailureSwitch& failure = SwitchOf(world);
  failure.Arm(arming.nth, arming.persistent);
  // Whether a failure has fallen in an earlier step, and where the last step's fell.
  bool failed_before = false;
  auto step = [&](auto&& body) {
    const std::int32_t before = failure.calls();
    body();
    return FirstFailureIn(arming, before, failure.calls());
  };
  auto after_step = [&](std::int32_t first) { failed_before = failed_before || first != 0; };
  const bool persisting = arming.persistent;

  void* out = Poison<void>();
  ulk::Result created = ulk::ResultOk;
  const std::int32_t create_failure = step([&] {
    created = factory_->CreateInstance(world.host.services(), kd::IQuiranServiceInterfaceId, &out);
  });
  after_step(create_failure);
  if (create_failure != 0 && effect == Effect::CreationFails) {
    EXPECT_EQ(created, ulk::ResultFailed);
    EXPECT_EQ(out, nullptr);
  } else {
    EXPECT_EQ(create_failure == 0 || effect == Effect::Ignored, true)
        << "no failure of this operation may fall in the creation";
    EXPECT_EQ(created, ulk::ResultOk);
    EXPECT_NE(out, nullptr);
  }
  auto* bridge = created == ulk::ResultOk ? static_cast<kd::IQuiranService*>(out) : nullptr;
  quiran::KernelObject* receiver = bridge != nullptr ? world.kernel.last_receiver() : nullptr;

  if (bridge != nullptr) {
    // The second call repeats every key: it makes good what a passing failure undid.
    for (int call = 1; call <= 2; ++call) {
      ulk::Result subscribed = ulk::ResultOk;
      const std::int32_t failed_at = step([&] {
        subscribed = bridge->Subscribe(static_cast<std::uint32_t>(SubscribedKeys.size()),
                                       SubscribedKeys.data());
      });
      after_step(failed_at);
      const bool fails = failed_at != 0 && effect == Effect::SubscribeFails;
      EXPECT_EQ(subscribed, fails ? ulk::ResultFailed : ulk::ResultOk) << "subscribe " << call;
    }
    if (!persisting) {
      const std::vector<std::uint32_t> handlers = world.kernel.state(receiver).handlers();
      EXPECT_EQ(std::set<std::uint32_t>(handlers.begin(), handlers.end()),
                (std::set<std::uint32_t>{7, 9}));
    }

    std::size_t read_index = 0;
    std::uint32_t sink_calls = 0;
    const Message* current = nullptr;
    world.host.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage* storage) {
      ++sink_calls;
      ASSERT_NE(current, nullptr);
      EXPECT_EQ(key, current->key);
      for (const Read& read : current->reads) {
        const std::string label =
            "read " + std::to_string(read_index + 1) + " (" + Narrow(read.path) + ")";
        sim::HostVariant value;
        value->assign(HeldValue);
        ulk::Result result = ulk::ResultOk;
        const std::size_t calls_before = sim::TextCalls().size();
        const bool was_failing = failed_before;
        const std::int32_t failed_at =
            step([&] { result = storage->GetValue(read.path, value.get()); });
        after_step(failed_at);
        if (record) {
          ConversionsOfRead seen;
          std::vector<std::int32_t> pending;
          const std::vector<sim::TextCall> calls = sim::TextCalls();
          for (std::size_t i = calls_before; i < calls.size(); ++i) {
            if (calls[i].function == sim::TextFunction::Convert) {
              pending.push_back(++seen.count);
            } else {
              if (calls[i].result == sim::KernelOk) {
                seen.matching.insert(pending.begin(), pending.end());
              }
              pending.clear();
            }
          }
          conversions_.push_back(seen);
        }
        // Whether this read must fail where it would otherwise give its value.
        bool fails = false;
        switch (effect) {
          case Effect::ReadFails:
            fails = failed_at != 0 || (persisting && was_failing);
            break;
          case Effect::MatchLost:
            if (persisting && was_failing) {
              fails = true;
            } else if (failed_at != 0) {
              const ConversionsOfRead& seen = conversions_.at(read_index);
              if (!GetParam().operation) {
                // A refused conversion loses the comparison it belongs to.
                fails = persisting ? !seen.matching.empty() && failed_at <= *seen.matching.rbegin()
                                   : seen.matching.count(failed_at) != 0;
              } else {
                // Resolving happens at the first comparison of the process, which does not
                // match; it is tried again at the next one.
                fails = persisting;
              }
            }
            break;
          default:
            break;
        }
        const bool value_expected = read.resolves && !fails;
        EXPECT_EQ(result, value_expected ? ulk::ResultOk : ulk::ResultFailed) << label;
        EXPECT_EQ(sim::RecordOf(*value),
                  value_expected ? read.value : sim::ValueRecord::Int32(HeldValue))
            << label;
        ++read_index;
      }
    });

    for (const Message& message : Messages()) {
      current = &message;
      const std::uint32_t calls_before = sink_calls;
      const bool registered = world.kernel.state(receiver).HasHandler(message.key.message_class);
      bool delivered = false;
      const bool was_failing = failed_before;
      // Failures within the reads are accounted for by the reads themselves.
      const std::int32_t before = failure.calls();
      delivered = world.kernel.DeliverStructure(receiver, message.key.message_class,
                                                message.key.message_id, message_.payload());
      const bool dropped =
          effect == Effect::MessageDropped &&
          (FirstFailureIn(arming, before, failure.calls()) != 0 || (persisting && was_failing));
      after_step(effect == Effect::MessageDropped ? FirstFailureIn(arming, before, failure.calls())
                                                  : 0);
      EXPECT_EQ(delivered, registered);
      EXPECT_EQ(sink_calls - calls_before, delivered && message.subscribed && !dropped ? 1u : 0u)
          << "message (" << message.key.message_class << ", " << message.key.message_id << ")";
      EXPECT_EQ(world.host.sink.references(), 0);
    }
    world.host.sink.SetHandler(nullptr);
    if (record) {
      EXPECT_EQ(read_index, conversions_.size());
    }

    std::int32_t released = -1;
    step([&] { released = bridge->Release(); });
    EXPECT_EQ(released, 0);
  }

  const std::int32_t calls = failure.calls();
  failure.Disarm();
  const std::int32_t kept = effect == Effect::BufferKept ? failure.failures() : 0;
  EXPECT_EQ(CanUnload(), 0) << "the module lock is still held";
  EXPECT_EQ(world.host.references(), 0) << world.host.HeldReferences();
  EXPECT_EQ(world.host.allocator.live_blocks(), 0u) << world.host.allocator.Leaks();
  EXPECT_EQ(world.host.allocator.bad_frees(), 0);
  const sim::TextFunctionCounts text = sim::TextCounts();
  EXPECT_EQ(text.live_buffers, live_before + static_cast<std::size_t>(kept))
      << "kernel text buffers";
  EXPECT_EQ(text.bad_frees, 0u);
  ExpectHeapBalanced();
  EXPECT_EQ(module_seams_->new_blocks.Live(), 0);
  EXPECT_EQ(world.host.sink.overlapping_calls(), 0u);
  // What the kernel failed to take back, it takes back now, for the runs that follow.
  for (const sim::KernelCall& call : world.kernel.CallsOf(Operation::FreeKernelMemory)) {
    if (call.injected) {
      sim::FreeKernelBuffer(reinterpret_cast<void*>(call.args.at(0)));
    }
  }
  return calls;
}

TEST_P(KernelFaultStressTest, EveryCallFailsInTurnAndTheModuleWorksOnceTheFailuresStop) {
  std::int32_t total = 0;
  {
    SCOPED_TRACE("counting run");
    conversions_.clear();
    total = RunScenario(Arming{}, true);
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(total, 0) << "the scenario never makes the call";
  // Under a memory checker a run is some 30 times slower: a long sweep there fails an even
  // spread of about 40 of its calls, the first and the last included.
  const std::int32_t step =
      test_support::UnderMemoryChecker() ? std::max<std::int32_t>(1, total / 40) : 1;
  const auto next = [total, step](std::int32_t nth) {
    return nth < total && nth + step > total ? total : nth + step;
  };
  for (const bool persistent : {false, true}) {
    for (std::int32_t nth = 1; nth <= total; nth = next(nth)) {
      SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(total) + " fails" +
                   (persistent ? ", and every later one" : ""));
      // Each run on a module loaded afresh, as the counting run was: its text functions
      // are resolved in the run.
      Reload();
      RunScenario(Arming{nth, persistent});
      {
        SCOPED_TRACE("once the failures stop");
        RunScenario(Arming{});
      }
      if (HasFailure()) {
        return;  // the first failing run says enough
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, KernelFaultStressTest, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
