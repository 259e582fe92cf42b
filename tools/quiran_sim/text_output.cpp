#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/run_report.h"

#include <string>

namespace quiran_sim {

namespace {

class TextOutput final : public Output {
 public:
  TextOutput(std::FILE* to, bool quiet) : to_(to), quiet_(quiet) {}

  void Start(const Scenario& scenario) override {
    // The colon depends on the description, so a scenario without one prints its bare name and no
    // dangling ": ".
    Line("scenario " + scenario.name + (scenario.description.empty() ? "" : ": ") +
         scenario.description);
    Line("  structure types " + std::to_string(scenario.types.size()) + ", messages " +
         std::to_string(scenario.published()) + ", Subscribe calls " +
         std::to_string(scenario.subscriptions.size()) + ", kernel threads " +
         std::to_string(scenario.threads));
  }

  void Created(ulk::Result result) override { Line("create bridge: " + ResultName(result)); }

  void Subscribed(std::size_t call, const SubscribeCall& keys, ulk::Result result) override {
    std::string text = "subscribe " + std::to_string(call) + ":";
    for (const Key& key : keys.keys) {
      text += " " + KeyText(key);
    }
    // Says so explicitly, because a call with an empty key list is a valid case and would
    // otherwise look like a cut-off line.
    if (keys.keys.empty()) {
      text += " no keys";
    }
    Line(text + " -> " + ResultName(result));
  }

  void SinkChanged(bool present, std::uint64_t before) override {
    Line(std::string(present ? "sink appears" : "sink goes away") + " before #" +
         std::to_string(before));
  }

  void Message(const MessageOutcome& outcome) override {
    if (quiet_) {
      return;
    }
    const std::string head = "#" + std::to_string(outcome.sequence) + " " + KeyText(outcome.key);
    if (!outcome.delivered) {
      Line(head + " dropped: " + DropReasonText(outcome.reason));
      return;
    }
    Line(head + " delivered");
  }

  void ReadDone(const MessageOutcome& outcome, const Read& read) override {
    if (quiet_) {
      return;
    }
    Line("#" + std::to_string(outcome.sequence) + " " + KeyText(outcome.key) + " " +
         Quoted(read.path) + " " + ResultName(read.result) + " " + ValueText(read.value));
  }

  void Note(const std::string& text) override { Line("note: " + text); }

  void Released(std::int32_t count) override {
    Line("release bridge: count " + std::to_string(count));
  }

  void Summary(const RunSummary& s) override {
    Line("summary");
    Row("published", std::to_string(s.published));
    Row("delivered", std::to_string(s.delivered));
    // The total is not stored in the summary; it is added up here from the counts per reason.
    // `why` gathers the nonzero ones and opens its bracket with the first, so counts of 2 and 1
    // read "3 (first reason 2, second reason 1)". The closing bracket is added when the row is
    // written.
    std::uint64_t dropped = 0;
    std::string why;
    for (std::size_t i = 0; i < DropReasonCount; ++i) {
      dropped += s.dropped[i];
      if (s.dropped[i] != 0) {
        why += std::string(why.empty() ? " (" : ", ") + DropReasonText(static_cast<DropReason>(i)) +
               " " + std::to_string(s.dropped[i]);
      }
    }
    Row("dropped", std::to_string(dropped) + (why.empty() ? "" : why + ")"));
    Row("Subscribe calls", std::to_string(s.subscribe_calls) + ", " +
                               std::to_string(s.subscribe_failures) + " failed");
    Row("handlers", "registered " + std::to_string(s.handlers_registered) + ", refused " +
                        std::to_string(s.handlers_refused) + ", removed " +
                        std::to_string(s.handlers_removed) + ", left " +
                        std::to_string(s.handlers_left));
    // Balance is judged by blocks still live and by bad frees, not by comparing the two totals
    // printed in the row.
    const bool heap = s.live_blocks == 0 && s.bad_frees == 0;
    Row("host allocator", std::string(heap ? "balanced" : "NOT BALANCED") + ": " +
                              std::to_string(s.allocations) + " allocated, " +
                              std::to_string(s.frees) + " freed");
    const bool text = s.live_text_buffers == 0 && s.bad_text_frees == 0;
    Row("kernel text", std::string(text ? "balanced" : "NOT BALANCED") + ": " +
                           std::to_string(s.text_conversions) + " buffers, " +
                           std::to_string(s.text_frees) + " freed");
    Row("references left", std::to_string(s.references_left));
    Row("module unload", s.can_unload ? "yes" : "NO");
    if (!s.notes.empty()) {
      Line("notes");
      for (const std::string& note : s.notes) {
        Line("  " + note);
      }
    }
    // The verdict depends on the problems list alone. The "NOT BALANCED" and "NO" cells above do
    // not change it by themselves.
    if (s.problems.empty()) {
      Line("ok: the module behaved");
      return;
    }
    Line("problems");
    for (const std::string& problem : s.problems) {
      Line("  " + problem);
    }
    Line("FAILED: the module misbehaved");
  }

 private:
  void Line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to_);
    std::fputc('\n', to_);
    // Out before the next call into the module, which may crash.
    std::fflush(to_);
  }
  // Pads the indented label to 20 columns so that the values line up: "published" with its indent
  // is 11 characters and gets 9 spaces. resize would also cut a longer label, so a new one must
  // stay within 18 characters.
  void Row(const char* name, const std::string& value) {
    std::string line = "  ";
    line += name;
    line.resize(20, ' ');
    Line(line + value);
  }

  // Borrowed from the caller: this class writes and flushes but does not close the stream, which
  // must stay open as long as the output is used.
  std::FILE* to_;
  bool quiet_;
};

}  // namespace

std::unique_ptr<Output> MakeTextOutput(std::FILE* to, bool quiet) {
  return std::make_unique<TextOutput>(to, quiet);
}

}  // namespace quiran_sim
