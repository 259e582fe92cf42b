/*
 * Checks single JSON values and converts them for the section parsers. A reader takes the value
 * together with the path that leads to it, and either returns the converted value or ends in Fail,
 * which throws Invalid, so callers go on without testing for errors. Child and Item build those
 * paths as the parsers descend.
 */
#include "tools/quiran_sim/scenario_json.h"

#include "sim/utf8.h"
#include "tools/quiran_sim/quoted_text.h"

#include <algorithm>
#include <optional>

namespace quiran_sim::scenario_json {

void Fail(const std::string& where, std::string what) {
  throw Invalid{where, std::move(what)};
}

std::string Child(const std::string& where, const std::string& key) {
  // The root has an empty path, so its keys appear as "name" and not ".name".
  return where.empty() ? Plain(key) : where + "." + Plain(key);
}

std::string Item(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

const json& RequireObject(const json& value, const std::string& where,
                          std::initializer_list<const char*> allowed) {
  if (!value.is_object()) {
    Fail(where, "must be an object");
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const char* key) { return it.key() == key; })) {
      Fail(where, "unknown key " + Quoted(it.key()));
    }
  }
  return value;
}

const json& RequireArray(const json& value, const std::string& where) {
  if (!value.is_array()) {
    Fail(where, "must be an array");
  }
  return value;
}

// The pointer refers into `object` and lives no longer than it. A key whose value is JSON null
// still gives a non-null pointer, so it counts as present.
const json* Find(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::int64_t Integer(const json& value, const std::string& where, std::int64_t low,
                     std::int64_t high) {
  if (!value.is_number_integer()) {
    Fail(where, "must be an integer");
  }
  bool inside = false;
  std::int64_t number = 0;
  // Unsigned values are compared as unsigned, so 2^63 and above cannot wrap to a negative number
  // and pass. A negative `low` would turn huge in the cast, hence the `low <= 0` test; `high` must
  // not be negative.
  if (value.is_number_unsigned()) {
    const auto unsigned_number = value.get<std::uint64_t>();
    // nlohmann reads every non-negative literal as unsigned.
    inside = unsigned_number <= static_cast<std::uint64_t>(high) &&
             (low <= 0 || unsigned_number >= static_cast<std::uint64_t>(low));
    number = static_cast<std::int64_t>(unsigned_number);
  } else {
    number = value.get<std::int64_t>();
    inside = number >= low && number <= high;
  }
  if (!inside) {
    Fail(where, "must lie between " + std::to_string(low) + " and " + std::to_string(high));
  }
  return number;
}

std::uint32_t Unsigned32(const json& value, const std::string& where, std::uint32_t low,
                         std::uint32_t high) {
  return static_cast<std::uint32_t>(Integer(value, where, low, high));
}

bool Boolean(const json& value, const std::string& where) {
  if (!value.is_boolean()) {
    Fail(where, "must be true or false");
  }
  return value.get<bool>();
}

std::string Text(const json& value, const std::string& where) {
  if (!value.is_string()) {
    Fail(where, "must be a string");
  }
  return value.get<std::string>();
}

std::u16string Wide(const std::string& text, const std::string& where) {
  std::optional<std::u16string> wide = sim::DecodeUtf8(text, sim::MalformedUtf8::Refuse);
  if (!wide) {
    Fail(where, "is not valid UTF-8");
  }
  return std::move(*wide);
}

std::uint64_t SequenceNumber(const json& value, const std::string& where, std::uint64_t published) {
  // With 5 messages published the range is 1 to 6, where 6 means after the last; with none, only 1
  // is accepted.
  return static_cast<std::uint64_t>(
      Integer(value, where, 1, static_cast<std::int64_t>(published + 1)));
}

}  // namespace quiran_sim::scenario_json
