#include "sim/kernel_check/kernel_proxy.h"

#include "sim/kernel/dispatch_table.h"

#include <atomic>
#include <cstring>

namespace kernel_check {

namespace {

// Convert receives no kernel object, so it cannot find its proxy from an argument; this pointer
// gives it, and the table operations, the one in use.
std::atomic<KernelProxy*> active_proxy{nullptr};
// The kernel's own conversion function, set by ResolveKernelFunction before the module gets
// Convert in its place.
std::atomic<quiran::KernelStringConvertFunction> real_convert{nullptr};

}  // namespace

struct KernelProxy::Dispatch {
  // The cast holds because the KernelObject is the first member of Object and so shares its
  // address. It requires a proxy object: a real kernel object passed here would have unrelated
  // memory read as its real pointer.
  static Object& Self(quiran::KernelObject* self) { return *reinterpret_cast<Object*>(self); }
  static quiran::KernelObject* Real(quiran::KernelObject* self) { return Self(self).real; }
  static KernelProxy& Proxy() { return *active_proxy.load(); }

  static std::int32_t ULK_CALL LoadModule(quiran::KernelObject* self, quiran::KernelObject** out,
                                          const char* name, std::uint32_t length,
                                          quiran::CodePage code_page) noexcept {
    return Real(self)->LoadModule(out, name, length, code_page);
  }
  static std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self,
                                                 quiran::KernelObject** out, std::uint32_t iid,
                                                 std::uint32_t a, std::uint32_t b) noexcept {
    // The new object is wrapped so that later calls on it come through this table too; without
    // that its operations would bypass the proxy.
    const std::int32_t result = Real(self)->CreateChildObject(out, iid, a, b);
    if (out != nullptr && *out != nullptr) {
      // Wrap allocates and may throw, and an exception leaving a noexcept function ends the
      // process. When it throws, *out still holds the real object, which is closed here so that it
      // does not leak, and the caller sees a plain failure with a null object.
      try {
        *out = Proxy().Wrap(*out);
      } catch (...) {
        (*out)->CloseObject();
        *out = nullptr;
        return -1;
      }
    }
    return result;
  }
  static std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self,
                                                  std::uint32_t property, void* value) noexcept {
    return Real(self)->SetPointerProperty(property, value);
  }
  static std::int32_t ULK_CALL FinishObjectCreation(quiran::KernelObject* self) noexcept {
    return Real(self)->FinishObjectCreation();
  }
  static void* ULK_CALL GetPointerProperty(quiran::KernelObject* self,
                                           std::uint32_t property) noexcept {
    return Real(self)->GetPointerProperty(property);
  }
  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self,
                                                 std::uint32_t message_class, std::uint32_t a,
                                                 quiran::KernelObject* root, std::uint32_t b,
                                                 std::uint32_t c, std::uint32_t d,
                                                 std::uint32_t e) noexcept {
    quiran::KernelObject* real = Real(self);
    // The kernel must get its own object, not the proxy's address, so the argument is unwrapped
    // first.
    return real->table->AddMessageHandler(real, message_class, a, Proxy().Unwrap(root), b, c, d, e);
  }
  static std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self,
                                                    std::uint32_t message_class,
                                                    quiran::KernelObject* object) noexcept {
    return Real(self)->RemoveMessageHandler(message_class, Proxy().Unwrap(object));
  }
  static std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self) noexcept {
    return Real(self)->CloseObject();
  }
  static std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject* self, void* memory) noexcept {
    {
      // The address is struck off before the kernel frees it. In the other order another thread
      // could be given the same address by a conversion in between, and this erase would remove
      // that new buffer's entry. The lock ends with the block, so it is not held during the kernel
      // call.
      KernelProxy& proxy = Proxy();
      std::lock_guard<std::mutex> lock(proxy.mutex_);
      // Nothing erased means that no conversion on record handed this memory out. Null counts here
      // as well, since Convert does not record null buffers.
      if (proxy.live_.erase(memory) == 0) {
        ++proxy.unknown_frees_;
      }
    }
    return Real(self)->FreeKernelMemory(memory);
  }
  static std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self,
                                                       const quiran::StructureDescriptor** out,
                                                       std::uint32_t type_id) noexcept {
    return Real(self)->FindStructureDescriptor(out, type_id);
  }
  static std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject* self, void** out,
                                                     std::uint32_t table, std::uint32_t function_id,
                                                     std::uint32_t reserved) noexcept {
    quiran::KernelObject* real = Real(self);
    const std::int32_t result =
        real->table->ResolveKernelFunction(real, out, table, function_id, reserved);
    // One function id of one table is replaced; other resolved functions reach the module as the
    // kernel gave them.
    if (out != nullptr && *out != nullptr && table == quiran::KernelFunctionTable &&
        function_id == quiran::KernelStringConvertId) {
      quiran::KernelStringConvertFunction convert;
      // The slot is typed void*, so the function pointer's bytes are copied instead of cast. The
      // real function is stored before the slot is overwritten, so whoever obtains Convert finds
      // real_convert set.
      std::memcpy(&convert, out, sizeof(convert));
      real_convert.store(convert);
      const quiran::KernelStringConvertFunction counted = &Convert;
      std::memcpy(out, &counted, sizeof(counted));
    }
    return result;
  }

  static std::int32_t ULK_CALL Convert(quiran::KernelTextBuffer* out, std::uint32_t second,
                                       std::uint32_t max, const void* text, std::uint32_t fifth,
                                       quiran::CodePage code_page) noexcept {
    // The kernel converts outside the lock. Each call adds to the conversion count whatever its
    // result, while a buffer is recorded when the kernel left a non-null data pointer.
    const std::int32_t result = real_convert.load()(out, second, max, text, fifth, code_page);
    KernelProxy& proxy = Proxy();
    std::lock_guard<std::mutex> lock(proxy.mutex_);
    ++proxy.conversions_;
    if (out != nullptr && out->data != nullptr) {
      proxy.live_.insert(out->data);
    }
    return result;
  }

  static const quiran::KernelObjectTable table;
};

