// What the sink's reads of a scenario may cost: at most 65,536 paths for one message, and
// at most 64 MiB of values for the reads of one message, each read counted as the largest
// value its message can give. A file beyond either is refused with its one line.
#include "tools/quiran_sim/scenario_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using ::testing::HasSubstr;

/// `count` copies of the path `path`, as a JSON array's items.
std::string Paths(std::size_t count, const std::string& path) {
  std::string items;
  for (std::size_t i = 0; i < count; ++i) {
    items += (i == 0 ? "\"" : ",\"") + path + "\"";
  }
  return items;
}

/// Types, then the messages, then one read rule for key (1,1) with `count` copies of
/// `path`.
std::string Scenario(const std::string& types, const std::string& messages, std::size_t count,
                     const std::string& path) {
  return R"({"types": [)" + types + R"(], "messages": [)" + messages +
         R"(], "subscribe": [[[1, 1]]], "sink": {"reads": [{"class": 1, "id": 1, "paths": [)" +
         Paths(count, path) + "]}]}}";
}

/// A type 100 whose one field `b` is `bytes` of `size`: 1,048,568 fills a structure of
/// 1 MiB, the largest there is.
std::string BytesType(std::uint32_t size) {
  return R"({"id": 100, "fields": [{"name": "b", "type": "bytes", "size": )" +
         std::to_string(size) + "}]}";
}

/// `count` zero bytes, as a JSON array's items.
std::string Zeros(std::size_t count) {
  std::string items;
  for (std::size_t i = 0; i < count; ++i) {
    items += i == 0 ? "0" : ",0";
  }
  return items;
}

const std::string OneOfType100 = R"({"class": 1, "id": 1, "type": 100})";

TEST(ScenarioReadLimitsTest, BoundWhatTheReadsOfOneMessageMayHold) {
  const std::string text_type =
      R"({"id": 101, "fields": [{"name": "t", "type": "text"}, {"name": "u", "type": "text"}]})";
  const std::string text_message = R"({"class": 1, "id": 1, "type": 101, "values": {"t": ")" +
                                   std::string(1000, 'x') + R"(", "u": "short"}})";
  const struct {
    const char* what;
    std::string scenario;
    /// Empty: accepted.
    std::string error;
  } cases[] = {
      {"64 reads of a 1 MiB bytes field: 64 MiB at most",
       Scenario(BytesType(1048568), OneOfType100, 64, "b"), ""},
      {"65 of them", Scenario(BytesType(1048568), OneOfType100, 65, "b"),
       "test.json: sink.reads[0]: its 65 reads of messages[0] may hold 68156920 bytes, more "
       "than the 67108864 (64 MiB) that the reads of one message may hold"},
      {"a 32 KB file that would read 8 GB", Scenario(BytesType(1048568), OneOfType100, 8000, "b"),
       "its 8000 reads of messages[0] may hold 8388544000 bytes"},
      {"any path counts as the largest value, whatever it names",
       Scenario(BytesType(1048568), OneOfType100, 65, "no.such.field"), "its 65 reads"},
      {"a bytes field of a nested structure",
       Scenario(BytesType(1000000) + R"(, {"id": 102, "fields": [{"name": "n", "type": 100}]})",
                R"({"class": 1, "id": 1, "type": 102})", 68, "n.b"),
       "its 68 reads of messages[0] may hold 68000000 bytes"},
      {"the longest text at 2 bytes a unit: 33,554 reads of 1,000 units",
       Scenario(text_type, text_message, 33554, "t"), ""},
      {"33,555 of them", Scenario(text_type, text_message, 33555, "t"),
       "its 33555 reads of messages[0] may hold 67110000 bytes"},
      {"each message of the rule's key: the second is named",
       Scenario(BytesType(1048568) + ", " + text_type,
                R"({"class": 1, "id": 1, "type": 101}, )" + OneOfType100, 65, "b"),
       "its 65 reads of messages[1] may hold"},
      {"a raw payload is never read, however large",
       Scenario(BytesType(8),
                R"({"class": 1, "id": 1, "payload": "raw", "bytes": [)" + Zeros(2048) + "]}", 65536,
                "b"),
       ""},
      {"integers hold no more than their record: 65,536 reads of one",
       Scenario(R"({"id": 100, "fields": [{"name": "v", "type": "int64"}]})", OneOfType100, 65536,
                "v"),
       ""},
      {"65,537 paths for one message",
       Scenario(R"({"id": 100, "fields": [{"name": "v", "type": "int64"}]})", OneOfType100, 65537,
                "v"),
       "test.json: sink.reads[0].paths: 65537 paths, more than the 65536 that one message may "
       "be read with"},
      {"a message of another key is not read",
       Scenario(BytesType(1048568), R"({"class": 1, "id": 2, "type": 100})", 65, "b"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const quiran_sim::ParseResult result = quiran_sim::ParseScenario(c.scenario, "test.json");
    if (c.error.empty()) {
      EXPECT_EQ(result.error, "");
      EXPECT_TRUE(result.scenario.has_value());
    } else {
      EXPECT_FALSE(result.scenario.has_value());
      EXPECT_THAT(result.error, HasSubstr(c.error));
    }
  }
}

}  // namespace
