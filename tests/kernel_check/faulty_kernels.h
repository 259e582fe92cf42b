// The simulated kernel with one deliberate breach of the kernel contract each, for the
// kernel check's own tests, or with one choice that the contract leaves the kernel made
// the other way. The change sits in front of the kernel's table of operations (or of its
// delivery), so the kernel itself stays as every other test knows it.
#pragma once

#include "sim/kernel_check/quiran_kernel_check.h"

#include <cstdint>

namespace kernel_check_test {

enum class Fault : std::uint8_t {
  None,
  RefusesNarrowModuleName,      // LoadModule fails for code page -12
  ReadsNameToTerminator,        // LoadModule ignores the length and reads to the zero
  ForgetsCallbackProperty,      // GetPointerProperty(0x21F01000) gives null
  WrongPayloadSize,             // delivers a structure with its byte size, not 0xFFFFFFFF
  WrongMessageId,               // delivers a message with another id than published
  RemoveKeepsDelivering,        // RemoveMessageHandler does nothing
  CloseReturnsEarly,            // CloseObject returns before running callbacks end
  DeliversAfterClose,           // CloseObject does not stop delivery
  CloseHangsWhileCallbackRuns,  // CloseObject never returns while a callback runs
  ReportsWrongTypeId,           // a structure object's GetTypeId gives another type's id
  UnknownTypeLeavesOutput,      // FindStructureDescriptor leaves the output for unknown ids
  TableWithoutEndMarker,        // field tables lack the 0xFFFFFFFF entry
  DropsDeclaredFlag,            // field tables lose the declared-type flag
  ResolveLeavesCompareEmpty,    // ResolveKernelFunction fills no KernelStringCompare
  ConvertIgnoresCodePage,       // KernelStringConvert reads every text as 8-bit
  FreeRefusesBuffers,           // FreeKernelMemory answers negative for its own buffers
  ComparePositiveForUnequal,    // KernelStringCompare gives 1 for unequal texts
  // FreeKernelMemory frees nothing and answers 0, and the adapter counts no live text
  // buffers: the converted texts are lost, which only a memory checker shows.
  LosesTextBuffers,
  // Sound choices, not faults: the module never meets either answer.
  AcceptsSecondRegistration,  // AddMessageHandler accepts a class already registered
  ConvertAcceptsAnyCodePage,  // KernelStringConvert takes an unknown code page as 8-bit
  // No breach: publish returns 100 ms after its delivery, as a kernel may. The adapter's
  // close ends the process when a publish has not returned yet, as the kernel it would
  // destroy is still in use.
  PublishReturnsLate,
};

/// The fault that the next opened kernel carries; process-wide, so that the check's
/// child processes inherit it.
void SetFault(Fault fault);
/// Opens the simulated kernel with the fault set last.
std::int32_t OpenFaultyKernel(quiran_kernel_check_adapter* adapter);

}  // namespace kernel_check_test
