// The shipped module with one fault put in front of it, as a host team's own patch might
// add one: this library loads quiran_bridge from its own folder, hands out its factory,
// and gives the bridge a locator whose sink sees every view through a wrapper, and whose
// kernel root wraps the receiver's callback. The fault is chosen at build time
// (FAULTY_VIEW_*); quiran-sim run must tell each, with the message and the path where it
// showed.
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#define SAMPLE_EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
#define SAMPLE_EXPORT __attribute__((visibility("default")))
#endif

#if defined(FAULTY_VIEW_CRASH)
// GetValue of "position.x" writes to an address that nothing maps.
#elif defined(FAULTY_VIEW_EXITS)
// GetValue of "position.x" ends the process with status 0.
#elif defined(FAULTY_VIEW_BREAK_OFF_SUCCEEDS)
// A failed path with a dot in it is reported as a success without a value.
#elif defined(FAULTY_VIEW_KEEPS_SINK)
// Every delivery takes one more reference on the sink and never gives it back.
#elif defined(FAULTY_VIEW_CALLBACK_RETURNS_ONE)
// The kernel callback returns 1 for every message.
#elif defined(FAULTY_VIEW_CALLBACK_FAILS_WHEN_CONTAINED)
// The kernel callback returns ResultFailed when the sink has gone since it was found, a
// failure contained inside the callback; what it returns then is the module's choice.
#elif defined(FAULTY_VIEW_CALLBACK_THROWS)
// The kernel callback lets an exception out into the kernel after every message.
#elif defined(FAULTY_VIEW_KEEPS_TEXT_BUFFERS)
// The kernel's text buffers are never given back.
#else
#error "choose the fault: FAULTY_VIEW_CRASH, _BREAK_OFF_SUCCEEDS, _KEEPS_SINK, ..."
#endif

namespace {

using GetFactory = ulk::Result(ULK_CALL*)(void*, ulk::ClassId, ulk::IObjectFactory**);
using CanUnload = ulk::Result(ULK_CALL*)();

struct RealModule {
  GetFactory get_object_factory = nullptr;
  CanUnload can_unload_module = nullptr;
};

void Anchor() {}

/// The shipped module from this library's own folder, loaded once and kept.
const RealModule& Real() {
  static const RealModule real = [] {
    RealModule loaded;
#if defined(_WIN32)
    HMODULE self = nullptr;
    ::GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&Anchor), &self);
    char path[MAX_PATH] = {};
    ::GetModuleFileNameA(self, path, MAX_PATH);
    std::string folder(path);
    folder = folder.substr(0, folder.find_last_of("\\/") + 1);
    HMODULE module = ::LoadLibraryA((folder + "quiran_bridge.dll").c_str());
    if (module != nullptr) {
      // Through memcpy: FARPROC has another function type.
      const FARPROC get = ::GetProcAddress(module, "ulkGetObjectFactory");
      const FARPROC can = ::GetProcAddress(module, "ulkCanUnloadModule");
      std::memcpy(&loaded.get_object_factory, &get, sizeof(get));
      std::memcpy(&loaded.can_unload_module, &can, sizeof(can));
    }
#else
    Dl_info info{};
    ::dladdr(reinterpret_cast<void*>(&Anchor), &info);
    std::string folder(info.dli_fname != nullptr ? info.dli_fname : "");
    folder = folder.substr(0, folder.find_last_of('/') + 1);
    void* module = ::dlopen((folder + "libquiran_bridge.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module != nullptr) {
      loaded.get_object_factory =
          reinterpret_cast<GetFactory>(::dlsym(module, "ulkGetObjectFactory"));
      loaded.can_unload_module = reinterpret_cast<CanUnload>(::dlsym(module, "ulkCanUnloadModule"));
    }
#endif
    return loaded;
  }();
  return real;
}

[[maybe_unused]] bool HasDot(const ulk::wchar16* path) {
  for (; path != nullptr && *path != 0; ++path) {
    if (*path == u'.') {
      return true;
    }
  }
  return false;
}

