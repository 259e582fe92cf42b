// Shows what one fault of the broken kernel does to the real module: loads the adapter
// library and the module, creates bridges through the kit's host, publishes through the
// adapter and reports what the host's sinks saw.
//
//   harm_demo FAULT [--sound]
//
// --sound runs the same steps on the sound kernel, to show that the harm is the fault's.
// Exit status: 0 the module was served soundly, 1 harm seen, 2 bad usage; a hang ends the
// process with 3 after a few seconds, a crash or a sanitizer report with its own status.
#include "blind_faults.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "sim/host/host.h"
#include "sim/host/message_sink.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/module_loader.h"
#include "sim/utf8.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using blind::Fault;
using namespace std::chrono_literals;

// Plays one scenario per run and compares what the host's sinks received with fixed expectations.
// Run picks the scenario from the fault; a scenario typically opens a Kernel, builds a structure
// from a Type description, attaches one or two Bridges, publishes and then looks at the sinks.
// Differences go to Harm, whose count decides the exit status, and Bounded ends the process when a
// step hangs. The adapter library and the module are shared globals that main fills before any
// scenario starts. A Kernel is declared ahead of its Bridges, so that the bridges are destroyed
// first.
constexpr std::uint32_t Marker = quiran::StructurePayloadMarker;
constexpr std::uint32_t Int32 = quiran::FieldType::Int32;

void* adapter_library = nullptr;
std::unique_ptr<sim::LoadedModule> module;

// A plain int is enough because Harm is called on main's thread only: handlers and worker threads
// record into atomics, which the scenario reads afterwards.
int harm_seen = 0;

void Harm(const std::string& what) {
  std::printf("harm: %s\n", what.c_str());
  // Flushed at once, because a later crash or _exit would drop whatever stdio still holds when the
  // output goes to a pipe or a file.
  std::fflush(stdout);
  ++harm_seen;
}

void Note(const std::string& what) {
  std::printf("  %s\n", what.c_str());
  std::fflush(stdout);
}

// Runs `step` on a thread of its own; a step that has not ended within the limit is a
// hang, which ends the process.
void Bounded(const char* what, const std::function<void()>& step) {
  // The flag is shared with the detached thread, so it stays valid whichever side lets go of it
  // last.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([step, done] {
    step();
    done->store(true);
  }).detach();
  // 300 waits of 10 ms make the 3 s limit; a step that ends sooner is noticed within about one
  // wait.
  for (int waited = 0; waited < 300 && !done->load(); ++waited) {
    std::this_thread::sleep_for(10ms);
  }
  if (!done->load()) {
    std::printf("harm: %s did not return within 3 s (hang)\n", what);
    std::fflush(stdout);
    // The stuck thread still uses the scenario's locals by reference, so returning to the caller
    // is not possible here. _exit also skips static destructors and exit handlers, which would
    // otherwise run beside that thread.
    _exit(3);
  }
}

// One opened adapter, closed with the object. A scenario that needs a fresh kernel makes another
// Kernel, which calls the opener again.
struct Kernel {
  quiran_kernel_check_adapter adapter{};
  bool open = false;

  Kernel() {
    using Open = int32_t (*)(quiran_kernel_check_adapter*);
    auto opener =
        reinterpret_cast<Open>(dlsym(adapter_library, QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME));
    // Zero from the opener means success. The null test comes first so that a symbol that was not
    // found is never called.
    open = opener != nullptr && opener(&adapter) == 0;
  }
  ~Kernel() { Close(); }
  // Can be called more than once: the flag is cleared, so the destructor does nothing after an
  // explicit Close.
  void Close() {
    if (open && adapter.close != nullptr) {
      adapter.close(adapter.context);
    }
    open = false;
  }
  quiran::KernelObject* root() { return adapter.root(adapter.context); }
  // The result is what Publish takes as its structure. Scenarios publish one built structure many
  // times, also from several threads at once, and never free it themselves.
  void* Build(const quiran_kernel_check_structure& type) {
    return adapter.build_structure(adapter.context, &type);
  }
  void Publish(std::uint32_t message_class, std::uint32_t id, void* structure) {
    adapter.publish(adapter.context, message_class, id, structure, Marker);
  }
};

