// A progress line on standard error for runs longer than a second, only when standard
// error is a terminal; never on standard output, which stays the same on every run.
#pragma once

#include <chrono>
#include <cstdint>

namespace quiran_sim {

class Progress {
 public:
  explicit Progress(std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(std::uint64_t done);

 private:
  const std::uint64_t total_;
  const bool terminal_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool shown_ = false;
};

}  // namespace quiran_sim
