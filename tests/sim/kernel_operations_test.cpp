// The kernel's operations as the module calls them: through the table of each object.
#include "sim/kernel/kernel.h"
#include "sim/kernel/text_functions.h"
#include "tests/support/poison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using sim::Operation;
using sim::Word;
using ::testing::ElementsAre;

using test_support::Poison;

// Gives a signed argument the form it has in a call record. Going through 32 unsigned bits fills
// the upper half of a 64-bit word with zeros: -1 becomes 0xFFFFFFFF, where a direct conversion
// would set all 64 bits.
std::uintptr_t Bits(std::int32_t value) {
  return static_cast<std::uint32_t>(value);
}

TEST(KernelObjects, EveryObjectSharesOneFullTable) {
  sim::Kernel kernel;
  quiran::KernelObject* root = kernel.root();
  quiran::KernelObject* receiver = nullptr;
  quiran::KernelObject* module = nullptr;
  // One object of each kind is made, so the loop below compares a root, a receiver and a module.
  ASSERT_EQ(root->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0), 0);
  ASSERT_EQ(root->LoadModule(&module, "m", 1, quiran::NarrowTextCodePage), 0);

  for (quiran::KernelObject* object : {root, receiver, module}) {
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->table, root->table);
    EXPECT_TRUE(kernel.Owns(object));
  }
  // Reads the table as a plain run of pointer-sized slots, one for each operation. The table must
  // therefore hold nothing but function pointers, OperationCount of them.
  const auto* slots = reinterpret_cast<void* const*>(root->table);
  for (std::size_t slot = 0; slot < sim::OperationCount; ++slot) {
    EXPECT_NE(slots[slot], nullptr) << "slot " << slot;
  }
  EXPECT_EQ(kernel.state(root).kind(), sim::KernelObjectKind::Root);
  EXPECT_EQ(kernel.state(receiver).kind(), sim::KernelObjectKind::Receiver);
  EXPECT_EQ(kernel.state(module).kind(), sim::KernelObjectKind::Module);

  // A second living kernel needs this tag. Its objects are foreign to the first one: Owns says no,
  // and state throws instead of returning something made up.
  sim::Kernel other(sim::AlongsideAnother);
  EXPECT_FALSE(kernel.Owns(other.root()));
  EXPECT_THROW(kernel.state(other.root()), std::invalid_argument);
}

TEST(KernelObjects, LoadModuleRecordsExactlyLengthBytesAndGivesAHandle) {
  sim::Kernel kernel;
  quiran::KernelObject* module = Poison<quiran::KernelObject>();
  // The length ends the name, not a zero: "params.qmxJUNK" is read as "params.qmx".
  ASSERT_EQ(kernel.root()->LoadModule(&module, "params.qmxJUNK", 10, quiran::NarrowTextCodePage),
            sim::KernelOk);
  ASSERT_THAT(kernel.modules(), ElementsAre(module));
  EXPECT_EQ(kernel.state(module).module_name(), "params.qmx");
  EXPECT_EQ(kernel.state(module).code_page(), quiran::NarrowTextCodePage);

  const auto calls = kernel.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].object, kernel.root());
  EXPECT_EQ(calls[0].operation, Operation::LoadModule);
  // The arguments hold only the length and the code page. The name is kept as text, the address of
  // the output in out, and the pointer written there in value.
  EXPECT_THAT(calls[0].args, ElementsAre(10u, Bits(quiran::NarrowTextCodePage)));
  EXPECT_EQ(calls[0].text, "params.qmx");
  EXPECT_EQ(calls[0].out, static_cast<void*>(&module));
  EXPECT_EQ(calls[0].value, Word(module));
  EXPECT_FALSE(kernel.Owns(nullptr));
}

