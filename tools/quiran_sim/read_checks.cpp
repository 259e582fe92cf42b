#include "tools/quiran_sim/read_checks.h"

#include "quiran_bridge/base.h"
#include "tools/quiran_sim/quoted_text.h"

#include <utility>

namespace quiran_sim {

namespace {

sim::view_model::Types ModelTypes(const std::vector<StructureType>& types) {
  std::vector<sim::view_model::Type> model;
  for (const StructureType& type : types) {
    sim::view_model::Type entry_table;
    entry_table.id = type.id;
    entry_table.entries.assign(type.fields.begin(), type.fields.end());
    model.push_back(std::move(entry_table));
  }
  return sim::view_model::TypesById(std::move(model));
}

/// "ResultOk int32 10", or the result alone for a failure, which leaves the variant as it
/// was: empty.
std::string AnswerText(ulk::Result result, const sim::ValueRecord& value) {
  return ulk::Succeeded(result) ? ResultName(result) + " " + ValueText(value) : ResultName(result);
}

}  // namespace

ReadChecks::ReadChecks(const std::vector<StructureType>& types) : types_(ModelTypes(types)) {}

bool ReadChecks::Differs(const MessageOutcome& outcome, const sim::StructureBuilder& payload,
                         const std::u16string& path, const Read& read,
                         const sim::InjectedFailures& injected, std::string* problem) const {
  sim::view_model::KernelFaults faults;
  faults.descriptors.insert(injected.descriptor_types.begin(), injected.descriptor_types.end());
  faults.unresolved = injected.resolutions;
  sim::view_model::BuiltLayout layout(payload);
  sim::view_model::Model model(types_, payload, layout);
  const sim::view_model::Answer expected = model.Check(path, faults);
  // Every nested object of a scenario's message has its table word and every field lies
  // inside the message, so the model calls no read of a run unsafe; one that it did
  // would have no answer to compare with.
  if (!expected.safe) {
    return false;
  }
  const sim::ValueRecord& wanted =
      ulk::Succeeded(expected.result) ? expected.value : sim::ValueRecord::Empty();
  if (read.result == expected.result && read.value == wanted) {
    return false;
  }
  if (problem != nullptr) {
    *problem = "#" + std::to_string(outcome.sequence) + " " + KeyText(outcome.key) + " " +
               Quoted(read.path) + ": expected " + AnswerText(expected.result, wanted) + ", got " +
               ResultName(read.result) + " " + ValueText(read.value);
  }
  return true;
}

}  // namespace quiran_sim
