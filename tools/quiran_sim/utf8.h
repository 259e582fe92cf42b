// UTF-8 and UTF-16 conversions for scenario text and for output.
#pragma once

#include <string>
#include <string_view>

namespace quiran_sim {

/// False when `text` is not well-formed UTF-8; `out` then holds a part of it.
bool Utf8ToUtf16(std::string_view text, std::u16string* out);
/// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
/// `text` in double quotes, with quote, backslash and control characters escaped as in
/// JSON, so that the same line comes out on every platform.
std::string Quoted(std::string_view utf8);
/// `text` as it is when it holds no quote, backslash or control character, else Quoted:
/// a name from the scenario can never break an error message over two lines.
std::string Plain(std::string_view utf8);

}  // namespace quiran_sim
