// JSON text read into a value, refusing an object that names one key twice: the reader
// would keep the last of them and drop the rest without a word.
#pragma once

#include <nlohmann/json.hpp>

#include <string_view>

namespace quiran_sim::scenario_json {

/// `text` as JSON, with the reader's own exceptions for malformed text; an object with
/// a key it holds already throws Invalid, naming that object and the key.
nlohmann::json ParseWithUniqueKeys(std::string_view text);

}  // namespace quiran_sim::scenario_json
