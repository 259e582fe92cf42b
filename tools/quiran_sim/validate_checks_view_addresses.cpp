// Fields and structure objects at odd addresses, the message's own included, and text
// records whose length no string can hold or whose units would run past the end of the
// address space.
#include "tools/quiran_sim/validate_checks_view_addresses.h"

#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/structure_builder.h"
#include "sim/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quiran_sim {

namespace {

using sim::ValueRecord;

constexpr auto TextSize = static_cast<std::uint32_t>(sizeof(quiran::KernelText));
constexpr std::uint32_t Declared = quiran::DeclaredTypeFlag;

}  // namespace

void UnalignedFields(const std::string& path) {
  Session session(path);
  // Every offset odd, so that each field and object lies off its natural alignment
  // whatever the message's own address; the message itself lies one byte past its
  // block's own table word, and its fields after its own.
  constexpr auto At = static_cast<std::uint32_t>(sizeof(void*) + 1);
  constexpr std::uint32_t Plain = 69;
  constexpr std::uint32_t DeclaredAt = Plain + 40;
  session.kernel.RegisterStructure(201, {{"wide", 5, 9}, {"label", 56, 19}});
  session.kernel.RegisterStructure(202, {{"half", 17, 3}, {"word", 6, 7}});
  session.kernel.RegisterStructure(200, {{"u8", 2, 9},
                                         {"u16", 3, 11},
                                         {"i32", 4, 15},
                                         {"u32", 6, 21},
                                         {"i16", 17, 27},
                                         {"i64", 5, 31},
                                         {"bytes", 48, 41, 3},
                                         {"text", 56, 45},
                                         {"plain", 201, Plain},
                                         {"declared", 202, DeclaredAt, 0, Declared}});
  sim::StructureBuilder block(199, At + DeclaredAt + 16);
  block.SetObjectHeader(At, 200)
      .SetUInt8(At + 9, 0xC8)
      .SetUInt16(At + 11, 0xFEDC)
      .SetInt32(At + 15, -19088744)
      .SetUInt32(At + 21, 0x89ABCDEFu)
      .SetInt16(At + 27, -2)
      .SetInt64(At + 31, 0x0123456789ABCDEFll)
      .SetBytes(At + 41, {0xA1, 0xB2, 0xC3})
      .SetText(At + 45, u"odd place")
      .SetObjectHeader(At + Plain, 201)
      .SetInt64(At + Plain + 9, -81985529216486896ll)
      .SetText(At + Plain + 19, u"nested text")
      .SetInt16(At + DeclaredAt + 3, -300)
      .SetUInt32(At + DeclaredAt + 7, 0xFFFFFFFEu);
  static_assert(45 + TextSize <= Plain, "the text record ends before the plain object");
  RequireReads(
      session, block.data() + At,
      {
          {u"u8", ulk::ResultOk, ValueRecord::Int32(200)},
          {u"u16", ulk::ResultOk, ValueRecord::Int32(0xFEDC)},
          {u"i32", ulk::ResultOk, ValueRecord::Int32(-19088744)},
          {u"u32", ulk::ResultOk, ValueRecord::Int32(static_cast<std::int32_t>(0x89ABCDEFu))},
          {u"i16", ulk::ResultOk, ValueRecord::Int32(-2)},
          {u"i64", ulk::ResultOk, ValueRecord::Int64(0x0123456789ABCDEFll)},
          {u"bytes", ulk::ResultOk, ValueRecord::Bytes({0xA1, 0xB2, 0xC3})},
          {u"text", ulk::ResultOk, ValueRecord::Text(u"odd place")},
          {u"plain.wide", ulk::ResultOk, ValueRecord::Int64(-81985529216486896ll)},
          {u"plain.label", ulk::ResultOk, ValueRecord::Text(u"nested text")},
          {u"declared.half", ulk::ResultOk, ValueRecord::Int32(-300)},
          {u"declared.word", ulk::ResultOk, ValueRecord::Int32(-2)},
      });
}

void UnreadableTexts(const std::string& path) {
  Session session(path);
  // Records only: the view must refuse each before it reads a unit.
  static const ulk::wchar16 units[] = {ULK_WIDE('a'), ULK_WIDE('b'), ULK_WIDE('c'), ULK_WIDE('d')};
  const auto* near_end = reinterpret_cast<const ulk::wchar16*>(UINTPTR_MAX - 15);
  struct Record {
    const char* name;
    const ulk::wchar16* text;
    std::uint32_t length;
    const char* what;
  };
  const std::vector<Record> records = {
      {"over", units, 0x7FFFFFFFu, "one unit more than a string holds"},
      {"most", units, 0xFFFFFFFFu, "the largest length"},
      {"past", near_end, 16, "16 units from 16 bytes before the end of the address space"},
  };
  std::vector<sim::Field> fields;
  sim::StructureBuilder message(210, 8 + static_cast<std::uint32_t>(records.size()) * TextSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto offset = 8 + static_cast<std::uint32_t>(i) * TextSize;
    fields.push_back({records[i].name, 56, offset});
    message.SetTextRecord(offset, records[i].text, records[i].length);
  }
  session.kernel.RegisterStructure(210, fields);
  RequireReadsInSink(
      session, message.payload(), [&](ulk::IStorage* view, std::vector<std::string>& problems) {
        for (const Record& record : records) {
          for (int filled = 0; filled < 2; ++filled) {
            sim::HostVariant value;
            if (filled == 1) {
              sim::SetString(value.get(), ulk::WideStringKind, ULK_WIDE("a text held before"),
                             nullptr);
            }
            unsigned char before[sizeof(ulk::variant_t)];
            std::memcpy(before, value.get(), sizeof before);
            const ValueRecord held = sim::RecordOf(*value);
            ulk::Result result = ulk::ResultOk;
            try {
              result =
                  view->GetValue(sim::ToWide(sim::DecodeUtf8(record.name)).c_str(), value.get());
            } catch (...) {
              problems.push_back(std::string("an exception left GetValue(\"") + record.name +
                                 "\") for a text of " + record.what);
              return;
            }
            const std::string what =
                std::string("GetValue(\"") + record.name + "\") for a text of " + record.what;
            if (result != ulk::ResultFailed) {
              problems.push_back(what + " gave " + ResultName(result) + ", not ResultFailed");
            } else if (std::memcmp(before, value.get(), sizeof before) != 0 ||
                       sim::RecordOf(*value) != held) {
              problems.push_back(what + " changed the variant to " +
                                 ValueText(sim::RecordOf(*value)));
            }
          }
        }
      });
}

}  // namespace quiran_sim
