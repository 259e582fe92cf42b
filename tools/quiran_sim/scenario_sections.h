// The sections of a scenario, each read by its own file: types, messages, subscribe, sink
// and faults. Each checks every key and value of its section and throws
// scenario_json::Invalid at the first that is wrong.
#pragma once

#include "tools/quiran_sim/scenario.h"
#include "tools/quiran_sim/scenario_json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quiran_sim::scenario_json {

/// No structure, and no raw payload, grows beyond this many bytes.
constexpr std::uint32_t MaxStructureSize = 1u << 20;
/// Structures nest at most this many levels, the outermost one included.
constexpr std::uint32_t MaxNesting = 64;
/// The payloads of all listed messages, each counted once however often it repeats.
constexpr std::uint64_t MaxPayloadBytes = std::uint64_t{64} << 20;

/// The structure types, laid out for this target, and how the messages name them.
struct DeclaredTypes {
  std::vector<StructureType> types;
  /// A type's index in `types`, by its id.
  std::map<std::uint32_t, std::size_t> by_id;
  /// A named type's id, by its name.
  std::map<std::string, std::uint32_t> by_name;
};

/// "types": type codes may name types declared later; a type that contains itself is
/// refused.
DeclaredTypes ParseTypes(const json& types);
/// "messages": the payload of each, as writes into a block of its type's size.
std::vector<ScenarioMessage> ParseMessages(const json& messages, const DeclaredTypes& declared);
/// "subscribe": the calls, in the order of the messages they come before.
std::vector<SubscribeCall> ParseSubscriptions(const json& calls, std::uint64_t published);
/// "sink": when it is there, and what it reads from which message.
SinkPlan ParseSink(const json& sink, std::uint64_t published);
/// "faults": only the kernel operations whose failure the run can tell apart.
std::vector<KernelFault> ParseFaults(const json& faults);

}  // namespace quiran_sim::scenario_json
