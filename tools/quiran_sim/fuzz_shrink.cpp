#include "tools/quiran_sim/fuzz_shrink.h"

#include <string>
#include <utility>
#include <vector>

namespace quiran_sim::fuzz {

namespace {

using Json = nlohmann::ordered_json;
using Pointer = Json::json_pointer;

/// One edit of the node at `at`.
struct Edit {
  enum class What { RemoveItems, RemoveKey, SetNumber, CutText, ClearFlag };
  What what;
  Pointer at;
  /// RemoveItems: the first item and how many; SetNumber: the number's new value (as
  /// a signed or unsigned JSON number in `number`).
  std::size_t first = 0;
  std::size_t count = 0;
  std::string key;
  Json number;
};

/// A cut of UTF-8 text to its first half, on a character's boundary.
std::string FirstHalf(const std::string& text) {
  std::size_t cut = text.size() / 2;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return text.substr(0, cut);
}

/// 0, 1 and -1 where they are nearer 0 than `value`: values matter at their edges, and
/// halving a 64-bit one would take a run a bit.
std::vector<Json> SmallerNumbers(const Json& value) {
  std::vector<Json> smaller;
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    for (const std::uint64_t m : {std::uint64_t{0}, std::uint64_t{1}}) {
      if (m < n) {
        smaller.emplace_back(m);
      }
    }
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    for (const std::int64_t m : {std::int64_t{0}, n < 0 ? std::int64_t{-1} : std::int64_t{1}}) {
      if ((n < 0 && m > n) || (n > 0 && m < n)) {
        smaller.emplace_back(m);
      }
    }
  }
  return smaller;
}

/// Every edit of the document, outer nodes first, and at each node the larger edits
/// first: half a list out before one item.
void CollectEdits(const Json& node, const Pointer& at, std::vector<Edit>* edits) {
  if (node.is_array()) {
    const std::size_t size = node.size();
    for (std::size_t chunk = size / 2; chunk >= 1; chunk /= 2) {
      for (std::size_t first = 0; first + chunk <= size; first += chunk) {
        edits->push_back({Edit::What::RemoveItems, at, first, chunk, {}, {}});
      }
      if (chunk == 1) {
        break;
      }
    }
    if (size == 1) {
      edits->push_back({Edit::What::RemoveItems, at, 0, 1, {}, {}});
    }
    for (std::size_t i = 0; i < size; ++i) {
      CollectEdits(node[i], at / i, edits);
    }
  } else if (node.is_object()) {
    for (const auto& item : node.items()) {
      if (at.empty() && (item.key() == "name" || item.key() == "description")) {
        continue;
      }
      edits->push_back({Edit::What::RemoveKey, at, 0, 0, item.key(), {}});
    }
    for (const auto& item : node.items()) {
      if (at.empty() && (item.key() == "name" || item.key() == "description")) {
        continue;
      }
      CollectEdits(item.value(), at / item.key(), edits);
    }
  } else if (node.is_number_integer()) {
    for (Json& smaller : SmallerNumbers(node)) {
      edits->push_back({Edit::What::SetNumber, at, 0, 0, {}, std::move(smaller)});
    }
  } else if (node.is_string() && !node.get_ref<const std::string&>().empty()) {
    edits->push_back({Edit::What::CutText, at, 0, 0, {}, {}});
  } else if (node.is_boolean() && node.get<bool>()) {
    edits->push_back({Edit::What::ClearFlag, at, 0, 0, {}, {}});
  }
}

Json Apply(const Json& scenario, const Edit& edit) {
  Json edited = scenario;
  Json& node = edited[edit.at];
  switch (edit.what) {
    case Edit::What::RemoveItems:
      node.erase(node.begin() + static_cast<std::ptrdiff_t>(edit.first),
                 node.begin() + static_cast<std::ptrdiff_t>(edit.first + edit.count));
      break;
    case Edit::What::RemoveKey:
      node.erase(edit.key);
      break;
    case Edit::What::SetNumber:
      node = edit.number;
      break;
    case Edit::What::CutText:
      node = FirstHalf(node.get<std::string>());
      break;
    case Edit::What::ClearFlag:
      node = false;
      break;
  }
  return edited;
}

}  // namespace

ShrinkResult Shrink(Json scenario, const std::function<bool(const Json&)>& reads,
                    const std::function<bool(const Json&)>& still_differs, std::size_t max_runs) {
  ShrinkResult result;
  bool kept = true;
  while (kept) {
    kept = false;
    // After a kept edit the edits are collected again from the smaller document and
    // tried from the same place on, so that a pass goes over the document once.
    std::vector<Edit> edits;
    CollectEdits(scenario, Pointer(), &edits);
    for (std::size_t next = 0; next < edits.size(); ++next) {
      Json edited = Apply(scenario, edits[next]);
      if (!reads(edited)) {
        continue;
      }
      if (result.runs == max_runs) {
        result.stopped_early = true;
        result.scenario = std::move(scenario);
        return result;
      }
      ++result.runs;
      if (still_differs(edited)) {
        scenario = std::move(edited);
        kept = true;
        edits.clear();
        CollectEdits(scenario, Pointer(), &edits);
        --next;  // the edit now at this place is tried next
      }
    }
  }
  result.scenario = std::move(scenario);
  return result;
}

}  // namespace quiran_sim::fuzz
