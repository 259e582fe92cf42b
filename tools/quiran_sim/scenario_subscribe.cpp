/*
 * Turns the "subscribe" array of a scenario into SubscribeCall records, in the order listed. An
 * entry is either a bare array of keys or an object that holds "keys" and may add
 * "before_message"; both forms end in the same key loop, which hands the elements to ParseKey.
 * Errors go to Fail with the path of the offending element, and the code relies on Fail not
 * returning, since it dereferences the checked pointers right after.
 */
#include "tools/quiran_sim/scenario_sections.h"

namespace quiran_sim::scenario_json {

namespace {

Key ParseKey(const json& value, const std::string& where) {
  if (value.is_array()) {
    if (value.size() != 2) {
      Fail(where, "a key is [class, id]");
    }
    return {Unsigned32(value[0], Item(where, 0)), Unsigned32(value[1], Item(where, 1))};
  }
  const json& key = RequireObject(value, where, {"class", "id"});
  const json* message_class = Find(key, "class");
  const json* id = Find(key, "id");
  if (message_class == nullptr || id == nullptr) {
    Fail(where, "a key needs a \"class\" and an \"id\"");
  }
  return {Unsigned32(*message_class, Child(where, "class")), Unsigned32(*id, Child(where, "id"))};
}

}  // namespace

std::vector<SubscribeCall> ParseSubscriptions(const json& calls, std::uint64_t published) {
  RequireArray(calls, "subscribe");
  std::vector<SubscribeCall> subscriptions;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string where = Item("subscribe", i);
    SubscribeCall call;
    const json* keys = &calls[i];
    std::string keys_where = where;
    if (calls[i].is_object()) {
      RequireObject(calls[i], where, {"keys", "before_message"});
      keys = Find(calls[i], "keys");
      keys_where = Child(where, "keys");
      if (keys == nullptr) {
        Fail(where, "needs its \"keys\"");
      }
      // Without "before_message" the call keeps the default position that SubscribeCall gives it,
      // and that default takes part in the order check below.
      if (const json* before = Find(calls[i], "before_message")) {
        call.before = SequenceNumber(*before, Child(where, "before_message"), published);
      }
    }
    RequireArray(*keys, keys_where);
    for (std::size_t k = 0; k < keys->size(); ++k) {
      call.keys.push_back(ParseKey((*keys)[k], Item(keys_where, k)));
    }
    // Equal positions pass: 3, 3, 5 is accepted and 5, 3 is refused.
    if (!subscriptions.empty() && call.before < subscriptions.back().before) {
      Fail(where, "comes before the call listed ahead of it");
    }
    subscriptions.push_back(std::move(call));
  }
  return subscriptions;
}

}  // namespace quiran_sim::scenario_json
