/*
 * Builds one random scenario as JSON, with all choices drawn from one generator started from the
 * seed and the scenario's number. The builders run in a fixed order because later ones read what
 * earlier ones recorded: types first, then keys, then messages, then the subscriptions and the
 * sink, which use the message count and the planned types. Choices lean towards edge values,
 * clashing names and broken paths. Adding, removing or moving a draw shifts those after it, so an
 * old seed then gives other scenarios.
 */
#include "tools/quiran_sim/fuzz_generator.h"

#include "quiran_bridge/kernel.h"
#include "tools/quiran_sim/fuzz_random.h"
#include "tools/quiran_sim/structure_layout.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quiran_sim::fuzz {

namespace {

using Json = nlohmann::ordered_json;

// Field names are drawn from a few, so that paths meet them; the first ones most often.
const char* const names[] = {"x", "y", "position",          "value", "a", "b",
                             "",  "X", "\xC3\xA9t\xC3\xA9", "level"};
constexpr std::size_t name_count = sizeof(names) / sizeof(names[0]);

const std::uint32_t basic_codes[] = {quiran::FieldType::UInt8,  quiran::FieldType::UInt16,
                                     quiran::FieldType::Int32,  quiran::FieldType::Int64,
                                     quiran::FieldType::UInt32, quiran::FieldType::Int16};

struct Key {
  std::uint32_t message_class;
  std::uint32_t message_id;
};

struct FieldPlan {
  // Empty optional and empty string differ: the first is written as a null name, the second as a
  // field whose name is "".
  std::optional<std::string> name;
  std::uint32_t code = 0;
  /// bytes and opaque codes: their byte count.
  std::uint32_t size = 0;
  /// A structure field: the index of its type.
  std::size_t nested = 0;
};

struct TypePlan {
  std::uint32_t id = 0;
  // Empty means that no name is written, and messages can then refer to the type by its id alone.
  std::string name;
  std::vector<FieldPlan> fields;
};

// One object makes one scenario: the vectors and published_ only grow and are not reset, so
// Scenario must not be called twice.
class Generator {
 public:
  Generator(std::uint64_t seed, std::uint64_t number) : random_(seed, number) {}

  Json Scenario(std::uint64_t seed, std::uint64_t number) {
    Json scenario;
    scenario["name"] = "fuzz-" + std::to_string(seed) + "-" + std::to_string(number);
    scenario["description"] =
        "scenario " + std::to_string(number) + " of quiran-sim fuzz --seed " + std::to_string(seed);
    if (random_.Percent(10)) {
      scenario["threads"] = random_.Between(2, 4);
    }
    scenario["types"] = Types();
    MakeKeys();
    scenario["messages"] = Messages();
    if (random_.Percent(90)) {
      scenario["subscribe"] = Subscriptions();
    }
    scenario["sink"] = Sink();
    if (random_.Percent(25)) {
      scenario["faults"] = Faults();
    }
    return scenario;
  }

 private:
  std::optional<std::string> FieldName() {
    if (random_.Percent(5)) {
      return std::nullopt;
    }
    // Lower indexes come up more often: the smaller of two draws.
    const std::uint64_t first = random_.Below(name_count);
    const std::uint64_t second = random_.Below(name_count);
    // With ten names, index 0 comes up in 19 of 100 cases and index 9 in 1 of 100.
    return std::string(names[first < second ? first : second]);
  }

  // Draws until the id is free. The two fixed edge ids can each be given out once, after which a
  // draw that hits them again repeats the loop.
  std::uint32_t TypeId(std::size_t index) {
    for (;;) {
      std::uint32_t id = 0;
      switch (random_.Below(5)) {
        case 0:
          id = quiran::FirstStructureTypeCode;
          break;
        case 1:
          id = 0xFFFFFFFFu;
          break;
        case 2:
          id = static_cast<std::uint32_t>(100 + index);
          break;
        default:
          id = static_cast<std::uint32_t>(
              random_.Between(quiran::FirstStructureTypeCode, 0xFFFFFFFFu));
          break;
      }
      bool taken = false;
      for (const TypePlan& type : types_) {
        taken = taken || type.id == id;
      }
      if (!taken) {
        return id;
      }
    }
  }

