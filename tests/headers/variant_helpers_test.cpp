// The public variant helpers, called from C on the values that the loaded module's view
// filled: each kind is read back as the kernel sent it and disposed of on the heap that
// the module took it from (the leak checks of the fixture and the sanitizers see the
// rest).
#include "quiran_bridge/variant_value.h"
#include "tests/headers/public_read.h"
#include "tests/support/bridge_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sim::Field;
namespace FieldType = quiran::FieldType;

constexpr std::uint32_t MessageClass = 7;
constexpr std::uint32_t MessageId = 1;
constexpr std::uint32_t MessageType = 500;
constexpr std::uint32_t InnerType = 501;
// The offsets below follow from this. With 8-byte pointers Small is 8, Byte 12, Wide 16, Short 24,
// Long 40, Blob 56, Inner 64 and Size 80.
constexpr std::uint32_t Word = sizeof(void*);
// Field offsets, after the object's table word; text records and the nested object at
// multiples of the pointer size.
constexpr std::uint32_t Small = Word;
constexpr std::uint32_t Byte = Small + 4;
constexpr std::uint32_t Wide = Small + 8;
constexpr std::uint32_t Short = Small + 16;
constexpr std::uint32_t Long = Short + 2 * Word;
constexpr std::uint32_t Blob = Long + 2 * Word;
// The blob has 5 bytes but takes 8, which keeps the nested object at a multiple of the pointer
// size.
constexpr std::uint32_t Inner = Blob + 8;
constexpr std::uint32_t Size = Inner + 2 * Word;

// At 29 units it exceeds the 7 that fit inside the string, yet stays below PublicReadCapacity, so
// the C reader copies it whole.
const std::u16string LongText = u"longer than the inline buffer";

// One path and what reading it must give. Parts that do not belong to the expected reader stay 0
// or empty, and the C reader's test compares them too, so a value that turns up in the wrong part
// is noticed.
struct Case {
  const char16_t* path;
  ulk::Result result;
  std::uint32_t kind;
  char reader;
  std::int64_t integer;
  std::u16string text;
  std::vector<std::uint8_t> bytes;
};

// Each test starts with a bridge subscribed to the one message and with both structure types known
// to the simulated kernel; the tests differ only in the handler that reads the storage.
class VariantHelpersTest : public test_support::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    bridge_ = CreateBridge();
    ASSERT_NE(bridge_, nullptr);
    ASSERT_EQ(Subscribe(bridge_, {{MessageClass, MessageId}}), ulk::ResultOk);
    kernel_.RegisterStructure(InnerType, {{"depth", FieldType::Int32, Word}});
    // The fields \"blob\" and \"none\" share an offset and differ only in length, 5 and 0, so
    // \"none\" reads as an empty byte vector although data lies there.
    kernel_.RegisterStructure(MessageType, {{"small", FieldType::Int32, Small},
                                            {"byte", FieldType::UInt8, Byte},
                                            {"wide", FieldType::Int64, Wide},
                                            {"short", FieldType::Text, Short},
                                            {"long", FieldType::Text, Long},
                                            {"blob", FieldType::Bytes, Blob, 5},
                                            {"none", FieldType::Bytes, Blob, 0},
                                            {"inner", InnerType, Inner}});
  }

  // Sets a value for each registered field. The nested structure is two words long, its table word
  // and then depth, which is just the room left between Inner and Size.
  sim::StructureBuilder Message() const {
    sim::StructureBuilder inner(InnerType, 2 * Word);
    inner.SetInt32(Word, -9);
    sim::StructureBuilder message(MessageType, Size);
    message.SetInt32(Small, -5)
        .SetUInt8(Byte, 200)
        .SetInt64(Wide, -0x123456789LL)
        .SetText(Short, u"hi")
        .SetText(Long, LongText)
        .SetBytes(Blob, std::vector<std::uint8_t>{1, 2, 3, 4, 5})
        .SetStructure(Inner, std::move(inner));
    return message;
  }

  kd::IQuiranService* bridge_ = nullptr;
};

// The values pick out edge cases: 200 would turn negative if the byte were taken as signed,
// -0x123456789 does not fit in 32 bits, and \"missing\" must fail and leave an empty variant of
// kind 0.
std::vector<Case> Cases() {
  return {
      {u"small", ulk::ResultOk, 9, 'i', -5, {}, {}},
      {u"byte", ulk::ResultOk, 9, 'i', 200, {}, {}},
      {u"wide", ulk::ResultOk, 10, 'l', -0x123456789LL, {}, {}},
      {u"short", ulk::ResultOk, 15, 't', 0, u"hi", {}},
      {u"long", ulk::ResultOk, 15, 't', 0, LongText, {}},
      {u"blob", ulk::ResultOk, 4103, 'b', 0, {}, {1, 2, 3, 4, 5}},
      {u"none", ulk::ResultOk, 4103, 'b', 0, {}, {}},
      {u"inner.depth", ulk::ResultOk, 9, 'i', -9, {}, {}},
      {u"missing", ulk::ResultFailed, 0, 0, 0, {}, {}},
  };
}

