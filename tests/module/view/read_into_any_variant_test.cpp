// GetValue into a variant however the host came to hold it: fresh, filled by an earlier
// read, after a failed read, moved by a plain assignment, copied by ulkVariantCopy, moved
// by the C++ wrapper, or filled by the host itself. A moved short text still has its
// data pointer in the buffer of the variant it was moved from, so the module may reuse
// or release only what the variant it is handed owns, and must write nowhere else.
#include "tests/support/bridge_fixture.h"
#include "tests/support/counting_object.h"

#include "quiran_bridge/variant.h"
#include "quiran_bridge/variant_value.h"
#include "sim/host/message_sink.h"
#include "sim/kernel/text_functions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace FieldType = quiran::FieldType;
using sim::ValueRecord;

constexpr std::uint32_t MessageClass = 7;
constexpr std::uint32_t MessageId = 1;
constexpr std::uint32_t MessageType = 100;
constexpr std::uint32_t InnerType = 300;

// What the variants hold before the read differs from what is read, so that a read that
// wrote into another variant shows in both.
constexpr std::int32_t HeldInt32 = -7;
constexpr std::int64_t HeldInt64 = -0x0123456789ALL;
const std::u16string HeldShort = u"held";  // inside the string
const std::u16string HeldLong = u"a held text with a buffer of its own";
const std::vector<std::uint8_t> HeldBytes = {1, 2, 3, 4, 5};

constexpr std::int32_t ReadInt32 = 123456;
constexpr std::int64_t ReadInt64 = 0x0123456789ABCDEFLL;
constexpr std::int32_t InnerInt32 = 99;
const std::u16string ReadShort = u"new";
const std::u16string ReadLong = u"a text read now, longer than seven units";
const std::u16string InnerText = u"inner";
const std::vector<std::uint8_t> ReadBytes = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5,
                                             0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB};

/// The message's fields, registered with the simulated kernel; each text record has 16
/// bytes of room, enough on every target.
void RegisterMessage(sim::Kernel& kernel) {
  kernel.RegisterStructure(MessageType, {
                                            {"held_i32", FieldType::Int32, 8},
                                            {"i32", FieldType::Int32, 12},
                                            {"held_i64", FieldType::Int64, 16},
                                            {"i64", FieldType::Int64, 24},
                                            {"held_short", FieldType::Text, 32},
                                            {"held_long", FieldType::Text, 48},
                                            {"short", FieldType::Text, 64},
                                            {"long", FieldType::Text, 80},
                                            {"empty", FieldType::Text, 96},
                                            {"held_bytes", FieldType::Bytes, 112, 5},
                                            {"bytes", FieldType::Bytes, 117, 12},
                                            {"no_bytes", FieldType::Bytes, 129, 0},
                                            {"inner", InnerType, 136, 0, quiran::DeclaredTypeFlag},
                                        });
  kernel.RegisterStructure(InnerType, {{"x", FieldType::Int32, 0}, {"t", FieldType::Text, 8}});
}

sim::StructureBuilder BuildMessage() {
  sim::StructureBuilder message(MessageType, 160);
  message.SetInt32(8, HeldInt32)
      .SetInt32(12, ReadInt32)
      .SetInt64(16, HeldInt64)
      .SetInt64(24, ReadInt64)
      .SetText(32, HeldShort)
      .SetText(48, HeldLong)
      .SetText(64, ReadShort)
      .SetText(80, ReadLong)
      .SetTextRecord(96, nullptr, 0)
      .SetBytes(112, HeldBytes)
      .SetBytes(117, ReadBytes)
      .SetInt32(136, InnerInt32)
      .SetText(144, InnerText);
  return message;
}

/// What a variant holds, read through the public readers alone, as a host reads it.
ValueRecord RecordOf(const ulk_variant_t& value) {
  ValueRecord record;
  record.kind = value.kind;
  std::int32_t int32 = 0;
  std::int64_t int64 = 0;
  const ulk_wchar16* units = nullptr;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
  if (ulkVariantGetInt32(&value, &int32) != 0) {
    record.integer = int32;
  } else if (ulkVariantGetInt64(&value, &int64) != 0) {
    record.integer = int64;
  } else if (ulkVariantGetText(&value, &units, &length) != 0) {
    record.text = sim::ToU16(units, length);
  } else if (ulkVariantGetBytes(&value, &data, &size) != 0) {
    record.bytes.assign(data, data + size);
  }
  return record;
}

using Bytes = std::vector<unsigned char>;

