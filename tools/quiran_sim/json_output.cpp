/*
 * Prints a run as JSON lines. The Output calls each build one object through Event, which puts the
 * event's name first, and hand it to Print, which writes and flushes it. The objects keep
 * insertion order, so the order of the assignments is the order of keys on the line. A quiet
 * output leaves out messages and reads, while the other events still appear. The stream belongs to
 * the caller and is not closed here.
 */
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/run_report.h"

#include "sim/utf8.h"
#include "ulk/rtl/variant.h"

#include <nlohmann/json.hpp>

namespace quiran_sim {

namespace {

using Json = nlohmann::ordered_json;

Json KeyJson(const Key& key) {
  return Json::array({key.message_class, key.message_id});
}

// The kind picks the field that is read: both integer widths share `integer`, and both string
// kinds share `text`, written as UTF-8. Other kinds give null, which ReadDone makes clear by
// printing the kind and the result beside the value.
Json ValueJson(const sim::ValueRecord& value) {
  switch (value.kind) {
    case ulk::Int32Kind:
    case ulk::Int64Kind:
      return value.integer;
    case ulk::StringKind:
    case ulk::WideStringKind:
      return sim::EncodeUtf8(value.text);
    case ulk::ByteVectorKind:
      return value.bytes;
    default:
      return nullptr;
  }
}

class JsonOutput final : public Output {
 public:
  JsonOutput(std::FILE* to, bool quiet) : to_(to), quiet_(quiet) {}

  void Start(const Scenario& scenario) override {
    Json line = Event("scenario");
    line["name"] = scenario.name;
    line["description"] = scenario.description;
    line["types"] = scenario.types.size();
    line["messages"] = scenario.published();
    line["subscribe_calls"] = scenario.subscriptions.size();
    line["threads"] = scenario.threads;
    Print(line);
  }

  void Created(ulk::Result result) override {
    Json line = Event("create");
    line["result"] = ResultName(result);
    Print(line);
  }

  void Subscribed(std::size_t call, const SubscribeCall& keys, ulk::Result result) override {
    Json line = Event("subscribe");
    line["call"] = call;
    // Set before the loop, so that a call without keys prints an empty list and not null.
    line["keys"] = Json::array();
    for (const Key& key : keys.keys) {
      line["keys"].push_back(KeyJson(key));
    }
    line["result"] = ResultName(result);
    Print(line);
  }

  void SinkChanged(bool present, std::uint64_t before) override {
    Json line = Event("sink");
    line["present"] = present;
    line["before"] = before;
    Print(line);
  }

  void Message(const MessageOutcome& outcome) override {
    if (quiet_) {
      return;
    }
    Json line = Event("message");
    line["seq"] = outcome.sequence;
    line["key"] = KeyJson(outcome.key);
    line["delivered"] = outcome.delivered;
    // A delivered message has no "reason" key at all, so readers must not count on finding one.
    if (!outcome.delivered) {
      line["reason"] = DropReasonText(outcome.reason);
    }
    Print(line);
  }

  void ReadDone(const MessageOutcome& outcome, const Read& read) override {
    if (quiet_) {
      return;
    }
    Json entry = Event("read");
    entry["seq"] = outcome.sequence;
    entry["key"] = KeyJson(outcome.key);
    entry["path"] = read.path;
    entry["result"] = ResultName(read.result);
    entry["kind"] = KindName(read.value.kind);
    entry["value"] = ValueJson(read.value);
    Print(entry);
  }

  void Note(const std::string& text) override {
    Json line = Event("note");
    line["note"] = text;
    Print(line);
  }

  void Released(std::int32_t count) override {
    Json line = Event("release");
    line["count"] = count;
    Print(line);
  }

  void Summary(const RunSummary& s) override {
    Json line = Event("summary");
    line["published"] = s.published;
    line["delivered"] = s.delivered;
    Json dropped = Json::object();
    // Reasons with a count of 0 are written too, so the object has the same keys in every summary.
    // The index serves as both enum value and place in `dropped`, so the reasons must run from 0
    // without gaps.
    for (std::size_t i = 0; i < DropReasonCount; ++i) {
      dropped[DropReasonText(static_cast<DropReason>(i))] = s.dropped[i];
    }
    line["dropped"] = dropped;
    line["subscribe_calls"] = s.subscribe_calls;
    line["subscribe_failures"] = s.subscribe_failures;
    // nlohmann reads a braced list as an object when its items are all pairs that start with a
    // string; one item of another shape would turn the whole into an array.
    line["handlers"] = {{"registered", s.handlers_registered},
                        {"refused", s.handlers_refused},
                        {"removed", s.handlers_removed},
                        {"left", s.handlers_left}};
    // Balanced takes both counts: with no block live but one bad free it is still false.
    line["host_allocator"] = {{"balanced", s.live_blocks == 0 && s.bad_frees == 0},
                              {"allocated", s.allocations},
                              {"freed", s.frees},
                              {"live", s.live_blocks},
                              {"bad_frees", s.bad_frees}};
    line["kernel_text"] = {{"balanced", s.live_text_buffers == 0 && s.bad_text_frees == 0},
                           {"buffers", s.text_conversions},
                           {"freed", s.text_frees},
                           {"live", s.live_text_buffers},
                           {"bad_frees", s.bad_text_frees}};
    line["references_left"] = s.references_left;
    line["can_unload"] = s.can_unload;
    // Notes appear only when there are some, unlike the problems below, which are written even
    // when empty.
    if (!s.notes.empty()) {
      line["notes"] = s.notes;
    }
    line["problems"] = s.problems;
    // Rests on the problems alone: an unbalanced count above does not make it false unless it is
    // also listed as a problem.
    line["ok"] = s.problems.empty();
    Print(line);
  }

 private:
  static Json Event(const char* name) {
    Json line = Json::object();
    line["event"] = name;
    return line;
  }

  void Print(const Json& line) {
    // Bytes that are not UTF-8 become replacement characters; the strict setting would throw and
    // lose the line.
    const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(text.data(), 1, text.size(), to_);
    std::fputc('\n', to_);
    // Out before the next call into the module, which may crash.
    std::fflush(to_);
  }

  std::FILE* to_;
  bool quiet_;
};

}  // namespace

std::unique_ptr<Output> MakeJsonOutput(std::FILE* to, bool quiet) {
  return std::make_unique<JsonOutput>(to, quiet);
}

}  // namespace quiran_sim