TEST(KernelObjects, CreateChildObjectMakesAnUnfinishedReceiver) {
  sim::Kernel kernel;
  EXPECT_EQ(kernel.last_receiver(), nullptr);
  quiran::KernelObject* first = nullptr;
  quiran::KernelObject* second = nullptr;
  ASSERT_EQ(kernel.root()->CreateChildObject(&first, quiran::ReceiverInterfaceId, 0, 0), 0);
  // An arbitrary interface id is accepted and kept with both arguments, so a test can check what
  // was asked for.
  ASSERT_EQ(kernel.root()->CreateChildObject(&second, 77, 5, 6), 0);

  EXPECT_NE(first, second);
  EXPECT_THAT(kernel.receivers(), ElementsAre(first, second));
  EXPECT_EQ(kernel.last_receiver(), second);
  // This is a live view, not a snapshot: the same reference shows the receiver as unfinished here
  // and as finished after the call below.
  const sim::KernelObjectState& state = kernel.state(second);
  EXPECT_EQ(state.iid(), 77u);
  EXPECT_THAT(state.creation_args(), ElementsAre(5u, 6u));
  EXPECT_FALSE(state.finished());
  EXPECT_FALSE(state.closing());
  EXPECT_FALSE(state.closed());

  EXPECT_EQ(second->FinishObjectCreation(), sim::KernelOk);
  EXPECT_TRUE(state.finished());
  EXPECT_FALSE(kernel.state(first).finished());
  // Index 1 is the second creation. Its record lists the interface id and the two arguments; the
  // output address is not among them.
  EXPECT_THAT(kernel.CallsOf(Operation::CreateChildObject)[1].args, ElementsAre(77u, 5u, 6u));
}

// GetPointerProperty returns the stored pointer and no result code, so a caller cannot tell a
// property never set from one set to null. The state's has_property can.
TEST(KernelObjects, PointerPropertiesHoldAnyIdAndReturnTheValueItself) {
  sim::Kernel kernel;
  quiran::KernelObject* receiver = nullptr;
  ASSERT_EQ(kernel.root()->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0), 0);
  int a = 0;
  int b = 0;

  EXPECT_EQ(receiver->GetPointerProperty(quiran::BridgePointerProperty), nullptr);
  EXPECT_EQ(receiver->SetPointerProperty(quiran::BridgePointerProperty, &a), sim::KernelOk);
  // The largest id is an ordinary key and does not disturb the other property.
  EXPECT_EQ(receiver->SetPointerProperty(0xFFFFFFFFu, &b), sim::KernelOk);
  EXPECT_EQ(receiver->GetPointerProperty(quiran::BridgePointerProperty), &a);
  EXPECT_EQ(receiver->GetPointerProperty(0xFFFFFFFFu), &b);
  // Setting a property again replaces its value without an error, unlike adding a handler twice.
  EXPECT_EQ(receiver->SetPointerProperty(quiran::BridgePointerProperty, &b), sim::KernelOk);
  EXPECT_EQ(receiver->GetPointerProperty(quiran::BridgePointerProperty), &b);
  EXPECT_EQ(receiver->SetPointerProperty(quiran::BridgePointerProperty, nullptr), sim::KernelOk);
  EXPECT_EQ(receiver->GetPointerProperty(quiran::BridgePointerProperty), nullptr);
  // Storing null keeps the entry; it does not remove the property.
  EXPECT_TRUE(kernel.state(receiver).has_property(quiran::BridgePointerProperty));
  // Properties belong to their object.
  EXPECT_EQ(kernel.root()->GetPointerProperty(0xFFFFFFFFu), nullptr);

  // Six reads are recorded: five on the receiver, the first of them before anything was set, and
  // one on the root.
  const auto reads = kernel.CallsOf(Operation::GetPointerProperty);
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_THAT(reads[1].args, ElementsAre(quiran::BridgePointerProperty));
  EXPECT_EQ(reads[1].value, Word(&a));
  EXPECT_THAT(kernel.CallsOf(Operation::SetPointerProperty)[1].args,
              ElementsAre(0xFFFFFFFFu, Word(&b)));
}

