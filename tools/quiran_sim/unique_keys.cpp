#include "tools/quiran_sim/unique_keys.h"

#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/scenario_json.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quiran_sim::scenario_json {

namespace {

/// Builds the value as the reader's own DOM parser does, but refuses a key that its object
/// holds already. (The reader's parser with a callback would do, were it not quadratic in
/// the number of objects in one array.)
class UniqueKeysDom {
 public:
  explicit UniqueKeysDom(json* root) : root_(root) {}

  bool null() { return Put(nullptr); }
  bool boolean(bool value) { return Put(value); }
  bool number_integer(json::number_integer_t value) { return Put(value); }
  bool number_unsigned(json::number_unsigned_t value) { return Put(value); }
  bool number_float(json::number_float_t value, const json::string_t&) { return Put(value); }
  bool string(json::string_t& value) { return Put(std::move(value)); }
  bool binary(json::binary_t& value) { return Put(json::binary(std::move(value))); }

  bool start_object(std::size_t) {
    Put(json::object());
    open_.push_back(Open{placed_, nullptr, nullptr});
    return true;
  }
  bool key(json::string_t& key) {
    Open& object = open_.back();
    const auto [entry, added] =
        object.value->get_ref<json::object_t&>().emplace(std::move(key), nullptr);
    if (!added) {
      Fail(Where(), "the key " + Quoted(entry->first) + " appears twice");
    }
    object.key = &entry->first;
    object.slot = &entry->second;
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    Put(json::array());
    open_.push_back(Open{placed_, nullptr, nullptr});
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    throw error;
  }

 private:
  struct Open {
    json* value;
    const std::string* key;  ///< in an object, its latest key
    json* slot;              ///< and that key's value
  };

  /// `value` in its place: the root, the next element of an array, or the value of the
  /// key just read. It is then at `placed_`.
  bool Put(json value) {
    if (open_.empty()) {
      placed_ = root_;
    } else if (open_.back().value->is_array()) {
      open_.back().value->push_back(nullptr);
      placed_ = &open_.back().value->back();
    } else {
      placed_ = open_.back().slot;
    }
    *placed_ = std::move(value);
    return true;
  }

  /// The innermost open object, named as the rest of the parse names places.
  std::string Where() const {
    std::string where;
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const json& container = *open_[i].value;
      if (container.is_array()) {
        where = Item(where, container.size() - 1);
      } else {
        where = Child(where, *open_[i].key);
      }
    }
    return where;
  }

  json* root_;
  json* placed_ = nullptr;
  std::vector<Open> open_;
};

}  // namespace

json ParseWithUniqueKeys(std::string_view text) {
  json root;
  UniqueKeysDom dom(&root);
  json::sax_parse(text.begin(), text.end(), &dom);
  return root;
}

}  // namespace quiran_sim::scenario_json
