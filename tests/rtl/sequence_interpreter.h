// Decodes a byte string into a sequence of operations on the run-time containers and
// runs it against standard containers holding the same contents. The model-based test
// feeds it random bytes from fixed seeds; the fuzz target feeds it the fuzzer's input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtl_test {

/// Runs the operations that `input` encodes on two wide strings, two byte vectors and a
/// variant, with allocation failures injected where the input asks for them, and checks
/// after every step the contents, the capacities by the growth rules, the allocators,
/// and that exactly the expected blocks and references are live in the host allocator
/// and the process heap. Returns the first difference found, or an empty string.
///
/// Needs the process-heap seam linked in; leaves it disarmed.
std::string RunSequence(const std::uint8_t* input, std::size_t size);

}  // namespace rtl_test
