// Every entry point of the kit's C interface under failing allocations and thread starts:
// the N-th allocation (once, and from then on) and the N-th thread start fail, for N = 1
// until the call no longer meets a failure. Each call must return its failure result or
// succeed, never let an exception out or end the process, and a failed call must leave
// nothing allocated and nothing changed.
#include "sim/c_api/quiran_sim_c.h"

#include "platform/seams/seam_control.h"
#include "quiran_bridge/kernel.h"
#include "sim/kernel/kernel_threads.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace {

using ulk::platform::FailureSwitch;
using ulk::platform::seams::Control;

constexpr std::uint32_t Type = 300;
constexpr std::uint32_t MessageClass = 7;
constexpr std::uint32_t Word = sizeof(void*);
constexpr unsigned Threads = 3;
constexpr unsigned PerThread = 2;

std::int32_t ULK_CALL Callback(quiran::KernelObject* receiver, std::uint32_t, std::uint32_t,
                               std::uint32_t, std::uint32_t, std::uint32_t, void*, std::uint32_t) {
  // A kernel operation on the kernel thread, as the module's callback makes: recorded.
  receiver->GetPointerProperty(quiran::BridgePointerProperty);
  return 0;
}

quiran_sim_message Make(void* context, unsigned, unsigned) {
  return quiran_sim_message{MessageClass, 1, context};
}
void Write(void* context, unsigned thread, unsigned index, quiran_sim_message* message) {
  *message = Make(context, thread, index);
}

// What every call starts from, made while nothing fails.
struct State {
  State() {
    kernel = quiran_sim_kernel_create();
    quiran_KernelObject* root = quiran_sim_kernel_root(kernel);
    root->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0);
    const quiran::ReceiveCallback callback = &Callback;
    void* word;
    std::memcpy(&word, &callback, sizeof(word));
    receiver->SetPointerProperty(quiran::ReceiveCallbackProperty, word);
    receiver->FinishObjectCreation();
    receiver->AddMessageHandler(MessageClass, root);
    structure = quiran_sim_structure_create(Type, 4 * Word);
    const std::int32_t live = ulk::platform::seams::Control().new_blocks.Live();
    nested = quiran_sim_structure_create(Type + 1, 2 * Word);
    nested_blocks = ulk::platform::seams::Control().new_blocks.Live() - live;
  }
  ~State() {
    quiran_sim_structure_destroy(structure);
    quiran_sim_kernel_destroy(kernel);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  quiran_sim_kernel* kernel = nullptr;
  quiran_KernelObject* receiver = nullptr;
  quiran_sim_structure* structure = nullptr;
  quiran_sim_structure* nested = nullptr;  // taken over by set_structure, else destroyed
  std::int32_t nested_blocks = 0;
  bool nested_taken = false;
};

// One entry point: `call` makes the call and says whether it succeeded; `unchanged`
// says, after a failed call, whether the state is as it was.
struct EntryPoint {
  const char* name;
  std::function<bool(State&)> call;
  std::function<bool(State&)> unchanged;
};

bool Always(State&) {
  return true;
}

// Beyond any short-string buffer, so that its copy allocates.
const char LongText[] = "a text of more than forty characters, in UTF-8: déjà vu";

const quiran_sim_field Fields[] = {{"count", 3, Word, 0, 0}, {"title", 8, 2 * Word, 0, 0}};

