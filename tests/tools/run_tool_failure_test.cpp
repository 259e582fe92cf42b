// quiran-sim's run called directly, with an output that fails: an exception of the tool's
// own leaves RunScenario as the tool's, also from inside the sink's OnMessage, which lets
// nothing out to the module. There it used to end the process through std::terminate,
// which the run reported as a crash of the module.
#include "tests/support/module_fixture.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/runner.h"
#include "tools/quiran_sim/scenario_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using quiran_sim::MessageOutcome;
using quiran_sim::Read;

/// Throws `failure()` from the line of its choice: a message's, or a read's.
class FailingOutput final : public quiran_sim::Output {
 public:
  enum class At { Message, Read };

  FailingOutput(At at, std::function<void()> failure) : at_(at), failure_(std::move(failure)) {}

  void Start(const quiran_sim::Scenario&) override {}
  void Created(ulk::Result) override {}
  void Subscribed(std::size_t, const quiran_sim::SubscribeCall&, ulk::Result) override {}
  void SinkChanged(bool, std::uint64_t) override {}
  void Note(const std::string&) override {}
  void Message(const MessageOutcome&) override {
    ++messages;
    if (at_ == At::Message) {
      failure_();
    }
  }
  void ReadDone(const MessageOutcome&, const Read&) override {
    ++reads;
    if (at_ == At::Read) {
      failure_();
    }
  }
  void Released(std::int32_t) override {}
  void Summary(const quiran_sim::RunSummary&) override { summarised = true; }

  int messages = 0;
  int reads = 0;
  bool summarised = false;

 private:
  At at_;
  std::function<void()> failure_;
};

/// Three delivered messages, each read twice, from `threads` kernel threads.
quiran_sim::Scenario ThreeMessages(unsigned threads) {
  const std::string text = R"({"threads": )" + std::to_string(threads) + R"(,
    "types": [{"id": 100, "fields": [{"name": "v", "type": "int32"}]}],
    "messages": [{"class": 1, "id": 1, "type": 100, "values": {"v": 7}, "repeat": 3}],
    "subscribe": [[[1, 1]]],
    "sink": {"reads": [{"class": 1, "id": 1, "paths": ["v", "v"]}]}})";
  quiran_sim::ParseResult parsed = quiran_sim::ParseScenario(text, "test.json");
  EXPECT_EQ(parsed.error, "");
  return parsed.scenario ? *parsed.scenario : quiran_sim::Scenario{};
}

class RunToolFailureTest : public test_support::ModuleFixture {};

TEST_F(RunToolFailureTest, LeavesTheRunAsTheToolsOwnWhereverItHappens) {
  using At = FailingOutput::At;
  const auto out_of_memory = [] { throw std::bad_alloc(); };
  const auto runtime_error = [] { throw std::runtime_error("the disk is full"); };
  const auto unknown = [] { throw 5; };
  const struct {
    const char* what;
    unsigned threads;
    At at;
    std::function<void()> failure;
    bool out_of_memory;
    /// What the tool's failure says, when it is not std::bad_alloc.
    const char* says;
    /// The lines reached, the failing one included: the run stops there, on every thread.
    int messages;
    int reads;
  } cases[] = {
      {"in the sink, before its reads", 1, At::Message, out_of_memory, true, "", 1, 0},
      {"in the sink, after a read", 1, At::Read, out_of_memory, true, "", 1, 1},
      {"in the sink, not memory", 1, At::Read, runtime_error, false, "the disk is full", 1, 1},
      {"in the sink, of no standard type", 1, At::Message, unknown, false, "unknown type", 1, 0},
      // With several threads the lines go out after the sink calls, on a kernel thread.
      {"on a kernel thread, outside the sink", 2, At::Message, out_of_memory, true, "", 1, 0},
      {"on a kernel thread, not memory", 2, At::Message, runtime_error, false, "the disk is full",
       1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const quiran_sim::Scenario scenario = ThreeMessages(c.threads);
    FailingOutput output(c.at, c.failure);
    if (c.out_of_memory) {
      EXPECT_THROW(quiran_sim::RunScenario(scenario, *module_, output), std::bad_alloc);
    } else {
      try {
        quiran_sim::RunScenario(scenario, *module_, output);
        ADD_FAILURE() << "the run went on";
      } catch (const quiran_sim::ToolFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find(c.says), std::string::npos) << failure.what();
      }
    }
    EXPECT_EQ(output.messages, c.messages);
    EXPECT_EQ(output.reads, c.reads);
    EXPECT_FALSE(output.summarised);
    // The host still released the bridge, so nothing of the module is left alive.
    EXPECT_EQ(CanUnload(), 0);
  }
}

}  // namespace
