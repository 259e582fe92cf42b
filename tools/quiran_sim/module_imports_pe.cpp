// Import slots of a Windows DLL: the entries of its import address table that the loader
// filled for a function of that name, from whichever DLL it is imported. Imports by
// ordinal, and those of a library without a name table, carry no name and are left.
#include "tools/quiran_sim/module_imports.h"

#include "platform/windows_api.h"

#include <cstdint>
#include <cstring>

namespace quiran_sim {

namespace {

bool WriteSlot(void** slot, void* value) {
  DWORD protection = 0;
  if (!::VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection)) {
    return false;
  }
  *slot = value;
  DWORD ignored = 0;
  ::VirtualProtect(slot, sizeof(void*), protection, &ignored);
  return true;
}

}  // namespace

std::size_t ReplaceImport(const void* address_in_module, const char* name, void* replacement,
                          ReplacedImport* replaced, std::size_t capacity) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCWSTR>(address_in_module), &module)) {
    return 0;
  }
  auto* const base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    return 0;
  }
  std::size_t count = 0;
  for (const auto* library =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       library->Name != 0; ++library) {
    // Without its own name table a library's names were overwritten by the addresses the
    // loader bound: nothing there can be read as a name.
    if (library->OriginalFirstThunk == 0) {
      continue;
    }
    const auto* names =
        reinterpret_cast<const IMAGE_THUNK_DATA*>(base + library->OriginalFirstThunk);
    auto* slots = reinterpret_cast<void**>(base + library->FirstThunk);
    for (std::size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
      if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
        continue;
      }
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0 ||
          count == capacity) {
        continue;
      }
      void* const original = slots[i];
      if (WriteSlot(&slots[i], replacement)) {
        replaced[count++] = ReplacedImport{&slots[i], original};
      }
    }
  }
  return count;
}

void RestoreImport(const ReplacedImport& replaced) {
  WriteSlot(replaced.slot, replaced.original);
}

}  // namespace quiran_sim
