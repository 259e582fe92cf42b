// What the stress tests share: a message type with a field of every kind that the view
// converts, nested both ways, and a fixture that loads the test build of the module with
// its seams. Each test process holds two seam blocks: the module's, reached through its
// extra export, and the executable's own, which counts the heap blocks that the host side
// frees when it disposes of variants.
#pragma once

#include "platform/seams/seam_control.h"
#include "quiran_bridge/host_services.h"
#include "quiran_bridge/identifiers.h"
#include "quiran_bridge/kernel.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/host.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "tests/support/module_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace stress {

constexpr std::uint32_t MessageType = 100;
/// Nested as an object that reports its own type id.
constexpr std::uint32_t InnerType = 200;
/// Nested as plain data, named by the entry's type code (DeclaredTypeFlag).
constexpr std::uint32_t DeclaredType = 201;

// Field offsets in a message; every nested object and text record is pointer-aligned on
// every target.
constexpr std::uint32_t UInt8Offset = 8;
constexpr std::uint32_t UInt16Offset = 10;
constexpr std::uint32_t Int32Offset = 12;
constexpr std::uint32_t UInt32Offset = 16;
constexpr std::uint32_t Int16Offset = 20;
constexpr std::uint32_t Int64Offset = 24;
constexpr std::uint32_t BytesOffset = 32;
constexpr std::uint32_t BytesSize = 16;
constexpr std::uint32_t TextOffset = 48;
constexpr std::uint32_t LongNameOffset = 64;
constexpr std::uint32_t InnerOffset = 72;
constexpr std::uint32_t InnerCountOffset = 8;  // within the inner object
constexpr std::uint32_t DeclaredOffset = 88;
constexpr std::uint32_t SequenceOffset = 96;
constexpr std::uint32_t MessageSize = 104;

// The values every message carries, and what the view must make of them.
constexpr std::uint8_t UInt8Value = 200;
constexpr std::uint16_t UInt16Value = 0xFFFF;
constexpr std::int32_t Int32Value = -123456;
constexpr std::uint32_t UInt32Value = 0xF0000001u;
constexpr std::int16_t Int16Value = -2;
constexpr std::int64_t Int64Value = -0x123456789ABCDEF;
constexpr std::int32_t LongNameValue = 0x5EED;
constexpr std::int32_t InnerCountValue = 42;
constexpr std::uint16_t DeclaredValue = 0xBEEF;
/// Longer than the string's inline buffer, so that copies of it take heap blocks.
constexpr char16_t TextValue[] = u"forwarded message text";

inline std::vector<std::uint8_t> BytesValue() {
  std::vector<std::uint8_t> bytes(BytesSize);
  for (std::uint32_t i = 0; i < BytesSize; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 17u + 1u);
  }
  return bytes;
}

/// "seq" comes first: the view compares names entry by entry, and the long runs read it.
inline void RegisterMessageTypes(sim::Kernel& kernel) {
  namespace type = quiran::FieldType;
  kernel.RegisterStructure(MessageType,
                           {
                               {"seq", type::Int32, SequenceOffset},
                               {"u8", type::UInt8, UInt8Offset},
                               {"u16", type::UInt16, UInt16Offset},
                               {"i32", type::Int32, Int32Offset},
                               {"u32", type::UInt32, UInt32Offset},
                               {"i16", type::Int16, Int16Offset},
                               {"i64", type::Int64, Int64Offset},
                               {"bytes", type::Bytes, BytesOffset, BytesSize},
                               {"text", type::Text, TextOffset},
                               {"long_field_name", type::Int32, LongNameOffset},
                               {"inner", InnerType, InnerOffset},
                               {"in", InnerType, InnerOffset},
                               {"dc", DeclaredType, DeclaredOffset, 0, quiran::DeclaredTypeFlag},
                           });
  kernel.RegisterStructure(InnerType, {
                                          {"count", type::Int32, InnerCountOffset},
                                          {"c", type::Int32, InnerCountOffset},
                                      });
  kernel.RegisterStructure(DeclaredType, {{"v", type::UInt16, 0}});
}

/// A message with the values above and `sequence` in its "seq" field.
inline sim::StructureBuilder BuildMessage(std::int32_t sequence = 0) {
  sim::StructureBuilder message(MessageType, MessageSize);
  message.SetUInt8(UInt8Offset, UInt8Value)
      .SetUInt16(UInt16Offset, UInt16Value)
      .SetInt32(Int32Offset, Int32Value)
      .SetUInt32(UInt32Offset, UInt32Value)
      .SetInt16(Int16Offset, Int16Value)
      .SetInt64(Int64Offset, Int64Value)
      .SetBytes(BytesOffset, BytesValue())
      .SetText(TextOffset, TextValue)
      .SetInt32(LongNameOffset, LongNameValue)
      .SetObjectHeader(InnerOffset, InnerType)
      .SetInt32(InnerOffset + InnerCountOffset, InnerCountValue)
      .SetUInt16(DeclaredOffset, DeclaredValue)
      .SetInt32(SequenceOffset, sequence);
  return message;
}

/// The seam block of this executable, apart from the module's.
inline ulk::platform::seams::SeamControl& ExecutableSeams() {
  return ulk::platform::seams::Control();
}

/// The test build of the module, loaded afresh for each test, with its seams and factory.
class TestBuildFixture : public test_support::ModuleFixture {
 protected:
  TestBuildFixture() : ModuleFixture(test_support::TestBuildModule) {}

  void SetUp() override {
    ModuleFixture::SetUp();
    if (HasFatalFailure()) {
      return;
    }
    const auto seams = module_->Export<ulk::platform::seams::TestSeamsFunction>(
        ulk::platform::seams::TestSeamsExportName);
    ASSERT_NE(seams, nullptr);
    module_seams_ = seams();
    ASSERT_NE(module_seams_, nullptr);
    ASSERT_NE(module_seams_, &ExecutableSeams()) << "the module must count on its own";
    ASSERT_EQ(GetFactory(kd::BridgeClassId, &factory_), ulk::ResultOk);
    ResetSeams();
    sim::ResetTextCounts();
  }

  void TearDown() override {
    if (module_seams_ != nullptr) {
      module_seams_->Reset();
    }
    ExecutableSeams().Reset();
  }

  void ResetSeams() {
    module_seams_->Reset();
    ExecutableSeams().Reset();
  }

  /// Every heap block that the module took is back, freed by the module itself or by
  /// this executable when it disposed of a variant.
  void ExpectHeapBalanced() const {
    const ulk::platform::seams::SeamControl& host = ExecutableSeams();
    EXPECT_EQ(module_seams_->heap.allocations.load() - module_seams_->heap.releases.load(),
              host.heap.releases.load() - host.heap.allocations.load())
        << "module " << module_seams_->heap.allocations.load() << " taken, "
        << module_seams_->heap.releases.load() << " freed; executable "
        << host.heap.allocations.load() << " taken, " << host.heap.releases.load() << " freed";
  }

  ulk::platform::seams::SeamControl* module_seams_ = nullptr;
  ulk::IObjectFactory* factory_ = nullptr;
};

}  // namespace stress
