/*
 * Both resolvers share one template, which asks the kernel root for a function by table and id and
 * caches only a non-null answer in that function's slot.
 */
#include "bridge/kernel_text_functions.h"

#include "bridge/kernel_root.h"
#include "quiran_bridge/kernel.h"

#include <atomic>

namespace kd {

namespace {

// Two threads resolving at once store the same value, so relaxed order is enough.
template <class Function>
Function Resolve(std::atomic<Function>& slot, std::uint32_t function_id) {
  // Another thread may have filled the slot since the caller's inline test.
  Function function = slot.load(std::memory_order_relaxed);
  if (function != nullptr) {
    return function;
  }
  quiran::KernelObject* root = kernel_root.load(std::memory_order_relaxed);
  if (root == nullptr) {
    return nullptr;
  }
  // The call's own result is ignored, so an output left untouched must read as null, meaning
  // unresolved.
  void* resolved = nullptr;
  root->ResolveKernelFunction(&resolved, quiran::KernelFunctionTable, function_id);
  function = reinterpret_cast<Function>(resolved);
  // Storing a null could erase the pointer another thread has just stored.
  if (function != nullptr) {
    slot.store(function, std::memory_order_relaxed);
  }
  return function;
}

}  // namespace

quiran::KernelStringConvertFunction KernelTextFunctions::ResolveConvert() {
  return Resolve(convert_, quiran::KernelStringConvertId);
}

quiran::KernelStringCompareFunction KernelTextFunctions::ResolveCompare() {
  return Resolve(compare_, quiran::KernelStringCompareId);
}

}  // namespace kd
