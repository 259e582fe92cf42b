// Reading a scenario's JSON: each reader checks one value and, when it is wrong, throws
// where it is and what is wrong, which the parse turns into its one line.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quiran_sim::scenario_json {

using nlohmann::json;

/// What is wrong and where, thrown to the top of the parse.
struct Invalid {
  std::string where;
  std::string what;
};

[[noreturn]] void Fail(const std::string& where, std::string what);

/// `where` with a key or an index after it: "types[0].fields".
std::string Child(const std::string& where, const std::string& key);
std::string Item(const std::string& where, std::size_t index);

/// `value`, when it is an object holding none but the `allowed` keys.
const json& RequireObject(const json& value, const std::string& where,
                          std::initializer_list<const char*> allowed);
const json& RequireArray(const json& value, const std::string& where);
/// The value of `key`, or null when the object has none.
const json* Find(const json& object, const char* key);

std::int64_t Integer(const json& value, const std::string& where, std::int64_t low,
                     std::int64_t high);
std::uint32_t Unsigned32(const json& value, const std::string& where, std::uint32_t low = 0,
                         std::uint32_t high = 0xFFFFFFFFu);
bool Boolean(const json& value, const std::string& where);
std::string Text(const json& value, const std::string& where);
/// `text` as UTF-16; malformed UTF-8 is refused.
std::u16string Wide(const std::string& text, const std::string& where);
/// A message's sequence number, 1 to one past the last of the `published`: calls and
/// sink changes come before a message, or after the last.
std::uint64_t SequenceNumber(const json& value, const std::string& where, std::uint64_t published);

}  // namespace quiran_sim::scenario_json