  Json Types() {
    // Often four, so that paths go three and four deep.
    const std::size_t count = random_.Percent(40) ? 4 : 1 + random_.Below(4);
    // All ids are settled before any fields are made, because Type(i) writes the ids of later
    // types into its structure fields.
    for (std::size_t i = 0; i < count; ++i) {
      TypePlan type;
      type.id = TypeId(i);
      if (random_.Percent(40)) {
        type.name = "s" + std::to_string(i);
      }
      types_.push_back(type);
    }
    Json types = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
      types.push_back(Type(i));
    }
    return types;
  }

  /// A type's fields may nest only the types after it, so no type contains itself and
  /// nesting goes at most four deep.
  Json Type(std::size_t index) {
    // This reference stays valid because types_ gets no new elements once the fields are being
    // made.
    TypePlan& type = types_[index];
    Json out;
    out["id"] = type.id;
    if (!type.name.empty()) {
      out["name"] = type.name;
    }
    Json fields = Json::array();
    const std::size_t count = random_.Below(7);
    // Where the laid-out fields end, while every one has a fixed width.
    std::uint32_t end = StructureHeaderBytes;
    bool fixed = true;
    for (std::size_t f = 0; f < count; ++f) {
      FieldPlan field;
      field.name = FieldName();
      Json entry;
      entry["name"] = field.name ? Json(*field.name) : Json(nullptr);
      const bool can_nest = index + 1 < types_.size();
      // 35 in a hundred nest a structure where one can; the other kinds share the rest.
      const std::uint64_t kind = can_nest ? random_.Below(100) : random_.Between(35, 99);
      if (kind < 35) {
        // Picks a later type: with four types and index 1 this gives 2 or 3.
        field.nested = index + 1 + random_.Below(types_.size() - index - 1);
        field.code = types_[field.nested].id;
        entry["type"] = field.code;
        if (random_.Percent(50)) {
          entry["declared"] = random_.Percent(80);
        }
      } else if (kind < 50) {
        field.code = quiran::FieldType::Text;
        entry["type"] = random_.Percent(50) ? Json("text") : Json(field.code);
      } else if (kind < 62) {
        field.code = quiran::FieldType::Bytes;
        field.size = random_.Percent(25) ? 0 : static_cast<std::uint32_t>(random_.Between(1, 12));
        entry["type"] = random_.Percent(50) ? Json("bytes") : Json(field.code);
        entry["size"] = field.size;
      } else if (kind < 67) {
        // A code below 66 that the view does not read: an opaque field.
        do {
          field.code = static_cast<std::uint32_t>(random_.Below(quiran::FirstStructureTypeCode));
        } while (BasicWidth(field.code) != 0 || field.code == quiran::FieldType::Bytes);
        field.size = static_cast<std::uint32_t>(random_.Between(1, 8));
        entry["type"] = field.code;
        entry["size"] = field.size;
      } else {
        // The bound 6 is the length of basic_codes and must change with it.
        field.code = basic_codes[random_.Below(6)];
        entry["type"] = field.code;
      }
      if (random_.Percent(10)) {
        entry["flags"] = random_.Below(0xFFFFFFFFu);
      }
      // Once a field without a fixed width appears, this stays false: the end is no longer known,
      // so later fields get no explicit offset and the type no explicit size.
      fixed = fixed && HasFixedWidth(field.code);
      if (fixed) {
        const std::uint32_t width = field.size != 0 ? field.size : BasicWidth(field.code);
        std::uint32_t offset = AlignUp(end, Alignment(field.code, width));
        if (random_.Percent(15)) {
          // Zero to three bytes past the end, so the field may be misaligned but does not overlap
          // the one before. With the end at 9, the offset is 9 to 12.
          offset = end + static_cast<std::uint32_t>(random_.Below(4));
          entry["offset"] = offset;
        }
        end = offset + width;
      }
      fields.push_back(entry);
      type.fields.push_back(field);
    }
    out["fields"] = fields;
    if (fixed && random_.Percent(10)) {
      // Adds 0 to 8 spare bytes, so the stated size is not smaller than the fields laid out above.
      out["size"] = end + random_.Below(9);
    }
    return out;
  }

