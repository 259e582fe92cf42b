#include "quiran_bridge/kernel.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/scenario_sections.h"
#include "tools/quiran_sim/structure_layout.h"

#include <string_view>
#include <unordered_map>

namespace quiran_sim::scenario_json {

namespace {

constexpr std::uint32_t MaxRepeat = 100000000;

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
    // An unsigned value may use all the bits: 65535 fits in 2 bytes, 65536 >> 16 is 1 and fails.
    // Width 8 skips the test, since shifting a 64-bit value by 64 is undefined.
    if (width < 8 && bits >> (8 * width) != 0) {
      Fail(where, "does not fit in " + std::to_string(width) + " bytes");
    }
  } else {
    const auto number = value.get<std::int64_t>();
    // Negative values reach down to the signed minimum, -32768 for 2 bytes. The upper end needs no
    // test here, because non-negative literals take the branch above.
    if (width < 8 && number < -(std::int64_t{1} << (8 * width - 1))) {
      Fail(where, "does not fit in " + std::to_string(width) + " bytes");
    }
    bits = static_cast<std::uint64_t>(number);
  }
  std::vector<std::uint8_t> bytes(width);
  // Keeps the low `width` bytes, lowest first: 258 in 2 bytes gives 2, 1, and -1 gives 255, 255.
  for (std::uint32_t i = 0; i < width; ++i) {
    bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  return bytes;
}

std::vector<std::uint8_t> ByteArray(const json& value, const std::string& where,
                                    std::uint32_t limit) {
  RequireArray(value, where);
  // `limit` is a maximum, not a required length: a shorter array gives a shorter result, and the
  // remaining bytes of the field get no write.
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

class MessagesParser {
 public:
  explicit MessagesParser(const DeclaredTypes& declared) : declared_(declared) {}

  std::vector<ScenarioMessage> Parse(const json& messages) {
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
      // Both the total so far and this repeat are at most MaxRepeat, so the 64-bit sum cannot
      // overflow. Two messages repeated 60000000 times each are refused at the second, although
      // each is within the limit alone.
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
        // Without "bytes" the raw payload is empty, which is accepted.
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
        // The reference points into the declared types, which stay unchanged while messages are
        // parsed. The id is copied into the message, so it does not depend on how the scenario
        // named the type.
        const StructureType& structure = TypeOf(*type, Child(where, "type"));
        parsed.type_id = structure.id;
        parsed.size = structure.size;
        // WriteValues adds to this count through every level of nesting, so it must start from
        // zero for each structure message. Leaving out "values" gives a message with its full size
        // but no writes.
        text_units_ = 0;
        if (const json* values = Find(message, "values")) {
          WriteValues(structure, *values, 0, Child(where, "values"), &parsed.writes);
        }
        parsed.text_units = text_units_;
      } else {
        Fail(Child(where, "payload"), "must be \"structure\" or \"raw\"");
      }
      // Counted once per listed message: repetitions publish the same block again.
      payload_bytes_ += parsed.structure ? parsed.size : parsed.raw.size();
      // One payload is at most MaxStructureSize bytes and the sum is tested after each message, so
      // it cannot overflow either.
      if (payload_bytes_ > MaxPayloadBytes) {
        Fail(where, "the payloads of the messages add up to more than " +
                        std::to_string(MaxPayloadBytes) + " bytes (64 MiB)");
      }
      messages_.push_back(std::move(parsed));
    }
    return std::move(messages_);
  }

 private:
  const StructureType& TypeOf(const json& value, const std::string& where) {
    std::uint32_t id = 0;
    // A string is looked up as a type name; anything else must be an integer id. Both ways end in
    // the same lookup by id, which gives the index into `types`.
    if (value.is_string()) {
      const auto named = declared_.by_name.find(value.get<std::string>());
      if (named == declared_.by_name.end()) {
        Fail(where, "type " + Quoted(value.get<std::string>()) + " was not declared");
      }
      id = named->second;
    } else {
      id = Unsigned32(value, where);
    }
    const auto found = declared_.by_id.find(id);
    if (found == declared_.by_id.end()) {
      Fail(where, "type " + std::to_string(id) + " was not declared");
    }
    return declared_.types[found->second];
  }

  void WriteValues(const StructureType& type, const json& values, std::uint32_t base,
                   const std::string& where, std::vector<FieldWrite>* writes) {
    if (!values.is_object()) {
      Fail(where, "must be an object of field values");
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
      const std::string at = Child(where, it.key());
      const StructureField* field = FieldNamed(type, it.key());
      if (field == nullptr) {
        Fail(at, "no field " + Quoted(it.key()) + " in " + Plain(type.name));
      }
      FieldWrite write;
      write.offset = base + field->offset;
      if (field->type_code >= quiran::FirstStructureTypeCode) {
        WriteValues(declared_.types[declared_.by_id.at(field->type_code)], it.value(), write.offset,
                    at, writes);
        continue;
      }
      if (field->type_code == quiran::FieldType::Text) {
        if (it.value().is_null()) {
          write.what = FieldWrite::What::NullText;
        } else {
          write.what = FieldWrite::What::Text;
          write.text = Wide(Text(it.value(), at), at);
          text_units_ += write.text.size();
        }
      } else if (BasicWidth(field->type_code) != 0) {
        write.bytes = IntegerBytes(it.value(), at, field->width);
      } else {
        write.bytes = ByteArray(it.value(), at, field->width);
      }
      writes->push_back(std::move(write));
    }
  }

  /// The first field of `type` named `name`, or null; found by a table made once per type,
  /// so that a type of many fields with many values stays linear.
  const StructureField* FieldNamed(const StructureType& type, const std::string& name) {
    auto [fields, made] = fields_by_name_.try_emplace(&type);
    if (made) {
      for (const StructureField& field : type.fields) {
        if (field.name) {
          fields->second.emplace(*field.name, &field);  // keeps the first of a name
        }
      }
    }
    const auto found = fields->second.find(name);
    return found == fields->second.end() ? nullptr : found->second;
  }

  const DeclaredTypes& declared_;
  std::unordered_map<const StructureType*,
                     std::unordered_map<std::string_view, const StructureField*>>
      fields_by_name_;
  std::vector<ScenarioMessage> messages_;
  std::uint64_t payload_bytes_ = 0;
  std::uint64_t text_units_ = 0;
};

}  // namespace

std::vector<ScenarioMessage> ParseMessages(const json& messages, const DeclaredTypes& declared) {
  return MessagesParser(declared).Parse(messages);
}

}  // namespace quiran_sim::scenario_json