// Handlers are kept by object and message class. The same class may be registered on two objects,
// but only once on each.
TEST(KernelObjects, SecondHandlerForAClassOnOneObjectIsRefused) {
  sim::Kernel kernel;
  quiran::KernelObject* root = kernel.root();
  quiran::KernelObject* one = nullptr;
  quiran::KernelObject* two = nullptr;
  ASSERT_EQ(root->CreateChildObject(&one, quiran::ReceiverInterfaceId, 0, 0), 0);
  ASSERT_EQ(root->CreateChildObject(&two, quiran::ReceiverInterfaceId, 0, 0), 0);

  EXPECT_EQ(one->AddMessageHandler(7, root), sim::KernelOk);
  EXPECT_EQ(one->AddMessageHandler(7, root), sim::KernelAlreadyRegistered);
  EXPECT_EQ(one->AddMessageHandler(0xFFFFFFFFu, root), sim::KernelOk);
  EXPECT_EQ(two->AddMessageHandler(7, root), sim::KernelOk);
  EXPECT_THAT(kernel.state(one).handlers(), ElementsAre(7u, 0xFFFFFFFFu));
  EXPECT_THAT(kernel.state(two).handlers(), ElementsAre(7u));

  // The handler was added with root and is removed with the receiver itself, and this succeeds:
  // the class decides which handler goes.
  EXPECT_EQ(one->RemoveMessageHandler(7, one), sim::KernelOk);
  EXPECT_EQ(one->RemoveMessageHandler(7, one), sim::KernelNotFound);
  EXPECT_FALSE(kernel.state(one).HasHandler(7));
  EXPECT_TRUE(kernel.state(two).HasHandler(7));
  // A removed class is free again, so this add is not refused as a duplicate.
  EXPECT_EQ(one->AddMessageHandler(7, root), sim::KernelOk);

  const auto adds = kernel.CallsOf(Operation::AddMessageHandler);
  // The refused add is recorded like the four accepted ones.
  ASSERT_EQ(adds.size(), 5u);
  EXPECT_EQ(adds[1].object, one);
  // The short call reaches the table with seven words: the class, a zero, the target object and
  // four more zeros.
  EXPECT_THAT(adds[1].args, ElementsAre(7u, 0u, Word(root), 0u, 0u, 0u, 0u));
  EXPECT_EQ(adds[1].result, sim::KernelAlreadyRegistered);
  EXPECT_THAT(kernel.CallsOf(Operation::RemoveMessageHandler)[0].args, ElementsAre(7u, Word(one)));
}

TEST(KernelObjects, FindStructureDescriptorReportsRegisteredTypesOnly) {
  sim::Kernel kernel;
  // Registering returns the descriptor's address, and a lookup must give this same pointer, not a
  // copy.
  const quiran::StructureDescriptor* registered =
      kernel.RegisterStructure(100, {{"a", quiran::FieldType::Int32, 8}});
  const quiran::StructureDescriptor* found = Poison<const quiran::StructureDescriptor>();
  EXPECT_EQ(kernel.root()->FindStructureDescriptor(&found, 100), sim::KernelOk);
  EXPECT_EQ(found, registered);

  // Poisoned again, so that null after the failed lookup must have been written by the call.
  found = Poison<const quiran::StructureDescriptor>();
  EXPECT_LT(kernel.root()->FindStructureDescriptor(&found, 101), 0);
  EXPECT_EQ(found, nullptr);

  const auto calls = kernel.CallsOf(Operation::FindStructureDescriptor);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_THAT(calls[0].args, ElementsAre(100u));
  EXPECT_EQ(calls[0].value, Word(registered));
  EXPECT_THAT(calls[1].args, ElementsAre(101u));
  // A lookup that finds nothing is recorded with value 0, matching the null it wrote.
  EXPECT_EQ(calls[1].value, 0u);
}

TEST(KernelObjects, ResolveKernelFunctionKnowsTheTwoTextFunctionsInTable38) {
  const quiran::KernelStringConvertFunction convert = &sim::KernelStringConvert;
  const quiran::KernelStringCompareFunction compare = &sim::KernelStringCompare;
  // A function pointer has no portable cast to void*, so its bytes are copied. This needs both
  // kinds of pointer to have the same size.
  void* convert_word;
  void* compare_word;
  std::memcpy(&convert_word, &convert, sizeof(convert_word));
  std::memcpy(&compare_word, &compare, sizeof(compare_word));
  struct Case {
    std::uint32_t table;
    std::uint32_t id;
    void* expected;
  };
  // Table and id must both match: the third row has an unknown id in the right table, and the last
  // two have known ids in the tables next to it.
  const Case cases[] = {
      {38, quiran::KernelStringConvertId, convert_word},
      {38, quiran::KernelStringCompareId, compare_word},
      {38, 0x0A02700Cu, nullptr},
      {37, quiran::KernelStringConvertId, nullptr},
      {39, quiran::KernelStringCompareId, nullptr},
  };
  sim::Kernel kernel;
  // Both kernels must give the same addresses, because the text functions are plain functions that
  // belong to no kernel.
  sim::Kernel another(sim::AlongsideAnother);
  for (const Case& c : cases) {
    for (sim::Kernel* k : {&kernel, &another}) {
      void* function = Poison<void>();
      const std::int32_t result = k->root()->ResolveKernelFunction(&function, c.table, c.id);
      EXPECT_EQ(function, c.expected) << c.table << " " << std::hex << c.id;
      EXPECT_EQ(result >= 0, c.expected != nullptr) << c.table << " " << std::hex << c.id;
    }
  }
  const auto calls = kernel.CallsOf(Operation::ResolveKernelFunction);
  // Each kernel keeps its own record: the five cases appear here once, without the other kernel's
  // five.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_THAT(calls[0].args, ElementsAre(38u, quiran::KernelStringConvertId, 0u));
  EXPECT_EQ(calls[0].value, Word(convert_word));
}

