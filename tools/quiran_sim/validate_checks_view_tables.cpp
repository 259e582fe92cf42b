// Field tables reached each of the three ways (the message's own type, a plain nested
// object, a declared type) that are null, empty, or not given by the kernel: no name is
// found in them. Where a table names a field twice, the earlier entry is the field.
#include "tools/quiran_sim/validate_checks_view_tables.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <vector>

namespace quiran_sim {

namespace {

using sim::ValueRecord;

constexpr std::uint32_t NullTable = 110;
constexpr std::uint32_t EmptyTable = 111;
/// A type id the kernel knows nothing of: no descriptor.
constexpr std::uint32_t UnknownType = 199;

const ExpectedRead Fails(std::u16string path) {
  return {std::move(path), ulk::ResultFailed, ValueRecord::Empty()};
}

}  // namespace

void FieldTables(const std::string& path) {
  Session session(path);
  session.kernel.RegisterStructureWithoutTable(NullTable);
  session.kernel.RegisterStructure(EmptyTable, {});
  session.kernel.RegisterStructure(114, {{"w", 4, 8}, {"w", 4, 12}});
  const std::uint32_t declared = quiran::DeclaredTypeFlag;
  session.kernel.RegisterStructure(100, {{"v", 4, 8},
                                         {"v", 4, 12},
                                         {"plain_null", NullTable, 16},
                                         {"plain_empty", EmptyTable, 24},
                                         {"plain_unknown", UnknownType, 32},
                                         {"declared_null", NullTable, 40, 0, declared},
                                         {"declared_empty", EmptyTable, 48, 0, declared},
                                         {"declared_unknown", UnknownType, 56, 0, declared},
                                         {"nested", 114, 64}});
  sim::StructureBuilder message(100, 80);
  message.SetInt32(8, 1).SetInt32(12, 2);
  message.SetObjectHeader(16, NullTable).SetObjectHeader(24, EmptyTable);
  message.SetObjectHeader(32, UnknownType);
  message.SetObjectHeader(64, 114).SetInt32(64 + 8, 3).SetInt32(64 + 12, 4);
  RequireReads(session, message.payload(),
               {
                   {u"v", ulk::ResultOk, ValueRecord::Int32(1)},
                   {u"nested.w", ulk::ResultOk, ValueRecord::Int32(3)},
                   Fails(u"plain_null.x"),
                   Fails(u"plain_empty.x"),
                   Fails(u"plain_unknown.x"),
                   Fails(u"declared_null.x"),
                   Fails(u"declared_empty.x"),
                   Fails(u"declared_unknown.x"),
                   Fails(u"plain_empty."),
               });
  // The message's own type without fields, each way.
  for (const std::uint32_t type : {NullTable, EmptyTable, UnknownType}) {
    sim::StructureBuilder bare(type, 16);
    session.host.sink.ClearMessages();
    RequireReads(session, bare.payload(), {Fails(u"x"), Fails(u"")});
  }
}

}  // namespace quiran_sim
