#include "tools/quiran_sim/scenario_parser.h"

#include "quiran_bridge/kernel.h"
#include "tools/quiran_sim/structure_layout.h"
#include "tools/quiran_sim/utf8.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <stdexcept>

namespace quiran_sim {

std::uint64_t Scenario::published() const {
  std::uint64_t total = 0;
  for (const ScenarioMessage& message : messages) {
    total += message.repeat;
  }
  return total;
}

namespace {

using nlohmann::json;

constexpr std::uint32_t MaxThreads = 64;
constexpr std::uint32_t MaxRepeat = 100000000;
constexpr std::uint32_t MaxStructureSize = 1u << 20;

/// What is wrong and where, thrown to the top of the parse.
struct Invalid {
  std::string where;
  std::string what;
};

[[noreturn]] void Fail(const std::string& where, std::string what) {
  throw Invalid{where, std::move(what)};
}

std::string Child(const std::string& where, const std::string& key) {
  return where.empty() ? Plain(key) : where + "." + Plain(key);
}

std::string Item(const std::string& where, std::size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

const json& RequireObject(const json& value, const std::string& where,
                          std::initializer_list<const char*> allowed) {
  if (!value.is_object()) {
    Fail(where, "must be an object");
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const char* key) { return it.key() == key; })) {
      Fail(where, "unknown key " + Quoted(it.key()));
    }
  }
  return value;
}

const json& RequireArray(const json& value, const std::string& where) {
  if (!value.is_array()) {
    Fail(where, "must be an array");
  }
  return value;
}

const json* Find(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::int64_t Integer(const json& value, const std::string& where, std::int64_t low,
                     std::int64_t high) {
  if (!value.is_number_integer()) {
    Fail(where, "must be an integer");
  }
  bool inside = false;
  std::int64_t number = 0;
  if (value.is_number_unsigned()) {
    const auto unsigned_number = value.get<std::uint64_t>();
    // nlohmann reads every non-negative literal as unsigned.
    inside = unsigned_number <= static_cast<std::uint64_t>(high) &&
             (low <= 0 || unsigned_number >= static_cast<std::uint64_t>(low));
    number = static_cast<std::int64_t>(unsigned_number);
  } else {
    number = value.get<std::int64_t>();
    inside = number >= low && number <= high;
  }
  if (!inside) {
    Fail(where, "must lie between " + std::to_string(low) + " and " + std::to_string(high));
  }
  return number;
}

std::uint32_t Unsigned32(const json& value, const std::string& where, std::uint32_t low = 0,
                         std::uint32_t high = 0xFFFFFFFFu) {
  return static_cast<std::uint32_t>(Integer(value, where, low, high));
}

bool Boolean(const json& value, const std::string& where) {
  if (!value.is_boolean()) {
    Fail(where, "must be true or false");
  }
  return value.get<bool>();
}

std::string Text(const json& value, const std::string& where) {
  if (!value.is_string()) {
    Fail(where, "must be a string");
  }
  return value.get<std::string>();
}

/// Text shown on one line of the output: no control characters.
std::string Line(const json& value, const std::string& where) {
  std::string text = Text(value, where);
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      Fail(where, "holds a control character; it is shown on one line");
    }
  }
  return text;
}

std::u16string Wide(const std::string& text, const std::string& where) {
  std::u16string wide;
  if (!Utf8ToUtf16(text, &wide)) {
    Fail(where, "is not valid UTF-8");
  }
  return wide;
}

