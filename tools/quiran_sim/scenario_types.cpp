#include "quiran_bridge/kernel.h"
#include "sim/kernel/type_codes.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/scenario_sections.h"
#include "tools/quiran_sim/structure_layout.h"

#include <algorithm>
#include <optional>

namespace quiran_sim::scenario_json {

namespace {

const std::map<std::string, std::uint32_t>& BasicTypeNames() {
  static const std::map<std::string, std::uint32_t> names = [] {
    std::map<std::string, std::uint32_t> by_name;
    for (const sim::TypeCode& code : sim::TypeCodes()) {
      by_name.emplace(code.name, code.code);
    }
    return by_name;
  }();
  return names;
}

class TypesParser {
 public:
  DeclaredTypes Parse(const json& types) {
    RequireArray(types, "types");
    // pending[i][f] belongs to declared_.types[i].fields[f]. The two lists grow in step, and later
    // passes index both with the same numbers.
    std::vector<std::vector<PendingField>> pending;
    for (std::size_t i = 0; i < types.size(); ++i) {
      const std::string where = Item("types", i);
      const json& type = RequireObject(types[i], where, {"id", "name", "fields", "size"});
      StructureType parsed;
      const json* id = Find(type, "id");
      if (id == nullptr) {
        Fail(where, "needs an \"id\"");
      }
      parsed.id = Unsigned32(*id, Child(where, "id"), quiran::FirstStructureTypeCode);
      if (declared_.by_id.count(parsed.id) != 0) {
        Fail(Child(where, "id"), "type " + std::to_string(parsed.id) + " is declared twice");
      }
      // This fallback name is not entered in by_name, so a field can refer to an unnamed type only
      // by its numeric id.
      parsed.name = "type " + std::to_string(parsed.id);
      if (const json* name = Find(type, "name")) {
        parsed.name = Text(*name, Child(where, "name"));
        if (declared_.by_name.count(parsed.name) != 0 || BasicTypeNames().count(parsed.name) != 0) {
          Fail(Child(where, "name"), "the name " + Quoted(parsed.name) + " is taken");
        }
        // Entered before the fields are read, so a field may name the very type it sits in. That
        // gets past the name lookup and is refused as a cycle by CheckNesting.
        declared_.by_name[parsed.name] = parsed.id;
      }
      declared_.by_id[parsed.id] = i;
      // Pushed even when no size is given, so that declared_size_ stays in step with the types.
      declared_size_.push_back(std::nullopt);
      if (const json* size = Find(type, "size")) {
        declared_size_.back() =
            Unsigned32(*size, Child(where, "size"), StructureHeaderBytes, MaxStructureSize);
      }
      pending.emplace_back();
      if (const json* fields = Find(type, "fields")) {
        RequireArray(*fields, Child(where, "fields"));
        for (std::size_t f = 0; f < fields->size(); ++f) {
          pending.back().push_back(
              ParseFieldHead((*fields)[f], Item(Child(where, "fields"), f), &parsed));
        }
      }
      declared_.types.push_back(std::move(parsed));
    }
    // Type codes may name types declared later, so the codes are checked once all are known.
    for (std::size_t i = 0; i < declared_.types.size(); ++i) {
      std::vector<StructureField>& fields = declared_.types[i].fields;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        const StructureField& field = fields[f];
        const PendingField& extra = pending[i][f];
        // A field's width must have exactly one source: the nested type's layout, the fixed width
        // of a basic code, or an explicit "size". The branches refuse a field with two sources or
        // with none, which is what lets LayOut read extra.size without testing it.
        if (field.type_code >= quiran::FirstStructureTypeCode) {
          if (declared_.by_id.count(field.type_code) == 0) {
            Fail(Child(extra.where, "type"), "unknown type code " +
                                                 std::to_string(field.type_code) +
                                                 " (no structure type of that id is declared)");
          }
          if (extra.size) {
            Fail(Child(extra.where, "size"), "a structure field takes its type's size");
          }
        } else if (BasicWidth(field.type_code) == 0 && !extra.size) {
          Fail(Child(extra.where, "type"),
               field.type_code == quiran::FieldType::Bytes
                   ? std::string("a bytes field needs a \"size\"")
                   : "unknown type code " + std::to_string(field.type_code) +
                         " (a code the view does not read needs a \"size\")");
        } else if (BasicWidth(field.type_code) != 0 && extra.size) {
          Fail(Child(extra.where, "size"),
               "a field of type code " + std::to_string(field.type_code) + " has a fixed size");
        }
      }
    }
    // Must come after the loop above, because it looks ids up with by_id.at, and before LayOut,
    // whose recursion depth it bounds.
    CheckNesting();
    state_.assign(declared_.types.size(), LayoutState::NotYet);
    // LayOut reads the list through this pointer. It refers to a local of Parse, so it is cleared
    // again before that local goes away.
    pending_ = &pending;
    for (std::size_t i = 0; i < declared_.types.size(); ++i) {
      LayOut(i);
    }
    pending_ = nullptr;
    return std::move(declared_);
  }

