// Result codes of the simulated kernel. The module treats every negative value alike;
// distinct values let a test see why a call failed.
#pragma once

#include <cstdint>

namespace sim {

constexpr std::int32_t KernelOk = 0;
/// A failure switch fired: the call had no effect.
constexpr std::int32_t KernelInjectedFailure = -100;
/// AddMessageHandler for a class that the object has registered already.
constexpr std::int32_t KernelAlreadyRegistered = -101;
/// An unknown structure type or function id, or a handler class that is not registered.
constexpr std::int32_t KernelNotFound = -102;
/// A null out argument, a null text, an unknown code page, memory the kernel never gave.
constexpr std::int32_t KernelInvalidArgument = -103;
/// No memory was left: for the buffer KernelStringConvert hands out, an object, a
/// property or a handler.
constexpr std::int32_t KernelOutOfMemory = -104;
/// KernelStringCompare: the two texts differ.
constexpr std::int32_t KernelTextsDiffer = -1;

}  // namespace sim