// One bridge with a host of its own, so that each bridge has its own sink.
struct Bridge {
  explicit Bridge(Kernel& kernel) : host(kernel.root()) {
    ulk::IObjectFactory* factory = nullptr;
    module->get_object_factory(nullptr, kd::BridgeClassId, &factory);
    // Starts as null, so that a CreateInstance that fails without writing it leaves service null
    // and Release has nothing to drop.
    void* raw = nullptr;
    created = factory->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &raw);
    factory->Release();
    service = static_cast<kd::IQuiranService*>(raw);
  }
  ~Bridge() { Release(); }
  // A copy would hold the same service pointer without a reference of its own, and both
  // destructors would release it.
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  ulk::Result Subscribe(std::uint32_t message_class, std::uint32_t id) {
    const kd::MessageKey key{message_class, id};
    return service->Subscribe(1, &key);
  }
  // Drops the one reference this object holds. The pointer is cleared so that the destructor does
  // not release again after a scenario, or a handler inside OnMessage, has already done so.
  void Release() {
    if (service != nullptr) {
      service->Release();
      service = nullptr;
    }
  }
  // Still usable after Release, because the sink belongs to the host and not to the service;
  // TwoBridges counts a released bridge's messages this way.
  std::size_t received() const { return host.sink.message_count(); }

  // Outlives the service: the destructor's body releases the service before the members are
  // destroyed.
  sim::Host host;
  ulk::Result created = ulk::ResultFailed;
  kd::IQuiranService* service = nullptr;
};

// The message type of most scenarios: one 32-bit field per kind of name.
const std::string LongName(300, 'n');
// The two long names differ only in their 301st character. A conversion that keeps 255 units makes
// them equal, and then the values 6 and 7 can no longer both be read. Both strings are globals
// because Values keeps their c_str() pointers for the rest of the process.
const std::string LongA = LongName + "a";
const std::string LongB = LongName + "b";

// The same text twice: name is the UTF-8 form handed to the kernel, path the UTF-16 form asked of
// the bridge. The name is borrowed, so its storage must outlive the row.
struct NamedValue {
  const char* name;
  std::u16string path;
  std::uint32_t offset;
  std::int64_t value;
};

// Fields lie 4 bytes apart from offset 8, except "far" at 80, which is past the first 64 bytes and
// so is missing from a 64-byte copy. The values are all different, so a wrong read shows which
// field was taken instead.
const std::vector<NamedValue>& Values() {
  // The names come in pairs that a fault confuses. U+0141 has the low byte 0x41, which is "A", so
  // comparing low bytes makes the names with values 4 and 5 equal. U+1F600 takes two UTF-16 units,
  // so the names with values 8 and 9 have 4 units but 3 code points; a length of 3 cuts off the x
  // or y that tells them apart.
  static const std::vector<NamedValue> values = {
      {"v", u"v", 8, 1},
      {"w", u"w", 12, 2},
      {"\xC5\x81uk", u"\u0141uk", 16, 4},
      {"Auk", u"Auk", 20, 5},
      {LongA.c_str(), std::u16string(300, u'n') + u"a", 24, 6},
      {LongB.c_str(), std::u16string(300, u'n') + u"b", 28, 7},
      {"a\xF0\x9F\x98\x80x", u"a\U0001F600x", 32, 8},
      {"a\xF0\x9F\x98\x80y", u"a\U0001F600y", 36, 9},
      {"gr\xC3\xB6\xC3\x9F"
       "e",
       u"gr\u00F6\u00DFe", 40, 10},
      {"far", u"far", 80, 3},
  };
  return values;
}

constexpr std::uint32_t MessageType = 0x4B10;

// type.fields points into the fields vector. Moving the object keeps that pointer good, as the
// vector's buffer moves along, but a copy would still point into the original's buffer.
struct Described {
  std::vector<quiran_kernel_check_field> fields;
  quiran_kernel_check_structure type{};
};

