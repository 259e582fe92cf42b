// A small host that loads one module through the kit and runs a list of probes, each a
// host action with the result the documentation promises. Each probe runs in a child
// process of its own, so that a module that crashes on one path still answers the rest.
//
//   blind_probe MODULE [PROBE...]
//
// Prints one line per probe: "ok", "FAULT: what the host saw" or "CRASH: signal". Exits
// 1 when any probe did not pass.
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/host.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "sim/module_loader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sim::Field;
namespace ft = quiran::FieldType;

constexpr std::uint32_t MessageType = 100;
constexpr std::uint32_t PlainType = 101;
constexpr std::uint32_t DeclaredType = 102;
constexpr std::uint32_t InnerType = 103;
constexpr std::uint32_t DeclaredInnerType = 104;
constexpr std::uint32_t EdgeType = 66;  // the first structure type code
constexpr std::uint32_t Class = 7;
constexpr std::uint32_t Id = 1;
constexpr std::uint32_t LongTextUnits = 65536 + 3;

std::string failure;  // what the running probe saw; empty while it passes

void Expect(bool condition, const std::string& what) {
  if (!condition && failure.empty()) {
    failure = what;
  }
}

std::string Hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

std::string Describe(const sim::ValueRecord& value) {
  std::ostringstream out;
  out << value;
  const std::string text = out.str();
  return text.size() <= 80 ? text : text.substr(0, 80) + "...";
}

// The message's structure and its types: every type code, both nesting kinds, depth 2.
void RegisterTypes(sim::Kernel& kernel) {
  kernel.RegisterStructure(MessageType, {{"u8", ft::UInt8, 8},
                                         {"i16", ft::Int16, 10},
                                         {"u16", ft::UInt16, 12},
                                         {"i32", ft::Int32, 16},
                                         {"u32", ft::UInt32, 20},
                                         {"i64", ft::Int64, 24},
                                         {"bytes", ft::Bytes, 32, 4},
                                         {"none", ft::Bytes, 36, 0},
                                         {"zero", ft::Text, 40},
                                         {"greek", ft::Text, 56},
                                         {"long", ft::Text, 72},
                                         {"short", ft::Text, 88},
                                         {"ten", ft::Text, 104},
                                         {"plain", PlainType, 128},
                                         {"decl", DeclaredType, 200, 0, 0x80},
                                         {"edge", EdgeType, 224}});
  kernel.RegisterStructure(
      PlainType,
      {{"v", ft::Int32, 8}, {"inner", InnerType, 16}, {"dinner", DeclaredInnerType, 40, 0, 0x80}});
  kernel.RegisterStructure(InnerType, {{"w", ft::Int32, 8}});
  kernel.RegisterStructure(DeclaredType, {{"d", ft::Int32, 4}});
  kernel.RegisterStructure(DeclaredInnerType, {{"z", ft::Int32, 0}});
  kernel.RegisterStructure(EdgeType, {{"k", ft::Int32, 8}});
}

sim::StructureBuilder BuildMessage() {
  sim::StructureBuilder message(MessageType, 256);
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  message.SetUInt8(8, 200)
      .SetInt16(10, -2)
      .SetUInt16(12, 0xFFFF)
      .SetInt32(16, static_cast<std::int32_t>(0x80000001u))
      .SetUInt32(20, 0x01020304u)
      .SetInt64(24, 0x1122334455667788)
      .SetBytes(32, bytes, sizeof(bytes))
      .SetText(40, std::u16string(u"a\0b", 3))
      .SetText(56, u"\u03A9\u00E9")
      .SetText(72, std::u16string(LongTextUnits, u'q'))
      .SetText(88, u"xy")
      .SetText(104, u"abcdefghij");
  sim::StructureBuilder plain(PlainType, 64);
  sim::StructureBuilder inner(InnerType, 16);
  inner.SetInt32(8, 33);
  plain.SetInt32(8, 11).SetStructure(16, std::move(inner)).SetInt32(40, 44);
  message.SetStructure(128, std::move(plain));
  message.SetInt32(204, 22);  // `decl.d`: a declared structure has no table word
  sim::StructureBuilder edge(EdgeType, 16);
  edge.SetInt32(8, 66);
  message.SetStructure(224, std::move(edge));
  return message;
}