const EntryPoint EntryPoints[] = {
    {"kernel_create",
     [](State&) {
       quiran_sim_kernel* kernel = quiran_sim_kernel_create();
       quiran_sim_kernel_destroy(kernel);
       return kernel != nullptr;
     },
     Always},
    {"register_structure",
     [](State& state) {
       return quiran_sim_kernel_register_structure(state.kernel, Type, Fields, 2) == 0;
     },
     [](State& state) {
       // Nothing half-registered: the type can still be registered.
       return quiran_sim_kernel_register_structure(state.kernel, Type, Fields, 2) == 0;
     }},
    {"structure_create",
     [](State&) {
       quiran_sim_structure* structure = quiran_sim_structure_create(Type, 4 * Word);
       quiran_sim_structure_destroy(structure);
       return structure != nullptr;
     },
     Always},
    {"structure_set_int32",
     [](State& state) { return quiran_sim_structure_set_int32(state.structure, Word, 5) == 0; },
     Always},
    {"structure_set_int64",
     [](State& state) { return quiran_sim_structure_set_int64(state.structure, Word, 5) == 0; },
     Always},
    {"structure_set_bytes",
     [](State& state) {
       const std::uint8_t bytes[] = {1, 2, 3};
       return quiran_sim_structure_set_bytes(state.structure, Word, bytes, 3) == 0;
     },
     Always},
    {"structure_set_text",
     [](State& state) {
       return quiran_sim_structure_set_text(state.structure, 2 * Word, LongText) == 0;
     },
     Always},
    {"structure_set_structure",
     [](State& state) {
       state.nested_taken = true;
       return quiran_sim_structure_set_structure(state.structure, 2 * Word, state.nested) == 0;
     },
     Always},
    {"deliver_from_threads",
     [](State& state) {
       std::uint32_t delivered = 0;
       const int result = quiran_sim_kernel_deliver_from_threads(
           state.kernel, state.receiver, Threads, PerThread, &Make,
           quiran_sim_structure_payload(state.structure), &delivered);
       return result == 0 && delivered == Threads * PerThread;
     },
     Always},
    {"deliver_written_from_threads",
     [](State& state) {
       std::uint32_t delivered = 0;
       const int result = quiran_sim_kernel_deliver_written_from_threads(
           state.kernel, state.receiver, Threads, PerThread, &Write,
           quiran_sim_structure_payload(state.structure), &delivered);
       return result == 0 && delivered == Threads * PerThread;
     },
     Always},
    {"counts",
     [](State& state) {
       quiran_sim_counts counts{};
       return quiran_sim_kernel_counts(state.kernel, &counts) == 0 && counts.receivers == 1 &&
              counts.handlers == 1;
     },
     Always},
    {"set_recording",
     [](State& state) { return quiran_sim_kernel_set_recording(state.kernel, 0) == 0; }, Always},
    {"set_record_limit",
     [](State& state) { return quiran_sim_kernel_set_record_limit(state.kernel, 3) == 0; }, Always},
};

// Runs `entry` with `failure` armed at N = 1, 2, ... until a call meets no failure; that
// call must succeed. Returns the number of calls that met one.
int Sweep(const EntryPoint& entry, FailureSwitch& failure, bool and_later) {
  for (int nth = 1;; ++nth) {
    State state;
    if (std::string(entry.name) == "kernel_create") {
      quiran_sim_kernel_destroy(state.kernel);  // one kernel per process
      state.kernel = nullptr;
    }
    const std::int32_t live_before = Control().new_blocks.Live();
    failure.Arm(nth, and_later);
    bool succeeded = false;
    bool escaped = false;
    try {
      succeeded = entry.call(state);
    } catch (...) {
      escaped = true;
    }
    const std::int32_t failures = failure.failures();
    failure.Arm(0);
    // set_structure destroys the nested structure on failure too.
    const std::int32_t live_after =
        Control().new_blocks.Live() + (state.nested_taken ? state.nested_blocks : 0);
    if (!state.nested_taken) {
      quiran_sim_structure_destroy(state.nested);
    }
    EXPECT_FALSE(escaped) << entry.name << ": an exception left the call, failure " << nth;
    if (failures == 0) {
      EXPECT_TRUE(succeeded) << entry.name << " failed with no failure injected";
      return nth - 1;
    }
    if (!succeeded) {
      EXPECT_EQ(live_after, live_before) << entry.name << " kept memory after failure " << nth;
      EXPECT_TRUE(entry.unchanged(state)) << entry.name << " changed state, failure " << nth;
    }
  }
}

// Whether this program's operator new is the failing seam: ThreadSanitizer's run time
// defines its own (the seam is then not linked), and memcheck replaces every one.
bool HasNewSeam() {
  const std::int32_t before = Control().new_blocks.allocations.load();
  void* block = ::operator new(16);  // a call, not a new-expression: never left out
  ::operator delete(block);
  return Control().new_blocks.allocations.load() != before;
}
constexpr const char* NoNewSeam =
    "operator new is not this program's own here (ThreadSanitizer or memcheck replaces it), "
    "so no allocation can be made to fail";

