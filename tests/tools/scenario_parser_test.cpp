// The scenario parser alone: what it accepts and lays out for this target, and the one
// line it gives for each kind of bad input.
#include "tools/quiran_sim/scenario_parser.h"
#include "quiran_bridge/kernel.h"
#include "tests/support/memory_checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using quiran_sim::FieldWrite;
using quiran_sim::ParseScenario;
using quiran_sim::Scenario;
using ::testing::HasSubstr;

// Both come from the target's own KernelText, so the expected offsets follow the platform the
// tests are built for. Writing them as plain numbers would tie the layout test to one pointer
// size.
constexpr auto TextWidth = static_cast<std::uint32_t>(sizeof(quiran::KernelText));
constexpr auto TextAlign = static_cast<std::uint32_t>(alignof(quiran::KernelText));

// Integer division drops the remainder, so the result is the next multiple of `alignment`: 9 with
// 8 gives 16 / 8 * 8 = 16, and 16 stays 16. `alignment` must not be zero, and a value close to the
// 32-bit limit would wrap round.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// For input that has to be accepted. A refusal is recorded as a test failure with the parser's own
// line, and an empty Scenario comes back, since a gtest ASSERT cannot be used in a function that
// returns a value. Callers therefore check the sizes with ASSERT before they index.
Scenario Parse(const std::string& text) {
  quiran_sim::ParseResult result = ParseScenario(text, "test.json");
  EXPECT_EQ(result.error, "");
  return result.scenario ? *result.scenario : Scenario{};
}

// The nested type is referred to both by name ("inner") and by id (70), and both must give the
// same width. The expected offsets are built up field by field instead of being written out,
// because the text field's width and alignment depend on the target.
TEST(ScenarioParserTest, LaysFieldsOutForThisTarget) {
  const Scenario scenario = Parse(R"({"types": [
    {"id": 70, "name": "inner", "fields": [{"name": "v", "type": "int32"}]},
    {"id": 71, "fields": [
      {"name": "a", "type": "uint8"},
      {"name": "t", "type": "text"},
      {"name": "b", "type": "int16"},
      {"name": "n", "type": "inner"},
      {"name": "d", "type": 70, "declared": true},
      {"name": "q", "type": "int64"},
      {"name": "r", "type": 48, "size": 3},
      {"name": null, "type": 9, "size": 2}
    ]}]})");
  ASSERT_EQ(scenario.types.size(), 2u);
  // v takes bytes 8 to 11, and the end, 12, is rounded up to 16 because a structure's size is a
  // multiple of 8. That padding matters below, where the same type is embedded twice.
  EXPECT_EQ(scenario.types[0].size, 16u) << "an 8-byte header, then v";
  const std::vector<quiran_sim::StructureField>& fields = scenario.types[1].fields;
  ASSERT_EQ(fields.size(), 8u);
  // Running offset of the field being checked, starting just past the header. Each step adds the
  // width of the field before and then aligns for the next one, so an error in one field shows in
  // those after it too.
  std::uint32_t at = 8;
  EXPECT_EQ(fields[0].offset, at);
  at = AlignUp(at + 1, TextAlign);
  EXPECT_EQ(fields[1].offset, at);
  EXPECT_EQ(fields[1].width, TextWidth);
  at = AlignUp(at + TextWidth, 2);
  EXPECT_EQ(fields[2].offset, at);
  // A nested structure starts on a multiple of 8, whatever its own fields need. From here on `at`
  // stays at field n, and the later fields are given relative to it.
  at = AlignUp(at + 2, 8);
  EXPECT_EQ(fields[3].offset, at);
  EXPECT_EQ(fields[3].width, 16u);
  EXPECT_EQ(fields[4].offset, at + 16);
  // "declared": true ends up as a flag on the field and leaves its place and width alone: d takes
  // 16 bytes, just as n does.
  EXPECT_EQ(fields[4].flags, quiran::DeclaredTypeFlag);
  EXPECT_EQ(fields[5].offset, at + 32);
  EXPECT_EQ(fields[6].offset, at + 40);
  EXPECT_EQ(fields[6].size, 3u);
  // Fields with an explicit size are packed without alignment: r takes 40 to 42 from n, so the
  // unnamed one follows directly at 43 and ends at 45. Only the whole structure is then rounded up
  // to 8.
  EXPECT_EQ(fields[7].offset, at + 43);
  // A null name is accepted and kept as absent, not as an empty string. Leaving "name" out
  // altogether is an error, which the table of refusals covers.
  EXPECT_FALSE(fields[7].name.has_value());
  EXPECT_EQ(scenario.types[1].size, AlignUp(at + 45, 8));
}