TEST(KernelObjects, FreeKernelMemoryRefusesWhatTheKernelDidNotHandOut) {
  sim::Kernel kernel;
  // The text counts are shared by the whole process, so what earlier tests left would otherwise be
  // added to the numbers checked below.
  sim::ResetTextCounts();
  ulk::wchar16 foreign[4] = {};
  // A real free of a stack array would stop the sanitizer lanes.
  EXPECT_EQ(kernel.root()->FreeKernelMemory(foreign), sim::KernelInvalidArgument);
  EXPECT_EQ(kernel.root()->FreeKernelMemory(nullptr), sim::KernelInvalidArgument);

  // The buffer starts without memory; the conversion supplies it, and this makes it memory the
  // kernel will take back.
  quiran::KernelTextBuffer buffer{nullptr, 0, 0};
  ASSERT_EQ(sim::KernelStringConvert(&buffer, 0, quiran::KernelTextMaxLength, "abc", 0,
                                     quiran::NarrowTextCodePage),
            0);
  EXPECT_EQ(kernel.root()->FreeKernelMemory(buffer.data), sim::KernelOk);
  // The address was valid a moment ago and is refused now, because a freed buffer is no longer
  // among the live ones.
  EXPECT_EQ(kernel.root()->FreeKernelMemory(buffer.data), sim::KernelInvalidArgument);

  // One real free, and three refused: the stack array, the null pointer and the repeated free.
  const sim::TextFunctionCounts counts = sim::TextCounts();
  EXPECT_EQ(counts.frees, 1u);
  EXPECT_EQ(counts.bad_frees, 3u);
  EXPECT_EQ(counts.live_buffers, 0u);
  const auto frees = kernel.CallsOf(Operation::FreeKernelMemory);
  // Refused frees are recorded as well, so all four attempts appear.
  ASSERT_EQ(frees.size(), 4u);
  EXPECT_THAT(frees[0].args, ElementsAre(Word(foreign)));
  EXPECT_EQ(frees[0].result, sim::KernelInvalidArgument);
}

