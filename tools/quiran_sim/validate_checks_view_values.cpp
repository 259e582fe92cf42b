// Every basic type code at the values where a sign, width or byte-order slip shows, byte
// fields of every size from 0, and code-56 texts of every kind: zero units inside their
// length, beyond ASCII, empty, and longer than 16 bits can count.
#include "tools/quiran_sim/validate_checks_view_values.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quiran_sim {

namespace {

using sim::ValueRecord;

/// A field's raw bytes as the process stores the value.
template <class Value>
std::vector<std::uint8_t> Raw(Value value) {
  std::vector<std::uint8_t> bytes(sizeof(Value));
  std::memcpy(bytes.data(), &value, sizeof(Value));
  return bytes;
}

struct ScalarCase {
  std::uint32_t code;
  std::vector<std::uint8_t> raw;
  ValueRecord expected;
};

std::vector<ScalarCase> ScalarCases() {
  using I32 = std::numeric_limits<std::int32_t>;
  using I64 = std::numeric_limits<std::int64_t>;
  const auto i32 = [](std::int64_t value) {
    return ValueRecord::Int32(static_cast<std::int32_t>(value));
  };
  const auto i64 = [](std::uint64_t value) {
    return ValueRecord::Int64(static_cast<std::int64_t>(value));
  };
  return {
      {2, Raw<std::uint8_t>(0), i32(0)},
      {2, Raw<std::uint8_t>(0x7F), i32(127)},
      {2, Raw<std::uint8_t>(0x80), i32(128)},
      {2, Raw<std::uint8_t>(0xFF), i32(255)},
      {3, Raw<std::uint16_t>(0x7FFF), i32(32767)},
      {3, Raw<std::uint16_t>(0x8000), i32(32768)},
      {3, Raw<std::uint16_t>(0xFFFF), i32(65535)},
      {3, Raw<std::uint16_t>(0x0102), i32(0x0102)},
      {17, Raw<std::int16_t>(-32768), i32(-32768)},
      {17, Raw<std::int16_t>(32767), i32(32767)},
      {17, Raw<std::int16_t>(-1), i32(-1)},
      {17, Raw<std::int16_t>(0x0102), i32(0x0102)},
      {4, Raw<std::int32_t>(I32::min()), i32(I32::min())},
      {4, Raw<std::int32_t>(I32::max()), i32(I32::max())},
      {4, Raw<std::int32_t>(-1), i32(-1)},
      {4, Raw<std::int32_t>(0x01020304), i32(0x01020304)},
      {6, Raw<std::uint32_t>(0xFFFFFFFFu), i32(-1)},
      {6, Raw<std::uint32_t>(0x80000000u), i32(I32::min())},
      {6, Raw<std::uint32_t>(0x7FFFFFFFu), i32(I32::max())},
      {6, Raw<std::uint32_t>(0x01020304u), i32(0x01020304)},
      {5, Raw<std::int64_t>(I64::min()), i64(0x8000000000000000ull)},
      {5, Raw<std::int64_t>(I64::max()), i64(0x7FFFFFFFFFFFFFFFull)},
      {5, Raw<std::int64_t>(-1), i64(0xFFFFFFFFFFFFFFFFull)},
      {5, Raw<std::uint64_t>(0x0102030405060708ull), i64(0x0102030405060708ull)},
      {5, Raw<std::uint64_t>(0x00000000FFFFFFFFull), i64(0x00000000FFFFFFFFull)},
      {5, Raw<std::uint64_t>(0x0000000080000000ull), i64(0x0000000080000000ull)},
      {5, Raw<std::uint64_t>(0xFFFFFFFF00000000ull), i64(0xFFFFFFFF00000000ull)},
  };
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(0xFF - i);
  }
  return bytes;
}

/// Each value in a slot of its own with guard bytes either side, so that a read one
/// byte too wide or too early picks up a guard.
constexpr std::uint32_t SlotSize = 16;
constexpr std::uint32_t InSlot = 4;
constexpr std::uint8_t Guard = 0xA5;

std::u16string FieldName(const char* prefix, std::size_t index) {
  std::u16string name;
  for (const char* c = prefix; *c != '\0'; ++c) {
    name += static_cast<char16_t>(*c);
  }
  for (const char c : std::to_string(index)) {
    name += static_cast<char16_t>(c);
  }
  return name;
}

