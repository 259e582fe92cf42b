// The framework's string: short text inside the object, longer text in a buffer from the
// host allocator that the string records, or from the process heap when it records none.
#pragma once

#include "quiran_bridge/base.h"
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/block_memory.h"
#include "ulk/rtl/buffer_guard.h"
#include "ulk/rtl/ref_ptr.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace ulk {

namespace detail {
struct StringLayout;
}

/// A string of `Char` that owns its buffer alone and gives it back to where it came from.
/// Up to 7 characters need no allocation. The allocator is fixed for the string's life;
/// the string holds one counted reference to it. Buffers only grow: no operation shrinks
/// one or moves the text back inside the object.
///
/// Every operation that can fail changes nothing when it fails: it throws
/// `std::bad_alloc` when no buffer can be had and `std::length_error` beyond
/// `max_length`, except `assign`, which reports either as `ResultOutOfMemory`.
template <class Char>
class basic_string_t {
  // With at most two bytes a character, (max_length + 1) characters always fit the
  // 32-bit byte count of Allocate.
  static_assert(sizeof(Char) <= 2, "byte counts must fit a 32-bit allocation size");

 public:
  using value_type = Char;
  using size_type = std::uint32_t;

  /// Characters that fit inside the object, the terminator not counted.
  static constexpr size_type inline_capacity = 7;
  /// The longest text a string can hold. A request is refused when `length` + extra
  /// would exceed it, and no capacity ever does, even where doubling would.
  static constexpr size_type max_length = 0x7FFFFFFE;

  /// Empty, inside the object, without allocator.
  basic_string_t() noexcept : data_(inline_buffer_) { inline_buffer_[0] = Char(); }

  /// The characters of `text` before its first 0; none for null. Takes a reference to
  /// the allocator in `allocator` when it holds one; on failure that reference goes back.
  basic_string_t(const Char* text, const RefPtr<IAllocator>& allocator)
      : data_(inline_buffer_), allocator_(allocator) {
    TakeInitial(CountUpToZero(text), text);
  }

  /// The `length()` characters of `source`, zeros among them included, in a buffer of
  /// the given allocator (never the source's).
  basic_string_t(const basic_string_t& source, const RefPtr<IAllocator>& allocator)
      : data_(inline_buffer_), allocator_(allocator) {
    TakeInitial(source.length_, source.data_);
  }

  // A copy must say which allocator it uses: see the constructor above.
  basic_string_t(const basic_string_t&) = delete;
  basic_string_t& operator=(const basic_string_t&) = delete;

  ~basic_string_t() {
    if (!uses_inline_buffer()) {
      detail::FreeBlock(allocator_.get(), data_);
    }
  }

  const Char* data() const noexcept { return data_; }
  /// Writable, for the room that `resize_extra_at` opens.
  Char* data() noexcept { return data_; }
  const Char* c_str() const noexcept { return data_; }
  size_type length() const noexcept { return length_; }
  size_type size() const noexcept { return length_; }
  bool empty() const noexcept { return length_ == 0; }
  size_type capacity() const noexcept { return capacity_; }
  IAllocator* allocator() const noexcept { return allocator_.get(); }
  const RefPtr<IAllocator>& allocator_holder() const noexcept { return allocator_; }
  /// Whether the text lies inside the object. Told by the capacity, which is
  /// `inline_capacity` exactly while it does (a buffer of its own always holds more), and
  /// not by comparing `data` with the inline buffer: a copy of the object's bytes, which
  /// is how a host moves a variant, takes the inline buffer along but leaves `data`
  /// naming the one it was copied from.
  bool uses_inline_buffer() const noexcept { return capacity_ <= inline_capacity; }

  /// Points `data` at this object's own inline buffer while the text lies inside it, so
  /// that a string whose bytes were copied from another reads and writes its own text.
  void rebind_inline_buffer() noexcept {
    if (uses_inline_buffer()) {
      data_ = inline_buffer_;
      capacity_ = inline_capacity;
    }
  }

  /// Appends `count` characters from `source`, which may lie inside this string's text.
  void append(size_type count, const Char* source) {
    if (count > capacity_ - length_) {
      AppendMoving(count, source);
      return;
    }
    MoveCharacters(data_ + length_, source, count);
    length_ += count;
    data_[length_] = Char();
  }