TEST(KernelCallRecord, KeepsEveryCallInOrderAcrossObjects) {
  sim::Kernel kernel;
  quiran::KernelObject* root = kernel.root();
  quiran::KernelObject* module = nullptr;
  quiran::KernelObject* receiver = nullptr;
  int bridge = 0;
  root->LoadModule(&module, quiran::ParamsModuleName, quiran::ParamsModuleNameLength,
                   quiran::NarrowTextCodePage);
  root->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0);
  receiver->SetPointerProperty(quiran::BridgePointerProperty, &bridge);
  receiver->FinishObjectCreation();
  receiver->AddMessageHandler(5, root);
  receiver->RemoveMessageHandler(5, receiver);
  receiver->CloseObject();

  EXPECT_THAT(kernel.operations(),
              ElementsAre(Operation::LoadModule, Operation::CreateChildObject,
                          Operation::SetPointerProperty, Operation::FinishObjectCreation,
                          Operation::AddMessageHandler, Operation::RemoveMessageHandler,
                          Operation::CloseObject));
  const auto calls = kernel.calls();
  // Runs parallel to the operations listed above: the two creating calls go to the root, the rest
  // to the receiver.
  const quiran::KernelObject* expected_objects[] = {root,     root,     receiver, receiver,
                                                    receiver, receiver, receiver};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].object, expected_objects[i]) << calls[i];
    EXPECT_EQ(calls[i].result, sim::KernelOk) << calls[i];
    EXPECT_FALSE(calls[i].injected) << calls[i];
  }
  EXPECT_THAT(calls[2].args, ElementsAre(quiran::BridgePointerProperty, Word(&bridge)));
  // A creating call records the new object as its value, which links it to the later calls on that
  // object.
  EXPECT_EQ(calls[1].value, Word(receiver));
  EXPECT_TRUE(calls[3].args.empty());
  EXPECT_EQ(kernel.Count(Operation::CloseObject), 1u);
  EXPECT_EQ(kernel.Count(Operation::GetPointerProperty), 0u);

  // Clearing resets the counts as well as the records.
  kernel.ClearCalls();
  EXPECT_TRUE(kernel.calls().empty());
  EXPECT_EQ(kernel.Count(Operation::LoadModule), 0u);

  // Off, calls are counted and not kept.
  kernel.set_recording(false);
  // The receiver is closed by now, yet it can still be called: closing changes its state, and the
  // object lasts as long as its kernel.
  receiver->GetPointerProperty(quiran::BridgePointerProperty);
  EXPECT_TRUE(kernel.calls().empty());
  EXPECT_EQ(kernel.Count(Operation::GetPointerProperty), 1u);
}

// Each operation called once through the table, with arguments that would succeed.
struct Probe {
  // A plain kernel refuses to be built while another is alive, so only one Probe may exist at a
  // time.
  sim::Kernel kernel;
  quiran::KernelObject* receiver = nullptr;
  quiran::KernelTextBuffer buffer{nullptr, 0, 0};
  int value = 0;

  // Prepares what the calls need to succeed: structure 70 to find, a receiver, a handler for class
  // 9 to remove, and a live text buffer to free.
  Probe() {
    kernel.RegisterStructure(70, {});
    kernel.root()->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0);
    receiver->AddMessageHandler(9, kernel.root());
    sim::KernelStringConvert(&buffer, 0, quiran::KernelTextMaxLength, "x", 0,
                             quiran::NarrowTextCodePage);
    // Drops the calls made during setup, so that the record shows only those the test makes.
    kernel.ClearCalls();
  }
  ~Probe() {
    // The buffer may already be gone through the FreeKernelMemory case. It belongs to the process
    // and not to the kernel, so it would otherwise stay live into later tests.
    if (sim::IsLiveKernelBuffer(buffer.data)) {
      sim::FreeKernelBuffer(buffer.data);
    }
  }

  // The call's result, and whether it had its effect.
  std::pair<std::int32_t, bool> Call(Operation operation) {
    quiran::KernelObject* root = kernel.root();
    // A live reference, so each case below can read the effect from it after making its call.
    const sim::KernelObjectState& state = kernel.state(receiver);
    switch (operation) {
      case Operation::LoadModule: {
        quiran::KernelObject* out = Poison<quiran::KernelObject>();
        const std::int32_t result = root->LoadModule(&out, "m", 1, quiran::NarrowTextCodePage);
        // Exactly one module is expected, so a Probe can show this operation succeeding once. A
        // failed attempt before it does no harm, since it adds no module.
        return {result, out != nullptr && kernel.modules().size() == 1};
      }
      case Operation::CreateChildObject: {
        quiran::KernelObject* out = Poison<quiran::KernelObject>();
        const std::int32_t result = root->CreateChildObject(&out, 9, 0, 0);
        // Two receivers: the one from the constructor and the one made here.
        return {result, out != nullptr && kernel.receivers().size() == 2};
      }
      case Operation::SetPointerProperty: {
        const std::int32_t result = receiver->SetPointerProperty(1, &value);
        return {result, state.has_property(1)};
      }
      case Operation::FinishObjectCreation: {
        const std::int32_t result = receiver->FinishObjectCreation();
        return {result, state.finished()};
      }
      case Operation::GetPointerProperty: {
        // The value is stored first, by an operation with a switch of its own, so a failure set
        // for reading does not touch it. Reading has no result code; the 0 is a filler and the
        // effect alone tells whether it worked.
        receiver->table->SetPointerProperty(receiver, 2, &value);
        return {0, receiver->GetPointerProperty(2) == &value};
      }
      case Operation::AddMessageHandler: {
        const std::int32_t result = receiver->AddMessageHandler(8, root);
        return {result, state.HasHandler(8)};
      }
      case Operation::RemoveMessageHandler: {
        const std::int32_t result = receiver->RemoveMessageHandler(9, receiver);
        // Class 9 was registered by the constructor; its absence is the effect.
        return {result, !state.HasHandler(9)};
      }
      case Operation::CloseObject: {
        const std::int32_t result = receiver->CloseObject();
        return {result, state.closed()};
      }
      case Operation::FreeKernelMemory: {
        const std::int32_t result = root->FreeKernelMemory(buffer.data);
        return {result, !sim::IsLiveKernelBuffer(buffer.data)};
      }
      case Operation::FindStructureDescriptor: {
        const quiran::StructureDescriptor* out = Poison<const quiran::StructureDescriptor>();
        const std::int32_t result = root->FindStructureDescriptor(&out, 70);
        // A failed lookup must write null. A poison value left in place would otherwise pass the
        // test below as a descriptor that was found.
        EXPECT_NE(out, Poison<const quiran::StructureDescriptor>()) << "a null output";
        return {result, out != nullptr};
      }
      case Operation::ResolveKernelFunction: {
        void* out = nullptr;
        const std::int32_t result = root->ResolveKernelFunction(&out, 38, 0x0A02700Bu);
        return {result, out != nullptr};
      }
    }
    // Reached only for a value with no case above; reporting no effect makes the calling test
    // fail.
    return {0, false};
  }
};

