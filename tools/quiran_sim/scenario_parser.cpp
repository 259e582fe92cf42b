#include "tools/quiran_sim/scenario_parser.h"

#include "tools/quiran_sim/scenario_json.h"
#include "tools/quiran_sim/scenario_read_limits.h"
#include "tools/quiran_sim/scenario_sections.h"
#include "tools/quiran_sim/unique_keys.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace quiran_sim {

namespace {

using namespace scenario_json;

constexpr std::uint32_t MaxThreads = 64;

/// Text shown on one line of the output: no control characters.
std::string Line(const json& value, const std::string& where) {
  std::string text = Text(value, where);
  for (const char c : text) {
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
    // negative, hence below 0x20, and be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      Fail(where, "holds a control character; it is shown on one line");
    }
  }
  return text;
}

Scenario Parse(const json& root, const std::string& default_name) {
  RequireObject(
      root, "",
      {"name", "description", "threads", "types", "messages", "subscribe", "sink", "faults"});
  Scenario scenario;
  scenario.name = default_name;
  if (const json* name = Find(root, "name")) {
    scenario.name = Line(*name, "name");
  }
  if (const json* description = Find(root, "description")) {
    scenario.description = Line(*description, "description");
  }
  if (const json* threads = Find(root, "threads")) {
    scenario.threads = Unsigned32(*threads, "threads", 1, MaxThreads);
  }
  DeclaredTypes declared;
  if (const json* types = Find(root, "types")) {
    declared = ParseTypes(*types);
  }
  if (const json* messages = Find(root, "messages")) {
    scenario.messages = ParseMessages(*messages, declared);
  }
  scenario.types = std::move(declared.types);
  scenario.type_index = std::move(declared.by_id);
  const std::uint64_t published = scenario.published();
  if (const json* subscribe = Find(root, "subscribe")) {
    scenario.subscriptions = ParseSubscriptions(*subscribe, published);
  }
  if (const json* sink = Find(root, "sink")) {
    scenario.sink = ParseSink(*sink, published);
  }
  if (const json* faults = Find(root, "faults")) {
    scenario.faults = ParseFaults(*faults);
  }
  CheckReadLimits(scenario);
  return scenario;
}

std::string BaseName(const std::string& path) {
  // Takes either separator on every platform: "runs\a/b.json" gives "b.json".
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// nlohmann's message without its bracketed id, and with a plainer word for bad UTF-8.
std::string ParseErrorText(const json::parse_error& error) {
  std::string text = error.what();
  const std::size_t close = text.find("] ");
  if (close != std::string::npos) {
    text = text.substr(close + 2);
  }
  const std::size_t utf8 = text.find("ill-formed UTF-8");
  if (utf8 != std::string::npos) {
    const std::size_t colon = text.find(": ");
    text =
        text.substr(0, colon == std::string::npos ? 0 : colon + 2) + "text that is not valid UTF-8";
  }
  return text;
}

std::string OutOfRangeText(const json::out_of_range& error) {
  const std::string text = error.what();
  const std::size_t close = text.find("] ");
  return close == std::string::npos ? text : text.substr(close + 2);
}

std::string InvalidText(const std::string& source_name, const Invalid& invalid) {
  return source_name + ": " + (invalid.where.empty() ? "" : invalid.where + ": ") + invalid.what;
}

}  // namespace

ParseResult ParseScenario(std::string_view text, const std::string& source_name) {
  ParseResult result;
  // The JSON reader would take a zero byte for the end of the text and ignore the rest.
  const std::size_t zero = text.find('\0');
  if (zero != std::string_view::npos) {
    const std::string_view before = text.substr(0, zero);
    const std::size_t line_start = before.find_last_of('\n');
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t column =
        zero - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    result.error = source_name + ": malformed JSON: parse error at line " + std::to_string(line) +
                   ", column " + std::to_string(column) +
                   ": a zero byte; a scenario is text, and nothing may follow its object";
    return result;
  }
  json root;
  try {
    root = ParseWithUniqueKeys(text);
  } catch (const Invalid& invalid) {
    result.error = InvalidText(source_name, invalid);
    return result;
  } catch (const json::out_of_range& error) {
    // A number too large for any type, found while parsing.
    result.error = source_name + ": malformed JSON: " + OutOfRangeText(error);
    return result;
  } catch (const json::parse_error& error) {
    const std::string text = ParseErrorText(error);
    // Bad UTF-8 is bad text, not bad structure: say so plainly.
    const bool utf8 = text.find("not valid UTF-8") != std::string::npos;
    result.error = source_name + (utf8 ? ": " : ": malformed JSON: ") + text;
    return result;
  }
  try {
    result.scenario = Parse(root, BaseName(source_name));
  } catch (const Invalid& invalid) {
    result.error = InvalidText(source_name, invalid);
  } catch (const json::exception& error) {
    result.error = source_name + ": " + error.what();
  }
  return result;
}

}  // namespace quiran_sim
