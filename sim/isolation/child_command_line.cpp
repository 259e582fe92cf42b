#include "sim/isolation/child_command_line.h"

#if defined(_WIN32)

#include "platform/windows_api.h"

namespace sim {

std::wstring QuoteArgument(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

std::wstring ThisProgram(std::string* error) {
  std::wstring program(32768, L'\0');
  const DWORD length =
      ::GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size()));
  if (length == 0 || length >= program.size()) {
    *error = "GetModuleFileNameW failed with error " + std::to_string(::GetLastError());
    return std::wstring();
  }
  program.resize(length);
  return program;
}

}  // namespace sim

#endif