// The failure tests loop over this list. A new operation is covered once it stands here and has a
// case in Probe::Call.
constexpr Operation AllOperations[] = {
    Operation::LoadModule,
    Operation::CreateChildObject,
    Operation::SetPointerProperty,
    Operation::FinishObjectCreation,
    Operation::GetPointerProperty,
    Operation::AddMessageHandler,
    Operation::RemoveMessageHandler,
    Operation::CloseObject,
    Operation::FreeKernelMemory,
    Operation::FindStructureDescriptor,
    Operation::ResolveKernelFunction,
};

TEST(KernelFailures, EveryOperationSucceedsUntilASwitchIsSet) {
  for (Operation operation : AllOperations) {
    // A new Probe for each operation keeps their effects apart; it is destroyed at the end of each
    // round, before the next kernel is built.
    Probe probe;
    const auto [result, effect] = probe.Call(operation);
    EXPECT_GE(result, 0) << operation;
    EXPECT_TRUE(effect) << operation;
  }
}

TEST(KernelFailures, AFailingOperationReturnsNegativeAndHasNoEffect) {
  for (Operation operation : AllOperations) {
    Probe probe;
    probe.kernel.failures().FailAlways(operation);
    const auto [result, effect] = probe.Call(operation);
    // Reading a property has no result code to compare, so its failure shows only as a missing
    // effect.
    if (operation != Operation::GetPointerProperty) {
      EXPECT_EQ(result, sim::KernelInjectedFailure) << operation;
    }
    EXPECT_FALSE(effect) << operation;
    const auto calls = probe.kernel.CallsOf(operation);
    ASSERT_FALSE(calls.empty()) << operation;
    // The last record is checked because a call may record more than the failing one; injected
    // marks a failure the switch caused.
    EXPECT_TRUE(calls.back().injected) << operation;

    probe.kernel.failures().StopFailing(operation);
    // The same Probe is used again on purpose. It succeeds only if the failed call left nothing
    // behind: a module kept by mistake would make two here, and Probe::Call expects one.
    EXPECT_TRUE(probe.Call(operation).second) << operation << " after the switch is cleared";
  }
}

