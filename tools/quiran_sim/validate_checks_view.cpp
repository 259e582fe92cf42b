// Checks of how the view reads a message: every basic type code, the table each nested
// structure is read by, and the path rules.
#include "tools/quiran_sim/validate_checks_view.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/structure_builder.h"

namespace quiran_sim {

namespace {

using sim::ValueRecord;

/// Two types with a field "v" at different offsets, so that a read through the wrong
/// table gives the wrong value: 101 at 8, 102 at 12.
void RegisterTwoNestedTypes(Session& session) {
  session.kernel.RegisterStructure(101, {{"v", 4, 8}});
  session.kernel.RegisterStructure(102, {{"v", 4, 12}});
}

/// A message of type 100 with one field "inner" of `declared_type` at 8, whose object
/// reports 102; 41 lies where 101 has "v", 99 where 102 has it.
sim::StructureBuilder NestedMessage(Session& session, std::uint32_t flags) {
  RegisterTwoNestedTypes(session);
  session.kernel.RegisterStructure(100, {{"inner", 101, 8, 0, flags}});
  sim::StructureBuilder message(100, 32);
  message.SetObjectHeader(8, 102).SetInt32(8 + 8, 41).SetInt32(8 + 12, 99);
  return message;
}

/// Type 100: "v" (1), "n" an integer (5), "a" a plain nested 101 holding an unnamed
/// integer (7) and "v" (42), "b" a nested 102 with only "v" (9), and an unnamed nested
/// 103 holding "v" (13) and an unnamed integer (17), and "c" a 104 holding an unnamed
/// nested 105 with "v" (19), then its own "v" (23).
sim::StructureBuilder PathMessage(Session& session) {
  session.kernel.RegisterStructure(101, {{sim::Unnamed, 4, 8}, {"v", 4, 12}});
  session.kernel.RegisterStructure(102, {{"v", 4, 8}});
  session.kernel.RegisterStructure(103, {{"v", 4, 8}, {sim::Unnamed, 4, 12}});
  session.kernel.RegisterStructure(104, {{sim::Unnamed, 105, 8}, {"v", 4, 24}});
  session.kernel.RegisterStructure(105, {{"v", 4, 8}});
  session.kernel.RegisterStructure(100, {{"v", 4, 8},
                                         {"n", 4, 12},
                                         {"a", 101, 16},
                                         {"b", 102, 32},
                                         {sim::Unnamed, 103, 48},
                                         {"c", 104, 64}});
  sim::StructureBuilder message(100, 96);
  message.SetInt32(8, 1).SetInt32(12, 5);
  message.SetObjectHeader(16, 101).SetInt32(16 + 8, 7).SetInt32(16 + 12, 42);
  message.SetObjectHeader(32, 102).SetInt32(32 + 8, 9);
  message.SetObjectHeader(48, 103).SetInt32(48 + 8, 13).SetInt32(48 + 12, 17);
  message.SetObjectHeader(64, 104).SetInt32(64 + 24, 23);
  message.SetObjectHeader(64 + 8, 105).SetInt32(64 + 8 + 8, 19);
  return message;
}

const ExpectedRead Fails(std::u16string path) {
  return {std::move(path), ulk::ResultFailed, ValueRecord::Empty()};
}

}  // namespace

void DeliveryOfEveryTypeCode(const std::string& path) {
  Session session(path);
  constexpr std::uint32_t TextAt = 64;
  constexpr auto TextSize = static_cast<std::uint32_t>(sizeof(quiran::KernelText));
  constexpr std::uint32_t NestedAt = 96;
  session.kernel.RegisterStructure(101, {{"v", 4, 8}});
  session.kernel.RegisterStructure(100, {{"u8", 2, 8},
                                         {"u16", 3, 10},
                                         {"i32", 4, 12},
                                         {"u32", 6, 16},
                                         {"i16", 17, 20},
                                         {"i64", 5, 24},
                                         {"bytes", 48, 32, 5},
                                         {"text", 56, TextAt},
                                         {"empty", 56, TextAt + TextSize},
                                         {"other", 7, 40},
                                         {"inner", 101, NestedAt}});
  sim::StructureBuilder message(100, NestedAt + 16);
  const std::vector<std::uint8_t> bytes = {0, 1, 0x7F, 0x80, 0xFF};
  message.SetUInt8(8, 200)
      .SetUInt16(10, 0xFFFF)
      .SetInt32(12, -7)
      .SetUInt32(16, 0xFFFFFFFEu)
      .SetInt16(20, -2)
      .SetInt64(24, static_cast<std::int64_t>(0x8123456789ABCDEFull))
      .SetBytes(32, bytes)
      .SetText(TextAt, u"d\u00E9f")
      .SetTextRecord(TextAt + TextSize, nullptr, 4)
      .SetObjectHeader(NestedAt, 101)
      .SetInt32(NestedAt + 8, 42);
  RequireReads(session, message.payload(),
               {
                   {u"u8", ulk::ResultOk, sim::ValueRecord::Int32(200)},
                   {u"u16", ulk::ResultOk, sim::ValueRecord::Int32(65535)},
                   {u"i32", ulk::ResultOk, sim::ValueRecord::Int32(-7)},
                   {u"u32", ulk::ResultOk, sim::ValueRecord::Int32(-2)},
                   {u"i16", ulk::ResultOk, sim::ValueRecord::Int32(-2)},
                   {u"i64", ulk::ResultOk,
                    sim::ValueRecord::Int64(static_cast<std::int64_t>(0x8123456789ABCDEFull))},
                   {u"bytes", ulk::ResultOk, sim::ValueRecord::Bytes(bytes)},
                   {u"text", ulk::ResultOk, sim::ValueRecord::Text(u"d\u00E9f")},
                   {u"empty", ulk::ResultOk, sim::ValueRecord::Text(u"")},
                   {u"other", ulk::ResultFailed, sim::ValueRecord::Empty()},
                   {u"inner", ulk::ResultFailed, sim::ValueRecord::Empty()},
                   {u"inner.v", ulk::ResultOk, sim::ValueRecord::Int32(42)},
                   {u"missing", ulk::ResultFailed, sim::ValueRecord::Empty()},
               });
}

void NestedThroughDeclaredType(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = NestedMessage(session, quiran::DeclaredTypeFlag);
  // The flag names the type: 101's table, whatever the object there reports.
  RequireReads(session, message.payload(), {{u"inner.v", ulk::ResultOk, ValueRecord::Int32(41)}});
}

void NestedThroughOwnTypeId(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = NestedMessage(session, 0);
  // Without the flag the nested object says what it is: 102's table.
  RequireReads(session, message.payload(), {{u"inner.v", ulk::ResultOk, ValueRecord::Int32(99)}});
}

void PathLastComponent(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = PathMessage(session);
  RequireReads(session, message.payload(),
               {
                   {u"a.v", ulk::ResultOk, ValueRecord::Int32(42)},
                   Fails(u"a.missing"),
                   Fails(u"a"),
                   Fails(u"missing"),
               });
}

void PathBreakOff(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = PathMessage(session);
  // The contract lets such a read succeed without a value; this module reports it.
  RequireReads(session, message.payload(),
               {
                   Fails(u"missing.v"),
                   Fails(u"n.v"),
                   Fails(u"a.v.w"),
                   Fails(u"a.missing.v"),
               });
}

void PathTrailingDot(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = PathMessage(session);
  // "x." names the field with an empty name in the structure at x.
  RequireReads(session, message.payload(),
               {
                   {u"a.", ulk::ResultOk, ValueRecord::Int32(7)},
                   Fails(u"b."),
               });
}

void PathEmptyComponents(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = PathMessage(session);
  // Empty components are looked up like any name.
  RequireReads(session, message.payload(),
               {
                   {u".v", ulk::ResultOk, ValueRecord::Int32(13)},
                   {u".", ulk::ResultOk, ValueRecord::Int32(17)},
                   {u"c..v", ulk::ResultOk, ValueRecord::Int32(19)},
                   {u"c.v", ulk::ResultOk, ValueRecord::Int32(23)},
                   Fails(u""),
               });
}

}  // namespace quiran_sim
