/*
 * Answers lookups over a parsed scenario: the total of published messages, a type by its id, and
 * the nested objects of a type, found with an explicit stack in place of recursion.
 */
#include "tools/quiran_sim/scenario.h"

#include "quiran_bridge/kernel.h"

namespace quiran_sim {

std::uint64_t Scenario::published() const {
  std::uint64_t total = 0;
  for (const ScenarioMessage& message : messages) {
    total += message.repeat;
  }
  return total;
}

const StructureType* Scenario::type(std::uint32_t id) const {
  const auto found = type_index.find(id);
  return found == type_index.end() ? nullptr : &types[found->second];
}

void ForEachNestedObject(const Scenario& scenario, std::uint32_t type_id,
                         const std::function<void(std::uint32_t, std::uint32_t)>& visit) {
  struct Frame {
    const StructureType* type;
    std::uint32_t base;
    std::size_t next_field;
  };
  std::vector<Frame> stack;
  if (const StructureType* outer = scenario.type(type_id)) {
    stack.push_back({outer, 0, 0});
  }
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next_field == top.type->fields.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before any push: push_back below may reallocate the stack and leave `top`
    // dangling, while `field` points into the scenario's types and stays valid.
    const StructureField& field = top.type->fields[top.next_field++];
    if (field.type_code < quiran::FirstStructureTypeCode) {
      continue;
    }
    const std::uint32_t at = top.base + field.offset;
    if ((field.flags & quiran::DeclaredTypeFlag) == 0) {
      visit(at, field.type_code);
    }
    // A flagged object is not visited itself, yet its own fields are still walked.
    if (const StructureType* nested = scenario.type(field.type_code)) {
      stack.push_back({nested, at, 0});
    }
  }
}

}  // namespace quiran_sim
