// Text from a scenario or a module as one line of the output.
#pragma once

#include <string>
#include <string_view>

namespace quiran_sim {

/// `utf8` in double quotes, with quote, backslash and control characters escaped as in
/// JSON, so that the same line comes out on every platform.
std::string Quoted(std::string_view utf8);
/// `utf8` as it is when it holds no quote, backslash or control character, else Quoted:
/// a name from the scenario can never break an error message over two lines.
std::string Plain(std::string_view utf8);

}  // namespace quiran_sim
