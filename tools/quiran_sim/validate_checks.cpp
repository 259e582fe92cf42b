/*
 * Drives a loaded module through its exports, its factory and its bridge, and holds what it does
 * against values written out in the checks. Each check opens a Session on the module's path, whose
 * simulated kernel and host record calls, references and memory. The functions return nothing: a
 * broken expectation goes through Require or RequireResult with a text that says what was seen.
 * Where a check looks at one step alone, it clears the recorded kernel calls just before that
 * step. Checks that create a bridge directly release it and then ask the session whether
 * everything was returned, in that order, as a live bridge still holds references.
 */
#include "tools/quiran_sim/validate_checks.h"

#include "tools/quiran_sim/validate_checks_creation_failures.h"
#include "tools/quiran_sim/validate_checks_host.h"
#include "tools/quiran_sim/validate_checks_sink.h"
#include "tools/quiran_sim/validate_checks_text_functions.h"
#include "tools/quiran_sim/validate_checks_view.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/host.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "sim/utf8.h"
#include "tools/quiran_sim/module_file.h"
#include "tools/quiran_sim/overlap_wait.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/run_report.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <vector>

namespace quiran_sim {

namespace {

// Takes the first argument of each recorded call of one operation, in call order and with
// duplicates kept, so a class registered twice shows up as one element too many. A call recorded
// without arguments counts as class 0, which no expected list contains, and so fails the
// comparison without reading past the end.
std::vector<std::uintptr_t> ClassesOf(const sim::Kernel& kernel, sim::Operation operation) {
  std::vector<std::uintptr_t> classes;
  for (const sim::KernelCall& call : kernel.CallsOf(operation)) {
    classes.push_back(call.args.empty() ? 0 : call.args[0]);
  }
  return classes;
}

void Exports(const std::string& path) {
  Session session(path);  // opening checks both exports
  // 0 is the answer for "may be unloaded"; CreateForEachInterface expects any other value while a
  // bridge lives.
  Require(session.module->can_unload_module() == 0,
          "a freshly loaded module says it cannot be unloaded");
}

// Asks for the factory twice and expects one object, then asks for a class the module does not
// have, and last tries the factory's own interfaces. The factory is still in hand at the end,
// where the module must nevertheless say that it can be unloaded: a held factory does not lock it,
// a live bridge does.
void Factory(const std::string& path) {
  Session session(path);
  ulk::IObjectFactory* factory = session.Factory();
  ulk::IObjectFactory* again = nullptr;
  session.module->get_object_factory(nullptr, kd::BridgeClassId, &again);
  Require(again == factory, "a second ulkGetObjectFactory gave another factory");
  // Starts as a valid pointer and not as null, so that the null found after the refusal can only
  // have been written by the module.
  ulk::IObjectFactory* refused = factory;
  RequireResult(session.module->get_object_factory(nullptr, 0, &refused), ulk::ResultNotFound,
                "ulkGetObjectFactory for class id 0");
  Require(refused == nullptr, "a refused ulkGetObjectFactory left its out argument set");
  const struct {
    const char* name;
    ulk::InterfaceId iid;
    ulk::Result result;
    bool gives_factory;
  } queries[] = {
      {"IObject", ulk::IObjectInterfaceId, ulk::ResultOk, true},
      {"IObjectFactory", ulk::IObjectFactoryInterfaceId, ulk::ResultOk, true},
      {"IQuiranService", kd::IQuiranServiceInterfaceId, ulk::ResultNoInterface, false},
  };
  for (const auto& query : queries) {
    void* out = nullptr;
    RequireResult(factory->QueryInterface(query.iid, &out), query.result,
                  std::string("the factory's QueryInterface for ") + query.name);
    Require(
        out == (query.gives_factory ? static_cast<void*>(factory) : nullptr),
        std::string("the factory's QueryInterface for ") + query.name + " gave the wrong object");
    if (out != nullptr) {
      // Gives back the reference that the successful QueryInterface added; the refused row gives
      // no object and so has nothing to release.
      factory->Release();
    }
  }
  Require(session.module->can_unload_module() == 0,
          "holding the factory keeps the module from unloading");
}

// Makes and ends one bridge per interface in the same session, so the second creation also shows
// that the first left the module usable. The module has to report itself locked while the bridge
// lives, and the host's and kernel's accounts are examined after each release.
void CreateForEachInterface(const std::string& path) {
  Session session(path);
  for (const ulk::InterfaceId iid : {ulk::IObjectInterfaceId, kd::IQuiranServiceInterfaceId}) {
    kd::IQuiranService* bridge = session.Create(iid);
    Require(session.module->can_unload_module() != 0, "a live bridge does not lock the module");
    Require(bridge->Release() == 0, "the only reference, released, did not end the bridge");
    session.RequireAllReturned("releasing a bridge made for " + Hex(iid));
  }
  void* out = nullptr;
  // The factory itself answers to IObjectFactory, but a bridge does not, so this id catches a
  // CreateInstance that hands out the factory or takes any known id.
  RequireResult(session.Factory()->CreateInstance(session.host.services(),
                                                  ulk::IObjectFactoryInterfaceId, &out),
                ulk::ResultNoInterface, "CreateInstance for IObjectFactory");
  Require(out == nullptr, "a refused CreateInstance left its out argument set");
  session.RequireAllReturned("a refused CreateInstance");
}

// Follows one bridge's count through its life: 1 from the creation, 2 after AddRef, 3 after
// QueryInterface, then 2 and 1 on the two Releases, and 0 on the last one. The steps depend on
// each other, so an added AddRef or Release shifts the numbers expected after it.
void ReferenceCounts(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  Require(bridge->AddRef() == 2, "AddRef on a new bridge did not give 2");
  void* same = nullptr;
  RequireResult(bridge->QueryInterface(kd::IQuiranServiceInterfaceId, &same), ulk::ResultOk,
                "the bridge's QueryInterface for IQuiranService");
  Require(same == bridge, "the bridge's QueryInterface gave another object");
  // The && fixes the order of the two Releases: the left one must give 2 before the right one is
  // made and gives 1.
  Require(bridge->Release() == 2 && bridge->Release() == 1, "Release did not count down");
  RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
  // The receiver is looked up while the bridge lives, because its state is examined after the last
  // Release.
  quiran::KernelObject* receiver = session.kernel.last_receiver();
  // Drops the calls of the creation and of Subscribe, so that the order read below holds just
  // those of the last Release.
  session.kernel.ClearCalls();
  const std::int32_t allocator_before = session.host.allocator.references();
  Require(allocator_before > 0, "a live bridge holds no reference on the allocator");
  Require(bridge->Release() == 0, "the last Release did not give 0");
  // Handlers go before the receiver closes; the memory goes back last.
  const std::vector<sim::Operation> order = session.kernel.operations();
  // The size is tested first, so a Release that made fewer calls fails here and does not index
  // past the end.
  Require(order.size() == 2 && order[0] == sim::Operation::RemoveMessageHandler &&
              order[1] == sim::Operation::CloseObject,
          "the last Release did not remove the handler and then close the receiver");
  Require(session.kernel.state(receiver).closed(), "the receiver is not closed");
  Require(session.host.allocator.frees() >= 1, "the bridge's memory did not go back");
  session.RequireAllReturned("the last Release");
}

// Compares the kernel calls of a creation one by one with a table: the operation, the object it
// was made on and the arguments. The order counts, since call i is held against row i; two calls
// swapped would fail even with the right arguments.
void InitKernelCalls(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  quiran::KernelObject* root = session.kernel.root();
  quiran::KernelObject* receiver = session.kernel.last_receiver();
  // A copy, taken before the bridge is released, so the calls of the release at the end do not mix
  // with those of the creation.
  const std::vector<sim::KernelCall> calls = session.kernel.calls();
  // The loop below reads five entries without a further test and relies on this count.
  Require(calls.size() == 5, "Init made " + std::to_string(calls.size()) + " kernel calls, not 5");
  // The rows need the bridge's and the receiver's addresses, which exist only after Create, so the
  // table is built here and not as a constant. The fourth row lists one argument on purpose: the
  // second is dropped before the comparison.
  const struct {
    sim::Operation operation;
    quiran::KernelObject* object;
    std::vector<std::uintptr_t> args;
  } expected[] = {
      {sim::Operation::LoadModule, root, {10u, 0xFFFFFFF4u}},
      {sim::Operation::CreateChildObject, root, {quiran::ReceiverInterfaceId, 0u, 0u}},
      {sim::Operation::SetPointerProperty,
       receiver,
       {quiran::BridgePointerProperty, sim::Word(bridge)}},
      {sim::Operation::SetPointerProperty, receiver, {quiran::ReceiveCallbackProperty}},
      {sim::Operation::FinishObjectCreation, receiver, {}},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const sim::KernelCall& call = calls[i];
    const std::string name = "kernel call " + std::to_string(i + 1) + " of Init";
    Require(call.operation == expected[i].operation && call.object == expected[i].object,
            name + " was " + sim::OperationName(call.operation) + " on the wrong object or not " +
                sim::OperationName(expected[i].operation));
    std::vector<std::uintptr_t> args = call.args;
    // Index 3 is the call that sets the receive callback. Its address differs from load to load,
    // so it is tested for not being null and removed; {property, address} becomes {property} and
    // matches the row. With any other number of arguments nothing is removed and the comparison
    // below fails.
    if (i == 3 && args.size() == 2) {
      Require(args[1] != 0, "Init stored no receive callback");
      args.pop_back();  // the callback's address is the module's own
    }
    Require(args == expected[i].args, name + " had arguments " + Words(call.args));
  }
  Require(calls[0].text == quiran::ParamsModuleName, "LoadModule was asked for " + calls[0].text);
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

// Two calls in one session: no keys at all, which must succeed without reaching the kernel, and
// then three keys of one class, which must give one registration.
void SubscribeKernelCalls(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  session.kernel.ClearCalls();
  // A null list is allowed here because the count is 0.
  RequireResult(bridge->Subscribe(0, nullptr), ulk::ResultOk, "Subscribe with no keys");
  Require(session.kernel.calls().empty(), "Subscribe with no keys called the kernel");
  // The class 7 comes with ids 1, 2 and 1 again. Handlers are registered per class and not per id,
  // so neither the second id nor the repeated key may add a kernel call.
  RequireResult(Subscribe(bridge, {{7, 1}, {7, 2}, {7, 1}}), ulk::ResultOk,
                "Subscribe (7,1) (7,2) (7,1)");
  const std::vector<sim::KernelCall> calls = session.kernel.calls();
  Require(calls.size() == 1 && calls[0].operation == sim::Operation::AddMessageHandler,
          "Subscribe (7,1) (7,2) (7,1) made " + std::to_string(calls.size()) +
              " kernel calls, not one AddMessageHandler");
  Require(calls[0].object == session.kernel.last_receiver(),
          "AddMessageHandler went to another object than the receiver");
  // Seven words in the order of the call: the class 7 first, the kernel's root object third, and
  // zeros elsewhere. A change in the number of arguments fails as well, since the vectors are
  // compared whole.
  const std::vector<std::uintptr_t> expected = {7u, 0u, sim::Word(session.kernel.root()), 0u, 0u,
                                                0u, 0u};
  Require(calls[0].args == expected, "AddMessageHandler had arguments " + Words(calls[0].args));
  bridge->Release();
  session.RequireAllReturned("the last Release");
}

// Spreads subscriptions over three calls and looks at what each one adds, where
// SubscribeKernelCalls looks at a single call. The bridge therefore has to remember classes from
// one Subscribe to the next.
void OneRegistrationPerClass(const std::string& path) {
  Session session(path);
  kd::IQuiranService* bridge = session.Create();
  quiran::KernelObject* receiver = session.kernel.last_receiver();
  // The first row registers 7. The second brings a new id for 7, which adds nothing, and the new
  // classes 9, 0xFFFFFFFF and 1, expected in ascending order and not as given. 0xFFFFFFFF comes
  // last because classes compare unsigned; as a signed number it would be -1 and come before 1.
  // The last row is empty and registers nothing.
  const struct {
    std::vector<kd::MessageKey> keys;
    std::vector<std::uintptr_t> registered;
  } calls[] = {
      {{{7, 1}}, {7}},
      {{{7, 2}, {9, 1}, {0xFFFFFFFFu, 3}, {1, 5}}, {1, 9, 0xFFFFFFFFu}},
      {{}, {}},
  };
  for (const auto& call : calls) {
    // Without this each round would also see the registrations of the rounds before it.
    session.kernel.ClearCalls();
    RequireResult(Subscribe(bridge, call.keys), ulk::ResultOk, "Subscribe");
    const std::vector<std::uintptr_t> classes =
        ClassesOf(session.kernel, sim::Operation::AddMessageHandler);
    Require(classes == call.registered, "Subscribe registered the classes " + Words(classes) +
                                            ", not " + Words(call.registered));
  }
  session.kernel.ClearCalls();
  bridge->Release();
  const std::vector<std::uintptr_t> removed =
      ClassesOf(session.kernel, sim::Operation::RemoveMessageHandler);
  // The order is ascending over all the calls together: 7 was registered first, but 1 is removed
  // before it.
  const std::vector<std::uintptr_t> all = {1, 7, 9, 0xFFFFFFFFu};
  Require(removed == all, "the last Release removed the classes " + Words(removed));
  Require(session.kernel.state(receiver).handlers().empty(), "handlers were left registered");
  session.RequireAllReturned("the last Release");
}

// Sends one message with a field for each type code of its table and compares each read with the
// value put in. The names that must fail travel in the same list: a type code without a reading, a
// structure read as a value, and a name that is in no table. Each of them has to leave the variant
// empty.
void DeliveryOfEveryTypeCode(const std::string& path) {
  Session session(path);
  // Two text records lie one after the other from 64, and the nested object starts at 96, so a
  // record may take at most 16 bytes before the second one runs into it.
  constexpr std::uint32_t TextAt = 64;
  constexpr auto TextSize = static_cast<std::uint32_t>(sizeof(quiran::KernelText));
  constexpr std::uint32_t NestedAt = 96;
  // The nested object's value sits at 8 inside it, so "inner.v" is read from 96 + 8 = 104.
  session.kernel.RegisterStructure(101, {{"v", 4, 8}});
  // Each row gives name, type code and offset, and for "bytes" also the length 5, which must agree
  // with the five bytes set below. The offsets have to match those of the setters by hand: nothing
  // ties the two lists together but the numbers.
  session.kernel.RegisterStructure(100, {{"u8", 2, 8},
                                         {"u16", 3, 10},
                                         {"i32", 4, 12},
                                         {"u32", 6, 16},
                                         {"i16", 17, 20},
                                         {"i64", 5, 24},
                                         {"bytes", 48, 32, 5},
                                         {"text", 56, TextAt},
                                         {"empty", 56, TextAt + TextSize},
                                         {"other", 7, 40},
                                         {"inner", 101, NestedAt}});
  // 96 + 16 = 112 bytes, which holds the nested object up to its last value, four bytes at 104.
  sim::StructureBuilder message(100, NestedAt + 16);
  const std::vector<std::uint8_t> bytes = {0, 1, 0x7F, 0x80, 0xFF};
  // The values are chosen so that a slip in sign or width shows: 200 would turn into -56 if its
  // byte were sign-extended, 0xFFFF into -1, and the 64-bit value would lose its upper half if cut
  // to 32 bits. "empty" has a null pointer beside a length of 4.
  message.SetUInt8(8, 200)
      .SetUInt16(10, 0xFFFF)
      .SetInt32(12, -7)
      .SetUInt32(16, 0xFFFFFFFEu)
      .SetInt16(20, -2)
      .SetInt64(24, static_cast<std::int64_t>(0x8123456789ABCDEFull))
      .SetBytes(32, bytes)
      .SetText(TextAt, u"d\u00E9f")
      .SetTextRecord(TextAt + TextSize, nullptr, 4)
      .SetObjectHeader(NestedAt, 101)
      .SetInt32(NestedAt + 8, 42);
  // The unsigned 32-bit 0xFFFFFFFE is expected as -2: the variant holds a signed 32-bit integer,
  // and the bits are kept. The 8-bit and 16-bit unsigned fields fit into it and keep their value,
  // 200 and 65535. The null text reads as an empty text and is no failure.
  RequireReads(session, message.payload(),
               {
                   {u"u8", ulk::ResultOk, sim::ValueRecord::Int32(200)},
                   {u"u16", ulk::ResultOk, sim::ValueRecord::Int32(65535)},
                   {u"i32", ulk::ResultOk, sim::ValueRecord::Int32(-7)},
                   {u"u32", ulk::ResultOk, sim::ValueRecord::Int32(-2)},
                   {u"i16", ulk::ResultOk, sim::ValueRecord::Int32(-2)},
                   {u"i64", ulk::ResultOk,
                    sim::ValueRecord::Int64(static_cast<std::int64_t>(0x8123456789ABCDEFull))},
                   {u"bytes", ulk::ResultOk, sim::ValueRecord::Bytes(bytes)},
                   {u"text", ulk::ResultOk, sim::ValueRecord::Text(u"d\u00E9f")},
                   {u"empty", ulk::ResultOk, sim::ValueRecord::Text(u"")},
                   {u"other", ulk::ResultFailed, sim::ValueRecord::Empty()},
                   {u"inner", ulk::ResultFailed, sim::ValueRecord::Empty()},
                   {u"inner.v", ulk::ResultOk, sim::ValueRecord::Int32(42)},
                   {u"missing", ulk::ResultFailed, sim::ValueRecord::Empty()},
               });
}

// Eight threads deliver 2000 messages each to one bridge, and a counter per message shows whether
// each came through once. The thread is recognised by the message id and the message by its "seq"
// field, so the same 2000 payloads serve all the threads. Overlapping sink calls are counted
// apart, as messages can arrive complete and still overlap.
void ConcurrentDelivery(const std::string& path) {
  constexpr unsigned Threads = 8;
  constexpr unsigned PerThread = 2000;
  Session session(path);
  // 16000 messages pass through here, and the result comes from the check's own counters, so the
  // kernel, the text functions and the sink need not record each call.
  session.kernel.set_recording(false);
  sim::SetTextCallRecording(false);
  session.host.sink.set_recording(false);
  session.kernel.RegisterStructure(100, {{"seq", 4, 8}});
  std::vector<sim::StructureBuilder> payloads;
  for (unsigned i = 0; i < PerThread; ++i) {
    payloads.emplace_back(100, 16);
    payloads.back().SetInt32(8, static_cast<std::int32_t>(i));
  }
  // The size is fixed on construction because atomics can be neither copied nor moved, which rules
  // out growing the vector later. All counters start at 0.
  std::vector<std::atomic<std::uint32_t>> seen(Threads * PerThread);
  std::atomic<std::uint32_t> strays{0};
  // The first sink call waits, a bounded time, for a second one: a bridge that holds its
  // lock across OnMessage never lets one in (the wait runs out), one that does not is
  // caught every time rather than when threads happen to meet.
  std::atomic<bool> waited{false};
  const std::chrono::milliseconds overlap_wait = OverlapWait();
  session.host.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage* storage) {
    // The exchange lets exactly one call see false, whichever thread gets there first; the later
    // ones go straight on, so the wait is paid once.
    if (!waited.exchange(true)) {
      session.host.sink.WaitForOverlappingCall(overlap_wait);
    }
    sim::HostVariant value;
    // Ids run from 1 to 8. An id of 0 wraps to the largest unsigned value and is caught by the
    // range test below like any id that is too large.
    const unsigned thread = key.message_id - 1;
    // The order of the tests matters: the read comes before the look at the kind, the kind before
    // the integer, and the sign before the cast to unsigned. After them both parts of the index
    // below are in range.
    if (key.message_class != 20 || thread >= Threads ||
        storage->GetValue(ULK_WIDE("seq"), value.get()) != ulk::ResultOk ||
        value->kind() != ulk::Int32Kind || value->int32_value() < 0 ||
        static_cast<unsigned>(value->int32_value()) >= PerThread) {
      ++strays;
      return;
    }
    // One slot per thread and message: id 4 gives thread 3, and with "seq" 17 the slot is 3 * 2000
    // + 17 = 6017. The handler may run on several threads at once if the bridge lets it, which is
    // why the counters are atomic.
    ++seen[thread * PerThread + static_cast<unsigned>(value->int32_value())];
  });
  kd::IQuiranService* bridge = session.Create();
  std::vector<kd::MessageKey> keys;
  // Subscribes (20,1) to (20,8): one class with one id per thread, matching the messages made
  // below.
  for (unsigned thread = 0; thread < Threads; ++thread) {
    keys.push_back({20, thread + 1});
  }
  RequireResult(Subscribe(bridge, keys), ulk::ResultOk, "Subscribe");
  // The callback builds message `index` of `thread` on demand. The payload vector was filled
  // completely before this, so the pointers taken from it here cannot be moved by its growth.
  const std::size_t delivered = session.kernel.DeliverFromThreads(
      session.kernel.last_receiver(), Threads, PerThread, [&](unsigned thread, unsigned index) {
        return sim::KernelMessage{20, thread + 1, payloads[index].payload(),
                                  quiran::StructurePayloadMarker};
      });
  Require(delivered == Threads * PerThread,
          "the kernel delivered only " + std::to_string(delivered) + " messages");
  unsigned wrong = 0;
  std::string first;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const std::uint32_t count = seen[i].load();
    // The count goes up for each slot that is not 1, and the text is made just for the first of
    // them. Slot 6017 is reported as message 17 of thread 4: messages are numbered from 0, threads
    // from 1 like their ids.
    if (count != 1 && wrong++ == 0) {
      first = " (the first: message " + std::to_string(i % PerThread) + " of thread " +
              std::to_string(i / PerThread + 1) + ", " + std::to_string(count) + " times)";
    }
  }
  // A delivered message that the handler could not read is a stray and its slot stays at 0, so it
  // shows in both numbers; a message that never reached the sink shows in the first one alone.
  Require(wrong == 0 && strays.load() == 0,
          std::to_string(wrong) + " messages did not reach the sink exactly once" + first + ", " +
              std::to_string(strays.load()) + " sink calls could not read their message");
  Require(session.host.sink.overlapping_calls() == 0,
          std::to_string(session.host.sink.overlapping_calls()) +
              " sink calls overlapped on one bridge");
  bridge->Release();
  // The switch is a free function and not part of the session, so it is turned on again here and
  // not left to the session's end.
  sim::SetTextCallRecording(true);
  session.RequireAllReturned("the last Release");
}

