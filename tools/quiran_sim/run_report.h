// What a run reports as it goes, and what it sums up at the end; the text and JSON
// outputs show the same events, in the same words. Both print only what is the same on
// every platform: no pointer, time or path.
#pragma once

#include "quiran_bridge/base.h"
#include "sim/host/message_sink.h"
#include "tools/quiran_sim/scenario.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace quiran_sim {

/// Why a published message did not reach the sink, in the order the summary lists them.
enum class DropReason : std::uint8_t {
  NoBridge,
  ClassNotRegistered,
  NotAStructure,
  NotSubscribed,
  NoSinkYet,
  SinkGone,
  /// The module dropped a message that it should have forwarded.
  Lost,
};
constexpr std::size_t DropReasonCount = 7;
const char* DropReasonText(DropReason reason);
/// "(class,id)", as every output shows a key.
std::string KeyText(const Key& key);
/// ulkResultName's "ResultOk", "ResultFailed", ..., or the code in hex for one the module
/// does not define.
std::string ResultName(ulk::Result result);
/// "empty", "int32", "int64", "string", "wide-string", "bytes", ... or "kind N".
std::string KindName(std::uint32_t kind);
/// A value as the text output shows it: "int32 -2", "wide-string \"d\u00e9f\"", "bytes {01 ff}".
std::string ValueText(const sim::ValueRecord& value);

struct Read {
  std::string path;  ///< UTF-8
  ulk::Result result = 0;
  sim::ValueRecord value;
};

struct MessageOutcome {
  std::uint64_t sequence = 0;
  Key key;
  bool delivered = false;
  DropReason reason = DropReason::NoBridge;
  std::vector<Read> reads;
};

struct RunSummary {
  std::uint64_t published = 0;
  std::uint64_t delivered = 0;
  std::uint64_t dropped[DropReasonCount] = {};
  std::uint32_t subscribe_calls = 0;
  std::uint32_t subscribe_failures = 0;
  std::uint32_t handlers_registered = 0;
  std::uint32_t handlers_refused = 0;
  std::uint32_t handlers_removed = 0;
  std::uint32_t handlers_left = 0;
  std::int32_t allocations = 0;
  std::int32_t frees = 0;
  std::size_t live_blocks = 0;
  std::int32_t bad_frees = 0;
  std::uint32_t text_conversions = 0;
  std::uint32_t text_frees = 0;
  std::size_t live_text_buffers = 0;
  std::uint32_t bad_text_frees = 0;
  std::int32_t references_left = 0;
  bool can_unload = false;
  /// What the module did wrong; the run exits with 1 when there is anything.
  std::vector<std::string> problems;
  /// What the module chose where the choice is its own; shown, never a problem.
  std::vector<std::string> notes;
};

class Output {
 public:
  virtual ~Output() = default;
  virtual void Start(const Scenario& scenario) = 0;
  virtual void Created(ulk::Result result) = 0;
  virtual void Subscribed(std::size_t call, const SubscribeCall& keys, ulk::Result result) = 0;
  virtual void SinkChanged(bool present, std::uint64_t before) = 0;
  /// The message's line: delivered, or dropped and why.
  virtual void Message(const MessageOutcome& outcome) = 0;
  /// One read of a delivered message, after its Message line.
  virtual void ReadDone(const MessageOutcome& outcome, const Read& read) = 0;
  virtual void Released(std::int32_t count) = 0;
  /// What the run's kernel cannot show or do, after the scenario's line.
  virtual void Note(const std::string& text) = 0;
  virtual void Summary(const RunSummary& summary) = 0;
};

/// `quiet` leaves out the line of each message and read; the summary stays.
std::unique_ptr<Output> MakeTextOutput(std::FILE* to, bool quiet);
std::unique_ptr<Output> MakeJsonOutput(std::FILE* to, bool quiet);

}  // namespace quiran_sim
