/*
 * Lays out a scenario's top level by hand, with nlohmann's compact dump for what lies below it,
 * and hashes texts into digests of fixed width.
 */
#include "tools/quiran_sim/fuzz_scenario_text.h"

#include <cstdio>

namespace quiran_sim::fuzz {

namespace {

// Strict handling throws on text that is not UTF-8, where replacing the bytes would change the
// scenario unnoticed.
std::string Compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

}  // namespace

std::string ScenarioText(const nlohmann::ordered_json& scenario) {
  if (!scenario.is_object() || scenario.empty()) {
    return Compact(scenario) + "\n";
  }
  std::string text = "{\n";
  std::size_t left = scenario.size();
  for (const auto& [key, value] : scenario.items()) {
    text += "  " + Compact(nlohmann::ordered_json(key)) + ": ";
    if (value.is_array() && !value.empty()) {
      text += "[\n";
      for (std::size_t i = 0; i < value.size(); ++i) {
        text += "    " + Compact(value[i]) + (i + 1 < value.size() ? ",\n" : "\n");
      }
      text += "  ]";
    } else {
      text += Compact(value);
    }
    text += --left != 0 ? ",\n" : "\n";
  }
  return text + "}\n";
}

std::string Digest(const std::string& text) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : text) {
    // Without the cast a signed char such as 0xC3 would spread its sign into the upper bits, and
    // the digest would differ between targets.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3u;
  }
  char digits[17];
  // Printed in two halves because unsigned long may have only 32 bits.
  std::snprintf(digits, sizeof(digits), "%08lx%08lx", static_cast<unsigned long>(hash >> 32),
                static_cast<unsigned long>(hash & 0xFFFFFFFFu));
  return digits;
}

}  // namespace quiran_sim::fuzz
