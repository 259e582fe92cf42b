// Checks of the kernel's two text functions and of FreeKernelMemory.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// ResolveKernelFunction(38, id, 0) fills both function pointers.
void ResolveTextFunctionsCheck(const CheckContext& context);
/// KernelStringConvert gives UTF-16 for 8-bit and UTF-16 text, refuses an unknown code
/// page with a negative result, and FreeKernelMemory takes each buffer back.
void ConvertTextCheck(const CheckContext& context);
/// KernelStringCompare is non-negative for equal texts and negative for unequal ones, in
/// both code pages.
void CompareTextCheck(const CheckContext& context);

}  // namespace kernel_check