Described Type(std::uint32_t type_id, std::uint32_t size, const std::vector<NamedValue>& values) {
  Described described;
  for (const NamedValue& value : values) {
    quiran_kernel_check_field field{};
    field.name = value.name;
    field.type_code = Int32;
    field.offset = value.offset;
    field.size = 4;
    // The cast keeps the bit pattern of the signed value.
    field.integer = static_cast<std::uint64_t>(value.value);
    described.fields.push_back(field);
  }
  described.type.type_id = type_id;
  described.type.size = size;
  // Taken only after the loop, since push_back may move the elements while the vector grows.
  described.type.fields = described.fields.data();
  described.type.field_count = static_cast<std::uint32_t>(described.fields.size());
  return described;
}

std::string Shown(const sim::PathRead& read) {
  // The longest text is 44 characters: 9 for the prefix, 8 hex digits, 7 for the label and up to
  // 20 for a 64-bit number.
  char text[96];
  std::snprintf(text, sizeof(text), "result 0x%08X value %lld", static_cast<unsigned>(read.result),
                static_cast<long long>(read.value.integer));
  return text;
}

// Reads every named field of one message and reports each read that is not its value.
void ReadsOfOneMessage(const std::vector<std::u16string>& only = {}) {
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  std::vector<std::u16string> paths;
  for (const NamedValue& value : Values()) {
    // An empty filter selects all the fields; BuffersLeft passes two names to keep its reads few.
    if (only.empty() || std::find(only.begin(), only.end(), value.path) != only.end()) {
      paths.push_back(value.path);
    }
  }
  {
    Bridge bridge(kernel);
    bridge.Subscribe(7, 1);
    // Set before publishing, because the reads are made for the message as it arrives and are
    // stored with it.
    bridge.host.sink.SetReadPaths(paths);
    kernel.Publish(7, 1, message);
    // Looked at straight after Publish, with no wait, so the scenario counts on the delivery being
    // over when Publish returns.
    const auto messages = bridge.host.sink.messages();
    if (messages.size() != 1) {
      Harm("the sink got " + std::to_string(messages.size()) + " messages, not 1");
      // The loop below indexes the first message, so it must not run when none arrived.
      return;
    }
    for (const sim::PathRead& read : messages[0].reads) {
      for (const NamedValue& value : Values()) {
        // Results are matched to expectations by path and not by position, so the check also holds
        // when only some of the fields were asked for.
        if (value.path == read.path &&
            (read.result != ulk::ResultOk || read.value.integer != value.value)) {
          // Cut to 40 bytes to keep the line short. The two 301-character names then print alike,
          // and the expected value, 6 or 7, tells which one was read.
          Harm(std::string("GetValue(\"") + sim::EncodeUtf8(read.path).substr(0, 40) + "\") gave " +
               Shown(read) + ", not " + std::to_string(value.value));
        }
      }
    }
  }
}

// The first bridge is gone before the second is created on the same kernel, so the module goes
// through its start-up with that kernel twice in turn. Only the second creation is judged; the
// first is just noted.
void LoadModuleOnce() {
  Kernel kernel;
  {
    Bridge first(kernel);
    Note("first CreateInstance: " + std::to_string(first.created));
  }
  Bridge second(kernel);
  if (second.created != ulk::ResultOk) {
    Harm("a second bridge cannot be created: CreateInstance gave " +
         std::to_string(second.created));
  }
}

// Two bridges subscribed to the same key; `between` runs before the message.
void TwoBridges(const std::function<void(Bridge&, Bridge&)>& between, std::size_t want_first,
                std::size_t want_second) {
  // The wanted counts come from the caller. With nothing done in between, both sinks should get
  // the message, 1 and 1. After the second bridge is released they should be 1 and 0; a kernel
  // that removes the oldest receiver's handler instead gives the first sink 0.
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  Bridge first(kernel);
  Bridge second(kernel);
  const ulk::Result subscribed_first = first.Subscribe(7, 1);
  const ulk::Result subscribed_second = second.Subscribe(7, 1);
  // A kernel that refuses a class another receiver has registered is reported here, at the second
  // Subscribe.
  if (subscribed_first != ulk::ResultOk || subscribed_second != ulk::ResultOk) {
    Harm("Subscribe of the same key on two bridges gave " + std::to_string(subscribed_first) +
         " and " + std::to_string(subscribed_second));
    // Without both subscriptions the message counts would only report the same harm again.
    return;
  }
  between(first, second);
  kernel.Publish(7, 1, message);
  if (first.received() != want_first || second.received() != want_second) {
    Harm("one message of (7,1): the first bridge's sink got " + std::to_string(first.received()) +
         ", the second's " + std::to_string(second.received()) + ", not " +
         std::to_string(want_first) + " and " + std::to_string(want_second));
  }
}

