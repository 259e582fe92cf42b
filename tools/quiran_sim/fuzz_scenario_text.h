// The text of a scenario document as fuzz writes it, and runs it: each top-level key on a
// line of its own, each item of a top-level list too, and each item written compactly,
// so that a file stays readable however long its texts are.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace quiran_sim::fuzz {

/// UTF-8, ending in a newline; the same bytes on every target.
std::string ScenarioText(const nlohmann::ordered_json& scenario);

/// 64-bit FNV-1a of `text`, as 16 hexadecimal digits.
std::string Digest(const std::string& text);

}  // namespace quiran_sim::fuzz