 private:
  // What a field declaration says beyond its StructureField: its path in the scenario for error
  // messages, and the optional offset and size that LayOut uses later.
  struct PendingField {
    std::string where;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
  };

  // Appends the parsed field to `type` and returns the rest of the declaration. The caller must
  // store the returned value at once, or the field list and the pending list fall out of step.
  PendingField ParseFieldHead(const json& value, const std::string& where, StructureType* type) {
    const json& field =
        RequireObject(value, where, {"name", "type", "size", "flags", "declared", "offset"});
    StructureField parsed;
    const json* name = Find(field, "name");
    if (name == nullptr) {
      Fail(where, "needs a \"name\" (null for an entry without one)");
    }
    // A null name leaves parsed.name without a value, which is how an entry without a name is
    // represented. Leaving the "name" member out is an error.
    if (!name->is_null()) {
      parsed.name = Text(*name, Child(where, "name"));
      if (parsed.name->find('\0') != std::string::npos) {
        Fail(Child(where, "name"), "holds a zero character");
      }
    }
    const json* code = Find(field, "type");
    if (code == nullptr) {
      Fail(where, "needs a \"type\"");
    }
    // Names are resolved on the spot, so they reach only basic types and structures declared up to
    // this point, the current one included. Numeric codes are taken as they are and may point
    // forward; Parse checks them afterwards.
    if (code->is_string()) {
      const std::string type_name = code->get<std::string>();
      const auto basic = BasicTypeNames().find(type_name);
      const auto structure = declared_.by_name.find(type_name);
      if (basic != BasicTypeNames().end()) {
        parsed.type_code = basic->second;
      } else if (structure != declared_.by_name.end()) {
        parsed.type_code = structure->second;
      } else {
        Fail(Child(where, "type"),
             "unknown type " + Quoted(type_name) + " (a structure is named after it is declared)");
      }
    } else {
      parsed.type_code = Unsigned32(*code, Child(where, "type"));
    }
    if (const json* flags = Find(field, "flags")) {
      parsed.flags = Unsigned32(*flags, Child(where, "flags"), 0, 0xFFFFFFFEu);
    }
    // Applied after "flags", so it wins over the same bit there: "declared": false clears
    // DeclaredTypeFlag even when the flags value has it set, and leaves the other bits alone.
    if (const json* declared = Find(field, "declared")) {
      if (Boolean(*declared, Child(where, "declared"))) {
        parsed.flags |= quiran::DeclaredTypeFlag;
      } else {
        parsed.flags &= ~quiran::DeclaredTypeFlag;
      }
    }
    PendingField extra{where, std::nullopt, std::nullopt};
    if (const json* offset = Find(field, "offset")) {
      extra.offset = Unsigned32(*offset, Child(where, "offset"), 0, MaxStructureSize);
    }
    if (const json* size = Find(field, "size")) {
      extra.size = Unsigned32(*size, Child(where, "size"), 0, MaxStructureSize);
    }
    type->fields.push_back(std::move(parsed));
    return extra;
  }

  // A type goes from NotYet to Busy when its walk starts and to Done when it ends. Meeting a Busy
  // type again means that it is reached from inside itself.
  enum class LayoutState : std::uint8_t { NotYet, Busy, Done };

