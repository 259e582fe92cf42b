#include "tools/quiran_sim/scenario_read_limits.h"

#include "quiran_bridge/kernel.h"
#include "tools/quiran_sim/scenario_json.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace quiran_sim::scenario_json {

namespace {

/// The largest bytes field of type `type_id` and of the structures it nests, by type id.
class LargestBytesField {
 public:
  explicit LargestBytesField(const Scenario& scenario) : scenario_(scenario) {}

  std::uint64_t Of(std::uint32_t type_id) {
    const auto known = largest_.find(type_id);
    if (known != largest_.end()) {
      return known->second;
    }
    std::uint64_t largest = 0;
    if (const StructureType* type = scenario_.type(type_id)) {
      for (const StructureField& field : type->fields) {
        if (field.type_code == quiran::FieldType::Bytes) {
          largest = std::max<std::uint64_t>(largest, field.size);
        } else if (field.type_code >= quiran::FirstStructureTypeCode) {
          // Nesting is at most 64 deep and no type contains itself.
          largest = std::max(largest, Of(field.type_code));
        }
      }
    }
    largest_.emplace(type_id, largest);
    return largest;
  }

 private:
  const Scenario& scenario_;
  std::map<std::uint32_t, std::uint64_t> largest_;
};

std::uint64_t LongestText(const ScenarioMessage& message) {
  std::uint64_t longest = 0;
  for (const FieldWrite& write : message.writes) {
    if (write.what == FieldWrite::What::Text) {
      longest = std::max<std::uint64_t>(longest, write.text.size());
    }
  }
  return longest;
}

/// The most that one read of `message` can hold as its value.
std::uint64_t LargestReadValue(const ScenarioMessage& message, LargestBytesField& bytes_fields) {
  if (!message.structure) {
    return 0;
  }
  return std::max(bytes_fields.Of(message.type_id), LongestText(message) * 2);
}

}  // namespace

void CheckReadLimits(const Scenario& scenario) {
  const std::vector<ReadRule>& rules = scenario.sink.reads;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> rule_of_key;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (rules[i].paths.size() > MaxReadsPerMessage) {
      Fail(Child(Item("sink.reads", i), "paths"),
           std::to_string(rules[i].paths.size()) + " paths, more than the " +
               std::to_string(MaxReadsPerMessage) + " that one message may be read with");
    }
    rule_of_key.emplace(std::make_pair(rules[i].key.message_class, rules[i].key.message_id), i);
  }
  LargestBytesField bytes_fields(scenario);
  for (std::size_t m = 0; m < scenario.messages.size(); ++m) {
    const ScenarioMessage& message = scenario.messages[m];
    const auto rule = rule_of_key.find({message.message_class, message.message_id});
    if (rule == rule_of_key.end()) {
      continue;
    }
    const std::uint64_t reads = rules[rule->second].paths.size();
    const std::uint64_t bytes = reads * LargestReadValue(message, bytes_fields);
    if (bytes > MaxReadBytesPerMessage) {
      Fail(Item("sink.reads", rule->second),
           "its " + std::to_string(reads) + " reads of messages[" + std::to_string(m) +
               "] may hold " + std::to_string(bytes) + " bytes, more than the " +
               std::to_string(MaxReadBytesPerMessage) +
               " (64 MiB) that the reads of one message may hold");
    }
  }
}

}  // namespace quiran_sim::scenario_json
