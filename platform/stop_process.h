// Ends the process at once for a misuse that going on would turn into corruption.
#pragma once

namespace ulk::platform {

/// Writes "quiran_bridge: <reason>" as a line to standard error and aborts.
[[noreturn]] void StopProcess(const char* reason) noexcept;

}  // namespace ulk::platform