// One module, one kernel and one host for a probe.
struct Rig {
  explicit Rig(const std::string& path) : host(kernel) {
    std::string error;
    module = sim::LoadedModule::Open(path, &error);
    if (!module) {
      std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
      std::_Exit(2);
    }
    RegisterTypes(kernel);
    module->get_object_factory(nullptr, kd::BridgeClassId, &factory);
  }

  kd::IQuiranService* Create() {
    void* out = nullptr;
    const ulk::Result result =
        factory->CreateInstance(host.services(), kd::IQuiranServiceInterfaceId, &out);
    Expect(result == ulk::ResultOk && out != nullptr,
           "CreateInstance failed: " + Hex(static_cast<std::uint32_t>(result)));
    return static_cast<kd::IQuiranService*>(out);
  }

  ulk::Result Subscribe(kd::IQuiranService* bridge, std::vector<kd::MessageKey> keys) {
    return bridge->Subscribe(static_cast<std::uint32_t>(keys.size()), keys.data());
  }

  bool Deliver(std::uint32_t message_class, std::uint32_t message_id) {
    return kernel.DeliverStructure(kernel.last_receiver(), message_class, message_id,
                                   message.payload());
  }

  // Runs `read` on the view of one delivered (Class, Id) message.
  void WithView(const std::function<void(ulk::IStorage*)>& read) {
    kd::IQuiranService* bridge = Create();
    if (bridge == nullptr) {
      return;
    }
    Subscribe(bridge, {{Class, Id}});
    bool called = false;
    host.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
      called = true;
      read(storage);
    });
    Deliver(Class, Id);
    Expect(called, "the sink got no message");
    bridge->Release();
  }

  sim::Kernel kernel;
  sim::Host host;
  std::unique_ptr<sim::LoadedModule> module;
  ulk::IObjectFactory* factory = nullptr;
  sim::StructureBuilder message = BuildMessage();
};

using Probe = std::function<void(Rig&)>;

// A read of one path and what it must give.
Probe Read(const std::u16string& path, ulk::Result result, sim::ValueRecord value = {}) {
  return [path, result, value](Rig& rig) {
    rig.WithView([&](ulk::IStorage* storage) {
      const sim::PathRead read = sim::ReadPath(storage, path);
      Expect(read.result == result && (ulk::Failed(result) || read.value == value),
             "GetValue gave " + Hex(static_cast<std::uint32_t>(read.result)) + " " +
                 Describe(read.value) + ", not " + Hex(static_cast<std::uint32_t>(result)) + " " +
                 Describe(value));
    });
  };
}

// An allocator that notes how many references the module held when it got a block back.
class WatchingAllocator final : public ulk::IAllocator {
 public:
  std::int32_t ULK_CALL AddRef() noexcept override { return ++count; }
  std::int32_t ULK_CALL Release() noexcept override { return --count; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) noexcept override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }
  void* ULK_CALL Allocate(std::uint32_t size) noexcept override { return std::malloc(size); }
  void* ULK_CALL Reallocate(void*, std::uint32_t) noexcept override { return nullptr; }
  void ULK_CALL Free(void* block) noexcept override {
    count_at_free = count.load();
    std::free(block);
  }

  std::atomic<std::int32_t> count{0};
  std::int32_t count_at_free = -1;
};

struct NamedProbe {
  const char* name;
  Probe run;
};

