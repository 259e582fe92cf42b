// Points a loaded module's calls of an imported function at another function, so that
// validate can see and steer what the module asks of the system (its heap calls).
#pragma once

#include <cstddef>

namespace quiran_sim {

/// One import slot that was rewritten, to be put back with RestoreImport.
struct ReplacedImport {
  void** slot = nullptr;
  void* original = nullptr;
  /// The protection that the slot's page had and gets back after each write (ELF: the
  /// PROT_ flags; unused on Windows, where the write itself keeps it).
  int protection = 0;
};

/// Rewrites every slot of the module that contains `address_in_module` through which it
/// calls the imported function `name`, so that its calls reach `replacement`. Appends each
/// slot to `replaced` (at most `capacity` in all) and returns how many it rewrote: 0 when
/// the module does not import `name` by name, or its slot cannot be written. Each page
/// keeps the protection it had (a table made read-only after relocation stays so).
std::size_t ReplaceImport(const void* address_in_module, const char* name, void* replacement,
                          ReplacedImport* replaced, std::size_t capacity);

/// Puts one slot back as it was. The module must still be loaded.
void RestoreImport(const ReplacedImport& replaced);

}  // namespace quiran_sim
