#include "tools/quiran_sim/message_payloads.h"

#include <utility>

namespace quiran_sim {

namespace {

/// The kernel structure object of a scenario message: the table word of every nested
/// object, then the values.
sim::StructureBuilder BuildStructure(const Scenario& scenario, const ScenarioMessage& message) {
  sim::StructureBuilder builder(message.type_id, message.size);
  ForEachNestedObject(scenario, message.type_id, [&](std::uint32_t at, std::uint32_t type_id) {
    builder.SetObjectHeader(at, type_id);
  });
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
    }
  }
  return builder;
}

}  // namespace

void MessagePayloads::Build(std::size_t index) {
  if (payloads_.count(index) != 0) {
    return;
  }
  const ScenarioMessage& message = scenario_.messages[index];
  Payload payload;
  if (message.structure) {
    payload.structure = std::make_unique<sim::StructureBuilder>(BuildStructure(scenario_, message));
    payload.kernel_object = kernel_.MakeStructure(scenario_, message, *payload.structure);
  } else {
    payload.raw = message.raw;
  }
  payloads_.emplace(index, std::move(payload));
}

void MessagePayloads::ReleaseBefore(std::size_t index) {
  payloads_.erase(payloads_.begin(), payloads_.lower_bound(index));
}

}  // namespace quiran_sim
