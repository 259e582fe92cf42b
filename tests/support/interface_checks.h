// One-line checks of an object's IObject part: which interfaces it answers for, and its
// reference count. A failure names the line of the caller.
#pragma once

#include "quiran_bridge/iobject.h"
#include "quiran_bridge/result_codes.h"
#include "tests/support/poison.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>

namespace test_support {

/// Whether QueryInterface for `iid` gives the object itself.
struct InterfaceAnswer {
  ulk::InterfaceId iid;
  bool answers;
};

/// The count that `object` reports: AddRef, then Release and compare what it returns.
template <class Object>
void ExpectRefCount(Object* object, std::int32_t expected, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  ::testing::ScopedTrace trace(file, line, "ExpectRefCount");
  object->AddRef();
  EXPECT_EQ(object->Release(), expected);
}

/// Asks `object` for every interface of `answers`: one it answers for gives the object
/// itself with one reference added, which is released again; any other gives null with
/// ResultNoInterface.
template <class Object>
void ExpectInterfaces(Object* object, std::initializer_list<InterfaceAnswer> answers,
                      const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
  ::testing::ScopedTrace trace(file, line, "ExpectInterfaces");
  object->AddRef();
  const std::int32_t count = object->Release();
  for (const InterfaceAnswer& answer : answers) {
    void* out = Poison<void>();
    const ulk::Result result = object->QueryInterface(answer.iid, &out);
    if (answer.answers) {
      EXPECT_EQ(result, ulk::ResultOk) << std::hex << answer.iid;
      EXPECT_EQ(out, static_cast<void*>(object)) << std::hex << answer.iid;
      if (out == static_cast<void*>(object)) {
        EXPECT_EQ(object->Release(), count) << std::hex << answer.iid << ": one reference added";
      }
    } else {
      EXPECT_EQ(result, ulk::ResultNoInterface) << std::hex << answer.iid;
      EXPECT_EQ(out, nullptr) << std::hex << answer.iid;
    }
  }
}

}  // namespace test_support