  void append(const basic_string_t& source) { append(source.length_, source.data_); }

  /// Room for `length()` + `extra` characters; text and length stay. When the text
  /// moves, the old buffer goes to `guard` if given, else back at once. The moved text
  /// has no terminator yet: the caller writes one at its new length.
  void reserve_extra(size_type extra, buffer_guard_t<Char>* guard = nullptr) {
    if (extra <= capacity_ - length_) {
      return;
    }
    Grow(extra, length_, guard, kReserveRefusal);
  }

  /// Opens `extra` characters of room at `index` (at most `length()`): the characters
  /// from `index` on move up by `extra`, and the caller writes the room.
  void resize_extra_at(size_type extra, size_type index) {
    assert(index <= length_);
    if (extra > capacity_ - length_) {
      // The framework's own text, kept exact (no parentheses, unlike the other one).
      // The module ends it as a result code before any host could see it; the
      // project's tests read it.
      Grow(extra, index, nullptr, "ulk::basic_string_t::resize_extra_at");
    } else if (index < length_) {
      std::memmove(data_ + index + extra, data_ + index, Bytes(length_ - index));
    }
    length_ += extra;
    data_[length_] = Char();
  }

  /// New characters at the end are 0. Shortening keeps the buffer.
  void resize(size_type new_length) {
    if (new_length > length_) {
      reserve_extra(new_length - length_);
      std::fill(data_ + length_, data_ + new_length, Char());
    }
    length_ = new_length;
    data_[length_] = Char();
  }

  /// Replaces the text with the range, which must not lie inside this string's buffer.
  /// Returns `ResultOutOfMemory` and keeps the old text when the range cannot be held.
  Result assign(const Char* begin, const Char* end) noexcept {
    const std::ptrdiff_t count = end - begin;
    // Beyond max_length the growth would be refused anyway; refusing here keeps a
    // count beyond 32 bits from being cut down to a smaller one.
    if (count < 0 || static_cast<std::size_t>(count) > max_length) {
      return ResultOutOfMemory;
    }
    try {
      resize(static_cast<size_type>(count));
    } catch (...) {
      return ResultOutOfMemory;
    }
    if (count != 0) {
      std::memcpy(data_, begin, Bytes(static_cast<size_type>(count)));
    }
    return ResultOk;
  }

 private:
  friend struct detail::StringLayout;

  /// The refusal of `reserve_extra` and of the appends built on it: the framework's own
  /// text, kept exact. Like the other one, the module ends it as a result code before
  /// any host could see it; the project's tests read it.
  static constexpr const char* kReserveRefusal = "ulk::basic_string_t::reserve_extra()";

  /// The half of `append` that moves the text, apart so that the common case stays
  /// small enough to inline. The guard keeps the old buffer, where the source may lie,
  /// until the characters are copied.
  void AppendMoving(size_type count, const Char* source) {
    buffer_guard_t<Char> guard(allocator_);
    reserve_extra(count, &guard);
    MoveCharacters(data_ + length_, source, count);
    length_ += count;
    data_[length_] = Char();
  }

  /// The first text of a string under construction, as an append to the empty string
  /// would take it. Short text, the common case, goes straight into the object; longer
  /// text into the first buffer that the growth rule gives, with no guard and no overlap
  /// to fear, since the source cannot lie inside a string that does not exist yet.
  void TakeInitial(size_type count, const Char* source) {
    if (count > inline_capacity) {
      size_type new_capacity = 0;
      data_ = GrownBuffer(count, kReserveRefusal, new_capacity);
      capacity_ = new_capacity;
    }
    if (count != 0) {
      std::memcpy(data_, source, Bytes(count));
    }
    length_ = count;
    data_[count] = Char();
  }

  static size_type CountUpToZero(const Char* text) noexcept {
    if (text == nullptr) {
      return 0;
    }
    // A count beyond 32 bits saturates, which the length limit then refuses.
    const std::size_t count = std::char_traits<Char>::length(text);
    return static_cast<size_type>(
        std::min<std::size_t>(count, std::numeric_limits<size_type>::max()));
  }

