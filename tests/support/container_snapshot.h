// What a failed operation on a run-time string or byte vector must leave as it was: its
// contents, its buffer with the capacity, and its allocator.
#pragma once

#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/vector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace rtl_test {

template <class Element>
struct Snapshot {
  std::vector<Element> contents;
  const Element* data;
  std::uint32_t capacity;
  const ulk::IAllocator* allocator;
  bool operator==(const Snapshot& other) const {
    return contents == other.contents && data == other.data && capacity == other.capacity &&
           allocator == other.allocator;
  }
};

/// The string's `length()` characters, zeros included, and where they live.
inline Snapshot<ulk::wchar16> Snap(const ulk::wstring_t& string) {
  return {std::vector<ulk::wchar16>(string.data(), string.data() + string.length()), string.data(),
          string.capacity(), string.allocator()};
}

inline Snapshot<std::uint8_t> Snap(const ulk::vector_t& vector) {
  return {std::vector<std::uint8_t>(vector.begin(), vector.end()), vector.data(), vector.capacity(),
          vector.allocator()};
}

/// Runs `operation`; if it throws, `container` must be as it was, and the exception goes on.
template <class Container, class Operation>
void Unchanged(const Container& container, Operation operation) {
  const auto before = Snap(container);
  try {
    operation();
  } catch (...) {
    EXPECT_TRUE(Snap(container) == before) << "a failed operation changed what it worked on";
    throw;
  }
}

}  // namespace rtl_test