std::vector<NamedProbe> Probes() {
  using sim::ValueRecord;
  return {
      {"unload-with-factory",
       [](Rig& rig) {
         Expect(rig.module->can_unload_module() == 0,
                "ulkCanUnloadModule answers 1 while only the factory is held");
         kd::IQuiranService* bridge = rig.Create();
         Expect(rig.module->can_unload_module() == 1, "not 1 while a bridge lives");
         bridge->Release();
         Expect(rig.module->can_unload_module() == 0, "not 0 after the last Release");
       }},
      {"factory-query",
       [](Rig& rig) {
         void* out = &rig;
         const ulk::Result result =
             rig.factory->QueryInterface(kd::IQuiranServiceInterfaceId, &out);
         Expect(
             result == ulk::ResultNoInterface && out == nullptr,
             "factory QueryInterface(0xA4EE2BE2) gave " + Hex(static_cast<std::uint32_t>(result)));
       }},
      {"load-module",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         const auto calls = rig.kernel.CallsOf(sim::Operation::LoadModule);
         Expect(calls.size() == 1 && calls[0].args.at(0) == 10 && calls[0].text == "params.qmx",
                "LoadModule length " + std::to_string(calls.empty() ? 0 : calls[0].args.at(0)));
         bridge->Release();
       }},
      {"finish-refused",
       [](Rig& rig) {
         rig.kernel.failures().FailAlways(sim::Operation::FinishObjectCreation);
         void* out = nullptr;
         const ulk::Result result =
             rig.factory->CreateInstance(rig.host.services(), kd::IQuiranServiceInterfaceId, &out);
         Expect(result == ulk::ResultOk,
                "creation failed when FinishObjectCreation reported failure");
         if (out != nullptr) {
           static_cast<kd::IQuiranService*>(out)->Release();
         }
       }},
      {"property-refused-closes-receiver",
       [](Rig& rig) {
         rig.kernel.failures().Counted(sim::Operation::SetPointerProperty).Arm(2);
         void* out = nullptr;
         const ulk::Result result =
             rig.factory->CreateInstance(rig.host.services(), kd::IQuiranServiceInterfaceId, &out);
         Expect(result == ulk::ResultFailed && out == nullptr, "creation did not fail");
         quiran::KernelObject* receiver = rig.kernel.last_receiver();
         Expect(receiver != nullptr && rig.kernel.state(receiver).closed(),
                "the receiver of the failed creation was never closed");
       }},
      {"references-after-release",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         rig.Subscribe(bridge, {{Class, Id}});
         rig.Deliver(Class, Id);
         rig.Deliver(Class, Id);
         Expect(rig.host.sink.references() == 0, "sink references held between messages: " +
                                                     std::to_string(rig.host.sink.references()));
         bridge->Release();
         Expect(rig.host.OverReleases().empty(), "over-released: " + rig.host.OverReleases());
         Expect(rig.host.references() == 0,
                "held after the last Release: " + rig.host.HeldReferences());
       }},
      {"allocator-held-at-free",
       [](Rig& rig) {
         WatchingAllocator allocator;
         rig.host.locator.Register(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId, &allocator);
         kd::IQuiranService* bridge = rig.Create();
         bridge->Release();
         Expect(allocator.count_at_free >= 1,
                "the block came back through Free while the module held " +
                    std::to_string(allocator.count_at_free) + " allocator references");
         Expect(allocator.count == 0,
                "allocator references left: " + std::to_string(allocator.count));
       }},
      {"sink-requests-per-message",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         rig.Subscribe(bridge, {{Class, Id}});
         for (int i = 0; i < 3; ++i) {
           rig.Deliver(Class, Id);
         }
         const std::size_t requests = rig.host.locator.RequestCount(
             kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId);
         Expect(requests == 4, "3 messages asked the locator for the sink " +
                                   std::to_string(requests) + " times, not 4");
         bridge->Release();
       }},
      {"handler-for-class",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         rig.Subscribe(bridge, {{Class, 2}});
         Expect(rig.kernel.state(rig.kernel.last_receiver()).HasHandler(Class),
                "no handler for class 7");
         Expect(rig.Deliver(Class, 2) && rig.host.sink.message_count() == 1,
                "message (7, 2) did not reach the sink");
         bridge->Release();
       }},
      {"second-subscribe",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         Expect(rig.Subscribe(bridge, {{Class, 1}}) == ulk::ResultOk, "first Subscribe failed");
         Expect(rig.Subscribe(bridge, {{8, 1}}) == ulk::ResultOk, "second Subscribe failed");
         Expect(rig.kernel.Count(sim::Operation::AddMessageHandler) == 2,
                std::to_string(rig.kernel.Count(sim::Operation::AddMessageHandler)) +
                    " registrations for 2 classes");
         bridge->Release();
       }},
      {"refused-class-retried",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         rig.kernel.failures().FailForClass(sim::Operation::AddMessageHandler, Class);
         Expect(rig.Subscribe(bridge, {{Class, Id}}) == ulk::ResultFailed,
                "refused registration not reported");
         rig.kernel.failures().StopFailingAll();
         Expect(rig.Subscribe(bridge, {}) == ulk::ResultOk, "Subscribe after the refusal failed");
         Expect(rig.Deliver(Class, Id) && rig.host.sink.message_count() == 1,
                "the refused class was not registered again: its message never arrived");
         rig.kernel.ClearCalls();
         bridge->Release();
         Expect(rig.kernel.Count(sim::Operation::RemoveMessageHandler) == 1,
                "handler removals: " +
                    std::to_string(rig.kernel.Count(sim::Operation::RemoveMessageHandler)));
       }},
      {"remove-handler-arguments",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         rig.Subscribe(bridge, {{Class, Id}});
         quiran::KernelObject* receiver = rig.kernel.last_receiver();
         bridge->Release();
         const auto calls = rig.kernel.CallsOf(sim::Operation::RemoveMessageHandler);
         Expect(calls.size() == 1 && calls[0].object == receiver && calls[0].args.at(0) == Class &&
                    calls[0].args.at(1) == reinterpret_cast<std::uintptr_t>(receiver),
                "RemoveMessageHandler did not name the receiver");
         Expect(rig.kernel.state(receiver).handlers().empty(), "a handler is left on the receiver");
       }},
      {"raw-payload-dropped",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         rig.Subscribe(bridge, {{Class, Id}});
         rig.host.sink.SetHandler([](const kd::MessageKey&, ulk::IStorage*) {});
         unsigned char raw[16] = {};
         rig.kernel.Deliver(rig.kernel.last_receiver(), Class, Id, raw, sizeof(raw));
         Expect(rig.host.sink.message_count() == 0, "a 16-byte raw payload reached the sink");
         bridge->Release();
       }},
      {"one-sink-call-at-a-time",
       [](Rig& rig) {
         kd::IQuiranService* bridge = rig.Create();
         rig.Subscribe(bridge, {{Class, Id}});
         sim::MessageSink& sink = rig.host.sink;
         sink.SetHandler([&sink](const kd::MessageKey&, ulk::IStorage*) {
           sink.WaitForOverlappingCall(std::chrono::milliseconds(200));
         });
         void* payload = rig.message.payload();
         rig.kernel.DeliverFromThreads(rig.kernel.last_receiver(), 2, 2,
                                       [payload](unsigned, unsigned) {
                                         return sim::KernelMessage{Class, Id, payload};
                                       });
         Expect(sink.overlapping_calls() == 0, std::to_string(sink.overlapping_calls()) +
                                                   " OnMessage calls overlapped on one bridge");
         bridge->Release();
       }},
      {"view-query-leaves-out",
       [](Rig& rig) {
         rig.WithView([](ulk::IStorage* storage) {
           void* out = storage;
           const ulk::Result result = storage->QueryInterface(ulk::IObjectInterfaceId, &out);
           Expect(result == ulk::ResultNotFound && out == storage,
                  "view QueryInterface gave " + Hex(static_cast<std::uint32_t>(result)) +
                      (out == storage ? "" : " and wrote out"));
         });
       }},
      {"view-unsupported-slots",
       [](Rig& rig) {
         rig.WithView([](ulk::IStorage* s) {
           const ulk::Result results[] = {s->CreateStorage(nullptr, nullptr),
                                          s->OpenStorage(nullptr, nullptr),
                                          s->DeleteStorage(nullptr),
                                          s->EnumStorages(nullptr, nullptr),
                                          s->EnumValues(nullptr, nullptr),
                                          s->HasValue(nullptr),
                                          s->GetValueKind(nullptr, nullptr),
                                          s->SetValue(nullptr, nullptr),
                                          s->DeleteValue(nullptr),
                                          s->Flush(),
                                          s->Revert(),
                                          s->Close()};
           const int slots[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15};
           for (std::size_t i = 0; i < 12; ++i) {
             Expect(results[i] == ulk::ResultNotImplemented,
                    "slot " + std::to_string(slots[i]) + " gave " +
                        Hex(static_cast<std::uint32_t>(results[i])));
           }
         });
       }},
      {"read-u8", Read(u"u8", ulk::ResultOk, ValueRecord::Int32(200))},
      {"read-i16", Read(u"i16", ulk::ResultOk, ValueRecord::Int32(-2))},
      {"read-u16", Read(u"u16", ulk::ResultOk, ValueRecord::Int32(65535))},
      {"read-i32",
       Read(u"i32", ulk::ResultOk, ValueRecord::Int32(static_cast<std::int32_t>(0x80000001u)))},
      {"read-u32", Read(u"u32", ulk::ResultOk, ValueRecord::Int32(0x01020304))},
      {"read-i64", Read(u"i64", ulk::ResultOk, ValueRecord::Int64(0x1122334455667788))},
      {"read-bytes", Read(u"bytes", ulk::ResultOk, ValueRecord::Bytes({1, 2, 3, 4}))},
      {"read-empty-bytes", Read(u"none", ulk::ResultOk, ValueRecord::Bytes({}))},
      {"read-text-with-zero",
       Read(u"zero", ulk::ResultOk, ValueRecord::Text(std::u16string(u"a\0b", 3)))},
      {"read-non-ascii-text", Read(u"greek", ulk::ResultOk, ValueRecord::Text(u"\u03A9\u00E9"))},
      {"read-long-text",
       Read(u"long", ulk::ResultOk, ValueRecord::Text(std::u16string(LongTextUnits, u'q')))},
      {"read-plain-nested", Read(u"plain.v", ulk::ResultOk, ValueRecord::Int32(11))},
      {"read-plain-depth-2", Read(u"plain.inner.w", ulk::ResultOk, ValueRecord::Int32(33))},
      {"read-declared-depth-2", Read(u"plain.dinner.z", ulk::ResultOk, ValueRecord::Int32(44))},
      {"read-declared", Read(u"decl.d", ulk::ResultOk, ValueRecord::Int32(22))},
      {"read-through-type-66", Read(u"edge.k", ulk::ResultOk, ValueRecord::Int32(66))},
      {"read-double-dot", Read(u"plain..v", ulk::ResultFailed)},
      {"read-missing-middle", Read(u"nosuch.v", ulk::ResultFailed)},
      {"read-through-integer", Read(u"u8.v", ulk::ResultFailed)},
      {"read-structure-last", Read(u"plain", ulk::ResultFailed)},
      {"failed-read-keeps-value",
       [](Rig& rig) {
         rig.WithView([](ulk::IStorage* storage) {
           sim::HostVariant value;
           value->assign(std::int32_t{5});
           const ulk::Result result = storage->GetValue(ULK_WIDE("nosuch"), value.get());
           Expect(result == ulk::ResultFailed && value->kind() == ulk::Int32Kind &&
                      value->int32_value() == 5,
                  "a failed read left " + Describe(sim::RecordOf(*value)) + " instead of int32 5");
         });
       }},
      {"shorter-text-over-longer",
       [](Rig& rig) {
         rig.WithView([](ulk::IStorage* storage) {
           sim::HostVariant value;
           storage->GetValue(ULK_WIDE("ten"), value.get());
           const ulk::Result result = storage->GetValue(ULK_WIDE("short"), value.get());
           const sim::ValueRecord record = sim::RecordOf(*value);
           Expect(result == ulk::ResultOk && record == sim::ValueRecord::Text(u"xy"),
                  "\"xy\" read over \"abcdefghij\" gave " + Describe(record));
         });
       }},
      {"text-buffers-given-back",
       [](Rig& rig) {
         sim::ResetTextCounts();
         const std::size_t before = sim::TextCounts().live_buffers;
         rig.WithView([](ulk::IStorage* storage) {
           sim::ReadPath(storage, u"");
           sim::ReadPath(storage, u"plain.");
           sim::ReadPath(storage, u"u8");
         });
         const std::size_t after = sim::TextCounts().live_buffers;
         Expect(after == before,
                std::to_string(after - before) + " kernel text buffers never given back");
       }},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: blind_probe MODULE [PROBE...]\n");
    return 2;
  }
  const std::string path = argv[1];
  const std::vector<std::string> wanted(argv + 2, argv + argc);
  bool all_passed = true;
  for (const NamedProbe& probe : Probes()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), probe.name) == wanted.end()) {
      continue;
    }
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
      return 2;
    }
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      close(pipe_ends[0]);
      {
        Rig rig(path);
        probe.run(rig);
      }
      const std::string verdict = failure.empty() ? "ok" : "FAULT: " + failure;
      if (write(pipe_ends[1], verdict.data(), verdict.size()) < 0) {
        std::_Exit(3);
      }
      std::_Exit(0);
    }
    close(pipe_ends[1]);
    std::string verdict;
    char chunk[512];
    for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof(chunk))) > 0;) {
      verdict.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (verdict.empty()) {
      verdict = WIFSIGNALED(status) ? "CRASH: signal " + std::to_string(WTERMSIG(status))
                                    : "CRASH: exit " + std::to_string(WEXITSTATUS(status));
    }
    all_passed = all_passed && verdict == "ok";
    std::printf("%-34s %s\n", probe.name, verdict.c_str());
  }
  return all_passed ? 0 : 1;
}