const quiran::KernelObjectTable KernelProxy::Dispatch::table = sim::DispatchTable<Dispatch>();

// The root's proxy is a member and not an entry of children_, which is why Unwrap tests it
// separately. The proxy is made active last, once root_ is filled in.
KernelProxy::KernelProxy(quiran::KernelObject* root) {
  root_.object.table = &Dispatch::table;
  root_.real = root;
  active_proxy.store(this);
}

// From here Proxy() would dereference null, so the module must have finished its calls through the
// proxy before this runs.
KernelProxy::~KernelProxy() {
  active_proxy.store(nullptr);
}

// The vector holds pointers to the proxies, so their addresses stay valid when it grows. A proxy
// is kept until the KernelProxy itself goes, even after CloseObject on it.
quiran::KernelObject* KernelProxy::Wrap(quiran::KernelObject* real) {
  auto object = std::make_unique<Object>();
  object->object.table = &Dispatch::table;
  object->real = real;
  std::lock_guard<std::mutex> lock(mutex_);
  children_.push_back(std::move(object));
  return &children_.back()->object;
}

// A linear search over the children. A pointer that is no proxy comes back unchanged, null
// included, so optional arguments need no test at the call.
quiran::KernelObject* KernelProxy::Unwrap(quiran::KernelObject* object) const {
  if (object == &root_.object) {
    return root_.real;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& child : children_) {
    if (&child->object == object) {
      return child->real;
    }
  }
  return object;
}

std::size_t KernelProxy::live_buffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

std::uint32_t KernelProxy::unknown_frees() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unknown_frees_;
}

std::uint32_t KernelProxy::conversions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return conversions_;
}

}  // namespace kernel_check
