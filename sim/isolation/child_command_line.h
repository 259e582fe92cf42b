// Windows: the command line of a child process, each argument quoted as the C
// run-time's parser reads it back, and the path of this program.
#pragma once

#if defined(_WIN32)

#include <string>

namespace sim {

std::wstring QuoteArgument(const std::wstring& argument);

/// This program's path; empty, with `error` set, when Windows does not say.
std::wstring ThisProgram(std::string* error);

}  // namespace sim

#endif
