// The framework's byte vector: a buffer from the host allocator that the vector records,
// or from the process heap when it records none.
#pragma once

#include "quiran_bridge/base.h"
#include "quiran_bridge/host_services.h"
#include "ulk/rtl/block_memory.h"
#include "ulk/rtl/ref_ptr.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace ulk {

namespace detail {
struct VectorLayout;
}

/// A vector of bytes that owns its buffer alone and gives it back to where it came from.
/// Sizes and capacities are 32-bit byte counts; a request beyond them throws
/// `std::length_error` instead of wrapping. Unlike the string's, the allocator can change:
/// `exchange` trades it together with the buffer.
///
/// Failure guarantee: `reserve`, `append`, `insert` and `resize` throw `std::bad_alloc`
/// or `std::length_error` before they change anything.
class vector_t {
 public:
  using value_type = std::uint8_t;
  using size_type = std::uint32_t;

  /// Empty, without buffer or allocator.
  vector_t() noexcept = default;

  /// Empty, without buffer; takes a reference to the allocator when there is one.
  explicit vector_t(const RefPtr<IAllocator>& allocator) noexcept : allocator_(allocator) {}

  /// Empty, with a buffer of exactly `capacity` bytes when it is not 0. On failure the
  /// allocator reference goes back.
  vector_t(size_type capacity, const RefPtr<IAllocator>& allocator) : allocator_(allocator) {
    if (capacity != 0) {
      first_ = static_cast<std::uint8_t*>(detail::AllocateBlock(allocator_.get(), capacity));
      last_ = first_;
      end_of_storage_ = first_ + capacity;
    }
  }

  /// The bytes of `source` in a buffer of exactly their number (none when there are
  /// none), with the given allocator.
  vector_t(const vector_t& source, const RefPtr<IAllocator>& allocator)
      : vector_t(source.size(), allocator) {
    CopyIn(source.first_, source.last_);
  }

  // A copy must say which allocator it uses: see the constructor above.
  vector_t(const vector_t&) = delete;
  vector_t& operator=(const vector_t&) = delete;

  ~vector_t() {
    last_ = first_;
    detail::FreeBlock(allocator_.get(), first_);
  }

  std::uint8_t* data() noexcept { return first_; }
  const std::uint8_t* data() const noexcept { return first_; }
  std::uint8_t* begin() noexcept { return first_; }
  const std::uint8_t* begin() const noexcept { return first_; }
  std::uint8_t* end() noexcept { return last_; }
  const std::uint8_t* end() const noexcept { return last_; }
  size_type size() const noexcept { return static_cast<size_type>(last_ - first_); }
  size_type capacity() const noexcept { return static_cast<size_type>(end_of_storage_ - first_); }
  bool empty() const noexcept { return last_ == first_; }
  IAllocator* allocator() const noexcept { return allocator_.get(); }
  const RefPtr<IAllocator>& allocator_holder() const noexcept { return allocator_; }

  /// Capacity at least `n`; exactly `n` when it must grow. Contents stay.
  void reserve(size_type n) {
    if (capacity() >= n) {
      return;
    }
    const auto nothing = [](std::uint8_t*, std::size_t) noexcept {};
    Grow(n, size(), 0, nothing, Trade::Pointers);
  }

  /// Appends the bytes of [begin, end), which may lie inside this vector.
  void append(const std::uint8_t* begin, const std::uint8_t* end) {
    const auto count = static_cast<std::size_t>(end - begin);
    if (count == 0) {
      return;
    }
    if (count > FreeBytes()) {
      // The old buffer goes back only after the range has been read from it.
      const auto copy = [begin](std::uint8_t* room, std::size_t n) noexcept {
        std::memcpy(room, begin, n);
      };
      Grow(GrownCapacity(count), size(), count, copy, Trade::Pointers);
      return;
    }
    CopyIn(begin, end);
  }

  /// Puts `count` copies of `value` at `position` (within [begin(), end()]), the bytes
  /// from there on following them. Returns the address of the first inserted byte.
  std::uint8_t* insert(const std::uint8_t* position, size_type count, std::uint8_t value) {
    assert(position >= first_ && position <= last_);
    const auto offset = static_cast<std::size_t>(position - first_);
    if (count == 0) {
      return first_ + offset;
    }
    if (count <= FreeBytes()) {
      InsertInPlace(first_ + offset, count, value);
    } else {
      const auto fill = [value](std::uint8_t* room, std::size_t n) noexcept {
        std::memset(room, value, n);
      };
      Grow(GrownCapacity(count), offset, count, fill, Trade::Exchange);
    }
    return first_ + offset;
  }

  /// Added bytes are 0; shrinking keeps the buffer.
  void resize(size_type n) {
    const size_type current = size();
    if (n < current) {
      last_ = first_ + n;
    } else if (n > current) {
      insert(last_, n - current, 0);
    }
  }

  /// Trades allocators and buffers with `other`. The references pass through a
  /// temporary holder, so each count rises and falls again; two vectors without an
  /// allocator, the module's only kind, have no reference to trade.
  void exchange(vector_t& other) noexcept {
    if (allocator_ || other.allocator_) {
      TradeAllocators(other);
    }
    SwapStorage(other);
  }

 private:
  friend struct detail::VectorLayout;