void SubscribeInsideOnMessage() {
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  Bridge bridge(kernel);
  bridge.Subscribe(7, 1);
  // Written on whichever thread delivers, hence atomic. If the handler never runs, the note below
  // shows this starting value.
  std::atomic<ulk::Result> inner{1};
  bridge.host.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage*) {
    // The handler also sees the later message of class 8, for which it must not subscribe again.
    if (key.message_class == 7) {
      const kd::MessageKey more{8, 1};
      inner.store(bridge.service->Subscribe(1, &more));
    }
  });
  // Delivery may hold a lock that the nested Subscribe needs, in which case Publish never returns.
  Bounded("a Subscribe inside OnMessage", [&] { kernel.Publish(7, 1, message); });
  Note("Subscribe inside OnMessage gave " + std::to_string(inner.load()));
  if (inner.load() == ulk::ResultOk) {
    kernel.Publish(8, 1, message);
    // Two messages are due: the (7,1) that ran the handler and the (8,1) published after it. One
    // alone means that the kernel accepted the registration without keeping it.
    if (bridge.received() != 2) {
      Harm("Subscribe of (8,1) inside OnMessage gave ResultOk, yet (8,1) never reached the sink");
    }
  }
}

// No callback of the second bridge runs here, so closing it has nothing of its own to wait for. A
// kernel that waits for the callbacks of all receivers waits for the very callback that called it.
// Returning in time is the whole test, so nothing is compared afterwards.
void ReleaseOtherInsideOnMessage() {
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  Bridge first(kernel);
  auto second = std::make_unique<Bridge>(kernel);
  first.Subscribe(7, 1);
  second->Subscribe(8, 1);
  first.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) { second->Release(); });
  Bounded("releasing another bridge inside OnMessage", [&] { kernel.Publish(7, 1, message); });
}

void ReleaseOtherWhileItsCallbackRuns() {
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  Bridge first(kernel);
  Bridge second(kernel);
  first.Subscribe(7, 1);
  second.Subscribe(8, 1);
  std::atomic<bool> entered{false};
  second.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* view) {
    entered.store(true);
    // Keeps this callback running long enough for the other bridge's handler to release this one
    // meanwhile, yet far below the 3 s limit of Bounded.
    std::this_thread::sleep_for(300ms);
    // Reads through the view after the pause, at a time when the bridge may already have been
    // released.
    sim::ReadPath(view, u"v");
  });
  std::atomic<bool> running_at_release{false};
  first.host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) {
    second.Release();
    // Sampled right after Release returns. A kernel that waits for the closed receiver's callbacks
    // gives 0 here; a count above 0 means that Release came back too early.
    running_at_release.store(second.host.sink.calls_in_progress() != 0);
  });
  std::thread other([&] { kernel.Publish(8, 1, message); });
  // Publishing (7,1) only after the second bridge's handler has started makes the overlap certain
  // rather than a matter of timing.
  while (!entered.load()) {
    std::this_thread::sleep_for(1ms);
  }
  Bounded("releasing another bridge inside OnMessage", [&] { kernel.Publish(7, 1, message); });
  if (running_at_release.load()) {
    Harm("the second bridge's last Release returned (bridge freed) while its OnMessage still ran");
  }
  // The thread uses the kernel and the message by reference, so it has to end before they go out
  // of scope; destroying a joinable std::thread would also terminate the process.
  other.join();
}

void ReleaseWhilePublishing() {
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  auto bridge = std::make_unique<Bridge>(kernel);
  bridge->Subscribe(7, 1);
  std::atomic<bool> stop{false};
  std::atomic<bool> released{false};
  std::atomic<int> after{0};
  bridge->host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage*) {
    // Counts only calls that reach this test after Release has returned. A call that passed it
    // earlier was in flight during the release and is not held against the kernel.
    if (released.load()) {
      ++after;
    }
  });
  std::vector<std::thread> threads;
  // Four publishers keep deliveries starting all the time, which raises the chance that one falls
  // between the kernel's test for closing and its count.
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        kernel.Publish(7, 1, message);
      }
    });
  }
  // Gives the publishers time to be in full flow when the bridge is released.
  std::this_thread::sleep_for(50ms);
  bridge->Release();
  released.store(true);
  // Publishing goes on for a while after the release, so that a late delivery has time to show up.
  std::this_thread::sleep_for(100ms);
  stop.store(true);
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (after.load() != 0) {
    Harm(std::to_string(after.load()) + " OnMessage calls after the bridge's last Release");
  }
}