  void MakeKeys() {
    const std::uint32_t classes[] = {1, 2, 7, 0, 0xFFFFFFFFu};
    const std::uint32_t ids[] = {1, 0, 2, 0xFFFFFFFFu};
    const std::size_t count = 1 + random_.Below(4);
    // Repeats until the keys are distinct. The fixed lists alone give 20 pairs, far more than the
    // four that may be wanted, so duplicates merely cost another draw.
    while (keys_.size() < count) {
      Key key{
          random_.Percent(80) ? classes[random_.Below(5)]
                              : static_cast<std::uint32_t>(random_.Next()),
          random_.Percent(80) ? ids[random_.Below(4)] : static_cast<std::uint32_t>(random_.Next())};
      bool taken = false;
      for (const Key& known : keys_) {
        taken = taken ||
                (known.message_class == key.message_class && known.message_id == key.message_id);
      }
      if (!taken) {
        keys_.push_back(key);
      }
    }
  }

  Json KeyJson(const Key& key) {
    // Writes the same key in either of two forms, [7, 1] or an object with class 7 and id 1.
    return random_.Percent(80) ? Json::array({key.message_class, key.message_id})
                               : Json({{"class", key.message_class}, {"id", key.message_id}});
  }

  /// A value of `bits` bits at an edge of its range (where sign, width and byte-order
  /// faults show) or anywhere in it, written signed or unsigned.
  Json Integer(unsigned bits) {
    // 64 bits is a case of its own because shifting a 64-bit value by 64 is undefined. For 8 bits,
    // all is 255 and sign is 128.
    const std::uint64_t all = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
    const std::uint64_t sign = std::uint64_t{1} << (bits - 1);
    std::uint64_t pattern = 0;
    switch (random_.Below(9)) {
      case 0:
        pattern = 0;
        break;
      case 1:
        pattern = 1;
        break;
      case 2:
        pattern = all;  // -1
        break;
      case 3:
        pattern = sign - 1;
        break;
      case 4:
        pattern = sign;
        break;
      case 5:
        // For 8 bits this is 129 plus 0 to 126, so 129 to 255; the sign bit alone has its own case
        // above.
        pattern = sign + 1 + random_.Below(sign - 1);  // negative, or the top half
        break;
      case 6:
        // Each byte its own, so that byte order shows.
        pattern = 0x0102030405060708u & all;
        break;
      default:
        pattern = random_.Next() & all;
        break;
    }
    // For 8 bits, pattern 255 has magnitude 1 and is written as -1, while 128 is written as -128.
    if ((pattern & sign) != 0 && random_.Percent(50)) {
      // The same bits as a negative number.
      const std::uint64_t magnitude = ((~pattern) & all) + 1;
      // The lowest 64-bit value has a magnitude of 2^63, which does not fit a signed 64-bit
      // integer, so the bits are converted directly instead of negated.
      if (bits == 64) {
        return Json(static_cast<std::int64_t>(pattern));
      }
      return Json(-static_cast<std::int64_t>(magnitude));
    }
    return Json(pattern);
  }

