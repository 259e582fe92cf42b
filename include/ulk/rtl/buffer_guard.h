// Keeps a string's superseded buffer alive until an append has read from it.
#pragma once

#include "quiran_bridge/host_services.h"
#include "ulk/rtl/block_memory.h"
#include "ulk/rtl/ref_ptr.h"

namespace ulk {

/// Holds at most one superseded buffer of a string and frees it when it goes away. An
/// append whose source lies inside the string's own text hands the old buffer here when
/// the text moves, so the source stays readable until the characters are copied.
template <class Char>
class buffer_guard_t {
 public:
  /// `allocator` is the `allocator` field of the string the buffers come from; it must
  /// outlive the guard.
  explicit buffer_guard_t(const RefPtr<IAllocator>& allocator) noexcept : allocator_(allocator) {}
  ~buffer_guard_t() { detail::FreeBlock(allocator_.get(), buffer_); }
  buffer_guard_t(const buffer_guard_t&) = delete;
  buffer_guard_t& operator=(const buffer_guard_t&) = delete;

  /// Frees the buffer held so far, then holds `buffer`.
  void take(Char* buffer) noexcept {
    detail::FreeBlock(allocator_.get(), buffer_);
    buffer_ = buffer;
  }

  const Char* held() const noexcept { return buffer_; }

 private:
  Char* buffer_ = nullptr;
  const RefPtr<IAllocator>& allocator_;
};

}  // namespace ulk
