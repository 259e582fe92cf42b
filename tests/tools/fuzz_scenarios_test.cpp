// The scenarios of quiran-sim fuzz, without a module: every one it makes is one that run
// reads, one seed makes the same ones on every target, and shrinking keeps only edits
// after which the difference is still there.
#include "tests/support/memory_checker.h"
#include "tools/quiran_sim/fuzz_generator.h"
#include "tools/quiran_sim/fuzz_random.h"
#include "tools/quiran_sim/fuzz_scenario_text.h"
#include "tools/quiran_sim/fuzz_shrink.h"
#include "tools/quiran_sim/scenario_parser.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace {

using Json = nlohmann::ordered_json;
using quiran_sim::fuzz::GenerateScenario;
using quiran_sim::fuzz::ScenarioText;

std::string Parsed(const std::string& text) {
  const quiran_sim::ParseResult parsed = quiran_sim::ParseScenario(text, "generated");
  return parsed.scenario ? std::string() : parsed.error;
}

TEST(FuzzScenarios, EveryGeneratedScenarioIsOneThatRunReads) {
  // Under the memory checker the first 40 of each seed: the generator's and the reader's
  // memory on every kind of part; every other lane reads all 400.
  const std::uint64_t count = test_support::RunCount(400, 40);
  for (const std::uint64_t seed : {0u, 1u, 0xFFFFFFFFu}) {
    for (std::uint64_t number = 1; number <= count; ++number) {
      const std::string text = ScenarioText(GenerateScenario(seed, number));
      ASSERT_EQ(Parsed(text), "") << "seed " << seed << ", scenario " << number << ":\n" << text;
    }
  }
}

TEST(FuzzScenarios, TheTextReadsBackAsTheSameDocument) {
  for (std::uint64_t number = 1; number <= 50; ++number) {
    const Json scenario = GenerateScenario(7, number);
    EXPECT_EQ(Json::parse(ScenarioText(scenario)), scenario) << number;
  }
}

TEST(FuzzScenarios, ASeedAndNumberNameOneScenario) {
  EXPECT_EQ(ScenarioText(GenerateScenario(5, 3)), ScenarioText(GenerateScenario(5, 3)));
  std::set<std::string> texts;
  for (std::uint64_t number = 1; number <= 20; ++number) {
    texts.insert(ScenarioText(GenerateScenario(5, number)));
  }
  EXPECT_EQ(texts.size(), 20u);
  EXPECT_NE(ScenarioText(GenerateScenario(5, 1)), ScenarioText(GenerateScenario(6, 1)));
}

// The draws are plain 64-bit arithmetic: these numbers are the same on every target, so
// the scenarios made of them are too (the tools tests compare a scenario's digest).
TEST(FuzzScenarios, TheRandomNumbersAreTheSameEverywhere) {
  quiran_sim::fuzz::Random random(1, 1);
  const std::uint64_t first = random.Next();
  const std::uint64_t second = random.Next();
  quiran_sim::fuzz::Random again(1, 1);
  EXPECT_EQ(again.Next(), first);
  EXPECT_EQ(again.Next(), second);
  std::uint64_t state = 0;
  EXPECT_EQ(quiran_sim::fuzz::SplitMix64(state), 0xE220A8397B1DCDAFu);
  EXPECT_EQ(quiran_sim::fuzz::Digest(""), "cbf29ce484222325");
  EXPECT_EQ(quiran_sim::fuzz::Digest("a"), "af63dc4c8601ec8c");
  for (int i = 0; i < 1000; ++i) {
    EXPECT_LT(random.Below(7), 7u);
    const std::uint64_t between = random.Between(66, 70);
    EXPECT_GE(between, 66u);
    EXPECT_LE(between, 70u);
  }
}

