// Checks of the kernel's two text functions and of FreeKernelMemory.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// ResolveKernelFunction(38, id, 0) fills both function pointers.
void ResolveTextFunctionsCheck(const CheckContext& context);
/// KernelStringConvert gives UTF-16 of the exact length for 8-bit (UTF-8, non-ASCII
/// included) and UTF-16 text, and FreeKernelMemory takes each buffer back; a note tells of
/// an unknown code page converted rather than refused.
void ConvertTextCheck(const CheckContext& context);
/// KernelStringConvert of texts longer than 255 units, up to the 0xFFFF units that the
/// module lets it read, gives each unit, in both code pages.
void ConvertLongTextCheck(const CheckContext& context);
/// Every buffer that KernelStringConvert handed out is really freed by FreeKernelMemory,
/// and freeing one leaves the others alone.
void FreeTextCheck(const CheckContext& context);
/// KernelStringCompare, called as the module calls it (code page 1200), is non-negative
/// for equal texts and negative for unequal ones, non-ASCII ones included.
void CompareTextCheck(const CheckContext& context);
/// Text functions resolved once keep working on a later kernel of the process.
void ResolveOncePerProcessCheck(const CheckContext& context);

}  // namespace kernel_check
