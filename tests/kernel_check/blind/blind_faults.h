// The faults that the broken kernel can carry, one at a time, chosen by name through the
// environment variable QUIRAN_BLIND_FAULT when the adapter opens ("none" and
// "sound-choices": sound kernels).
#pragma once

#include <cstring>

namespace blind {

// Ties each fault of the broken kernel to the name that selects it and to a sentence on what goes
// wrong. FaultNamed turns a name into an enum value by searching the table from the top, so a
// value without a row there cannot be chosen by name. The harm demo prints the same table as its
// usage text and switches on the enum to pick a scenario. The kernel test spells the names out
// again in its parameter list, so a renamed row has to be renamed there as well.
enum class Fault {
  None,
  SoundChoices,
  LoadModuleOnce,
  CreateChildShared,
  RemoveFirstOfClass,
  AddClassPerKernel,
  AddInCallbackDeadlock,
  AddInCallbackDropped,
  CloseInCallbackWaitsAll,
  CloseInCallbackNoWait,
  CloseCheckThenCount,
  PropertyKernelWide,
  Property32Bit,
  ConvertUtf8AsLatin1,
  ConvertCut255,
  ConvertLengthCodePoints,
  ConvertSharedBuffer,
  CompareLowByte,
  FreeNotFreeing,
  FreeOldest,
  DescriptorLowBits,
  DescriptorCacheUnknown,
  DescriptorSharedTable,
  ResolvePerKernel,
  DeliveryTruncatedCopy,
};

// The pointers refer to string literals, so a row owns nothing and the whole table can be a
// compile-time constant.
struct FaultEntry {
  const char* name;
  Fault fault;
  const char* what;
};

// Rows are found by name and not by position, so their order need not follow the enum. Names must
// stay unique, because the search stops at the first match and a second row of the same name would
// never be reached.
inline constexpr FaultEntry Faults[] = {
    {"none", Fault::None, "a sound kernel"},
    // No fault: the choices that the contract leaves the kernel, made otherwise than
    // "none" and the simulated kernel make them.
    {"sound-choices", Fault::SoundChoices,
     "a sound kernel that delivers on two threads of its own, compares UTF-16 only and "
     "without regard to case, gives a fresh descriptor per call, accepts a class registered "
     "again on a receiver and converts a code page it does not know as 8-bit"},
    {"load-module-once", Fault::LoadModuleOnce,
     "LoadModule refuses a module that is loaded already"},
    {"create-child-shared", Fault::CreateChildShared,
     "CreateChildObject hands every caller the same receiver while it is open"},
    {"remove-first-of-class", Fault::RemoveFirstOfClass,
     "RemoveMessageHandler removes the class from the oldest receiver that has it"},
    {"add-class-per-kernel", Fault::AddClassPerKernel,
     "AddMessageHandler refuses a class that another receiver registered"},
    {"add-in-callback-deadlock", Fault::AddInCallbackDeadlock,
     "delivery holds the handler lock across the callback, which AddMessageHandler takes"},
    {"add-in-callback-dropped", Fault::AddInCallbackDropped,
     "AddMessageHandler from inside a callback answers 0 but registers nothing"},
    {"close-in-callback-waits-all", Fault::CloseInCallbackWaitsAll,
     "CloseObject waits until no callback of any receiver runs, its caller's included"},
    {"close-in-callback-no-wait", Fault::CloseInCallbackNoWait,
     "CloseObject waits for nothing when called from inside any callback"},
    {"close-check-then-count", Fault::CloseCheckThenCount,
     "delivery checks closing, then counts the callback in flight later"},
    {"property-kernel-wide", Fault::PropertyKernelWide,
     "pointer properties are kept per kernel, not per object"},
    {"property-32-bit", Fault::Property32Bit, "pointer properties are kept in 32-bit words"},
    {"convert-utf8-as-latin1", Fault::ConvertUtf8AsLatin1,
     "KernelStringConvert reads code page -12 one byte per unit"},
    {"convert-cut-255", Fault::ConvertCut255, "KernelStringConvert keeps at most 255 units"},
    {"convert-length-code-points", Fault::ConvertLengthCodePoints,
     "KernelStringConvert reports the length in code points, not UTF-16 units"},
    {"convert-shared-buffer", Fault::ConvertSharedBuffer,
     "KernelStringConvert fills one scratch buffer per thread"},
    {"compare-low-byte", Fault::CompareLowByte,
     "KernelStringCompare compares the low byte of each unit only"},
    {"free-not-freeing", Fault::FreeNotFreeing, "FreeKernelMemory answers 0 and frees nothing"},
    {"free-oldest", Fault::FreeOldest,
     "FreeKernelMemory frees the oldest buffer handed out, whatever it is given"},
    {"descriptor-low-bits", Fault::DescriptorLowBits,
     "FindStructureDescriptor finds types by the low 16 bits of their id"},
    {"descriptor-cache-unknown", Fault::DescriptorCacheUnknown,
     "FindStructureDescriptor answers an unknown id with the last descriptor found"},
    {"descriptor-shared-table", Fault::DescriptorSharedTable,
     "FindStructureDescriptor copies the field table into one record per kernel"},
    {"resolve-per-kernel", Fault::ResolvePerKernel,
     "the resolved text functions refuse work once the kernel that resolved them is gone"},
    {"delivery-truncated-copy", Fault::DeliveryTruncatedCopy,
     "delivery hands the callback a 64-byte copy of the structure"},
};

// The harm demo sets the variable through this constant, while the kernel test writes the same
// string as a literal; the two have to change together.
inline constexpr const char* FaultVariable = "QUIRAN_BLIND_FAULT";

/// The fault of that name; false for a name that is none of them.
inline bool FaultNamed(const char* name, Fault* out) {
  // The comparison is exact and minds case: "free-oldest" stops at its row with Fault::FreeOldest,
  // while "free" or "Free-Oldest" runs through the whole table. The name must not be null, as
  // strcmp reads it at once.
  for (const FaultEntry& entry : Faults) {
    if (std::strcmp(entry.name, name) == 0) {
      *out = entry.fault;
      return true;
    }
  }
  // The output is not written on this path, so the caller keeps the value it started with, such as
  // Fault::None in the harm demo's main.
  return false;
}

}  // namespace blind
