// Makes the scenarios of fuzz: structure types of every type code, nested both ways up to
// four deep, values at the edges of each code's range, texts of every kind (empty, with
// zero units, non-ASCII, long and longer than 16 bits can count), paths that hold and
// that break, Subscribe calls, a sink that comes and goes, kernel faults and several
// kernel threads. Each is a scenario document in the format of docs/scenarios.md and
// within its limits, so that the parser of run reads it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

namespace quiran_sim::fuzz {

/// Scenario `number` (1, 2, ...) of the run seeded `seed`; the same on every target.
nlohmann::ordered_json GenerateScenario(std::uint64_t seed, std::uint64_t number);

}  // namespace quiran_sim::fuzz
