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

void MessageProblems::Count(std::size_t count) {
  if (holding_) {
    held_unlisted_ += count;
  } else {
    count_ += count;
  }
}

void MessageProblems::AddHeld() {
  for (std::string& problem : std::exchange(held_, {})) {
    Add(std::move(problem));
  }
  // Each came after Room() problems of its own message, so where it falls among those
  // held back changes nothing that is listed.
  count_ += std::exchange(held_unlisted_, 0);
}

void MessageProblems::Close() {
  if (count_ > Listed) {
    summary_.problems.push_back("and " + std::to_string(count_ - Listed) +
                                " more problems with messages");
  }
}

}  // namespace quiran_sim