TEST(ScenarioParserTest, KeepsExplicitOffsetsAndSizesOfFixedWidthTypes) {
  const Scenario scenario = Parse(R"({"types": [{"id": 80, "size": 40, "fields": [
      {"name": "a", "type": "uint16", "offset": 9},
      {"name": "b", "type": "int32"},
      {"name": "c", "type": "int64", "offset": 32}]}]})");
  ASSERT_EQ(scenario.types.size(), 1u);
  EXPECT_EQ(scenario.types[0].fields[0].offset, 9u) << "explicit offsets need no alignment";
  // Automatic placement resumes after an explicit offset: a ends at 9 + 2 = 11, and b, being four
  // bytes wide, moves up to 12.
  EXPECT_EQ(scenario.types[0].fields[1].offset, 12u);
  EXPECT_EQ(scenario.types[0].fields[2].offset, 32u);
  // The declared size is just large enough, since c ends at 32 + 8 = 40. The gap between b's end
  // at 16 and c is allowed.
  EXPECT_EQ(scenario.types[0].size, 40u);
}

TEST(ScenarioParserTest, TurnsValuesIntoWrites) {
  const Scenario scenario = Parse(R"({
    "types": [
      {"id": 70, "name": "inner", "fields": [{"name": "v", "type": "int16"}]},
      {"id": 71, "name": "outer", "fields": [
        {"name": "n", "type": "inner"},
        {"name": "t", "type": "text"},
        {"name": "z", "type": "text"}]}],
    "messages": [
      {"class": 1, "id": 2, "type": "outer", "repeat": 3,
       "values": {"n": {"v": -2}, "t": "\u00e9", "z": null}},
      {"class": 5, "id": 6, "payload": "raw", "bytes": [7, 8]}]})");
  ASSERT_EQ(scenario.messages.size(), 2u);
  // Counts repeats, not entries in the list: 3 for the first message and 1 for the second, which
  // has no "repeat".
  EXPECT_EQ(scenario.published(), 4u);
  const quiran_sim::ScenarioMessage& message = scenario.messages[0];
  EXPECT_EQ(message.type_id, 71u);
  ASSERT_EQ(message.writes.size(), 3u);
  // Offsets of writes count from the start of the outermost payload: n lies at 8, and v lies 8
  // into it behind the nested header, which gives 16.
  EXPECT_EQ(message.writes[0].offset, 16u);
  // -2 as a 16-bit two's complement value is 0xFFFE, stored low byte first and cut to the width of
  // the field.
  EXPECT_EQ(message.writes[0].bytes, (std::vector<std::uint8_t>{0xFE, 0xFF}));
  EXPECT_EQ(message.writes[1].what, FieldWrite::What::Text);
  EXPECT_EQ(message.writes[1].text, u"\u00e9");
  // A JSON null for a text field is a write of its own kind, so it stays distinct from a text that
  // is empty and from a field given no value.
  EXPECT_EQ(message.writes[2].what, FieldWrite::What::NullText);
  // The nested object gets its table word when the payload is built.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> nested;
  quiran_sim::ForEachNestedObject(
      scenario, message.type_id,
      [&](std::uint32_t at, std::uint32_t id) { nested.emplace_back(at, id); });
  // One pair for each nested object: its offset in the outer payload and the id of its type. n is
  // the sole structure in "outer", so a single pair is expected.
  EXPECT_EQ(nested, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{8u, 70u}}));
  EXPECT_FALSE(scenario.messages[1].structure);
  EXPECT_EQ(scenario.messages[1].raw, (std::vector<std::uint8_t>{7, 8}));
}

