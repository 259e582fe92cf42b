#include "tools/quiran_sim/progress.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define QUIRAN_SIM_ISATTY _isatty
#define QUIRAN_SIM_FILENO _fileno
#else
#include <unistd.h>
#define QUIRAN_SIM_ISATTY isatty
#define QUIRAN_SIM_FILENO fileno
#endif

namespace quiran_sim {

Progress::Progress(std::uint64_t total)
    : total_(total),
      terminal_(QUIRAN_SIM_ISATTY(QUIRAN_SIM_FILENO(stderr)) != 0),
      start_(std::chrono::steady_clock::now()),
      last_(start_) {}

Progress::~Progress() {
  if (shown_) {
    std::fprintf(stderr, "\r%60s\r", "");
  }
}

void Progress::Update(std::uint64_t done) {
  if (!terminal_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) {
    return;
  }
  last_ = now;
  shown_ = true;
  std::fprintf(stderr, "\rquiran-sim: message %llu of %llu", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(total_));
  std::fflush(stderr);
}

}  // namespace quiran_sim