  /// An overlap-safe move. One character, the common case of appending a character at
  /// a time, is a plain store: the call would cost more than the copy.
  static void MoveCharacters(Char* destination, const Char* source, size_type count) noexcept {
    if (count == 1) {
      *destination = *source;
    } else if (count != 0) {
      std::memmove(destination, source, Bytes(count));
    }
  }

  static std::size_t Bytes(size_type count) noexcept {
    return static_cast<std::size_t>(count) * sizeof(Char);
  }

  /// Every growth of the buffer of a string that exists, in one place, so that the length
  /// limit, the growth rule and the failure guarantee hold alike for all callers: takes a
  /// buffer from `GrownBuffer` (as a string under construction does for its first), then
  /// moves the text there, leaving room for `extra` more characters open at `index`.
  /// Nothing changes before the new buffer is had. The old buffer goes to `guard` if
  /// given, else back at once. Neither the length nor a terminator is written: the
  /// caller does both.
  void Grow(size_type extra, size_type index, buffer_guard_t<Char>* guard, const char* refusal) {
    size_type new_capacity = 0;
    Char* buffer = GrownBuffer(extra, refusal, new_capacity);
    if (index != 0) {
      std::memcpy(buffer, data_, Bytes(index));
    }
    if (index < length_) {
      std::memcpy(buffer + index + extra, data_ + index, Bytes(length_ - index));
    }
    if (!uses_inline_buffer()) {
      if (guard != nullptr) {
        guard->take(data_);
      } else {
        detail::FreeBlock(allocator_.get(), data_);
      }
    }
    data_ = buffer;
    capacity_ = new_capacity;
  }

  /// The buffer of every growth: refuses `length()` + `extra` beyond max_length with
  /// `refusal` as the text, else allocates by the growth rule and says the capacity in
  /// `new_capacity`. Nothing in the string changes. Apart from the moving half of `Grow`
  /// so that a string under construction, with nothing to move, stays inline.
  Char* GrownBuffer(size_type extra, const char* refusal, size_type& new_capacity) {
    if (extra >= max_length + 1 - length_) {
      throw std::length_error(refusal);
    }
    new_capacity = GrownCapacity(extra);
    return AllocateBuffer(new_capacity);
  }

  /// The larger of twice the capacity and the need, never above max_length. The caller
  /// has checked that the need itself does not exceed it.
  size_type GrownCapacity(size_type extra) const noexcept {
    const std::uint64_t doubled = std::uint64_t{capacity_} * 2u;
    const std::uint64_t needed = std::uint64_t{length_} + extra;
    return static_cast<size_type>(std::min<std::uint64_t>(std::max(doubled, needed), max_length));
  }

  /// A buffer of `new_capacity` characters and the terminator.
  Char* AllocateBuffer(size_type new_capacity) {
    const auto bytes =
        static_cast<std::uint32_t>((std::uint64_t{new_capacity} + 1u) * sizeof(Char));
    return static_cast<Char*>(detail::AllocateBlock(allocator_.get(), bytes));
  }

  Char* data_;
  size_type length_ = 0;
  size_type capacity_ = inline_capacity;
  RefPtr<IAllocator> allocator_;
  Char inline_buffer_[inline_capacity + 1];
};

/// The wide string of the framework: UTF-16 code units.
using wstring_t = basic_string_t<wchar16>;

namespace detail {
// The layout is shared with hosts through the variant's payload.
struct StringLayout {
  using String = basic_string_t<wchar16>;
  static_assert(offsetof(String, data_) == 0, "data first");
  static_assert(offsetof(String, length_) == sizeof(void*), "length after data");
  static_assert(offsetof(String, capacity_) == sizeof(void*) + 4, "capacity after length");
  static_assert(offsetof(String, allocator_) == sizeof(void*) + 8, "allocator after capacity");
  static_assert(sizeof(RefPtr<IAllocator>) == sizeof(void*), "the holder is one pointer");
#if ULK_TARGET_32BIT
  static_assert(offsetof(String, inline_buffer_) == 16, "inline buffer at 16");
  static_assert(sizeof(String) == 32, "32 bytes on 32-bit targets");
#else
  static_assert(offsetof(String, inline_buffer_) == 24, "inline buffer at 24");
  static_assert(sizeof(String) == 40, "40 bytes off 32-bit");
#endif
};
}  // namespace detail

}  // namespace ulk
