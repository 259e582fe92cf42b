// Helpers shared by the run-time tests: text builders, holders, the process-heap seam, and
// an allocator that records every request.
#pragma once

#include "platform/seams/seam_control.h"
#include "quiran_bridge/host_services.h"
#include "sim/host/counted_host_object.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/ref_ptr.h"
#include "ulk/rtl/vector.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtl_test {

using Text = std::basic_string<ulk::wchar16>;
using Bytes = std::vector<std::uint8_t>;

/// Wide text from ASCII.
inline Text W(const char* ascii) {
  Text text;
  for (; *ascii != '\0'; ++ascii) {
    text.push_back(static_cast<ulk::wchar16>(*ascii));
  }
  return text;
}

/// `count` characters cycling through the alphabet from `first`.
inline Text Pattern(std::size_t count, char first = 'a') {
  Text text;
  for (std::size_t i = 0; i < count; ++i) {
    text.push_back(static_cast<ulk::wchar16>('a' + (first - 'a' + static_cast<int>(i)) % 26));
  }
  return text;
}

/// The string's `length()` characters, zeros included.
inline Text Str(const ulk::wstring_t& string) {
  return Text(string.data(), string.length());
}

inline Bytes Contents(const ulk::vector_t& vector) {
  return Bytes(vector.begin(), vector.end());
}

/// ASCII rendering of wide text for failure messages.
inline std::string Narrow(const Text& text) {
  std::string out;
  for (ulk::wchar16 c : text) {
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
  }
  return out;
}

/// A holder with a reference to `allocator`.
inline ulk::RefPtr<ulk::IAllocator> Holder(ulk::IAllocator& allocator) {
  return ulk::RefPtr<ulk::IAllocator>(&allocator);
}

inline ulk::platform::seams::SeamControl& Seams() {
  return ulk::platform::seams::Control();
}

/// Records the size of every Allocate, refused ones included. The first `grants` calls
/// get the same small scratch block, the rest null: a container can then hold a huge
/// capacity that it never writes, so size limits are tested without the memory.
class ScratchAllocator final : public sim::CountedHostObject<ulk::IAllocator> {
 public:
  explicit ScratchAllocator(int grants)
      : CountedHostObject(ulk::IAllocatorInterfaceId), grants_(grants) {}

  void* ULK_CALL Allocate(std::uint32_t size) override {
    requests_.push_back(size);
    if (grants_ == 0) {
      return nullptr;
    }
    --grants_;
    return scratch_;
  }
  void* ULK_CALL Reallocate(void*, std::uint32_t) override { return nullptr; }
  void ULK_CALL Free(void* block) override {
    EXPECT_EQ(block, static_cast<void*>(scratch_));
    ++frees_;
  }

  const std::vector<std::uint32_t>& requests() const { return requests_; }
  std::int32_t frees() const { return frees_; }

 private:
  int grants_;
  std::vector<std::uint32_t> requests_;
  std::int32_t frees_ = 0;
  alignas(8) unsigned char scratch_[64] = {};
};

}  // namespace rtl_test
