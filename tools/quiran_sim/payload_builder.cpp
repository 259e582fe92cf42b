#include "tools/quiran_sim/payload_builder.h"

#include "sim/kernel/kernel.h"

namespace quiran_sim {

sim::StructureBuilder BuildPayload(const ScenarioMessage& message) {
  sim::StructureBuilder builder(message.type_id, message.size);
  for (const FieldWrite& write : message.writes) {
    switch (write.what) {
      case FieldWrite::What::Bytes:
        builder.SetBytes(write.offset, write.bytes);
        break;
      case FieldWrite::What::Text:
        builder.SetText(write.offset, write.text);
        break;
      case FieldWrite::What::NullText:
        builder.SetTextRecord(write.offset, nullptr, 0);
        break;
      case FieldWrite::What::ObjectHeader:
        builder.SetObjectHeader(write.offset, write.type_id);
        break;
    }
  }
  return builder;
}

void RegisterTypes(sim::Kernel& kernel, const std::vector<StructureType>& types) {
  for (const StructureType& type : types) {
    std::vector<sim::Field> fields;
    for (const StructureField& field : type.fields) {
      fields.push_back({field.name, field.type_code, field.offset, field.size_word, field.flags});
    }
    kernel.RegisterStructure(type.id, fields);
  }
}

}  // namespace quiran_sim