[[maybe_unused]] bool IsPositionX(const ulk::wchar16* path) {
  static const char16_t wanted[] = u"position.x";
  std::size_t i = 0;
  for (; path != nullptr && path[i] != 0 && wanted[i] != 0; ++i) {
    if (path[i] != wanted[i]) {
      return false;
    }
  }
  return path != nullptr && path[i] == 0 && wanted[i] == 0;
}

/// The real view with the fault in front of GetValue; the other slots pass through.
class FaultyView final : public ulk::IStorage {
 public:
  explicit FaultyView(ulk::IStorage* real) : real_(real) {}

  std::int32_t ULK_CALL AddRef() override { return real_->AddRef(); }
  std::int32_t ULK_CALL Release() override { return real_->Release(); }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId iid, void** out) override {
    return real_->QueryInterface(iid, out);
  }
  ulk::Result ULK_CALL CreateStorage(const ulk::wchar16* a, IStorage** b) override {
    return real_->CreateStorage(a, b);
  }
  ulk::Result ULK_CALL OpenStorage(const ulk::wchar16* a, IStorage** b) override {
    return real_->OpenStorage(a, b);
  }
  ulk::Result ULK_CALL DeleteStorage(const ulk::wchar16* a) override {
    return real_->DeleteStorage(a);
  }
  ulk::Result ULK_CALL EnumStorages(const ulk::wchar16* a, IObject** b) override {
    return real_->EnumStorages(a, b);
  }
  ulk::Result ULK_CALL EnumValues(const ulk::wchar16* a, IObject** b) override {
    return real_->EnumValues(a, b);
  }
  ulk::Result ULK_CALL HasValue(const ulk::wchar16* a) override { return real_->HasValue(a); }
  ulk::Result ULK_CALL GetValueKind(const ulk::wchar16* a, std::uint32_t* b) override {
    return real_->GetValueKind(a, b);
  }
  ulk::Result ULK_CALL SetValue(const ulk::wchar16* a, const ulk::variant_t* b) override {
    return real_->SetValue(a, b);
  }
  ulk::Result ULK_CALL DeleteValue(const ulk::wchar16* a) override { return real_->DeleteValue(a); }
  ulk::Result ULK_CALL Flush() override { return real_->Flush(); }
  ulk::Result ULK_CALL Revert() override { return real_->Revert(); }
  ulk::Result ULK_CALL GetValue(const ulk::wchar16* path, ulk::variant_t* out) override {
#if defined(FAULTY_VIEW_CRASH)
    if (IsPositionX(path)) {
      // An address no process maps, and no sanitizer checks ahead: a real fault.
      static volatile std::uintptr_t nowhere = 16;
      *reinterpret_cast<volatile int*>(nowhere) = 1;
    }
    return real_->GetValue(path, out);
#elif defined(FAULTY_VIEW_EXITS)
    if (IsPositionX(path)) {
      std::exit(0);
    }
    return real_->GetValue(path, out);
#elif defined(FAULTY_VIEW_BREAK_OFF_SUCCEEDS)
    const ulk::Result result = real_->GetValue(path, out);
    return result == ulk::ResultFailed && HasDot(path) ? ulk::ResultOk : result;
#else
    return real_->GetValue(path, out);
#endif
  }
  ulk::Result ULK_CALL Close() override {
    return real_->Close();
  }

 private:
  ulk::IStorage* real_;
};

/// A counted wrapper that deletes itself at the last Release.
template <class Interface>
class Counted : public Interface {
 public:
  std::int32_t ULK_CALL AddRef() override { return ++count_; }
  std::int32_t ULK_CALL Release() override {
    const std::int32_t left = --count_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = nullptr;
    return ulk::ResultNoInterface;
  }

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<std::int32_t> count_{1};
};

class FaultySink final : public Counted<kd::IQuiranMessageSink> {
 public:
  explicit FaultySink(kd::IQuiranMessageSink* real) : real_(real) {}
  ulk::Result ULK_CALL OnMessage(const kd::MessageKey* key, ulk::IStorage* view) override {
#if defined(FAULTY_VIEW_KEEPS_SINK)
    real_->AddRef();
#endif
    FaultyView faulty(view);
    return real_->OnMessage(key, &faulty);
  }