  /// How a grown buffer takes the old one's place: `reserve` and `append` trade the three
  /// pointers alone, `insert` goes through `exchange`, so the allocator's count rises and
  /// falls once more. The host's allocator sees the difference in its calls, so each
  /// growth says which it is.
  enum class Trade { Pointers, Exchange };

  /// Every growth of the buffer, in one place, so that each keeps the failure guarantee
  /// alike: a buffer of exactly `new_capacity` bytes from the same allocator receives the
  /// bytes before `offset`, then the `count` bytes that `write` puts at the room it is
  /// given, then the bytes from `offset` on. Only then does it take the old buffer's
  /// place, and the old one goes back, after `write` has run. With an allocator the new
  /// buffer is held by a temporary vector, which takes its own reference and leaves with
  /// the old buffer; without one there is no reference to hold or trade, and the block
  /// takes the old one's place directly.
  template <class Write>
  void Grow(size_type new_capacity, std::size_t offset, std::size_t count, Write write,
            Trade trade) {
    if (!allocator_) {
      auto* const room = static_cast<std::uint8_t*>(detail::AllocateBlock(nullptr, new_capacity));
      std::uint8_t* const old = first_;
      last_ = MoveInto(room, offset, count, write);
      first_ = room;
      end_of_storage_ = room + new_capacity;
      detail::FreeBlock(nullptr, old);
      return;
    }
    vector_t replacement(new_capacity, allocator_);
    replacement.last_ = MoveInto(replacement.first_, offset, count, write);
    if (trade == Trade::Exchange) {
      exchange(replacement);
    } else {
      SwapStorage(replacement);
    }
  }

  /// The bytes before `offset`, then the `count` bytes that `write` puts there, then the
  /// bytes from `offset` on, at `room`; returns the end of them.
  template <class Write>
  std::uint8_t* MoveInto(std::uint8_t* room, std::size_t offset, std::size_t count,
                         Write& write) const noexcept {
    const std::size_t tail = size() - offset;
    if (offset != 0) {
      std::memcpy(room, first_, offset);
    }
    write(room + offset, count);
    if (tail != 0) {  // none when growing at the end, as every append and resize does
      std::memcpy(room + offset + count, first_ + offset, tail);
    }
    return room + offset + count + tail;
  }

  void TradeAllocators(vector_t& other) noexcept {
    const RefPtr<IAllocator> temporary(allocator_);
    allocator_ = other.allocator_;
    other.allocator_ = temporary;
  }

  std::size_t FreeBytes() const noexcept {
    return static_cast<std::size_t>(end_of_storage_ - last_);
  }

  /// The larger of twice the size (not the capacity) and size + `needed`. Off 32-bit a
  /// count that no 32-bit Allocate size can carry is refused rather than cut down.
  size_type GrownCapacity(std::size_t needed) const {
    constexpr std::uint64_t limit = std::numeric_limits<size_type>::max();
    const std::uint64_t current = size();
    const std::uint64_t required = current + needed;
    if (needed > limit || required > limit) {
      throw std::length_error("ulk::vector_t: more than 4 GiB of bytes");
    }
    return static_cast<size_type>(std::min(std::max(current * 2u, required), limit));
  }

  /// Copies [begin, end) to the end of this vector, which has the room; the range does
  /// not reach past `last_`, so it never overlaps the destination.
  void CopyIn(const std::uint8_t* begin, const std::uint8_t* end) noexcept {
    const auto count = static_cast<std::size_t>(end - begin);
    if (count != 0) {
      std::memcpy(last_, begin, count);
      last_ += count;
    }
  }

  void InsertInPlace(std::uint8_t* position, size_type count, std::uint8_t value) noexcept {
    std::uint8_t* const old_last = last_;
    const auto tail = static_cast<std::size_t>(old_last - position);
    if (count < tail) {
      // The last `count` bytes move to the new end, the rest of the tail up behind them.
      CopyIn(old_last - count, old_last);
      std::memmove(position + count, position, tail - count);
      std::memset(position, value, count);
    } else {
      // The new bytes reach past the old end: write that part first, then the tail.
      std::memset(old_last, value, count - tail);
      last_ = position + count;
      if (tail != 0) {  // nothing to move at the end, as in every resize
        CopyIn(position, old_last);
        std::memset(position, value, tail);
      }
    }
  }

  void SwapStorage(vector_t& other) noexcept {
    std::swap(first_, other.first_);
    std::swap(last_, other.last_);
    std::swap(end_of_storage_, other.end_of_storage_);
  }

  std::uint8_t* first_ = nullptr;
  std::uint8_t* last_ = nullptr;
  std::uint8_t* end_of_storage_ = nullptr;
  RefPtr<IAllocator> allocator_;
};

namespace detail {
// The layout is shared with hosts through the variant's payload.
struct VectorLayout {
  static_assert(offsetof(vector_t, first_) == 0, "first");
  static_assert(offsetof(vector_t, last_) == sizeof(void*), "last");
  static_assert(offsetof(vector_t, end_of_storage_) == 2 * sizeof(void*), "end of storage");
  static_assert(offsetof(vector_t, allocator_) == 3 * sizeof(void*), "allocator");
#if ULK_TARGET_32BIT
  static_assert(sizeof(vector_t) == 16, "16 bytes on 32-bit targets");
#else
  static_assert(sizeof(vector_t) == 32, "32 bytes off 32-bit");
#endif
};
}  // namespace detail

}  // namespace ulk
