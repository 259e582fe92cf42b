// The shipped module with one fault put in front of its view, as a host team's own patch
// might add one: this library loads quiran_bridge from its own folder, hands out its
// factory, and gives the bridge a locator whose sink sees every view through a wrapper
// that carries the fault chosen at build time (FAULTY_VIEW_*). quiran-sim run must tell
// each fault, with the message and the path where it showed.
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/object_factory.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"

#include <atomic>
#include <cstdint>
#include <cstring>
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
#elif defined(FAULTY_VIEW_BREAK_OFF_SUCCEEDS)
// A failed path with a dot in it is reported as a success without a value.
#elif defined(FAULTY_VIEW_KEEPS_SINK)
// Every delivery takes one more reference on the sink and never gives it back.
#else
#error "choose the fault: FAULTY_VIEW_CRASH, _BREAK_OFF_SUCCEEDS or _KEEPS_SINK"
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

class FaultyLocator final : public Counted<ulk::IServiceLocator> {
 public:
  explicit FaultyLocator(ulk::IServiceLocator* real) : real_(real) { real_->AddRef(); }
  ulk::Result ULK_CALL GetService(ulk::InterfaceId iid, ulk::ServiceId service,
                                  void** out) override {
    const ulk::Result result = real_->GetService(iid, service, out);
    if (iid == kd::IQuiranMessageSinkInterfaceId && ulk::Succeeded(result) && *out != nullptr) {
      *out = static_cast<kd::IQuiranMessageSink*>(
          new FaultySink(static_cast<kd::IQuiranMessageSink*>(*out)));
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
