// A complete host of the quiran_bridge module, in C++.
//
// The module carries messages of the Quiran kernel to the host: the host creates one
// bridge, says which (message class, message id) keys it wants, and the bridge calls the
// host's message sink for each such message, on the kernel's own threads, with a
// read-only view through which the sink reads the message's fields by path.
//
// Here the kernel is the simulated one of the kit (QuiranBridge::sim), which a host team
// also uses to test its sink without a real kernel. Allocator, tracer and root provider
// come from the kit as well; the service locator and the sink are this host's own,
// because they are what every host writes.
//
//   host_cpp [module-file]     (default: the module next to this program)
//
// Exits with 0 when every step gave what it should.
#include "quiran_bridge/exports.h"
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/counting_allocator.h"
#include "sim/host/host_variant.h"
#include "sim/host/root_provider.h"
#include "sim/host/tracer.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/module_loader.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Two message keys that the host subscribes: (class, id).
constexpr kd::MessageKey PositionKey{40, 1};
constexpr kd::MessageKey StatusKey{41, 7};

// The kernel's structure types of the messages: a message with a count, a title and a
// nested point, and the point itself. Type ids are 66 or more.
constexpr std::uint32_t MessageType = 500;
constexpr std::uint32_t PointType = 501;
constexpr std::uint32_t CountOffset = 8;   // after the object's own table word
constexpr std::uint32_t TitleOffset = 16;  // a KernelText record: text pointer, length
constexpr std::uint32_t PointOffset = 32;  // a nested structure object
constexpr std::uint32_t PointXOffset = 8;
constexpr std::uint32_t MessageSize = 64;

int failures = 0;

void Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) {
    ++failures;
  }
}

std::string Narrow(const ulk::wstring_t& text) {
  std::string narrow;
  for (std::size_t i = 0; i < text.length(); ++i) {
    narrow += static_cast<char>(text.data()[i] < 0x80 ? text.data()[i] : '?');
  }
  return narrow;
}

// The host's message sink. The bridge calls OnMessage on a kernel thread, holding the
// bridge's lock: one call at a time per bridge. The key and the view are valid only
// during the call. A sink must not release the last reference to the bridge here, nor
// wait for a thread that is calling Subscribe on it; and it must not throw.
class Sink final : public kd::IQuiranMessageSink {
 public:
  // The host owns this object; counting only keeps track of the module's references.
  std::int32_t ULK_CALL AddRef() override { return ++references_; }
  std::int32_t ULK_CALL Release() override { return --references_; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }

  ulk::Result ULK_CALL OnMessage(const kd::MessageKey* key, ulk::IStorage* view) override {
    // The view fills a variant that the host owns: empty first, disposed of after use.
    // Disposing frees what the module allocated for text (the process heap on Windows,
    // free() elsewhere); the kit's DisposeVariant does exactly that.
    ulk::variant_t value{};
    if (key->message_class == PositionKey.message_class) {
      // An integer field, then the field x of the nested structure "point".
      if (view->GetValue(ULK_WIDE("count"), &value) == ulk::ResultOk &&
          value.kind() == ulk::Int32Kind) {
        count_sum += value.int32_value();
      }
      sim::DisposeVariant(&value);
      if (view->GetValue(ULK_WIDE("point.x"), &value) == ulk::ResultOk &&
          value.kind() == ulk::Int32Kind) {
        last_x = value.int32_value();
      }
      sim::DisposeVariant(&value);
      ++positions;
    } else {
      // A text field: kind WideStringKind, UTF-16, copied out of the kernel's record.
      if (view->GetValue(ULK_WIDE("title"), &value) == ulk::ResultOk &&
          value.kind() == ulk::WideStringKind) {
        last_title = Narrow(value.string_value());
      }
      sim::DisposeVariant(&value);
      // A path that names no field fails and leaves the variant empty.
      missing_failed = view->GetValue(ULK_WIDE("no.such.field"), &value) == ulk::ResultFailed &&
                       value.kind() == ulk::EmptyKind;
      ++statuses;
    }
    return ulk::ResultOk;  // the bridge ignores the result
  }

  std::int32_t references() const { return references_; }

  // Written only inside OnMessage, which the bridge serialises; main reads them after
  // the kernel's threads have ended.
  int positions = 0;
  int statuses = 0;
  std::int64_t count_sum = 0;
  std::int32_t last_x = 0;
  std::string last_title;
  bool missing_failed = false;

 private:
  std::atomic<std::int32_t> references_{0};
};

// The host's service locator: the module asks it for services by (interface id, service
// id) and releases every reference it is given.
class Locator final : public ulk::IServiceLocator {
 public:
  Locator(ulk::IAllocator* allocator, ulk::ITracer* tracer, kd::IQuiranRootProvider* roots,
          kd::IQuiranMessageSink* sink)
      : allocator_(allocator), tracer_(tracer), roots_(roots), sink_(sink) {}

  std::int32_t ULK_CALL AddRef() override { return ++references_; }
  std::int32_t ULK_CALL Release() override { return --references_; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }

  ulk::Result ULK_CALL GetService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                  void** out) override {
    using namespace ulk;  // the services' identifiers live in ulk and kd
    using namespace kd;
    const struct {
      InterfaceId iid;
      ServiceId service_id;
      IObject* service;
    } services[] = {
        {IAllocatorInterfaceId, DefaultServiceId, allocator_},
        {ITracerInterfaceId, DefaultServiceId, tracer_},
        {IQuiranRootProviderInterfaceId, DefaultServiceId, roots_},
        {IQuiranMessageSinkInterfaceId, MessageSinkServiceId, sink_},
    };
    IObject* service = nullptr;
    for (const auto& entry : services) {
      if (entry.iid == iid && entry.service_id == service_id) {
        service = entry.service;
      }
    }
    *out = service;
    if (service == nullptr) {
      return ulk::ResultNotFound;
    }
    service->AddRef();  // the caller releases it
    return ulk::ResultOk;
  }

  std::int32_t references() const { return references_; }

 private:
  ulk::IObject* allocator_;
  ulk::IObject* tracer_;
  ulk::IObject* roots_;
  ulk::IObject* sink_;
  std::atomic<std::int32_t> references_{0};
};

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : sim::ModulePathNextToExecutable("quiran_bridge");

  // The kernel: its structure types, with each field's name, type code and offset.
  sim::Kernel kernel;
  namespace type = quiran::FieldType;
  kernel.RegisterStructure(MessageType, {{"count", type::Int32, CountOffset},
                                         {"title", type::Text, TitleOffset},
                                         {"point", PointType, PointOffset}});
  kernel.RegisterStructure(PointType, {{"x", type::Int32, PointXOffset}});

  sim::CountingAllocator allocator;
  sim::Tracer tracer;
  sim::RootProvider roots(kernel.root());
  Sink sink;
  Locator locator(&allocator, &tracer, &roots, &sink);

  {
    // 1. Load the module by file name and find its two exports.
    std::string error;
    std::unique_ptr<sim::LoadedModule> module = sim::LoadedModule::Open(path, &error);
    if (!module) {
      std::printf("FAIL cannot load %s: %s\n", path.c_str(), error.c_str());
      return 1;
    }
    const auto get_factory =
        module->Export<ulk::GetObjectFactoryFunction>(ulk::GetObjectFactoryExportName);
    const auto can_unload =
        module->Export<ulk::CanUnloadModuleFunction>(ulk::CanUnloadModuleExportName);
    Check(get_factory != nullptr && can_unload != nullptr, "the module exports both functions");
    if (get_factory == nullptr || can_unload == nullptr) {
      return 1;
    }

    // 2. The factory: one static object; AddRef and Release count nothing.
    ulk::IObjectFactory* factory = nullptr;
    Check(get_factory(nullptr, kd::BridgeClassId, &factory) == ulk::ResultOk,
          "ulkGetObjectFactory gives the factory");

    // 3. The bridge. It takes allocator and tracer from the locator, gets the kernel
    //    root from the root provider and connects to the kernel before it is handed out.
    void* raw = nullptr;
    Check(factory->CreateInstance(&locator, kd::IQuiranServiceInterfaceId, &raw) == ulk::ResultOk,
          "CreateInstance gives a bridge");
    auto* bridge = static_cast<kd::IQuiranService*>(raw);
    factory->Release();
    if (bridge == nullptr) {
      return 1;
    }

    // 4. Subscribe two keys. Calls of Subscribe on one bridge must not overlap.
    const kd::MessageKey keys[] = {PositionKey, StatusKey};
    Check(bridge->Subscribe(2, keys) == ulk::ResultOk, "Subscribe registers both keys");

    // 5. The kernel delivers messages from four threads of its own; one message of an
    //    unsubscribed id is dropped by the bridge.
    sim::StructureBuilder position(MessageType, MessageSize);
    position.SetInt32(CountOffset, 3)
        .SetObjectHeader(PointOffset, PointType)
        .SetInt32(PointOffset + PointXOffset, -17);
    sim::StructureBuilder status(MessageType, MessageSize);
    status.SetText(TitleOffset, u"all systems nominal");
    quiran::KernelObject* receiver = kernel.last_receiver();
    const std::size_t delivered =
        kernel.DeliverFromThreads(receiver, 4, 25, [&](unsigned, unsigned index) {
          if (index == 24) {
            return sim::KernelMessage{PositionKey.message_class, 99, position.payload()};
          }
          return index % 2 == 0 ? sim::KernelMessage{PositionKey.message_class,
                                                     PositionKey.message_id, position.payload()}
                                : sim::KernelMessage{StatusKey.message_class, StatusKey.message_id,
                                                     status.payload()};
        });
    Check(delivered == 100, "the kernel delivered 100 messages");

    // 6. What the sink read: 48 position messages (3 each), 48 status messages.
    Check(sink.positions == 48 && sink.count_sum == 48 * 3, "integer field read 48 times");
    Check(sink.last_x == -17, "nested field point.x read");
    Check(sink.statuses == 48 && sink.last_title == "all systems nominal", "text field read");
    Check(sink.missing_failed, "a path naming no field fails with ResultFailed");

    // 7. Release the bridge: it removes its kernel handlers, closes its receiver and
    //    gives back every service reference before the last Release returns.
    Check(can_unload() == 1, "the module is busy while the bridge lives");
    Check(bridge->Release() == 0, "the last Release destroys the bridge");
    Check(kernel.state(receiver).closed(), "the receiver is closed");
    Check(locator.references() == 0 && sink.references() == 0 && allocator.live_blocks() == 0,
          "every reference and block went back");

    // 8. Unload only when the module says so.
    Check(can_unload() == 0, "ulkCanUnloadModule says the module may be unloaded");
  }  // the module is unloaded here

  std::printf("%s\n", failures == 0 ? "host_cpp: all steps passed" : "host_cpp: FAILED");
  return failures == 0 ? 0 : 1;
}