TEST(FuzzScenarios, ItsTextsAreOfEveryKind) {
  bool zero_unit = false;
  bool above_latin1 = false;
  bool longer_than_16_bits = false;
  bool empty = false;
  for (std::uint64_t number = 1; number <= 300; ++number) {
    const std::string text = GenerateScenario(2, number).dump();
    zero_unit = zero_unit || text.find("\\u0000") != std::string::npos;
    above_latin1 = above_latin1 || text.find("\xCE\xA9") != std::string::npos;
    longer_than_16_bits =
        longer_than_16_bits || text.find(std::string(65536, 'q')) != std::string::npos;
    empty = empty || text.find(":\"\"") != std::string::npos;
  }
  EXPECT_TRUE(zero_unit);
  EXPECT_TRUE(above_latin1);
  EXPECT_TRUE(longer_than_16_bits);
  EXPECT_TRUE(empty);
}

/// A scenario "differs" while a message has a value of 5 in field x.
bool HasFive(const Json& scenario) {
  if (!scenario.contains("messages")) {
    return false;
  }
  for (const Json& message : scenario["messages"]) {
    if (message.contains("values") && message["values"].value("x", 0) == 5) {
      return true;
    }
  }
  return false;
}

const char five_scenario[] = R"({
  "name": "five", "threads": 3,
  "types": [{"id": 100, "fields": [{"name": "x", "type": "int32"}, {"name": "y", "type": "text"}]},
            {"id": 101, "fields": [{"name": "z", "type": "uint8"}]}],
  "messages": [{"class": 1, "id": 1, "type": 100, "values": {"x": 3, "y": "abcdef"}},
               {"class": 1, "id": 2, "type": 100, "values": {"x": 5, "y": "long text here"}},
               {"class": 2, "id": 1, "type": 101, "values": {"z": 200}, "repeat": 3}],
  "subscribe": [[[1, 1], [1, 2], [2, 1]]],
  "sink": {"reads": [{"class": 1, "id": 2, "paths": ["x", "y", "missing"]}]}
})";

const auto reads = [](const Json& candidate) { return Parsed(ScenarioText(candidate)).empty(); };

TEST(FuzzShrink, KeepsOnlyWhatTheDifferenceNeeds) {
  std::size_t runs = 0;
  const quiran_sim::fuzz::ShrinkResult shrunk = quiran_sim::fuzz::Shrink(
      Json::parse(five_scenario), reads,
      [&runs](const Json& candidate) {
        ++runs;
        return HasFive(candidate);
      },
      1000);
  EXPECT_FALSE(shrunk.stopped_early);
  EXPECT_EQ(shrunk.runs, runs);
  // One message with x = 5, one type with only x, and nothing else that may go.
  EXPECT_EQ(shrunk.scenario.dump(),
            R"({"name":"five","types":[{"id":100,"fields":[{"name":"x","type":"int32"}]}],)"
            R"("messages":[{"class":0,"id":0,"type":100,"values":{"x":5}}]})");
  EXPECT_TRUE(reads(shrunk.scenario));
}

TEST(FuzzShrink, StopsWhenItsRunsAreUsedUp) {
  std::size_t runs = 0;
  const quiran_sim::fuzz::ShrinkResult shrunk = quiran_sim::fuzz::Shrink(
      Json::parse(five_scenario), reads,
      [&runs](const Json& candidate) {
        ++runs;
        return HasFive(candidate);
      },
      3);
  EXPECT_TRUE(shrunk.stopped_early);
  EXPECT_EQ(runs, 3u);
  EXPECT_TRUE(HasFive(shrunk.scenario));
}

TEST(FuzzShrink, RunsNothingThatDoesNotRead) {
  const quiran_sim::fuzz::ShrinkResult shrunk = quiran_sim::fuzz::Shrink(
      Json::parse(five_scenario), reads,
      [](const Json& candidate) {
        EXPECT_TRUE(reads(candidate));
        return HasFive(candidate);
      },
      1000);
  EXPECT_TRUE(HasFive(shrunk.scenario));
}

}  // namespace
