// The problems found with single messages: the first few listed in the summary, the rest
// only counted, in sequence order whichever kernel thread found them.
#pragma once

#include "tools/quiran_sim/run_report.h"

#include <cstddef>
#include <string>
#include <vector>

namespace quiran_sim {

class MessageProblems {
 public:
  /// Per-message problems listed before the rest are only counted.
  static constexpr std::size_t Listed = 20;

  explicit MessageProblems(RunSummary& summary) : summary_(summary) {}

  /// Lists `text` in the summary's problems while fewer than Listed came before it.
  void Add(std::string text);
  /// `count` problems that come after at least Room() others: only counted.
  void Count(std::size_t count);
  /// How many more problems may be listed at most; the text of any beyond is not needed.
  std::size_t Room() const { return count_ < Listed ? Listed - count_ : 0; }
  /// While several kernel threads deliver, Add keeps its problems back until the batch is
  /// done, so that they are listed in the order one thread would list them.
  void Hold(bool holding) { holding_ = holding; }
  /// Adds what was kept back, in the order it came.
  void AddHeld();
  /// The line that counts the problems not listed, if any.
  void Close();

 private:
  RunSummary& summary_;
  std::size_t count_ = 0;
  bool holding_ = false;
  std::vector<std::string> held_;
  std::size_t held_unlisted_ = 0;
};

}  // namespace quiran_sim