 private:
  ~FaultySink() override {
    real_->Release();
  }
  kd::IQuiranMessageSink* real_;
};

// The kernel as the bridge sees it: the root and each child object stand in front of the
// real ones, so that the receiver's callback can be wrapped. Every operation passes on.
struct WrappedObject {
  quiran::KernelObject object;
  quiran::KernelObject* real;
};

quiran::KernelObject* Real(quiran::KernelObject* object) {
  return reinterpret_cast<WrappedObject*>(object)->real;
}

quiran::ReceiveCallback module_callback = nullptr;
/// The sink was found once; a failed lookup after that is a contained failure.
std::atomic<bool> sink_found{false};
thread_local bool sink_lost = false;

std::int32_t ULK_CALL WrappedCallback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                      std::uint32_t message_id, std::uint32_t a, std::uint32_t b,
                                      std::uint32_t c, void* payload, std::uint32_t size) {
  sink_lost = false;
  const std::int32_t result =
      module_callback(receiver, message_class, message_id, a, b, c, payload, size);
#if defined(FAULTY_VIEW_CALLBACK_RETURNS_ONE)
  (void)result;
  return 1;
#elif defined(FAULTY_VIEW_CALLBACK_FAILS_WHEN_CONTAINED)
  return sink_lost ? ulk::ResultFailed : result;
#elif defined(FAULTY_VIEW_CALLBACK_THROWS)
  (void)result;
  throw std::runtime_error("out of the callback");
#else
  return result;
#endif
}

extern const quiran::KernelObjectTable wrapped_table;

quiran::KernelObject* Wrap(quiran::KernelObject* real) {
  if (real == nullptr) {
    return nullptr;
  }
  return &(new WrappedObject{{&wrapped_table}, real})->object;
}

std::int32_t ULK_CALL LoadModule(quiran::KernelObject* self, quiran::KernelObject** out,
                                 const char* name, std::uint32_t length, std::int32_t code_page) {
  // The handle is not kept; it goes to the bridge as the kernel gave it.
  return Real(self)->LoadModule(out, name, length, code_page);
}

std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self, quiran::KernelObject** out,
                                        std::uint32_t iid, std::uint32_t a, std::uint32_t b) {
  const std::int32_t result = Real(self)->CreateChildObject(out, iid, a, b);
  if (out != nullptr) {
    *out = Wrap(*out);
  }
  return result;
}

std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self, std::uint32_t property,
                                         void* value) {
  if (property == quiran::ReceiveCallbackProperty && value != nullptr) {
    std::memcpy(&module_callback, &value, sizeof(value));
    const quiran::ReceiveCallback wrapped = &WrappedCallback;
    std::memcpy(&value, &wrapped, sizeof(value));
  }
  return Real(self)->SetPointerProperty(property, value);
}

std::int32_t ULK_CALL FinishObjectCreation(quiran::KernelObject* self) {
  return Real(self)->FinishObjectCreation();
}

void* ULK_CALL GetPointerProperty(quiran::KernelObject* self, std::uint32_t property) {
  return Real(self)->GetPointerProperty(property);
}

std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self, std::uint32_t message_class,
                                        std::uint32_t, quiran::KernelObject* root, std::uint32_t,
                                        std::uint32_t, std::uint32_t, std::uint32_t) {
  return Real(self)->AddMessageHandler(message_class, Real(root));
}

std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self, std::uint32_t message_class,
                                           quiran::KernelObject*) {
  return Real(self)->RemoveMessageHandler(message_class, Real(self));
}

std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self) {
  const std::int32_t result = Real(self)->CloseObject();
  // No callback runs or starts any more: the wrapper can go.
  delete reinterpret_cast<WrappedObject*>(self);
  return result;
}

std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject* self, void* memory) {
#if defined(FAULTY_VIEW_KEEPS_TEXT_BUFFERS)
  (void)self;
  (void)memory;
  return 0;
#else
  return Real(self)->FreeKernelMemory(memory);
#endif
}