/// The variant's bytes, with those that mean nothing for its kind set to 0: the payload
/// beyond an integer, an object or a byte vector, and the inline buffer of a text with a
/// buffer of its own. Those may never have been written (the module moves a string's
/// bytes as a whole), and only what they mean is the variant's value.
Bytes BytesOf(const ulk_variant_t& value) {
  ulk_variant_t copy;
  std::memcpy(&copy, &value, sizeof(copy));
  auto* payload = reinterpret_cast<unsigned char*>(&copy.payload);
  std::size_t used = sizeof(copy.payload);
  switch (copy.kind) {
    case ULK_VARIANT_INT32:
      used = sizeof(copy.payload.int32_value);
      break;
    case ULK_VARIANT_INT64:
      used = sizeof(copy.payload.int64_value);
      break;
    case ULK_VARIANT_OBJECT:
      used = sizeof(copy.payload.object);
      break;
    case ULK_VARIANT_BYTE_VECTOR:
      used = sizeof(copy.payload.bytes);
      break;
    case ULK_VARIANT_STRING:
    case ULK_VARIANT_WIDE_STRING:
      if (copy.payload.string.capacity > ULK_WIDE_STRING_INLINE_CAPACITY) {
        std::memset(copy.payload.string.inline_buffer, 0,
                    sizeof(copy.payload.string.inline_buffer));
      }
      break;
    default:
      break;
  }
  std::memset(payload + used, 0, sizeof(copy.payload) - used);
  const auto* first = reinterpret_cast<const unsigned char*>(&copy);
  return Bytes(first, first + sizeof(copy));
}

/// The variant that GetValue reads into and, for a moved or copied one, the variant it
/// came from. Never moved: the pointers name its own members.
struct Prepared {
  Prepared() = default;
  Prepared(const Prepared&) = delete;
  Prepared& operator=(const Prepared&) = delete;

  ulk_variant_t target_storage{};
  ulk_variant_t source_storage{};
  // Declared before the wrappers, so that it outlives a variant that holds it.
  test_support::CountingObject object;
  std::optional<ulk::VariantValue> source_value;
  std::optional<ulk::VariantValue> target_value;
  ulk_variant_t* target = &target_storage;
  ulk_variant_t* source = nullptr;
  /// A moved-from plain variant is dead: the host neither reads nor clears it again.
  bool source_alive = false;
};

/// The host's two ways to call GetValue: through the C table and through the C++ class.
struct View {
  ulk_IStorage* c_view;
  ulk::IStorage* view;

  std::int32_t Get(const ulk_wchar16* path, ulk_variant_t* out) const {
    return c_view->lpVtbl->GetValue(c_view, path, out);
  }
  /// A read that must succeed, into `out`.
  void Fill(const ulk_wchar16* path, ulk_variant_t* out) const {
    EXPECT_EQ(Get(path, out), ulk::ResultOk) << "filling the variant";
  }
};

struct Source {
  const char* name;
  std::function<void(const View&, Prepared&)> make;
};

/// An empty wrapper whose every byte is defined, as `Prepared`'s plain variants are, so
/// that comparing its bytes compares only what was written to it.
void EmplaceEmpty(std::optional<ulk::VariantValue>& value) {
  value.emplace();
  std::memset(value->c_value(), 0, sizeof(ulk_variant_t));
  ulkVariantInit(value->c_value());
}

/// A plain variant filled by a read of `path`, then moved into the target by assignment.
Source AssignedFrom(const char* name, const ulk_wchar16* path) {
  return {name, [path](const View& view, Prepared& p) {
            p.source = &p.source_storage;
            view.Fill(path, p.source);
            *p.target = *p.source;
          }};
}

/// The same, copied by ulkVariantCopy: both stay alive.
Source CopiedFrom(const char* name, const ulk_wchar16* path) {
  return {name, [path](const View& view, Prepared& p) {
            p.source = &p.source_storage;
            p.source_alive = true;
            view.Fill(path, p.source);
            ASSERT_EQ(ulkVariantCopy(p.target, p.source), 1);
          }};
}