class CInterfaceUnderFailures : public ::testing::TestWithParam<EntryPoint> {
 protected:
  void SetUp() override {
    if (!HasNewSeam()) {
      GTEST_SKIP() << NoNewSeam;
    }
    quiran_sim_kernel* probe = quiran_sim_kernel_create();
    ASSERT_NE(probe, nullptr);
    quiran_sim_kernel_destroy(probe);
  }
};

TEST_P(CInterfaceUnderFailures, EachAllocationThatFailsOnceIsAFailureResult) {
  Sweep(GetParam(), Control().new_failure, false);
}

TEST_P(CInterfaceUnderFailures, AllocationsThatFailFromThenOnAreAFailureResult) {
  Sweep(GetParam(), Control().new_failure, true);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, CInterfaceUnderFailures, ::testing::ValuesIn(EntryPoints),
                         [](const ::testing::TestParamInfo<EntryPoint>& info) {
                           return std::string(info.param.name);
                         });

TEST(CInterfaceUnderFailures, TheSweepReachesTheAllocationsOfEachCall) {
  if (!HasNewSeam()) {
    GTEST_SKIP() << NoNewSeam;
  }
  // The sweep is only as good as the failures it injects: these calls allocate.
  for (const char* name :
       {"kernel_create", "register_structure", "structure_create", "structure_set_text",
        "deliver_from_threads", "deliver_written_from_threads", "counts"}) {
    for (const EntryPoint& entry : EntryPoints) {
      if (std::string(entry.name) == name) {
        EXPECT_GT(Sweep(entry, Control().new_failure, false), 0) << name;
      }
    }
  }
}

// A structure nested in itself would be taken over, and so destroyed, before the copy:
// it is refused with nothing freed and nothing written.
TEST(CInterfaceUnderFailures, AStructureNestedInItselfIsRefusedAndKept) {
  if (!HasNewSeam()) {
    GTEST_SKIP() << NoNewSeam;
  }
  State state;
  ASSERT_EQ(quiran_sim_structure_set_int32(state.structure, Word, 41), 0);
  const std::int32_t live = Control().new_blocks.Live();
  EXPECT_EQ(quiran_sim_structure_set_structure(state.structure, Word, state.structure), -1);
  EXPECT_EQ(Control().new_blocks.Live(), live);
  const auto* object =
      static_cast<const unsigned char*>(quiran_sim_structure_payload(state.structure));
  ASSERT_NE(object, nullptr);
  std::int32_t count = 0;
  std::memcpy(&count, object + Word, sizeof(count));
  EXPECT_EQ(count, 41);
  // Still a structure of its own, which takes another in.
  EXPECT_EQ(quiran_sim_structure_set_structure(state.structure, 2 * Word, state.nested), 0);
}

TEST(CInterfaceUnderFailures, AThreadThatCannotStartFailsTheDeliveryAndNoneDelivers) {
  for (std::int32_t nth = 1; nth <= static_cast<std::int32_t>(Threads); ++nth) {
    State state;
    sim::ThreadStartFailure().Arm(nth);
    std::uint32_t delivered = 99;
    const int result = quiran_sim_kernel_deliver_from_threads(
        state.kernel, state.receiver, Threads, PerThread, &Make,
        quiran_sim_structure_payload(state.structure), &delivered);
    const std::int32_t failures = sim::ThreadStartFailure().failures();
    sim::ThreadStartFailure().Arm(0);
    quiran_sim_counts counts{};
    ASSERT_EQ(quiran_sim_kernel_counts(state.kernel, &counts), 0);
    EXPECT_EQ(failures, 1) << "thread " << nth;
    EXPECT_EQ(result, -1) << "thread " << nth;
    EXPECT_EQ(delivered, 99u) << "thread " << nth;
    EXPECT_EQ(counts.deliveries, 0u) << "thread " << nth;
    quiran_sim_structure_destroy(state.nested);
  }
  State state;
  std::uint32_t delivered = 0;
  sim::ThreadStartFailure().Arm(Threads + 1);
  EXPECT_EQ(quiran_sim_kernel_deliver_from_threads(
                state.kernel, state.receiver, Threads, PerThread, &Make,
                quiran_sim_structure_payload(state.structure), &delivered),
            0);
  EXPECT_EQ(sim::ThreadStartFailure().failures(), 0);
  sim::ThreadStartFailure().Arm(0);
  EXPECT_EQ(delivered, Threads * PerThread);
  quiran_sim_structure_destroy(state.nested);
}

}  // namespace