// Covers both spellings of a subscription, a bare list of keys and an object with "keys", and both
// spellings of a key, [class, id] and an object. Faults are chosen either by message class or by
// call number.
TEST(ScenarioParserTest, ReadsSubscriptionsSinkAndFaults) {
  const Scenario scenario = Parse(R"({
    "messages": [{"class": 1, "id": 1, "payload": "raw", "repeat": 4}],
    "subscribe": [[[1, 1], {"class": 2, "id": 3}], {"keys": [], "before_message": 5}],
    "sink": {"appears_before": 2, "leaves_before": 4,
             "reads": [{"class": 1, "id": 1, "paths": ["a.b", "", "x."]}]},
    "faults": [{"operation": "AddMessageHandler", "class": 9},
               {"operation": "LoadModule", "call": 2, "and_later": true}],
    "threads": 3})");
  ASSERT_EQ(scenario.subscriptions.size(), 2u);
  EXPECT_EQ(scenario.subscriptions[0].keys.size(), 2u);
  EXPECT_EQ(scenario.subscriptions[0].keys[1].message_id, 3u);
  // The largest position allowed is one past the last message: 4 are published, so 5 means after
  // all of them. With no messages the range shrinks to 1 to 1, as a case in the table of refusals
  // shows.
  EXPECT_EQ(scenario.subscriptions[1].before, 5u);
  EXPECT_EQ(scenario.sink.appears_before, 2u);
  EXPECT_EQ(scenario.sink.leaves_before, 4u);
  ASSERT_EQ(scenario.sink.reads.size(), 1u);
  // Paths are not checked for sense here: the empty one and "x." with its trailing dot are both
  // kept. Each wide path has the index of the path it was made from, so the third is still at 2.
  EXPECT_EQ(scenario.sink.reads[0].wide_paths[2], u"x.");
  ASSERT_EQ(scenario.faults.size(), 2u);
  EXPECT_EQ(scenario.faults[0].message_class, 9u);
  EXPECT_EQ(scenario.faults[1].call, 2u);
  EXPECT_TRUE(scenario.faults[1].and_later);
  EXPECT_EQ(scenario.threads, 3u);
  // No "name" was given, so the scenario takes the source name passed to ParseScenario.
  EXPECT_EQ(scenario.name, "test.json");
}