std::string Narrow(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

}  // namespace

void TypeCodeExtremes(const std::string& path) {
  Session session(path);
  const std::vector<ScalarCase> scalars = ScalarCases();
  const std::vector<std::size_t> byte_sizes = {0, 1, 2, 7, 16, 256};
  const auto scalar_at = [](std::size_t i) { return static_cast<std::uint32_t>(8 + i * SlotSize); };
  const std::uint32_t bytes_start = scalar_at(scalars.size());
  std::vector<std::uint32_t> bytes_at;
  std::uint32_t size = bytes_start;
  for (const std::size_t bytes : byte_sizes) {
    bytes_at.push_back(size + InSlot);
    size += static_cast<std::uint32_t>(bytes) + 2 * InSlot;
  }
  std::vector<sim::Field> fields;
  std::vector<ExpectedRead> reads;
  sim::StructureBuilder message(100, size);
  message.SetBytes(8, std::vector<std::uint8_t>(size - 8, Guard));
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    const std::u16string name = FieldName("s", i);
    const std::uint32_t at = scalar_at(i) + InSlot;
    fields.push_back({Narrow(name), scalars[i].code, at});
    message.SetBytes(at, scalars[i].raw);
    reads.push_back({name, ulk::ResultOk, scalars[i].expected});
  }
  for (std::size_t i = 0; i < byte_sizes.size(); ++i) {
    const std::u16string name = FieldName("b", i);
    const std::vector<std::uint8_t> bytes = Pattern(byte_sizes[i]);
    fields.push_back({Narrow(name), 48, bytes_at[i], static_cast<std::uint32_t>(bytes.size())});
    message.SetBytes(bytes_at[i], bytes);
    reads.push_back({name, ulk::ResultOk, ValueRecord::Bytes(bytes)});
  }
  session.kernel.RegisterStructure(100, fields);
  RequireReads(session, message.payload(), reads);
}

void TextFieldContents(const std::string& path) {
  Session session(path);
  std::u16string long_text(65539, u'q');
  for (std::size_t i = 0; i < long_text.size(); i += 7) {
    long_text[i] = static_cast<char16_t>(0x0400 + i % 0x100);
  }
  const std::u16string zero_inside(u"a\0b", 3);
  const std::u16string zeros_only(u"\0\0", 2);
  const std::u16string beyond_ascii = u"\u03A9\u00E9\u4E2D\U0001F600\uFFFF\u0100";
  static const ulk::wchar16 unused[1] = {u'x'};
  struct TextCase {
    const char* name;
    std::u16string text;
  };
  const std::vector<TextCase> texts = {
      {"zero_inside", zero_inside},
      {"zeros_only", zeros_only},
      {"beyond_ascii", beyond_ascii},
      {"empty", u""},
      {"seven", u"1234567"},
      {"eight", u"12345678"},
      {"long", long_text},
  };
  constexpr auto RecordSize = static_cast<std::uint32_t>(sizeof(quiran::KernelText));
  std::vector<sim::Field> fields;
  std::vector<ExpectedRead> reads;
  const auto record_at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(8 + i * RecordSize);
  };
  sim::StructureBuilder message(100, record_at(texts.size() + 2));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    fields.push_back({texts[i].name, 56, record_at(i)});
    message.SetText(record_at(i), texts[i].text);
    std::u16string name(texts[i].name, texts[i].name + std::strlen(texts[i].name));
    reads.push_back({name, ulk::ResultOk, ValueRecord::Text(texts[i].text)});
  }
  // A null text is empty whatever its length; a length of 0 is empty wherever it points.
  fields.push_back({"null_with_length", 56, record_at(texts.size())});
  message.SetTextRecord(record_at(texts.size()), nullptr, 70000);
  reads.push_back({u"null_with_length", ulk::ResultOk, ValueRecord::Text(u"")});
  fields.push_back({"no_units", 56, record_at(texts.size() + 1)});
  message.SetTextRecord(record_at(texts.size() + 1), unused, 0);
  reads.push_back({u"no_units", ulk::ResultOk, ValueRecord::Text(u"")});
  session.kernel.RegisterStructure(100, fields);
  RequireReads(session, message.payload(), reads);
}

}  // namespace quiran_sim