  Json Bytes(std::uint32_t size) {
    Json bytes = Json::array();
    // From none up to size bytes, both included, so a list may fall short of its field but not
    // exceed it.
    const std::uint64_t count = random_.Below(size + std::uint64_t{1});
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t pick = random_.Below(4);
      bytes.push_back(pick == 0   ? 0u
                      : pick == 1 ? 255u
                                  : static_cast<unsigned>(random_.Below(256)));
    }
    return bytes;
  }

  std::string Ascii(std::uint64_t length) {
    std::string text;
    for (std::uint64_t i = 0; i < length; ++i) {
      text += static_cast<char>('a' + random_.Below(26));
    }
    return text;
  }

  Json Text() {
    const std::uint64_t kind = random_.Below(100);
    if (kind < 8) {
      return Json(nullptr);
    }
    if (kind < 20) {
      return Json("");
    }
    if (kind < 35) {
      // Zero units inside the length.
      std::string text = Ascii(random_.Below(3));
      // Appended as a character: a string literal holding just a zero would count as empty and add
      // nothing.
      text += '\0';
      text += Ascii(random_.Below(3));
      if (random_.Percent(30)) {
        text += '\0';
      }
      return Json(text);
    }
    if (kind < 55) {
      // Units above 0xFF and a pair of surrogates among ASCII.
      const char* const pieces[] = {"\xC3\xA9",         "\xCE\xA9", "\xE4\xB8\xAD",
                                    "\xF0\x9F\x98\x80", "a",        "Z"};
      std::string text;
      const std::uint64_t count = 1 + random_.Below(6);
      for (std::uint64_t i = 0; i < count; ++i) {
        text += pieces[random_.Below(6)];
      }
      return Json(text);
    }
    if (kind < 65) {
      // Around the 7 units that a string holds without a buffer.
      return Json(Ascii(6 + random_.Below(3)));
    }
    if (kind < 75) {
      return Json(Ascii(9 + random_.Below(300)));
    }
    if (kind < 79) {
      // Longer than a 16-bit count can say.
      return Json(std::string(65536, 'q') + Ascii(1 + random_.Below(8)));
    }
    return Json(Ascii(1 + random_.Below(5)));
  }

  Json Values(std::size_t type_index, unsigned depth) {
    Json values = Json::object();
    // A name is entered here before the draw that may leave its value out. A later field of the
    // same name is therefore skipped either way; otherwise a value made for its type would go to
    // the first field.
    std::set<std::string> given;
    // Copied: the plans of the types nested below are read while this one is.
    const std::vector<FieldPlan> fields = types_[type_index].fields;
    for (const FieldPlan& field : fields) {
      // A value goes to the first field of its name.
      if (!field.name || !given.insert(*field.name).second || !random_.Percent(80)) {
        continue;
      }
      // The reference is used only until the next name is added, which may move the elements of an
      // ordered object.
      Json& value = values[*field.name];
      if (field.code >= quiran::FirstStructureTypeCode) {
        // Messages start at depth 1 and nesting only goes to later types, at most four in all, so
        // the depth limit is a backstop rather than a usual end.
        value = depth < 4 ? Values(field.nested, depth + 1) : Json::object();
      } else if (field.code == quiran::FieldType::Text) {
        value = Text();
      } else if (BasicWidth(field.code) != 0) {
        value = Integer(BasicWidth(field.code) * 8);
      } else {
        value = Bytes(field.size);
      }
    }
    return values;
  }

  // Records one entry per message in message_keys_ and message_types_, raw ones included, so that
  // Sink can look up both by the same index.
  Json Messages() {
    Json messages = Json::array();
    const std::size_t count = 1 + random_.Below(6);
    for (std::size_t m = 0; m < count; ++m) {
      const Key key = keys_[random_.Below(keys_.size())];
      Json message;
      message["class"] = key.message_class;
      message["id"] = key.message_id;
      if (random_.Percent(10)) {
        message["payload"] = "raw";
        message["bytes"] = Bytes(16);
        message_types_.push_back(std::nullopt);
      } else {
        // The first type is favoured because it can nest all the others, which gives the deepest
        // values and paths.
        const std::size_t type = random_.Percent(70) ? 0 : random_.Below(types_.size());
        message["type"] = !types_[type].name.empty() && random_.Percent(50)
                              ? Json(types_[type].name)
                              : Json(types_[type].id);
        if (random_.Percent(90)) {
          message["values"] = Values(type, 1);
        }
        message_types_.push_back(type);
      }
      message_keys_.push_back(key);
      const std::uint64_t repeat = random_.Percent(85) ? 1 : random_.Between(2, 4);
      if (repeat != 1) {
        message["repeat"] = repeat;
      }
      // Repeats count singly: messages repeated 1, 3 and 1 times make 5.
      published_ += repeat;
      messages.push_back(message);
    }
    return messages;
  }

  Json Keys() {
    Json keys = Json::array();
    for (const Key& key : keys_) {
      if (random_.Percent(70)) {
        keys.push_back(KeyJson(key));
      }
    }
    // Adds a random class that will seldom match a message, so some subscriptions have nothing to
    // receive.
    if (random_.Percent(10)) {
      keys.push_back(KeyJson({static_cast<std::uint32_t>(random_.Next()), 1}));
    }
    return keys;
  }

  Json Subscriptions() {
    Json calls = Json::array();
    std::uint64_t before = 1;
    if (random_.Percent(80)) {
      calls.push_back(random_.Percent(50) ? Keys() : Json({{"keys", Keys()}}));
    }
    const std::uint64_t more = random_.Below(3);
    for (std::uint64_t i = 0; i < more; ++i) {
      // Each position starts from the one before, so the calls stay in order, though two may
      // coincide. With 5 messages, a first draw of 3 leaves 3 to 6 for the next, where 6 lies past
      // the last message.
      before = random_.Between(before, published_ + 1);
      calls.push_back(Json({{"keys", Keys()}, {"before_message", before}}));
    }
    return calls;
  }

  /// A path through the fields of `type`, as often whole as broken.
  std::string Path(std::size_t type) {
    std::vector<std::string> components;
    std::optional<std::size_t> at = type;
    // Ends because a nested type has a higher index than the one that holds it. Each pass adds a
    // component, so the list is not empty afterwards, which the replacement below relies on.
    while (at) {
      const std::vector<FieldPlan>& fields = types_[*at].fields;
      if (fields.empty() || random_.Percent(5)) {
        components.push_back(names[random_.Below(name_count)]);
        break;
      }
      // Half the time deeper, through a structure field if there is one.
      std::vector<std::size_t> structures;
      for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].code >= quiran::FirstStructureTypeCode) {
          structures.push_back(f);
        }
      }
      const FieldPlan& field = !structures.empty() && random_.Percent(50)
                                   ? fields[structures[random_.Below(structures.size())]]
                                   : fields[random_.Below(fields.size())];
      // A field without a name adds an empty component, just as one named "" does.
      components.push_back(field.name.value_or(""));
      at.reset();
      // One time in four the path stops at the structure itself instead of going on to a field
      // inside it.
      if (field.code >= quiran::FirstStructureTypeCode && random_.Percent(75)) {
        at = field.nested;
      }
    }
    if (random_.Percent(35)) {
      switch (random_.Below(6)) {
        case 0:
          components.emplace_back();  // a trailing dot
          break;
        case 1:
          components.insert(components.begin() +
                                static_cast<std::ptrdiff_t>(random_.Below(components.size() + 1)),
                            std::string());  // an empty component
          break;
        case 2:
          components.emplace_back(names[random_.Below(name_count)]);  // beyond the field
          break;
        case 3:
          // The name is drawn before the position, since C++17 evaluates the right side of an
          // assignment first; splitting the line the other way round would change what a seed
          // gives.
          components[random_.Below(components.size())] = names[random_.Below(name_count)];
          break;
        case 4:
          if (components.size() > 1) {
            components.pop_back();  // ends at a structure
          }
          break;
        default:
          // Drops the components altogether, for an empty path or one whose first component is not
          // among the names that fields use.
          return random_.Percent(50) ? std::string() : std::string("\xCE\xA9.") + Ascii(2);
      }
    }
    std::string path;
    for (std::size_t i = 0; i < components.size(); ++i) {
      // Empty components show up as dots: "a", "" and "b" join to "a..b", and "a" with "" to "a.".
      path += (i == 0 ? "" : ".") + components[i];
    }
    return path;
  }

  Json Sink() {
    Json sink = Json::object();
    std::uint64_t appears = 1;
    if (random_.Percent(25)) {
      appears = random_.Between(1, published_ + 1);
      sink["appears_before"] = appears;
    }
    // A sink that appears after the last message cannot leave, as the range below would be empty.
    // With 5 messages, appearing before 3 allows leaving before 4 to 6, while appearing before 6
    // allows none.
    if (appears <= published_ && random_.Percent(15)) {
      sink["leaves_before"] = random_.Between(appears + 1, published_ + 1);
    }
    Json reads = Json::array();
    for (const Key& key : keys_) {
      if (!random_.Percent(85)) {
        continue;
      }
      // The structure type of a message of this key, if one has any.
      std::optional<std::size_t> type;
      // Raw messages leave type empty, so the search goes on past them to a later message of the
      // same key that has a structure.
      for (std::size_t m = 0; m < message_keys_.size() && !type; ++m) {
        if (message_keys_[m].message_class == key.message_class &&
            message_keys_[m].message_id == key.message_id) {
          type = message_types_[m];
        }
      }
      Json paths = Json::array();
      const std::uint64_t count = 1 + random_.Below(6);
      for (std::uint64_t p = 0; p < count; ++p) {
        // A key without a structured message still gets paths, taken from the first type.
        paths.push_back(Path(type.value_or(0)));
      }
      reads.push_back(
          Json({{"class", key.message_class}, {"id", key.message_id}, {"paths", paths}}));
    }
    sink["reads"] = reads;
    return sink;
  }

  Json Faults() {
    const char* const creation[] = {"LoadModule", "CreateChildObject", "SetPointerProperty",
                                    "FinishObjectCreation"};
    Json faults = Json::array();
    const std::uint64_t count = 1 + random_.Below(2);
    for (std::uint64_t i = 0; i < count; ++i) {
      Json fault;
      const std::uint64_t pick = random_.Below(100);
      // The shares are 35 in a hundred for registration, 25 each for the next two operations and
      // 15 spread over the creation calls.
      const bool registration = pick < 35;
      fault["operation"] = registration ? "AddMessageHandler"
                           : pick < 60  ? "FindStructureDescriptor"
                           : pick < 85  ? "ResolveKernelFunction"
                                        : creation[random_.Below(4)];
      // A fault gets a class or a call number but not both, matching ArmFaults, which ignores the
      // number once a class is set.
      if (registration && random_.Percent(30)) {
        fault["class"] = keys_[random_.Below(keys_.size())].message_class;
      } else if (random_.Percent(70)) {
        fault["call"] = random_.Between(1, 4);
        if (random_.Percent(25)) {
          fault["and_later"] = true;
        }
      }
      faults.push_back(fault);
    }
    return faults;
  }

  Random random_;
  std::vector<TypePlan> types_;
  std::vector<Key> keys_;
  std::vector<Key> message_keys_;
  std::vector<std::optional<std::size_t>> message_types_;
  std::uint64_t published_ = 0;
};

}  // namespace

nlohmann::ordered_json GenerateScenario(std::uint64_t seed, std::uint64_t number) {
  // The pair is passed twice: to the constructor to start the random draws, and to Scenario for
  // the name and description.
  return Generator(seed, number).Scenario(seed, number);
}

}  // namespace quiran_sim::fuzz