TEST(ScenarioParserTest, RefusesBadInputWithOneLine) {
  // `message` is a fragment that the error must contain, not the whole line, so most cases leave
  // out the source name in front. Each input should break a single rule, or the outcome depends on
  // which check runs first. For example, offset 4 is refused because the header fills bytes 0 to
  // 7.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "test.json: malformed JSON: parse error at line 1, column 1"},
      {"[]", "test.json: must be an object"},
      {R"({"threads": 0})", "test.json: threads: must lie between 1 and 64"},
      {R"({"name": "two\nlines"})", "test.json: name: holds a control character"},
      {R"({"sink": {"reads": [{"class": 1, "id": 2, "paths": []},
                              {"class": 1, "id": 2, "paths": ["a"]}]}})",
       "sink.reads[1]: the key (1,2) has a read rule already"},
      {R"({"threads": "two"})", "threads: must be an integer"},
      {R"({"types": [{"id": 65}]})", "types[0].id: must lie between 66 and"},
      {R"({"types": [{"id": 70}, {"id": 70}]})", "types[1].id: type 70 is declared twice"},
      {R"({"types": [{"id": 70, "name": "int32"}]})", "the name \"int32\" is taken"},
      {R"({"types": [{"id": 70, "fields": [{"name": "s", "type": 70}]}]})",
       "types[0]: type 70 contains itself"},
      {R"({"types": [{"id": 70, "fields": [{"type": 4}]}]})", "needs a \"name\""},
      {R"({"types": [{"id": 70, "fields": [{"name": "b", "type": 48}]}]})",
       "a bytes field needs a \"size\""},
      {R"({"types": [{"id": 70, "fields": [{"name": "b", "type": 7}]}]})",
       "unknown type code 7 (a code the view does not read needs a \"size\")"},
      {R"({"types": [{"id": 70, "fields": [{"name": "b", "type": 4, "size": 4}]}]})",
       "a field of type code 4 has a fixed size"},
      {R"({"types": [{"id": 70, "fields": [{"name": "b", "type": "float"}]}]})",
       "unknown type \"float\""},
      {R"({"types": [{"id": 70, "fields": [{"name": "b", "type": 4, "offset": 4}]}]})",
       "offset 4 overlaps what lies before it"},
      {R"({"types": [{"id": 70, "size": 32, "fields": [{"name": "t", "type": "text"}]}]})",
       "types[0].size: a size needs fields of fixed width"},
      {R"({"types": [{"id": 70, "fields": [{"name": "b", "type": 4, "colour": 1}]}]})",
       "types[0].fields[0]: unknown key \"colour\""},
      {R"({"messages": [{"class": 1}]})", "messages[0]: needs a \"class\" and an \"id\""},
      {R"({"messages": [{"class": 1, "id": 1}]})", "needs the \"type\" of its structure"},
      {R"({"messages": [{"class": 1, "id": 1, "payload": "text"}]})",
       "messages[0].payload: must be \"structure\" or \"raw\""},
      {R"({"messages": [{"class": 1, "id": 1, "payload": "raw", "type": 70}]})",
       "a raw payload has \"bytes\", no \"type\" or \"values\""},
      {R"({"messages": [{"class": -1, "id": 1, "payload": "raw"}]})",
       "messages[0].class: must lie between 0 and 4294967295"},
      {R"({"messages": [{"class": 1, "id": 1, "payload": "raw", "repeat": 0}]})",
       "messages[0].repeat: must lie between 1 and"},
      {R"({"types": [{"id": 70, "fields": [{"name": "v", "type": "uint8"}]}],
          "messages": [{"class": 1, "id": 1, "type": 70, "values": {"v": 256}}]})",
       "messages[0].values.v: does not fit in 1 bytes"},
      {R"({"types": [{"id": 70, "fields": [{"name": "v", "type": "int16"}]}],
          "messages": [{"class": 1, "id": 1, "type": 70, "values": {"v": -32769}}]})",
       "messages[0].values.v: does not fit in 2 bytes"},
      {R"({"types": [{"id": 70, "fields": [{"name": "v", "type": "bytes", "size": 1}]}],
          "messages": [{"class": 1, "id": 1, "type": 70, "values": {"v": [1, 2]}}]})",
       "holds 2 bytes, more than the 1 that fit"},
      {R"({"types": [{"id": 70, "name": "p", "fields": []}],
          "messages": [{"class": 1, "id": 1, "type": 70, "values": {"w": 1}}]})",
       "messages[0].values.w: no field \"w\" in p"},
      {R"({"messages": [{"class": 1, "id": 1, "type": "nothing"}]})",
       "type \"nothing\" was not declared"},
      {R"({"subscribe": [[[1]]]})", "subscribe[0][0]: a key is [class, id]"},
      {R"({"subscribe": [{"keys": [], "before_message": 2}]})",
       "subscribe[0].before_message: must lie between 1 and 1"},
      {R"({"messages": [{"class": 1, "id": 1, "payload": "raw", "repeat": 3}],
          "subscribe": [{"keys": [], "before_message": 3}, []]})",
       "subscribe[1]: comes before the call listed ahead of it"},
      {R"({"messages": [{"class": 1, "id": 1, "payload": "raw", "repeat": 3}],
          "sink": {"appears_before": 3, "leaves_before": 2}})",
       "sink.leaves_before: the sink must appear before it leaves"},
      {R"({"sink": {"reads": [{"class": 1, "id": 1, "paths": ["a\u0000b"]}]}})",
       "sink.reads[0].paths[0]: holds a zero character"},
      {R"({"faults": [{"operation": "CloseObject"}]})", "faults[0].operation: cannot fail"},
      {R"({"faults": [{"operation": "LoadModule", "class": 3}]})",
       "only AddMessageHandler fails by class"},
      {R"({"faults": [{"operation": "LoadModule", "and_later": true}]})",
       "faults[0].and_later: goes with a \"call\" number"},
      // The reader would keep the last of two equal keys and drop the first unseen.
      {R"({"messages": [], "threads": 2, "messages": []})",
       "test.json: the key \"messages\" appears twice"},
      {R"({"messages": [{"class": 1, "id": 1, "payload": "raw"},
                        {"class": 1, "id": 2, "payload": "raw", "id": 3}]})",
       "test.json: messages[1]: the key \"id\" appears twice"},
      {R"({"types": [{"id": 70, "fields": [{"name": "v", "type": "int32"}]}],
          "messages": [{"class": 1, "id": 1, "type": 70, "values": {"v": 1, "v": 2}}]})",
       "test.json: messages[0].values: the key \"v\" appears twice"},
      {R"({"subscribe": [[[1, 1]], [{"class": 2, "class": 3, "id": 1}]]})",
       "test.json: subscribe[1][0]: the key \"class\" appears twice"},
      {R"({"sink": {"reads": [], "reads": []}})",
       "test.json: sink: the key \"reads\" appears twice"},
  };
  for (const auto& c : cases) {
    const quiran_sim::ParseResult result = ParseScenario(c.text, "test.json");
    EXPECT_FALSE(result.scenario.has_value()) << c.text;
    EXPECT_THAT(result.error, HasSubstr(c.message)) << c.text;
    // Some inputs carry a newline or quote user text, and the error must still fit on one line.
    EXPECT_EQ(result.error.find('\n'), std::string::npos) << "one line: " << result.error;
  }
}

