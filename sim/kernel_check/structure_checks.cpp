#include "sim/kernel_check/structure_checks.h"

#include "sim/kernel_check/sample_structures.h"

#include <cstring>

namespace kernel_check {

namespace {

std::uint32_t TypeIdAt(void* object, std::uint32_t offset) {
  return quiran::StructureTypeId(static_cast<unsigned char*>(object) + offset);
}

std::string Name(const char* name) {
  return name == nullptr ? std::string("(null)") : "\"" + std::string(name) + "\"";
}

/// The table of `expected`'s type as the kernel describes it.
void RequireTable(quiran::KernelObject* root, const quiran_kernel_check_structure& expected) {
  const std::string type = "type " + Hex(expected.type_id);
  const quiran::StructureDescriptor* descriptor = nullptr;
  const std::int32_t result = root->FindStructureDescriptor(&descriptor, expected.type_id);
  Require(result == 0,
          "FindStructureDescriptor(" + type + ") gave " + ResultText(result) + ", not 0");
  Require(descriptor != nullptr, "FindStructureDescriptor(" + type + ") gave no descriptor");
  const quiran::FieldDescriptor* table = descriptor->fields;
  Require(table != nullptr, "the descriptor of " + type + " has no field table");
  for (std::uint32_t i = 0; i < expected.field_count; ++i) {
    const quiran_kernel_check_field& want = expected.fields[i];
    const quiran::FieldDescriptor& got = table[i];
    const std::string entry = type + " entry " + std::to_string(i) + " (" + Name(want.name) + ")";
    Require(got.flags != quiran::FieldTableEnd,
            entry + " is the end marker: the table ends after " + std::to_string(i) + " of " +
                std::to_string(expected.field_count) + " fields");
    Require(got.name != nullptr && std::strcmp(got.name, want.name) == 0,
            entry + " has the name " + Name(got.name));
    Require(got.type_code == want.type_code,
            entry + " has type code " + Hex(got.type_code) + ", not " + Hex(want.type_code));
    Require(got.offset == want.offset, entry + " has offset " + std::to_string(got.offset) +
                                           ", not " + std::to_string(want.offset));
    Require((got.flags & quiran::DeclaredTypeFlag) == (want.flags & quiran::DeclaredTypeFlag),
            entry + ((want.flags & quiran::DeclaredTypeFlag) != 0
                         ? " lacks the declared-type flag 0x80"
                         : " carries the declared-type flag 0x80 (flags " + Hex(got.flags) + ")"));
    Require(want.type_code != QUIRAN_FIELD_BYTES || got.size == want.size,
            entry + " has size " + std::to_string(got.size) + ", not " + std::to_string(want.size));
  }
  Require(table[expected.field_count].flags == quiran::FieldTableEnd,
          "the field table of " + type + " does not end after its " +
              std::to_string(expected.field_count) + " fields: the next entry has flags " +
              Hex(table[expected.field_count].flags) + ", not the end marker 0xFFFFFFFF");
}

}  // namespace

void StructureTypeIdCheck(const CheckContext& context) {
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.sample());
  const std::uint32_t got = TypeIdAt(structure.object(), 0);
  Require(got == SampleTypeId, "a structure object's first operation returned " + Hex(got) +
                                   ", not its type id " + Hex(SampleTypeId));
  for (std::uint32_t i = 0; i < samples.sample().field_count; ++i) {
    const quiran_kernel_check_field& field = samples.sample().fields[i];
    if (field.nested != nullptr && (field.flags & quiran::DeclaredTypeFlag) == 0) {
      const std::uint32_t nested = TypeIdAt(structure.object(), field.offset);
      Require(nested == field.type_code, "the nested object \"" + std::string(field.name) +
                                             "\" reported type id " + Hex(nested) + ", not " +
                                             Hex(field.type_code));
    }
  }
}

void StructureDescriptorCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.sample());
  for (const quiran_kernel_check_structure* type : samples.sample_types()) {
    RequireTable(root, *type);
  }
}

void UnknownStructureCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.sample());
  // A value the kernel must overwrite: the module reads a null output as "no such type".
  static const quiran::StructureDescriptor stale{};
  const quiran::StructureDescriptor* descriptor = &stale;
  const std::int32_t result = root->FindStructureDescriptor(&descriptor, UndescribedTypeId);
  Require(
      descriptor == nullptr,
      "FindStructureDescriptor of the unknown type " + Hex(UndescribedTypeId) + " gave " +
          ResultText(result) + " and left the output " +
          (descriptor == &stale ? std::string("as it was, not null") : std::string("non-null")));
}

}  // namespace kernel_check
