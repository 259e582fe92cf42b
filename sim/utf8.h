// UTF-8 to and from UTF-16, for the kernel's narrow code page, the C shim and the tool.
// One decoder: the kernel reads malformed text as it comes, the tool refuses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

/// What a malformed sequence does to a decoding. Well-formed is the shortest form of a
/// code point up to U+10FFFF that is not a surrogate, with every byte present.
enum class MalformedUtf8 : std::uint8_t {
  /// Each byte that starts no well-formed sequence becomes U+FFFD, as the narrow code
  /// page reads text.
  Replace,
  /// The decoding fails: for text that must be exact, such as a scenario's.
  Refuse,
};

/// The UTF-16 of `bytes`; nothing when `malformed` is Refuse and a sequence is malformed.
std::optional<std::u16string> DecodeUtf8(std::string_view bytes, MalformedUtf8 malformed);
/// Replace: never fails.
std::u16string DecodeUtf8(std::string_view bytes);

/// Unpaired surrogates become U+FFFD.
std::string EncodeUtf8(std::u16string_view text);

}  // namespace sim
