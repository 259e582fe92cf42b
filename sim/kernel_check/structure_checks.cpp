/*
 * Checks what the kernel says about structures that the adapter has built: the type id that an
 * object reports and the field table that FindStructureDescriptor gives. Each check builds its
 * structures first, because building is what makes their types known to the kernel, and keeps them
 * until it ends. RequireTable compares one table with the expected fields and serves the checks of
 * known types, of ids that look alike and of concurrent readers. A failed Require leaves as an
 * Unmet exception, which the reader threads must catch themselves.
 */
#include "sim/kernel_check/structure_checks.h"

#include "sim/kernel_check/sample_structures.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // Checked before the other members, since nothing past the end marker may be read. With two of
    // three expected fields, entry 2 is the marker and the reason says "after 2 of 3 fields".
    Require(got.flags != quiran::FieldTableEnd,
            entry + " is the end marker: the table ends after " + std::to_string(i) + " of " +
                std::to_string(expected.field_count) + " fields");
    Require(got.name != nullptr && std::strcmp(got.name, want.name) == 0,
            entry + " has the name " + Name(got.name));
    Require(got.type_code == want.type_code,
            entry + " has type code " + Hex(got.type_code) + ", not " + Hex(want.type_code));
    Require(got.offset == want.offset, entry + " has offset " + std::to_string(got.offset) +
                                           ", not " + std::to_string(want.offset));
    // Only bit 0x80 has to agree; other flags may differ from the sample's.
    Require((got.flags & quiran::DeclaredTypeFlag) == (want.flags & quiran::DeclaredTypeFlag),
            entry + ((want.flags & quiran::DeclaredTypeFlag) != 0
                         ? " lacks the declared-type flag 0x80"
                         : " carries the declared-type flag 0x80 (flags " + Hex(got.flags) + ")"));
    // The size counts for byte fields alone; for other type codes a kernel may give any value
    // here.
    Require(want.type_code != QUIRAN_FIELD_BYTES || got.size == want.size,
            entry + " has size " + std::to_string(got.size) + ", not " + std::to_string(want.size));
  }
  // The loop has shown that the marker does not come early, so a table of one field must have it
  // at index 1.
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
    // A plain nested object has its type id as the field's type code, which gives the value to
    // expect. Fields with the declared-type flag are left out, as their code is not taken for a
    // type id.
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
  // Held for its effect: building it makes the adapter describe the sample and its nested types.
  BuiltStructure structure(context.adapter, samples.sample());
  for (const quiran_kernel_check_structure* type : samples.sample_types()) {
    RequireTable(root, *type);
  }
  const quiran::StructureDescriptor* first = nullptr;
  const quiran::StructureDescriptor* second = nullptr;
  root->FindStructureDescriptor(&first, SampleTypeId);
  root->FindStructureDescriptor(&second, SampleTypeId);
  if (first != second) {
    // Sound: the module keeps no descriptor past the GetValue that asked for it.
    Note("this kernel gives a fresh descriptor for each FindStructureDescriptor call");
  }
}

void UnknownStructureCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.sample());
  // A value the kernel must overwrite: the module reads a null output as "no such type".
  static const quiran::StructureDescriptor stale{};
  // Each after a known type was found, as a message of an unknown type may follow one of
  // a known type. None shares its low 16 bits with a described type.
  const std::uint32_t unknown[] = {UndescribedTypeId, 0x00007777u, 0x00420042u, 0xFFFFFFF0u};
  for (const std::uint32_t type_id : unknown) {
    const quiran::StructureDescriptor* known = nullptr;
    root->FindStructureDescriptor(&known, SampleTypeId);
    Require(known != nullptr, "FindStructureDescriptor(" + Hex(SampleTypeId) +
                                  ") gave no descriptor for a type the adapter built");
    // Starting from &stale tells an output left alone from one set to null, to the known type's
    // descriptor or to another.
    const quiran::StructureDescriptor* descriptor = &stale;
    const std::int32_t result = root->FindStructureDescriptor(&descriptor, type_id);
    // Only the output decides: a kernel may return 0 or an error code for an unknown type.
    Require(descriptor == nullptr,
            "FindStructureDescriptor of the unknown type " + Hex(type_id) +
                ", asked after the known type " + Hex(SampleTypeId) + ", gave " +
                ResultText(result) + " and left the output " +
                (descriptor == &stale  ? std::string("as it was, not null")
                 : descriptor == known ? std::string("as the known type's descriptor")
                                       : std::string("non-null")));
  }
}