// Loads, uses and unloads the module twice, with a fresh session each time. The second round shows
// that nothing of the first load is needed or in the way; its message carries 2 instead of 1, so a
// value left over from the first round would not match.
void ReleaseAndUnload(const std::string& path) {
  for (int round = 1; round <= 2; ++round) {
    Session session(path);
    session.kernel.RegisterStructure(100, {{"v", 4, 8}});
    sim::StructureBuilder message(100, 16);
    message.SetInt32(8, round);
    // Tells the sink which path to read from each message; the reads are then found in the
    // recorded message below.
    session.host.sink.SetReadPaths({u"v"});
    kd::IQuiranService* bridge = session.Create();
    RequireResult(Subscribe(bridge, {{7, 1}}), ulk::ResultOk, "Subscribe");
    session.kernel.DeliverStructure(session.kernel.last_receiver(), 7, 1, message.payload());
    const std::vector<sim::ReceivedMessage> messages = session.host.sink.messages();
    // Both sizes are tested before the elements are touched, so a message that did not arrive ends
    // in the text below and not in an access past the end.
    Require(messages.size() == 1 && messages[0].reads.size() == 1 &&
                messages[0].reads[0].value == sim::ValueRecord::Int32(round),
            "in load " + std::to_string(round) + " the message did not arrive as sent");
    bridge->Release();
    session.RequireAllReturned("the last Release in load " + std::to_string(round));
    // The module goes last: the bridge's code lies in it, so the Release and the account of what
    // came back have to be finished first. The session's kernel and host are still there and are
    // destroyed at the end of the round.
    session.module.reset();
    Require(!sim::LoadedModule::IsInProcess(path),
            "after load " + std::to_string(round) +
                " was closed, the module stays in the process: it cannot be unloaded");
  }
}

}  // namespace