std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self,
                                              const quiran::StructureDescriptor** out,
                                              std::uint32_t type_id) {
  return Real(self)->FindStructureDescriptor(out, type_id);
}

std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject* self, void** out,
                                            std::uint32_t table, std::uint32_t id, std::uint32_t) {
  return Real(self)->ResolveKernelFunction(out, table, id);
}

const quiran::KernelObjectTable wrapped_table = {
    &LoadModule,         &CreateChildObject,       &SetPointerProperty,    &FinishObjectCreation,
    &GetPointerProperty, &AddMessageHandler,       &RemoveMessageHandler,  &CloseObject,
    &FreeKernelMemory,   &FindStructureDescriptor, &ResolveKernelFunction,
};

class WrappedRootProvider final : public Counted<kd::IQuiranRootProvider> {
 public:
  explicit WrappedRootProvider(kd::IQuiranRootProvider* real) : real_(real) {}
  ulk::Result ULK_CALL GetRoot(quiran::KernelObject** out) override {
    const ulk::Result result = real_->GetRoot(out);
    if (ulk::Succeeded(result) && *out != nullptr) {
      // One wrapper for the one root, kept for the process: the module keeps the root.
      static WrappedObject root{{&wrapped_table}, nullptr};
      root.real = *out;
      *out = &root.object;
    }
    return result;
  }

 private:
  ~WrappedRootProvider() override { real_->Release(); }
  kd::IQuiranRootProvider* real_;
};

class FaultyLocator final : public Counted<ulk::IServiceLocator> {
 public:
  explicit FaultyLocator(ulk::IServiceLocator* real) : real_(real) { real_->AddRef(); }
  ulk::Result ULK_CALL GetService(ulk::InterfaceId iid, ulk::ServiceId service,
                                  void** out) override {
    const ulk::Result result = real_->GetService(iid, service, out);
    if (iid == kd::IQuiranMessageSinkInterfaceId) {
      if (ulk::Failed(result) && sink_found.load()) {
        sink_lost = true;
      }
      if (ulk::Succeeded(result) && *out != nullptr) {
        sink_found = true;
        *out = static_cast<kd::IQuiranMessageSink*>(
            new FaultySink(static_cast<kd::IQuiranMessageSink*>(*out)));
      }
    }
    if (iid == kd::IQuiranRootProviderInterfaceId && ulk::Succeeded(result) && *out != nullptr) {
      *out = static_cast<kd::IQuiranRootProvider*>(
          new WrappedRootProvider(static_cast<kd::IQuiranRootProvider*>(*out)));
    }
    return result;
  }

 private:
  ~FaultyLocator() override { real_->Release(); }
  ulk::IServiceLocator* real_;
};

class Factory final : public ulk::IObjectFactory {
 public:
  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void** out) override {
    *out = this;
    return ulk::ResultOk;
  }
  ulk::Result ULK_CALL CreateInstance(ulk::IServiceLocator* locator, ulk::InterfaceId iid,
                                      void** out) override {
    ulk::IObjectFactory* real = nullptr;
    if (Real().get_object_factory == nullptr ||
        ulk::Failed(Real().get_object_factory(nullptr, kd::BridgeClassId, &real))) {
      *out = nullptr;
      return ulk::ResultFailed;
    }
    auto* faulty = new FaultyLocator(locator);
    const ulk::Result result = real->CreateInstance(faulty, iid, out);
    faulty->Release();
    real->Release();
    return result;
  }
};

Factory factory;

}  // namespace

extern "C" SAMPLE_EXPORT ulk::Result ULK_CALL ulkGetObjectFactory(void*, ulk::ClassId,
                                                                  ulk::IObjectFactory** out) {
  *out = &factory;
  return ulk::ResultOk;
}

extern "C" SAMPLE_EXPORT ulk::Result ULK_CALL ulkCanUnloadModule() {
  return Real().can_unload_module != nullptr ? Real().can_unload_module() : 0;
}
