// A kernel object's function table from a class of static functions named as its slots,
// so that every kernel of the kit (the simulated one, the check's proxy) fills it alike.
#pragma once

#include "quiran_bridge/kernel.h"

namespace sim {

template <typename Dispatch>
constexpr quiran::KernelObjectTable DispatchTable() {
  return {
      &Dispatch::LoadModule,
      &Dispatch::CreateChildObject,
      &Dispatch::SetPointerProperty,
      &Dispatch::FinishObjectCreation,
      &Dispatch::GetPointerProperty,
      &Dispatch::AddMessageHandler,
      &Dispatch::RemoveMessageHandler,
      &Dispatch::CloseObject,
      &Dispatch::FreeKernelMemory,
      &Dispatch::FindStructureDescriptor,
      &Dispatch::ResolveKernelFunction,
  };
}

}  // namespace sim