const std::vector<ValidateCheck>& ValidateChecks() {
  static const std::vector<ValidateCheck> checks = {
      {"exports", "both exports resolve and a freshly loaded module may be unloaded",
       &Guarded<Exports>},
      {"factory",
       "one factory for the bridge's class, its interfaces, and a refusal for other classes",
       &Guarded<Factory>},
      {"create-for-each-interface",
       "a bridge for IObject and for IQuiranService, a refusal for other interfaces, nothing left "
       "after the release",
       &Guarded<CreateForEachInterface>},
      {"create-without-host-services",
       "creation without the allocator, the tracer or the root provider fails and leaves nothing "
       "behind, and one without a sink works",
       &Guarded<CreateWithoutHostServices>},
      {"reference-counts",
       "AddRef, QueryInterface and Release count, and the last Release removes the handlers, "
       "closes the receiver and frees the memory",
       &Guarded<ReferenceCounts>},
      {"init-kernel-calls",
       "creation makes exactly the five kernel calls that connect a bridge, with their arguments",
       &Guarded<InitKernelCalls>},
      {"subscribe-kernel-calls",
       "Subscribe registers a class once, with the receiver and the root, and not at all for no "
       "keys",
       &Guarded<SubscribeKernelCalls>},
      {"one-registration-per-class",
       "each message class is registered once however many ids are subscribed, and every one is "
       "removed at the end",
       &Guarded<OneRegistrationPerClass>},
      {"delivery-of-every-type-code",
       "a subscribed message reaches the sink, which reads every basic type code and a nested "
       "field",
       &Guarded<DeliveryOfEveryTypeCode>},
      {"sink-exception-contained",
       "an exception from the sink ends at the kernel callback: the lock is free again and no "
       "reference to the sink is left (not on Windows, where it cannot cross into the DLL)",
       &Guarded<SinkExceptionContained>},
      {"sink-gone-after-found",
       "a sink that disappears after it was found ends the message at the callback, with the "
       "lock free and no reference left, and one that comes back gets the next",
       &Guarded<SinkGoneAfterFound>},
      {"nested-through-declared-type",
       "after a field with DeclaredTypeFlag the next name is looked up in the table of the "
       "field's type code, not of what the object there reports",
       &Guarded<NestedThroughDeclaredType>},
      {"nested-through-own-type-id",
       "after a plain structure field the next name is looked up in the table of the type id "
       "that the nested object reports",
       &Guarded<NestedThroughOwnTypeId>},
      {"path-break-off",
       "a path that breaks off (a missing field or an integer before its last component) fails "
       "and leaves the variant untouched",
       &Guarded<PathBreakOff>},
      {"path-trailing-dot",
       "a trailing dot names the field with an empty name in the structure before it",
       &Guarded<PathTrailingDot>},
      {"path-empty-components",
       "empty components are looked up like any name: neither skipped nor merged",
       &Guarded<PathEmptyComponents>},
      {"refused-text-conversion",
       "a name or component that the kernel refuses to convert matches nothing, and is not "
       "taken for empty text",
       &Guarded<RefusedTextConversion>},
      {"unresolved-text-function",
       "a text function the kernel leaves unresolved matches no name, and is resolved again "
       "on a later read",
       &Guarded<UnresolvedTextFunction>},
      {"allocator-per-request",
       "with a new allocator object per request, each block goes back to the allocator that "
       "gave it out, and no allocator is held after the last Release",
       &Guarded<AllocatorPerRequest>},
      {"null-arguments",
       "a null out argument, locator, key list or path is refused with ResultFailed and "
       "nothing is written through it",
       &Guarded<NullArguments>},
      {"creation-failures-leave-nothing",
       "a creation that fails in any kernel call, the allocator or the root provider leaves no "
       "object, no open receiver, no reference and no block behind",
       &Guarded<CreationFailuresLeaveNothing>},
      {"concurrent-delivery",
       "messages from eight kernel threads each reach the sink exactly once, never two sink calls "
       "at a time",
       &Guarded<ConcurrentDelivery>},
      {"release-and-unload",
       "after the last Release the module unloads and leaves the process, and a second load works "
       "as the first",
       &Guarded<ReleaseAndUnload>},
  };
  return checks;
}

}  // namespace quiran_sim