TEST_F(VariantHelpersTest, ReadEveryKindTheViewFillsAndDisposeOfIt) {
  const std::vector<Case> cases = Cases();
  // Sized before delivery, so that the handler fills the records by index and the checks can wait
  // until the message is done.
  std::vector<PublicRead> reads(cases.size());
  std::size_t calls = 0;
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    ++calls;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The C header declares the path as uint16_t units, while the cases hold char16_t.
      ReadWithPublicHelpers(storage, reinterpret_cast<const std::uint16_t*>(cases[i].path),
                            &reads[i]);
    }
  });
  EXPECT_TRUE(Deliver(MessageClass, MessageId, Message()));
  // The handler refers to locals of this test, so it must not stay installed after they are gone.
  host_.sink.SetHandler(nullptr);
  // Stops here if the handler did not run exactly once, as the records would be still zero or
  // written twice.
  ASSERT_EQ(calls, 1u);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& expected = cases[i];
    const PublicRead& read = reads[i];
    // Narrows the path unit by unit for the failure message, which works because the paths are
    // plain ASCII.
    SCOPED_TRACE(std::string(expected.path,
                             expected.path + std::char_traits<char16_t>::length(expected.path)));
    EXPECT_EQ(read.result, expected.result);
    EXPECT_EQ(read.kind, expected.kind);
    EXPECT_EQ(read.reader, expected.reader);
    EXPECT_EQ(read.integer, expected.integer);
    // Uses the recorded length, which lies within the array only for text that fits the capacity,
    // as both texts of the cases do.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(read.text), read.text_length),
              expected.text);
    if (expected.reader == 't') {
      EXPECT_TRUE(read.text_terminated);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(read.bytes, read.bytes + read.byte_count), expected.bytes);
    if (expected.reader == 'b') {
      // The pointer must be null exactly when no bytes are expected: null for \"none\", not null
      // for \"blob\".
      EXPECT_EQ(read.bytes_null != 0, expected.bytes.empty());
    }
    EXPECT_EQ(read.kind_after_clear, 0u);
  }
}

// The same values through the public C++ value type: no cast, no kit.
TEST_F(VariantHelpersTest, TheValueTypeReadsEveryKindTheViewFills) {
  const std::vector<Case> cases = Cases();
  std::size_t calls = 0;
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    ++calls;
    ulk::VariantValue value;  // reused: out() disposes of the previous value
    for (const Case& expected : cases) {
      SCOPED_TRACE(std::string(expected.path,
                               expected.path + std::char_traits<char16_t>::length(expected.path)));
      const ulk::wchar16* path = reinterpret_cast<const ulk::wchar16*>(expected.path);
      EXPECT_EQ(storage->GetValue(path, value.out()), expected.result);
      EXPECT_EQ(value.kind(), expected.kind);
      EXPECT_EQ(value.empty(), expected.kind == 0);
      // Just one reader may answer for a kind: an int32 value is not also offered as int64, and
      // \"missing\" satisfies none of them.
      EXPECT_EQ(value.int32().has_value(), expected.reader == 'i');
      EXPECT_EQ(value.int64().has_value(), expected.reader == 'l');
      EXPECT_EQ(value.text().has_value(), expected.reader == 't');
      EXPECT_EQ(value.bytes().has_value(), expected.reader == 'b');
      if (expected.reader == 'i') {
        EXPECT_EQ(*value.int32(), expected.integer);
      } else if (expected.reader == 'l') {
        EXPECT_EQ(*value.int64(), expected.integer);
      } else if (expected.reader == 't') {
        const auto text = *value.text();
        EXPECT_EQ(std::u16string(text.begin(), text.end()), expected.text);
      } else if (expected.reader == 'b') {
        const ulk::VariantValue::Bytes bytes = *value.bytes();
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.data, bytes.data + bytes.size), expected.bytes);
      }
      // A move leaves the source empty; a copy outlives its source.
      ulk::VariantValue moved(std::move(value));
      EXPECT_TRUE(value.empty());
      ulk::VariantValue copy;
      EXPECT_TRUE(copy.CopyFrom(moved));
      // Cleared before the copy is read, so a copy that shared the source's text would show up
      // here.
      moved.clear();
      EXPECT_EQ(copy.kind(), expected.kind);
      if (expected.reader == 't') {
        const auto text = *copy.text();
        EXPECT_EQ(std::u16string(text.begin(), text.end()), expected.text);
      }
      // Puts a live value back, so that the next out() has something to dispose of; without this
      // it would always start from the empty, moved-from value.
      value = std::move(copy);
    }
  });
  EXPECT_TRUE(Deliver(MessageClass, MessageId, Message()));
  host_.sink.SetHandler(nullptr);
  EXPECT_EQ(calls, 1u);
}

}  // namespace
