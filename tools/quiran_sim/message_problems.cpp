#include "tools/quiran_sim/message_problems.h"

#include <utility>

namespace quiran_sim {

void MessageProblems::Add(std::string text) {
  if (holding_) {
    held_.push_back(std::move(text));
    return;
  }
  if (++count_ <= Listed) {
    summary_.problems.push_back(std::move(text));
  }
}

void MessageProblems::AddHeld() {
  for (std::string& problem : std::exchange(held_, {})) {
    Add(std::move(problem));
  }
}

void MessageProblems::Close() {
  if (count_ > Listed) {
    summary_.problems.push_back("and " + std::to_string(count_ - Listed) +
                                " more problems with messages");
  }
}

}  // namespace quiran_sim