/// A chain of `levels` types, each holding the next, declared outermost first.
std::string Chain(std::uint32_t levels) {
  // For `levels` = 3 this gives 100 holding 101, 101 holding 102, and 102 with a plain int32. Each
  // type refers to one declared after it, so the parser has to accept forward references.
  std::string types;
  // Runs one time fewer than `levels`, as the innermost type is added after the loop. Comparing
  // `level + 1` avoids the unsigned wrap that `levels - 1` would have at zero.
  for (std::uint32_t level = 0; level + 1 < levels; ++level) {
    types += R"({"id": )" + std::to_string(100 + level) + R"(, "fields": [{"name": "n", "type": )" +
             std::to_string(101 + level) + "}]},";
  }
  return R"({"types": [)" + types + R"({"id": )" + std::to_string(99 + levels) +
         R"(, "fields": [{"name": "x", "type": "int32"}]}]})";
}

// The limit is tested from both sides: 64 levels parse, 65 do not. The error names type 100, the
// outermost, since that is where the full depth is counted.
TEST(ScenarioParserTest, NestsStructuresUpToTheLimit) {
  const Scenario deepest = Parse(Chain(64));
  ASSERT_EQ(deepest.types.size(), 64u);
  EXPECT_EQ(deepest.types[0].fields[0].offset, 8u);
  EXPECT_EQ(ParseScenario(Chain(65), "test.json").error,
            "test.json: types[0]: type 100 nests structures 65 deep, more than the 64 allowed");
  // Deep enough to overflow any stack with one frame per level.
  EXPECT_NE(ParseScenario(Chain(20000), "test.json").error.find("more than the 64 allowed"),
            std::string::npos);
}

