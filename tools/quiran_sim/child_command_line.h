// Windows: the command line of a child quiran-sim, each argument quoted as the C
// run-time's parser reads it back, and the path of this program.
#pragma once

#if defined(_WIN32)

#include <string>

namespace quiran_sim {

std::wstring QuoteArgument(const std::wstring& argument);

/// This program's path; empty, with `error` set, when Windows does not say.
std::wstring ThisProgram(std::string* error);

}  // namespace quiran_sim

#endif