namespace {

/// Types whose ids share their low 16 bits, or their low byte, with one another; each with
/// one int32 field of its own name and offset.
class LookAlikeTypes {
 public:
  // Each type points into fields_ and each field into names_, so both get their full size before
  // the first pointer is taken and do not change afterwards. A copy would point into the original,
  // hence the deleted copy operations.
  LookAlikeTypes() {
    // The first four share the low 16 bits 0x4C42; the last, 0x4D42, shares only the low byte 0x42
    // with them.
    const std::uint32_t ids[] = {0x00004C42u, 0x00014C42u, 0x01004C42u, 0x7FFF4C42u, 0x00004D42u};
    names_ = {"look_alike_0", "look_alike_1", "look_alike_2", "look_alike_3", "look_alike_4"};
    fields_.resize(sizeof(ids) / sizeof(ids[0]));
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      quiran_kernel_check_field& field = fields_[i];
      field.name = names_[i].c_str();
      field.type_code = QUIRAN_FIELD_INT32;
      field.size = 4;
      // Offsets run 8, 16, 24, 32, 40 and sizes 16 to 48, so a table given for the wrong id
      // differs in offset as well as name.
      field.offset = static_cast<std::uint32_t>(8 + 8 * i);
      field.integer = 100 + i;
      types_.push_back({ids[i], field.offset + 8, &field, 1});
    }
  }
  LookAlikeTypes(const LookAlikeTypes&) = delete;
  LookAlikeTypes& operator=(const LookAlikeTypes&) = delete;
  const std::vector<quiran_kernel_check_structure>& types() const { return types_; }

 private:
  std::vector<std::string> names_;
  std::vector<quiran_kernel_check_field> fields_;
  std::vector<quiran_kernel_check_structure> types_;
};

}  // namespace

void StructureIdsApartCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  const LookAlikeTypes look_alikes;
  std::vector<std::unique_ptr<BuiltStructure>> built;
  for (const quiran_kernel_check_structure& type : look_alikes.types()) {
    built.push_back(std::make_unique<BuiltStructure>(context.adapter, type));
  }
  // A second loop, so that all the types are built before the first lookup: a kernel that compared
  // only 16 bits of the id could answer 0x00014C42 with the table of 0x00004C42, and the name
  // would give it away.
  for (const quiran_kernel_check_structure& type : look_alikes.types()) {
    RequireTable(root, type);
  }
}

void StructureConcurrentCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  SampleStructures samples;
  BuiltStructure structure(context.adapter, samples.sample());
  BuiltStructure flat(context.adapter, samples.flat());
  const std::vector<const quiran_kernel_check_structure*> types = {
      &samples.sample(), &samples.flat(), &samples.inner(), &samples.declared()};
  constexpr unsigned Rounds = 500;
  std::mutex mutex;
  std::string first_reason;  // guarded by mutex
  std::atomic<bool> failed{false};
  std::vector<std::thread> readers;
  for (const quiran_kernel_check_structure* type : types) {
    // `type` is copied because it changes with each turn of the loop; the references stay valid
    // because the threads are joined before the locals go.
    readers.emplace_back([&, type] {
      for (unsigned round = 0; round < Rounds && !failed.load(); ++round) {
        // An exception that left the thread would end the process, so an unmet requirement is
        // carried out through first_reason.
        try {
          RequireTable(root, *type);
        } catch (const Unmet& unmet) {
          std::lock_guard<std::mutex> lock(mutex);
          // exchange lets only the first failure write the reason; the other threads see the flag
          // and stop before their next round.
          if (!failed.exchange(true)) {
            first_reason = unmet.reason;
          }
        }
      }
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  Require(!failed.load(),
          "while " + std::to_string(types.size()) +
              " threads read the descriptors of different types at once: " + first_reason);
}

}  // namespace kernel_check
