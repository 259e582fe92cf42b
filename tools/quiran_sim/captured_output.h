// Catches what this process writes to its standard output and standard error, and on
// Windows the strings it sends to the debugger, from construction to Finish; the
// descriptors and handles are put back then, or on destruction.
#pragma once

#include <cstdio>
#include <string>

namespace quiran_sim {

struct CapturedText {
  std::string written;
  /// OutputDebugString calls seen (Windows; always 0 elsewhere).
  unsigned debugger_strings = 0;
};

class CapturedOutput {
 public:
  CapturedOutput();
  ~CapturedOutput();
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  /// Whether the capture runs: false when no temporary file could be made.
  bool active() const { return file_ != nullptr; }
  /// Puts the descriptors back and gives what was written meanwhile.
  CapturedText Finish();

 private:
  std::FILE* file_ = nullptr;
  int saved_out_ = -1;
  int saved_err_ = -1;
#if defined(_WIN32)
  void* saved_out_handle_ = nullptr;
  void* saved_err_handle_ = nullptr;
  void* debugger_watch_ = nullptr;
#endif
};

}  // namespace quiran_sim
