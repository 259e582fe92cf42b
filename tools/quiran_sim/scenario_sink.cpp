#include "tools/quiran_sim/scenario_sections.h"

#include <unordered_set>

namespace quiran_sim::scenario_json {

SinkPlan ParseSink(const json& value, std::uint64_t published) {
  SinkPlan plan;
  const json& sink = RequireObject(value, "sink", {"appears_before", "leaves_before", "reads"});
  if (const json* appears = Find(sink, "appears_before")) {
    plan.appears_before = SequenceNumber(*appears, "sink.appears_before", published);
  }
  if (const json* leaves = Find(sink, "leaves_before")) {
    plan.leaves_before = SequenceNumber(*leaves, "sink.leaves_before", published);
    if (plan.leaves_before <= plan.appears_before) {
      Fail("sink.leaves_before", "the sink must appear before it leaves");
    }
  }
  if (const json* reads = Find(sink, "reads")) {
    RequireArray(*reads, "sink.reads");
    // The keys that have a rule, as one word each: a file of many rules stays linear.
    std::unordered_set<std::uint64_t> keys;
    for (std::size_t i = 0; i < reads->size(); ++i) {
      const std::string where = Item("sink.reads", i);
      const json& read = RequireObject((*reads)[i], where, {"class", "id", "paths"});
      ReadRule rule;
      const json* message_class = Find(read, "class");
      const json* id = Find(read, "id");
      const json* paths = Find(read, "paths");
      if (message_class == nullptr || id == nullptr || paths == nullptr) {
        Fail(where, "needs a \"class\", an \"id\" and \"paths\"");
      }
      rule.key = {Unsigned32(*message_class, Child(where, "class")),
                  Unsigned32(*id, Child(where, "id"))};
      RequireArray(*paths, Child(where, "paths"));
      for (std::size_t p = 0; p < paths->size(); ++p) {
        const std::string at = Item(Child(where, "paths"), p);
        rule.paths.push_back(Text((*paths)[p], at));
        rule.wide_paths.push_back(Wide(rule.paths.back(), at));
        if (rule.wide_paths.back().find(u'\0') != std::u16string::npos) {
          Fail(at, "holds a zero character, which would end the path early");
        }
      }
      const std::uint64_t word =
          (std::uint64_t{rule.key.message_class} << 32) | rule.key.message_id;
      if (!keys.insert(word).second) {
        Fail(where, "the key (" + std::to_string(rule.key.message_class) + "," +
                        std::to_string(rule.key.message_id) + ") has a read rule already");
      }
      plan.reads.push_back(std::move(rule));
    }
  }
  return plan;
}

}  // namespace quiran_sim::scenario_json
