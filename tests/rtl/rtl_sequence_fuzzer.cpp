// libFuzzer entry: the fuzzer's input drives the same operation sequences as the
// model-based test. Any difference from the standard containers stops the run.
#include "sequence_interpreter.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string difference = rtl_test::RunSequence(data, size);
  if (!difference.empty()) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    std::abort();
  }
  return 0;
}