/// The little-endian bytes of an integer field `width` bytes wide; signed and unsigned
/// spellings of the same bits are both accepted.
std::vector<std::uint8_t> IntegerBytes(const json& value, const std::string& where,
                                       std::uint32_t width) {
  if (!value.is_number_integer()) {
    Fail(where, "must be an integer");
  }
  std::uint64_t bits = 0;
  if (value.is_number_unsigned()) {
    bits = value.get<std::uint64_t>();
    if (width < 8 && bits >> (8 * width) != 0) {
      Fail(where, "does not fit in " + std::to_string(width) + " bytes");
    }
  } else {
    const auto number = value.get<std::int64_t>();
    if (width < 8 && number < -(std::int64_t{1} << (8 * width - 1))) {
      Fail(where, "does not fit in " + std::to_string(width) + " bytes");
    }
    bits = static_cast<std::uint64_t>(number);
  }
  std::vector<std::uint8_t> bytes(width);
  for (std::uint32_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return bytes;
}

std::vector<std::uint8_t> ByteArray(const json& value, const std::string& where,
                                    std::uint32_t limit) {
  RequireArray(value, where);
  if (value.size() > limit) {
    Fail(where, "holds " + std::to_string(value.size()) + " bytes, more than the " +
                    std::to_string(limit) + " that fit");
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    bytes.push_back(static_cast<std::uint8_t>(Integer(value[i], Item(where, i), 0, 255)));
  }
  return bytes;
}

const std::map<std::string, std::uint32_t>& BasicTypeNames() {
  static const std::map<std::string, std::uint32_t> names = {
      {"uint8", quiran::FieldType::UInt8},   {"uint16", quiran::FieldType::UInt16},
      {"int32", quiran::FieldType::Int32},   {"int64", quiran::FieldType::Int64},
      {"uint32", quiran::FieldType::UInt32}, {"int16", quiran::FieldType::Int16},
      {"bytes", quiran::FieldType::Bytes},   {"text", quiran::FieldType::Text},
  };
  return names;
}

class Parser {
 public:
  Scenario Parse(const json& root, const std::string& default_name) {
    RequireObject(
        root, "",
        {"name", "description", "threads", "types", "messages", "subscribe", "sink", "faults"});
    scenario_.name = default_name;
    if (const json* name = Find(root, "name")) {
      scenario_.name = Line(*name, "name");
    }
    if (const json* description = Find(root, "description")) {
      scenario_.description = Line(*description, "description");
    }
    if (const json* threads = Find(root, "threads")) {
      scenario_.threads = Unsigned32(*threads, "threads", 1, MaxThreads);
    }
    if (const json* types = Find(root, "types")) {
      ParseTypes(*types);
    }
    if (const json* messages = Find(root, "messages")) {
      ParseMessages(*messages);
    }
    published_ = scenario_.published();
    if (const json* subscribe = Find(root, "subscribe")) {
      ParseSubscriptions(*subscribe);
    }
    if (const json* sink = Find(root, "sink")) {
      ParseSink(*sink);
    }
    if (const json* faults = Find(root, "faults")) {
      ParseFaults(*faults);
    }
    return std::move(scenario_);
  }

 private:
  struct PendingField {
    std::string where;
    std::optional<std::uint32_t> offset;
    std::optional<std::uint32_t> size;
  };

  void ParseTypes(const json& types) {
    RequireArray(types, "types");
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
      if (by_id_.count(parsed.id) != 0) {
        Fail(Child(where, "id"), "type " + std::to_string(parsed.id) + " is declared twice");
      }
      parsed.name = "type " + std::to_string(parsed.id);
      if (const json* name = Find(type, "name")) {
        parsed.name = Text(*name, Child(where, "name"));
        if (by_name_.count(parsed.name) != 0 || BasicTypeNames().count(parsed.name) != 0) {
          Fail(Child(where, "name"), "the name " + Quoted(parsed.name) + " is taken");
        }
        by_name_[parsed.name] = parsed.id;
      }
      by_id_[parsed.id] = i;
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
      scenario_.types.push_back(std::move(parsed));
    }
    // Type codes may name types declared later, so the codes are checked once all are known.
    for (std::size_t i = 0; i < scenario_.types.size(); ++i) {
      std::vector<StructureField>& fields = scenario_.types[i].fields;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        const StructureField& field = fields[f];
        const PendingField& extra = pending[i][f];
        if (field.type_code >= quiran::FirstStructureTypeCode) {
          if (by_id_.count(field.type_code) == 0) {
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
    state_.assign(scenario_.types.size(), LayoutState::NotYet);
    pending_ = &pending;
    for (std::size_t i = 0; i < scenario_.types.size(); ++i) {
      LayOut(i);
    }
    pending_ = nullptr;
  }

  PendingField ParseFieldHead(const json& value, const std::string& where, StructureType* type) {
    const json& field =
        RequireObject(value, where, {"name", "type", "size", "flags", "declared", "offset"});
    StructureField parsed;
    const json* name = Find(field, "name");
    if (name == nullptr) {
      Fail(where, "needs a \"name\" (null for an entry without one)");
    }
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
    if (code->is_string()) {
      const std::string type_name = code->get<std::string>();
      const auto basic = BasicTypeNames().find(type_name);
      const auto structure = by_name_.find(type_name);
      if (basic != BasicTypeNames().end()) {
        parsed.type_code = basic->second;
      } else if (structure != by_name_.end()) {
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

  enum class LayoutState : std::uint8_t { NotYet, Busy, Done };

  /// The size of type `index`, laying it out first; a type that contains itself is refused.
  std::uint32_t LayOut(std::size_t index) {
    if (state_[index] == LayoutState::Done) {
      return scenario_.types[index].size;
    }
    if (state_[index] == LayoutState::Busy) {
      Fail(Item("types", index),
           "type " + std::to_string(scenario_.types[index].id) + " contains itself");
    }
    state_[index] = LayoutState::Busy;
    StructureType& type = scenario_.types[index];
    std::uint32_t cursor = StructureHeaderBytes;
    const StructureField* variable = nullptr;
    for (std::size_t f = 0; f < type.fields.size(); ++f) {
      StructureField& field = type.fields[f];
      const PendingField& extra = (*pending_)[index][f];
      if (field.type_code >= quiran::FirstStructureTypeCode) {
        field.width = LayOut(by_id_.at(field.type_code));
      } else if (BasicWidth(field.type_code) != 0) {
        field.width = BasicWidth(field.type_code);
      } else {
        field.width = *extra.size;
        field.size_word = *extra.size;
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

  const StructureType& TypeOf(const json& value, const std::string& where) {
    std::uint32_t id = 0;
    if (value.is_string()) {
      const auto named = by_name_.find(value.get<std::string>());
      if (named == by_name_.end()) {
        Fail(where, "type " + Quoted(value.get<std::string>()) + " was not declared");
      }
      id = named->second;
    } else {
      id = Unsigned32(value, where);
    }
    const auto found = by_id_.find(id);
    if (found == by_id_.end()) {
      Fail(where, "type " + std::to_string(id) + " was not declared");
    }
    return scenario_.types[found->second];
  }

  void ParseMessages(const json& messages) {
    RequireArray(messages, "messages");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const std::string where = Item("messages", i);
      const json& message = RequireObject(
          messages[i], where, {"class", "id", "type", "values", "repeat", "payload", "bytes"});
      ScenarioMessage parsed;
      const json* message_class = Find(message, "class");
      const json* id = Find(message, "id");
      if (message_class == nullptr || id == nullptr) {
        Fail(where, "needs a \"class\" and an \"id\"");
      }
      parsed.message_class = Unsigned32(*message_class, Child(where, "class"));
      parsed.message_id = Unsigned32(*id, Child(where, "id"));
      if (const json* repeat = Find(message, "repeat")) {
        parsed.repeat = Unsigned32(*repeat, Child(where, "repeat"), 1, MaxRepeat);
      }
      total += parsed.repeat;
      if (total > MaxRepeat) {
        Fail(Child(where, "repeat"), "more than " + std::to_string(MaxRepeat) + " messages in all");
      }
      std::string payload = "structure";
      if (const json* kind = Find(message, "payload")) {
        payload = Text(*kind, Child(where, "payload"));
      }
      if (payload == "raw") {
        parsed.structure = false;
        if (Find(message, "type") != nullptr || Find(message, "values") != nullptr) {
          Fail(where, "a raw payload has \"bytes\", no \"type\" or \"values\"");
        }
        if (const json* bytes = Find(message, "bytes")) {
          parsed.raw = ByteArray(*bytes, Child(where, "bytes"), MaxStructureSize);
        }
      } else if (payload == "structure") {
        if (Find(message, "bytes") != nullptr) {
          Fail(Child(where, "bytes"), "only a raw payload has bytes");
        }
        const json* type = Find(message, "type");
        if (type == nullptr) {
          Fail(where, "needs the \"type\" of its structure");
        }
        const StructureType& structure = TypeOf(*type, Child(where, "type"));
        parsed.type_id = structure.id;
        parsed.size = structure.size;
        WriteHeaders(structure, 0, &parsed.writes);
        if (const json* values = Find(message, "values")) {
          WriteValues(structure, *values, 0, Child(where, "values"), &parsed.writes);
        }
      } else {
        Fail(Child(where, "payload"), "must be \"structure\" or \"raw\"");
      }
      scenario_.messages.push_back(std::move(parsed));
    }
  }

  /// The table word of every nested object, so that the view can ask each for its type.
  void WriteHeaders(const StructureType& type, std::uint32_t base,
                    std::vector<FieldWrite>* writes) {
    for (const StructureField& field : type.fields) {
      if (field.type_code < quiran::FirstStructureTypeCode) {
        continue;
      }
      if ((field.flags & quiran::DeclaredTypeFlag) == 0) {
        FieldWrite header;
        header.what = FieldWrite::What::ObjectHeader;
        header.offset = base + field.offset;
        header.type_id = field.type_code;
        writes->push_back(std::move(header));
      }
      WriteHeaders(scenario_.types[by_id_.at(field.type_code)], base + field.offset, writes);
    }
  }

  void WriteValues(const StructureType& type, const json& values, std::uint32_t base,
                   const std::string& where, std::vector<FieldWrite>* writes) {
    if (!values.is_object()) {
      Fail(where, "must be an object of field values");
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
      const std::string at = Child(where, it.key());
      const auto field =
          std::find_if(type.fields.begin(), type.fields.end(),
                       [&](const StructureField& f) { return f.name && *f.name == it.key(); });
      if (field == type.fields.end()) {
        Fail(at, "no field " + Quoted(it.key()) + " in " + Plain(type.name));
      }
      FieldWrite write;
      write.offset = base + field->offset;
      if (field->type_code >= quiran::FirstStructureTypeCode) {
        WriteValues(scenario_.types[by_id_.at(field->type_code)], it.value(), write.offset, at,
                    writes);
        continue;
      }
      if (field->type_code == quiran::FieldType::Text) {
        if (it.value().is_null()) {
          write.what = FieldWrite::What::NullText;
        } else {
          write.what = FieldWrite::What::Text;
          write.text = Wide(Text(it.value(), at), at);
        }
      } else if (BasicWidth(field->type_code) != 0) {
        write.bytes = IntegerBytes(it.value(), at, field->width);
      } else {
        write.bytes = ByteArray(it.value(), at, field->width);
      }
      writes->push_back(std::move(write));
    }
  }

  Key ParseKey(const json& value, const std::string& where) {
    if (value.is_array()) {
      if (value.size() != 2) {
        Fail(where, "a key is [class, id]");
      }
      return {Unsigned32(value[0], Item(where, 0)), Unsigned32(value[1], Item(where, 1))};
    }
    const json& key = RequireObject(value, where, {"class", "id"});
    const json* message_class = Find(key, "class");
    const json* id = Find(key, "id");
    if (message_class == nullptr || id == nullptr) {
      Fail(where, "a key needs a \"class\" and an \"id\"");
    }
    return {Unsigned32(*message_class, Child(where, "class")), Unsigned32(*id, Child(where, "id"))};
  }

  std::uint64_t SequenceNumber(const json& value, const std::string& where) {
    return static_cast<std::uint64_t>(
        Integer(value, where, 1, static_cast<std::int64_t>(published_ + 1)));
  }

  void ParseSubscriptions(const json& calls) {
    RequireArray(calls, "subscribe");
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::string where = Item("subscribe", i);
      SubscribeCall call;
      const json* keys = &calls[i];
      std::string keys_where = where;
      if (calls[i].is_object()) {
        RequireObject(calls[i], where, {"keys", "before_message"});
        keys = Find(calls[i], "keys");
        keys_where = Child(where, "keys");
        if (keys == nullptr) {
          Fail(where, "needs its \"keys\"");
        }
        if (const json* before = Find(calls[i], "before_message")) {
          call.before = SequenceNumber(*before, Child(where, "before_message"));
        }
      }
      RequireArray(*keys, keys_where);
      for (std::size_t k = 0; k < keys->size(); ++k) {
        call.keys.push_back(ParseKey((*keys)[k], Item(keys_where, k)));
      }
      if (!scenario_.subscriptions.empty() && call.before < scenario_.subscriptions.back().before) {
        Fail(where, "comes before the call listed ahead of it");
      }
      scenario_.subscriptions.push_back(std::move(call));
    }
  }

  void ParseSink(const json& value) {
    const json& sink = RequireObject(value, "sink", {"appears_before", "leaves_before", "reads"});
    if (const json* appears = Find(sink, "appears_before")) {
      scenario_.sink.appears_before = SequenceNumber(*appears, "sink.appears_before");
    }
    if (const json* leaves = Find(sink, "leaves_before")) {
      scenario_.sink.leaves_before = SequenceNumber(*leaves, "sink.leaves_before");
      if (scenario_.sink.leaves_before <= scenario_.sink.appears_before) {
        Fail("sink.leaves_before", "the sink must appear before it leaves");
      }
    }
    if (const json* reads = Find(sink, "reads")) {
      RequireArray(*reads, "sink.reads");
      for (std::size_t i = 0; i < reads->size(); ++i) {
        const std::string where = Item("sink.reads", i);
        const json& read = RequireObject((*reads)[i], where, {"class", "id", "paths"});
        ReadRule rule;
        const json* message_class = Find(read, "class");
        const json* id = Find(read, "id");
        const json* paths = Find(read, "paths");
        if (message_class == nullptr || id == nullptr || paths == nullptr) {
          Fail(where, "needs a \"class\", an \"id\" and \"paths\"");
        }
        rule.key = {Unsigned32(*message_class, Child(where, "class")),
                    Unsigned32(*id, Child(where, "id"))};
        RequireArray(*paths, Child(where, "paths"));
        for (std::size_t p = 0; p < paths->size(); ++p) {
          const std::string at = Item(Child(where, "paths"), p);
          rule.paths.push_back(Text((*paths)[p], at));
          rule.wide_paths.push_back(Wide(rule.paths.back(), at));
          if (rule.wide_paths.back().find(u'\0') != std::u16string::npos) {
            Fail(at, "holds a zero character, which would end the path early");
          }
        }
        for (const ReadRule& earlier : scenario_.sink.reads) {
          if (earlier.key.message_class == rule.key.message_class &&
              earlier.key.message_id == rule.key.message_id) {
            Fail(where, "the key (" + std::to_string(rule.key.message_class) + "," +
                            std::to_string(rule.key.message_id) + ") has a read rule already");
          }
        }
        scenario_.sink.reads.push_back(std::move(rule));
      }
    }
  }

  void ParseFaults(const json& faults) {
    RequireArray(faults, "faults");
    // Not those whose failure the run could not tell from the module's own doing: a lost
    // bridge pointer, or handlers and buffers that the kernel keeps.
    const sim::Operation allowed[] = {
        sim::Operation::LoadModule,
        sim::Operation::CreateChildObject,
        sim::Operation::SetPointerProperty,
        sim::Operation::FinishObjectCreation,
        sim::Operation::AddMessageHandler,
        sim::Operation::FindStructureDescriptor,
        sim::Operation::ResolveKernelFunction,
    };
    for (std::size_t i = 0; i < faults.size(); ++i) {
      const std::string where = Item("faults", i);
      const json& fault =
          RequireObject(faults[i], where, {"operation", "call", "and_later", "class"});
      const json* operation = Find(fault, "operation");
      if (operation == nullptr) {
        Fail(where, "needs the \"operation\" to fail");
      }
      const std::string name = Text(*operation, Child(where, "operation"));
      KernelFault parsed;
      const auto found =
          std::find_if(std::begin(allowed), std::end(allowed),
                       [&](sim::Operation op) { return name == sim::OperationName(op); });
      if (found == std::end(allowed)) {
        std::string names;
        for (const sim::Operation op : allowed) {
          names += std::string(names.empty() ? "" : ", ") + sim::OperationName(op);
        }
        Fail(Child(where, "operation"), "cannot fail " + Quoted(name) + "; one of " + names);
      }
      parsed.operation = *found;
      if (const json* call = Find(fault, "call")) {
        parsed.call = Unsigned32(*call, Child(where, "call"), 1);
      }
      if (const json* later = Find(fault, "and_later")) {
        parsed.and_later = Boolean(*later, Child(where, "and_later"));
        if (parsed.call == 0) {
          Fail(Child(where, "and_later"), "goes with a \"call\" number");
        }
      }
      if (const json* message_class = Find(fault, "class")) {
        if (parsed.operation != sim::Operation::AddMessageHandler) {
          Fail(Child(where, "class"), "only AddMessageHandler fails by class");
        }
        if (parsed.call != 0) {
          Fail(Child(where, "class"), "a fault by class fails every call for that class");
        }
        parsed.message_class = Unsigned32(*message_class, Child(where, "class"));
      }
      scenario_.faults.push_back(parsed);
    }
  }

  Scenario scenario_;
  std::map<std::uint32_t, std::size_t> by_id_;
  std::map<std::string, std::uint32_t> by_name_;
  std::vector<std::optional<std::uint32_t>> declared_size_;
  std::vector<LayoutState> state_;
  const std::vector<std::vector<PendingField>>* pending_ = nullptr;
  std::uint64_t published_ = 0;
};

std::string BaseName(const std::string& path) {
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

}  // namespace

ParseResult ParseScenario(std::string_view text, const std::string& source_name) {
  ParseResult result;
  json root;
  try {
    root = json::parse(text.begin(), text.end());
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
    result.scenario = Parser().Parse(root, BaseName(source_name));
  } catch (const Invalid& invalid) {
    result.error =
        source_name + ": " + (invalid.where.empty() ? "" : invalid.where + ": ") + invalid.what;
  } catch (const json::exception& error) {
    result.error = source_name + ": " + error.what();
  }
  return result;
}

}  // namespace quiran_sim