  /// Refuses a type that contains itself or nests structures deeper than MaxNesting, in
  /// the order LayOut would meet it. The walk keeps its own stack, so that a long chain of
  /// types cannot exhaust the tool's; after it, LayOut recurses MaxNesting deep at most.
  void CheckNesting() {
    const std::size_t count = declared_.types.size();
    std::vector<LayoutState> state(count, LayoutState::NotYet);
    // A type without structure fields has depth 1, and any other is one deeper than its deepest
    // nested type. If A holds B and B holds C, the depths are 1 for C, 2 for B and 3 for A.
    std::vector<std::uint32_t> depth(count, 0);
    struct Frame {
      std::size_t index;
      std::size_t next_field;
      std::uint32_t deepest;  ///< the deepest type nested in it so far
    };
    std::vector<Frame> stack;
    for (std::size_t root = 0; root < count; ++root) {
      if (state[root] == LayoutState::Done) {
        continue;
      }
      state[root] = LayoutState::Busy;
      stack.push_back({root, 0, 0});
      while (!stack.empty()) {
        Frame& top = stack.back();
        const std::vector<StructureField>& fields = declared_.types[top.index].fields;
        if (top.next_field < fields.size()) {
          // The index advances before a child is pushed, so the walk resumes at the next field
          // once the child is done. `top` must not be used after that push_back, which may move
          // the frames.
          const StructureField& field = fields[top.next_field++];
          if (field.type_code < quiran::FirstStructureTypeCode) {
            continue;
          }
          const std::size_t child = declared_.by_id.at(field.type_code);
          if (state[child] == LayoutState::Busy) {
            Fail(Item("types", child),
                 "type " + std::to_string(declared_.types[child].id) + " contains itself");
          }
          // A type used in several places is walked once; later uses take its stored depth.
          // Without this, types that share nested types could be walked an exponential number of
          // times.
          if (state[child] == LayoutState::Done) {
            top.deepest = std::max(top.deepest, depth[child]);
            continue;
          }
          state[child] = LayoutState::Busy;
          stack.push_back({child, 0, 0});
          continue;
        }
        // Copied out of the frame because the pop below destroys it, and the index is still needed
        // afterwards.
        const std::size_t done = top.index;
        depth[done] = top.deepest + 1;
        if (depth[done] > MaxNesting) {
          Fail(Item("types", done), "type " + std::to_string(declared_.types[done].id) +
                                        " nests structures " + std::to_string(depth[done]) +
                                        " deep, more than the " + std::to_string(MaxNesting) +
                                        " allowed");
        }
        state[done] = LayoutState::Done;
        stack.pop_back();
        if (!stack.empty()) {
          stack.back().deepest = std::max(stack.back().deepest, depth[done]);
        }
      }
    }
  }

  /// The size of type `index`, laying it out first; a type that contains itself is refused.
  std::uint32_t LayOut(std::size_t index) {
    if (state_[index] == LayoutState::Done) {
      return declared_.types[index].size;
    }
    if (state_[index] == LayoutState::Busy) {
      Fail(Item("types", index),
           "type " + std::to_string(declared_.types[index].id) + " contains itself");
    }
    state_[index] = LayoutState::Busy;
    StructureType& type = declared_.types[index];
    std::uint32_t cursor = StructureHeaderBytes;
    const StructureField* variable = nullptr;
    for (std::size_t f = 0; f < type.fields.size(); ++f) {
      StructureField& field = type.fields[f];
      const PendingField& extra = (*pending_)[index][f];
      if (field.type_code >= quiran::FirstStructureTypeCode) {
        field.width = LayOut(declared_.by_id.at(field.type_code));
      } else if (BasicWidth(field.type_code) != 0) {
        field.width = BasicWidth(field.type_code);
      } else {
        field.width = *extra.size;
        field.size = *extra.size;
      }
      if (extra.offset) {
        if (variable != nullptr) {
          Fail(Child(extra.where, "offset"),
               "an explicit offset needs fields of fixed width before it, and " +
                   FieldName(*variable) + " differs between 32 and 64 bits");
        }
        if (*extra.offset < cursor) {
          Fail(Child(extra.where, "offset"), "offset " + std::to_string(*extra.offset) +
                                                 " overlaps what lies before it (" +
                                                 std::to_string(cursor) + " bytes are taken)");
        }
        field.offset = *extra.offset;
      } else {
        field.offset = AlignUp(cursor, Alignment(field.type_code, field.width));
      }
      cursor = field.offset + field.width;
      if (cursor > MaxStructureSize) {
        Fail(extra.where,
             "the structure grows beyond " + std::to_string(MaxStructureSize) + " bytes");
      }
      if (!HasFixedWidth(field.type_code) && variable == nullptr) {
        variable = &field;
      }
      if (declared_size_[index] && cursor > *declared_size_[index]) {
        Fail(extra.where, FieldName(field) + " lies outside its structure (it ends at byte " +
                              std::to_string(cursor) + ", the structure has " +
                              std::to_string(*declared_size_[index]) + ")");
      }
    }
    if (declared_size_[index]) {
      if (variable != nullptr) {
        Fail(Child(Item("types", index), "size"), "a size needs fields of fixed width, and " +
                                                      FieldName(*variable) +
                                                      " differs between 32 and 64 bits");
      }
      type.size = *declared_size_[index];
    } else {
      type.size = AlignUp(cursor, StructureHeaderBytes);
    }
    state_[index] = LayoutState::Done;
    return type.size;
  }

  static std::string FieldName(const StructureField& field) {
    return field.name ? "field " + Quoted(*field.name) : std::string("the unnamed field");
  }

  // by_id leads from a type id to its index in types, while by_name leads from a name to the id,
  // so a lookup by name takes two steps to reach the type.
  DeclaredTypes declared_;
  std::vector<std::optional<std::uint32_t>> declared_size_;
  std::vector<LayoutState> state_;
  const std::vector<std::vector<PendingField>>* pending_ = nullptr;
};

}  // namespace

DeclaredTypes ParseTypes(const json& types) {
  return TypesParser().Parse(types);
}

}  // namespace quiran_sim::scenario_json