TEST(KernelFailures, TheNthCallFailsCountedFromWhenTheSwitchIsSet) {
  sim::Kernel kernel;
  quiran::KernelObject* root = kernel.root();
  int value = 0;
  root->SetPointerProperty(1, &value);  // before the switch: not counted

  struct Case {
    // Counted from 1; 0 means that no call fails.
    std::int32_t nth;
    bool and_later;
    std::vector<bool> failures;
  };
  // Each row lists which of four calls must fail. With nth 2 the second fails alone, or together
  // with the third and fourth when and_later is set.
  const Case cases[] = {
      {1, false, {true, false, false, false}},
      {2, false, {false, true, false, false}},
      {2, true, {false, true, true, true}},
      {0, false, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    // Arming starts the count afresh. All rows share one kernel, so without this the second row
    // would begin at call five and its failure would never come.
    kernel.failures().Counted(Operation::SetPointerProperty).Arm(c.nth, c.and_later);
    std::vector<bool> failures;
    for (std::size_t i = 0; i < c.failures.size(); ++i) {
      failures.push_back(root->SetPointerProperty(1, &value) < 0);
      // Other operations do not advance the count.
      root->GetPointerProperty(1);
    }
    EXPECT_EQ(failures, c.failures) << "nth " << c.nth << " and_later " << c.and_later;
  }
}

TEST(KernelFailures, AClassSwitchFailsThatClassOnly) {
  sim::Kernel kernel;
  quiran::KernelObject* root = kernel.root();
  // A switch belongs to one operation and one class: class 6 can still be added while its removal
  // fails.
  kernel.failures().FailForClass(Operation::AddMessageHandler, 5);
  kernel.failures().FailForClass(Operation::RemoveMessageHandler, 6);

  EXPECT_EQ(root->AddMessageHandler(5, root), sim::KernelInjectedFailure);
  EXPECT_EQ(root->AddMessageHandler(6, root), sim::KernelOk);
  EXPECT_EQ(root->AddMessageHandler(7, root), sim::KernelOk);
  EXPECT_THAT(kernel.state(root).handlers(), ElementsAre(6u, 7u));
  EXPECT_EQ(root->RemoveMessageHandler(6, root), sim::KernelInjectedFailure);
  EXPECT_EQ(root->RemoveMessageHandler(7, root), sim::KernelOk);
  // The refused removal left class 6 in place, and class 7 is gone.
  EXPECT_THAT(kernel.state(root).handlers(), ElementsAre(6u));

  kernel.failures().StopFailingAll();
  // This succeeds only because the failed add registered nothing; otherwise class 5 would be
  // refused as already registered.
  EXPECT_EQ(root->AddMessageHandler(5, root), sim::KernelOk);
  EXPECT_EQ(root->RemoveMessageHandler(6, root), sim::KernelOk);
  // Closing an object involves no message class, so such a switch is rejected when it is set
  // instead of being ignored.
  EXPECT_THROW(kernel.failures().FailForClass(Operation::CloseObject, 5), std::invalid_argument);
}

// One kernel per process: the module keeps one kernel root for the whole process.
TEST(KernelObjects, ASecondKernelIsRefusedWhileOneIsAliveAndMadeOnceItIsGone) {
  {
    sim::Kernel kernel;
    EXPECT_THROW(sim::Kernel second, std::logic_error);
    // The tag lifts the refusal for a kernel that is meant to live beside another.
    sim::Kernel alongside(sim::AlongsideAnother);
    EXPECT_NE(alongside.root(), kernel.root());
  }
  // Both kernels ended with the block, so a plain one can be built again.
  sim::Kernel next;
  EXPECT_NE(next.root(), nullptr);
}

TEST(KernelObjects, AnOperationOnAnObjectOfADestroyedKernelStopsTheProcessWithAReason) {
  // In this style the child process starts the test program anew and runs this test up to the
  // fatal call, which avoids forking a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both pointers are declared outside the block so that they outlive the kernel whose objects
  // they name.
  quiran::KernelObject* root = nullptr;
  quiran::KernelObject* receiver = nullptr;
  {
    sim::Kernel kernel;
    root = kernel.root();
    ASSERT_EQ(root->CreateChildObject(&receiver, quiran::ReceiverInterfaceId, 0, 0), 0);
  }
  // The text is a pattern matched against the child's error output: it must name the operation,
  // while the object's address may be anything.
  EXPECT_DEATH(receiver->GetPointerProperty(quiran::BridgePointerProperty),
               "GetPointerProperty called on object .* of a kernel that no longer exists");
  // The null output does not matter, because the object is checked before any argument is used.
  EXPECT_DEATH(root->FindStructureDescriptor(nullptr, 1),
               "FindStructureDescriptor called on object .* of a kernel that no longer exists");
}

}  // namespace