std::vector<Source> Sources() {
  return {
      {"zero-initialised", [](const View&, Prepared&) {}},
      {"ulkVariantInit over leftover bytes",
       [](const View&, Prepared& p) {
         std::memset(p.target, 0xA5, sizeof(*p.target));
         ulkVariantInit(p.target);
       }},
      {"read int32", [](const View& v, Prepared& p) { v.Fill(ULK_WIDE("held_i32"), p.target); }},
      {"read int64", [](const View& v, Prepared& p) { v.Fill(ULK_WIDE("held_i64"), p.target); }},
      {"read short text",
       [](const View& v, Prepared& p) { v.Fill(ULK_WIDE("held_short"), p.target); }},
      {"read long text",
       [](const View& v, Prepared& p) { v.Fill(ULK_WIDE("held_long"), p.target); }},
      {"read empty text", [](const View& v, Prepared& p) { v.Fill(ULK_WIDE("empty"), p.target); }},
      {"read bytes", [](const View& v, Prepared& p) { v.Fill(ULK_WIDE("held_bytes"), p.target); }},
      {"read no bytes", [](const View& v, Prepared& p) { v.Fill(ULK_WIDE("no_bytes"), p.target); }},
      {"read long text, then short text",
       [](const View& v, Prepared& p) {
         v.Fill(ULK_WIDE("held_long"), p.target);
         v.Fill(ULK_WIDE("held_short"), p.target);
       }},
      {"failed read into an empty variant",
       [](const View& v, Prepared& p) {
         ulkVariantInit(p.target);
         EXPECT_EQ(v.Get(ULK_WIDE("missing"), p.target), ulk::ResultFailed);
       }},
      {"failed read over a short text",
       [](const View& v, Prepared& p) {
         v.Fill(ULK_WIDE("held_short"), p.target);
         EXPECT_EQ(v.Get(ULK_WIDE("missing"), p.target), ulk::ResultFailed);
       }},
      AssignedFrom("assigned from a short text", ULK_WIDE("held_short")),
      AssignedFrom("assigned from an empty text", ULK_WIDE("empty")),
      AssignedFrom("assigned from a long text", ULK_WIDE("held_long")),
      AssignedFrom("assigned from bytes", ULK_WIDE("held_bytes")),
      AssignedFrom("assigned from an int64", ULK_WIDE("held_i64")),
      {"memcpy of a short text",
       [](const View& v, Prepared& p) {
         p.source = &p.source_storage;
         v.Fill(ULK_WIDE("held_short"), p.source);
         std::memcpy(p.target, p.source, sizeof(*p.target));
       }},
      {"assigned from a kind 14 string the host built",
       [](const View&, Prepared& p) {
         p.source = &p.source_storage;
         ulk_wide_string_t& text = p.source->payload.string;
         text.data = text.inline_buffer;
         text.length = 2;
         text.capacity = ULK_WIDE_STRING_INLINE_CAPACITY;
         text.allocator = nullptr;
         text.inline_buffer[0] = 'h';
         text.inline_buffer[1] = 'i';
         text.inline_buffer[2] = 0;
         p.source->kind = ULK_VARIANT_STRING;
         *p.target = *p.source;
       }},
      CopiedFrom("ulkVariantCopy of a short text", ULK_WIDE("held_short")),
      CopiedFrom("ulkVariantCopy of a long text", ULK_WIDE("held_long")),
      CopiedFrom("ulkVariantCopy of bytes", ULK_WIDE("held_bytes")),
      CopiedFrom("ulkVariantCopy of an int32", ULK_WIDE("held_i32")),
      {"an object the host stored",
       [](const View&, Prepared& p) {
         p.object.AddRef();
         p.target->payload.object =
             reinterpret_cast<ulk_IObject*>(static_cast<ulk::IObject*>(&p.object));
         p.target->kind = ULK_VARIANT_OBJECT;
       }},
      {"VariantValue move-constructed from a short text",
       [](const View& v, Prepared& p) {
         EmplaceEmpty(p.source_value);
         EXPECT_EQ(v.view->GetValue(ULK_WIDE("held_short"), p.source_value->out()), ulk::ResultOk);
         p.target_value.emplace(std::move(*p.source_value));
         p.target = p.target_value->c_value();
         p.source = p.source_value->c_value();
         p.source_alive = true;  // empty now, and cleared by its destructor
       }},
      {"VariantValue move-assigned from a short text over a long one",
       [](const View& v, Prepared& p) {
         EmplaceEmpty(p.source_value);
         EmplaceEmpty(p.target_value);
         EXPECT_EQ(v.view->GetValue(ULK_WIDE("held_short"), p.source_value->out()), ulk::ResultOk);
         EXPECT_EQ(v.view->GetValue(ULK_WIDE("held_long"), p.target_value->out()), ulk::ResultOk);
         *p.target_value = std::move(*p.source_value);
         p.target = p.target_value->c_value();
         p.source = p.source_value->c_value();
         p.source_alive = true;
       }},
  };
}

struct ReadCase {
  const char* name;
  const ulk_wchar16* path;
  /// Empty for a read that fails and leaves the variant as it was.
  std::optional<ValueRecord> value;
};

