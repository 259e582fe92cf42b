// The counted object: adds the reference count to a component class T, holds the module
// lock for the object's life, answers QueryInterface for IObject and T's interface, and
// destroys and frees itself on its last Release.
//
// T provides `using PrimaryInterface = ...;` (its first base, an IObject),
// `static constexpr InterfaceId PrimaryInterfaceId`, `allocator()` (the host allocator
// that its block came from) and `Deinit()`, which runs before T's destructor.
#pragma once

#include "platform/interlocked.h"
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/objbase/module_lock.h"
#include "ulk/rtl/ref_ptr.h"

#include <cassert>
#include <utility>

namespace ulk {

template <class T, class CreationPolicy>
class Object final : public detail::ObjectModuleAutoLock, public T {
 public:
  template <class... Args>
  explicit Object(Args&&... args) : T(std::forward<Args>(args)...), ref_count_(1) {}

  ~Object() { this->Deinit(); }

  std::int32_t ULK_CALL AddRef() override { return platform::AtomicIncrement(&ref_count_); }

  std::int32_t ULK_CALL Release() override {
    const std::int32_t count = platform::AtomicDecrement(&ref_count_);
    assert(count >= 0 && "released more often than referenced");
    if (count == 0) {
      FinalRelease();
    }
    return count;
  }

  Result ULK_CALL QueryInterface(InterfaceId iid, void** out) override {
    if (out == nullptr) {
      return ResultFailed;
    }
    if (iid != IObjectInterfaceId && iid != T::PrimaryInterfaceId) {
      *out = nullptr;
      return ResultNoInterface;
    }
    *out = static_cast<typename T::PrimaryInterface*>(this);
    AddRef();
    return ResultOk;
  }

  /// Called by the creation policy with the allocator that gave out the block. When it is
  /// not the root's own (a host may give a distinct one per request), the object keeps a
  /// reference to it, so that the block goes back where it came from.
  void KeepBlockAllocator(const RefPtr<IAllocator>& giver) noexcept {
    if (giver.get() != this->allocator()) {
      block_allocator_ = giver;
    }
  }

 private:
  // The object's own allocator reference goes away with the object; an extra one keeps
  // the allocator alive until the block is back. A kept block allocator is taken out
  // before the destruction, and its reference goes after the Free.
  void FinalRelease() {
    const RefPtr<IAllocator> keep_alive =
        block_allocator_ ? std::move(block_allocator_) : RefPtr<IAllocator>(this->allocator());
    void* block = this;
    this->~Object();
    keep_alive->Free(block);
  }

  volatile platform::AtomicWord ref_count_;
  /// Null while the root's allocator gave out the block, as with every host so far.
  RefPtr<IAllocator> block_allocator_;
};

}  // namespace ulk
