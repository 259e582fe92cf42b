// Shrinks a scenario that shows a difference to a smaller one that still shows it: one
// edit at a time (an item or key taken out, a number made 0 or 1, a text cut in half, a
// flag cleared), each kept only when the scenario still reads and the
// difference is still there, until no edit is kept or the runs are used up.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>

namespace quiran_sim::fuzz {

struct ShrinkResult {
  nlohmann::ordered_json scenario;
  /// Runs of the module that shrinking took.
  std::size_t runs = 0;
  /// True when the runs ran out before no edit was left to keep.
  bool stopped_early = false;
};

/// `reads` says whether a document is a scenario at all (no module runs for one that is
/// not); `still_differs` runs it. Edits that change only the scenario's name and
/// description are not tried.
ShrinkResult Shrink(nlohmann::ordered_json scenario,
                    const std::function<bool(const nlohmann::ordered_json&)>& reads,
                    const std::function<bool(const nlohmann::ordered_json&)>& still_differs,
                    std::size_t max_runs);

}  // namespace quiran_sim::fuzz