void Property32Bit() {
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  Bridge bridge(kernel);
  bridge.Subscribe(7, 1);
  // Printed and flushed before the step that a cut callback address would crash, so the output
  // shows how far the run came.
  Note("publishing one message");
  kernel.Publish(7, 1, message);
  if (bridge.received() != 1) {
    Harm("the sink got " + std::to_string(bridge.received()) + " messages, not 1");
  }
}

using LiveBuffers = std::uint64_t (*)();

void BuffersLeft() {
  auto live =
      reinterpret_cast<LiveBuffers>(dlsym(adapter_library, "quiran_blind_live_text_buffers"));
  // Only the growth from here on counts, so buffers that were live before do not distort the
  // result.
  const std::uint64_t before = live();
  for (int i = 0; i < 10; ++i) {
    // Each round opens and closes a kernel and a bridge of its own, so what is still live after
    // the loop has outlasted the objects that asked for it.
    ReadsOfOneMessage({u"v", u"w"});
  }
  const std::uint64_t left = live() - before;
  Note("kernel text buffers still live after the bridges: " + std::to_string(left));
  if (left != 0) {
    Harm(std::to_string(left) + " kernel text buffers leaked by 10 messages of 2 reads each");
  }
}

// Two bridges read messages on four threads at once, with two types when given.
void ParallelReads(const Described& first_type, const Described& second_type, std::int64_t first_v,
                   std::int64_t second_v) {
  Kernel kernel;
  void* first_message = kernel.Build(first_type.type);
  void* second_message = kernel.Build(second_type.type);
  Bridge first(kernel);
  Bridge second(kernel);
  first.Subscribe(7, 1);
  second.Subscribe(8, 1);
  std::atomic<int> wrong{0};
  std::atomic<int> reads{0};
  // Makes one handler per expected value. The value is captured by copy because the parameter ends
  // with this call, while the counters are locals of the scenario and outlive the handlers' use of
  // them.
  auto check = [&](std::int64_t want) {
    return [&, want](const kd::MessageKey&, ulk::IStorage* view) {
      for (int i = 0; i < 3; ++i) {
        const sim::PathRead read = sim::ReadPath(view, u"v");
        ++reads;
        if (read.result != ulk::ResultOk || read.value.integer != want) {
          ++wrong;
        }
      }
    };
  };
  first.host.sink.SetHandler(check(first_v));
  second.host.sink.SetHandler(check(second_v));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by copy, as the loop changes it while the threads run. Threads 0 and 2
    // publish class 7, threads 1 and 3 class 8. At 300 messages each and 3 reads per message, a
    // full run makes 3600 reads.
    threads.emplace_back([&, i] {
      for (int n = 0; n < 300; ++n) {
        if (i % 2 == 0) {
          kernel.Publish(7, 1, first_message);
        } else {
          kernel.Publish(8, 1, second_message);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  if (wrong.load() != 0) {
    Harm(std::to_string(wrong.load()) + " of " + std::to_string(reads.load()) +
         " reads of \"v\" on two bridges in parallel gave a wrong value or failed");
  }
}

// Both bridges read the same type, so "v" must be 1 everywhere; a wrong or failed read comes from
// the text buffers being freed under another thread and not from mixed types.
void FreeOldest() {
  const Described type = Type(MessageType, 96, Values());
  ParallelReads(type, type, 1, 1);
}

void SharedTable() {
  std::vector<NamedValue> first_values;
  // Type keeps only the name pointers, so the strings must outlive the descriptions built from
  // them.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 20; ++i) {
    names.push_back("f" + std::to_string(i));
  }
  // A second loop, because pointers taken while names was still growing could be left dangling
  // when it moves its strings.
  for (int i = 0; i < 20; ++i) {
    first_values.push_back({names[static_cast<std::size_t>(i)].c_str(), u"",
                            8 + 4 * static_cast<std::uint32_t>(i), 100 + i});
  }
  // The two types put "v" at opposite ends, so mixed field tables show in the value. Offset 8 in a
  // message of the first type holds 100, not 1, and offset 88 in one of the second holds 219, not
  // 2.
  first_values.push_back({"v", u"v", 88, 1});
  std::vector<NamedValue> second_values = {{"v", u"v", 8, 2}};
  for (int i = 0; i < 20; ++i) {
    second_values.push_back({names[static_cast<std::size_t>(i)].c_str(), u"",
                             12 + 4 * static_cast<std::uint32_t>(i), 200 + i});
  }
  ParallelReads(Type(0x4B20, 96, first_values), Type(0x4B21, 96, second_values), 1, 2);
}

void LowBits() {
  Kernel kernel;
  // Both ids have the low 16 bits 0x0042. A lookup by those bits that finds the first type reads
  // "v" at offset 8, where the second type's message holds "w", and so gives 21 instead of 22.
  const Described first = Type(0x10042, 24, {{"v", u"v", 8, 11}});
  const Described second = Type(0x20042, 24, {{"w", u"w", 8, 21}, {"v", u"v", 12, 22}});
  // Built only so that the kernel knows this type before the second one; the structure itself is
  // not published.
  kernel.Build(first.type);
  void* message = kernel.Build(second.type);
  Bridge bridge(kernel);
  bridge.Subscribe(7, 1);
  bridge.host.sink.SetReadPaths({u"v"});
  kernel.Publish(7, 1, message);
  const auto messages = bridge.host.sink.messages();
  if (messages.size() == 1 && messages[0].reads.size() == 1 &&
      (messages[0].reads[0].result != ulk::ResultOk || messages[0].reads[0].value.integer != 22)) {
    Harm("GetValue(\"v\") of type 0x20042 gave " + Shown(messages[0].reads[0]) +
         ", not 22 (type 0x10042 has \"v\" where 0x20042 has \"w\")");
  }
}

void UnknownAfterKnown() {
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* known = kernel.Build(type.type);
  sim::StructureBuilder unknown(0x7777, 96);  // a type the kernel never described
  // Puts 99 at offset 8, where the known type has "v", so a descriptor borrowed from that type
  // yields a believable value instead of a failure.
  unknown.SetInt32(8, 99);
  Bridge bridge(kernel);
  bridge.Subscribe(7, 1);
  bridge.host.sink.SetReadPaths({u"v"});
  // The known type goes first, so that the kernel has a last found descriptor to hand out by
  // mistake.
  kernel.Publish(7, 1, known);
  kernel.Publish(7, 1, unknown.payload());
  const auto messages = bridge.host.sink.messages();
  if (messages.size() == 2 && messages[1].reads.size() == 1 &&
      messages[1].reads[0].result != ulk::ResultFailed) {
    Harm("GetValue(\"v\") of a structure of unknown type 0x7777 gave " +
         Shown(messages[1].reads[0]) + " instead of failing");
  }
}

// The inner block closes the first kernel before the second is opened, while the module stays
// loaded throughout. Text functions that the module resolved through the first kernel and still
// uses would then be tried without it.
void SecondKernel() {
  {
    Kernel kernel;
    const Described type = Type(MessageType, 96, Values());
    void* message = kernel.Build(type.type);
    Bridge bridge(kernel);
    bridge.Subscribe(7, 1);
    bridge.host.sink.SetReadPaths({u"v"});
    kernel.Publish(7, 1, message);
    Note("first kernel: GetValue(\"v\") " + Shown(bridge.host.sink.messages().at(0).reads.at(0)));
  }
  Kernel kernel;
  const Described type = Type(MessageType, 96, Values());
  void* message = kernel.Build(type.type);
  Bridge bridge(kernel);
  bridge.Subscribe(7, 1);
  bridge.host.sink.SetReadPaths({u"v"});
  kernel.Publish(7, 1, message);
  const sim::PathRead read = bridge.host.sink.messages().at(0).reads.at(0);
  if (read.result != ulk::ResultOk || read.value.integer != 1) {
    Harm("a bridge on the process's second kernel: GetValue(\"v\") gave " + Shown(read) +
         ", not 1");
  }
}

// Faults whose harm shows in the same steps share a scenario. There is no default case, so a
// compiler that checks enum switches can point out a new fault that has no scenario yet.
void Run(Fault fault) {
  switch (fault) {
    case Fault::None:
    case Fault::SoundChoices:
      ReadsOfOneMessage();
      return;
    case Fault::LoadModuleOnce:
      LoadModuleOnce();
      return;
    case Fault::CreateChildShared:
    case Fault::PropertyKernelWide:
      TwoBridges([](Bridge&, Bridge&) {}, 1, 1);
      return;
    case Fault::RemoveFirstOfClass:
      // Only the second bridge leaves, so the message must still reach the first.
      TwoBridges([](Bridge&, Bridge& second) { second.Release(); }, 1, 0);
      return;
    case Fault::AddClassPerKernel:
      TwoBridges([](Bridge&, Bridge&) {}, 1, 1);
      return;
    case Fault::AddInCallbackDeadlock:
    case Fault::AddInCallbackDropped:
      SubscribeInsideOnMessage();
      return;
    case Fault::CloseInCallbackWaitsAll:
      ReleaseOtherInsideOnMessage();
      return;
    case Fault::CloseInCallbackNoWait:
      ReleaseOtherWhileItsCallbackRuns();
      return;
    case Fault::CloseCheckThenCount:
      ReleaseWhilePublishing();
      return;
    case Fault::Property32Bit:
      Property32Bit();
      return;
    case Fault::ConvertUtf8AsLatin1:
    case Fault::ConvertCut255:
    case Fault::ConvertLengthCodePoints:
    case Fault::ConvertSharedBuffer:
    case Fault::CompareLowByte:
    case Fault::DeliveryTruncatedCopy:
      ReadsOfOneMessage();
      return;
    case Fault::FreeNotFreeing:
      BuffersLeft();
      return;
    case Fault::FreeOldest:
      FreeOldest();
      return;
    case Fault::DescriptorLowBits:
      LowBits();
      return;
    case Fault::DescriptorCacheUnknown:
      UnknownAfterKnown();
      return;
    case Fault::DescriptorSharedTable:
      SharedTable();
      return;
    case Fault::ResolvePerKernel:
      SecondKernel();
      return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Fault fault = Fault::None;
  // The argument count is tested first, so the name is looked up only when there is one.
  if (argc < 2 || !blind::FaultNamed(argv[1], &fault)) {
    std::fprintf(stderr, "usage: harm_demo FAULT [--sound]; FAULT one of:");
    for (const blind::FaultEntry& entry : blind::Faults) {
      std::fprintf(stderr, " %s", entry.name);
    }
    std::fprintf(stderr, "\n");
    return 2;
  }
  const bool sound = argc > 2 && std::string(argv[2]) == "--sound";
  // Must come before a Kernel is made, since the adapter reads the variable when it opens. With
  // --sound only the variable changes; the steps still follow the fault named on the command line.
  setenv(blind::FaultVariable, sound ? "none" : argv[1], 1);

  const std::string adapter_path = sim::ModulePathNextToExecutable("quiran_blind_adapter");
  // RTLD_NOW makes an unresolved function fail here and not in the middle of a scenario, and
  // RTLD_LOCAL keeps the adapter's symbols from being used to resolve those of the module loaded
  // next.
  adapter_library = dlopen(adapter_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  std::string error;
  module = sim::LoadedModule::Open(sim::ModulePathNextToExecutable("quiran_bridge"), &error);
  if (adapter_library == nullptr || module == nullptr) {
    std::fprintf(stderr, "harm_demo: cannot load the adapter or the module: %s\n", error.c_str());
    return 2;
  }
  std::printf("%s kernel, steps of %s\n", sound ? "sound" : argv[1], argv[1]);
  std::fflush(stdout);
  Run(fault);
  // Let go of here, while the adapter library is still open, rather than during static destruction
  // after main.
  module.reset();
  std::printf("%s\n", harm_seen == 0 ? "no harm seen" : "the module was harmed");
  return harm_seen == 0 ? 0 : 1;
}