// Many rules and many values: each rule's key and each value's field is found among all
// the others (by a table, so that a large file stays linear; no time is measured here).
TEST(ScenarioParserTest, FindsEachKeyAndFieldAmongMany) {
  // Under the memory checker a tenth as many: the same lookups and the same refusal, on
  // fewer entries; every other lane reads all 20,000.
  const std::uint32_t Count = test_support::RunCount(20000, 2000);
  std::string reads;
  std::string fields;
  std::string values;
  // Entry i gets the key (i % 7, i), unique through its id, and the value i % 256, which fits a
  // uint8. Classes repeat on purpose, so a lookup by class alone would find the wrong rule.
  for (std::uint32_t i = 0; i < Count; ++i) {
    const std::string n = std::to_string(i);
    reads += R"({"class": )" + std::to_string(i % 7) + R"(, "id": )" + n + R"(, "paths": ["a"]},)";
    fields += R"({"name": "f)" + n + R"(", "type": "uint8"},)";
    values += R"("f)" + n + R"(": )" + std::to_string(i % 256) + ",";
  }
  // A second field of an earlier name: its value goes to the first.
  fields += R"({"name": "f5", "type": "uint8"})";
  // JSON allows no comma before a closing bracket. The reads and fields keep theirs because one
  // more entry is appended to each, but the values end here.
  values.pop_back();
  // Stops after the messages with an open object and a comma, so that two documents can share it,
  // each adding its own "sink" and the last brace.
  const std::string head = R"({"types": [{"id": 100, "fields": [)" + fields +
                           R"(]}], "messages": [{"class": 1, "id": 1, "type": 100, "values": {)" +
                           values + "}}], ";
  const Scenario scenario =
      Parse(head + R"("sink": {"reads": [)" + reads + R"({"class": 7, "id": 0, "paths": []}]}})");
  // The additional rule has class 7, which i % 7 never produces, so it clashes with none of the
  // others.
  ASSERT_EQ(scenario.sink.reads.size(), Count + 1);
  ASSERT_EQ(scenario.messages.size(), 1u);
  const std::vector<FieldWrite>& writes = scenario.messages[0].writes;
  // There are Count + 1 fields but Count values, so the second "f5" must be left without a write.
  ASSERT_EQ(writes.size(), Count);
  // Values come in the order of their names ("f0", "f1", "f10", ...), each at its field.
  for (const FieldWrite& write : writes) {
    // One-byte fields are packed from offset 8, so the offset gives back the field's index: f300
    // lies at 308 and holds 300 % 256 = 44. The second "f5" has index Count, so a value sent there
    // would fail the next check.
    const std::uint32_t field = write.offset - 8;
    ASSERT_LT(field, Count);
    EXPECT_EQ(write.bytes, std::vector<std::uint8_t>{static_cast<std::uint8_t>(field % 256)});
  }
  // A key that an entry in the middle holds already.
  const std::uint32_t Twice = Count / 2 - 2;
  // With 20,000 entries Twice is 9998 and the repeated key is (2,9998). The error names the later
  // rule, whose zero-based index is Count because the loop's rules fill 0 to Count - 1.
  const quiran_sim::ParseResult twice = ParseScenario(
      head + R"("sink": {"reads": [)" + reads + R"({"class": )" + std::to_string(Twice % 7) +
          R"(, "id": )" + std::to_string(Twice) + R"(, "paths": []}]}})",
      "test.json");
  EXPECT_EQ(twice.error, "test.json: sink.reads[" + std::to_string(Count) + "]: the key (" +
                             std::to_string(Twice % 7) + "," + std::to_string(Twice) +
                             ") has a read rule already");
}

TEST(ScenarioParserTest, SurvivesArbitraryBytes) {
  // Not valid JSON, or JSON of every wrong shape: always an answer, never a crash.
  const std::string inputs[] = {
      std::string("\0\xff{", 3), "{\"types\": [{\"id\": 1e400}]}",
      "{\"types\": {}}",         "{\"messages\": [null]}",
      "{\"sink\": []}",          "{\"faults\": [{\"operation\": 5}]}",
      std::string(100000, '['),
  };
  // The first input is built with an explicit length, as its leading zero byte would otherwise end
  // the string at once. The 100,000 open brackets try the depth of the JSON reader itself, before
  // any rule about types can apply.
  for (const std::string& input : inputs) {
    const quiran_sim::ParseResult result = ParseScenario(input, "bytes");
    EXPECT_FALSE(result.scenario.has_value());
    // Any text will do here; the wording for particular mistakes is pinned down in the table of
    // refusals.
    EXPECT_NE(result.error, "");
  }
}

}  // namespace