std::vector<ReadCase> Reads() {
  return {
      {"int32", ULK_WIDE("i32"), ValueRecord::Int32(ReadInt32)},
      {"int64", ULK_WIDE("i64"), ValueRecord::Int64(ReadInt64)},
      {"short text", ULK_WIDE("short"), ValueRecord::Text(ReadShort)},
      {"long text", ULK_WIDE("long"), ValueRecord::Text(ReadLong)},
      {"empty text", ULK_WIDE("empty"), ValueRecord::Text(u"")},
      {"bytes", ULK_WIDE("bytes"), ValueRecord::Bytes(ReadBytes)},
      {"no bytes", ULK_WIDE("no_bytes"), ValueRecord::Bytes({})},
      {"nested int32", ULK_WIDE("inner.x"), ValueRecord::Int32(InnerInt32)},
      {"nested text", ULK_WIDE("inner.t"), ValueRecord::Text(InnerText)},
      {"a field that is not there", ULK_WIDE("missing"), std::nullopt},
  };
}

class ReadIntoAnyVariantTest : public test_support::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    kd::IQuiranService* bridge = CreateBridge();
    ASSERT_NE(bridge, nullptr);
    ASSERT_EQ(Subscribe(bridge, {{MessageClass, MessageId}}), ulk::ResultOk);
    RegisterMessage(kernel_);
  }
};

/// Reads `read` into the variant that `source` prepares, then checks it and every other
/// variant involved, and disposes of them as the host would.
void ReadInto(const View& view, const Source& source, const ReadCase& read) {
  Prepared p;
  source.make(view, p);
  const ValueRecord before = RecordOf(*p.target);
  const Bytes target_bytes = BytesOf(*p.target);
  std::optional<Bytes> source_bytes;
  std::optional<ValueRecord> source_value;
  if (p.source != nullptr) {
    source_bytes = BytesOf(*p.source);
    if (p.source_alive) {
      source_value = RecordOf(*p.source);
    }
  }

  const std::int32_t result = view.Get(read.path, p.target);

  if (read.value) {
    EXPECT_EQ(result, ulk::ResultOk);
    EXPECT_EQ(RecordOf(*p.target), *read.value);
  } else {
    EXPECT_EQ(result, ulk::ResultFailed);
    EXPECT_EQ(RecordOf(*p.target), before);
    EXPECT_EQ(BytesOf(*p.target), target_bytes) << "a failed read leaves the variant exactly";
  }
  const ulk_wide_string_t& text = p.target->payload.string;
  if ((p.target->kind == ULK_VARIANT_STRING || p.target->kind == ULK_VARIANT_WIDE_STRING) &&
      text.capacity <= ULK_WIDE_STRING_INLINE_CAPACITY && result == ulk::ResultOk) {
    EXPECT_EQ(text.data, text.inline_buffer) << "short text lies in the variant's own string";
  }
  if (source_bytes) {
    EXPECT_EQ(BytesOf(*p.source), *source_bytes) << "the read wrote into the variant it came from";
  }
  if (source_value) {
    EXPECT_EQ(RecordOf(*p.source), *source_value);
  }
  const bool held_object = before.kind == ULK_VARIANT_OBJECT;
  if (held_object) {
    EXPECT_EQ(p.object.references(), read.value ? 0 : 1) << "the object is released on success";
  }

  if (!p.target_value) {
    ulkVariantClear(p.target);
  }
  if (p.source_alive && !p.source_value) {
    ulkVariantClear(p.source);
  }
  if (held_object) {
    EXPECT_EQ(p.object.references(), 0);
  }
}

TEST_F(ReadIntoAnyVariantTest, EveryFieldTypeIntoEveryVariantAHostCanHold) {
  const sim::StructureBuilder message = BuildMessage();
  const std::vector<Source> sources = Sources();
  const std::vector<ReadCase> reads = Reads();
  std::size_t ran = 0;
  host_.sink.SetHandler([&](const kd::MessageKey&, ulk::IStorage* storage) {
    const View view{reinterpret_cast<ulk_IStorage*>(storage), storage};
    for (const Source& source : sources) {
      for (const ReadCase& read : reads) {
        SCOPED_TRACE(testing::Message() << source.name << ", then " << read.name);
        ReadInto(view, source, read);
        ++ran;
      }
    }
  });
  EXPECT_TRUE(Deliver(MessageClass, MessageId, message));
  host_.sink.SetHandler(nullptr);
  EXPECT_EQ(ran, sources.size() * reads.size());
}

}  // namespace
