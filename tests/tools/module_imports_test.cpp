// Import slots of a loaded module rewritten and put back: each page keeps the protection
// it had, a table the loader made read-only after relocation included.
#include "sim/module_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#if !defined(_WIN32)
#include "tools/quiran_sim/module_imports.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#endif

namespace {

#if !defined(_WIN32)

/// The "rwxp" of the mapping that holds `address`, from the process's own map.
std::string ProtectionAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, protection;
    fields >> range >> protection;
    const std::size_t dash = range.find('-');
    const auto start = static_cast<std::uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16));
    const auto end = static_cast<std::uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16));
    if (at >= start && at < end) {
      return protection;
    }
  }
  return "unmapped";
}

void* Replacement(std::size_t) {
  return nullptr;
}

class ModuleImports : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = sim::LoadedModule::Open(
        sim::ModulePathNextToExecutable("quiran_sim_broken_bound_at_load"), &error);
    ASSERT_NE(module_, nullptr) << error;
  }
  const void* inside() const { return reinterpret_cast<const void*>(module_->get_object_factory); }

  std::unique_ptr<sim::LoadedModule> module_;
};

TEST_F(ModuleImports, ReadOnlySlotsAreRewrittenAndPutBackWithTheirProtection) {
  quiran_sim::ReplacedImport replaced[8];
  const std::size_t count = quiran_sim::ReplaceImport(
      inside(), "malloc", reinterpret_cast<void*>(&Replacement), replaced, 8);
  ASSERT_GT(count, 0u);
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(*replaced[i].slot, reinterpret_cast<void*>(&Replacement));
    // Bound at load: the whole table is read-only once the loader is done with it.
    EXPECT_EQ(ProtectionAt(replaced[i].slot), "r--p");
  }
  for (std::size_t i = count; i > 0; --i) {
    quiran_sim::RestoreImport(replaced[i - 1]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_EQ(*replaced[i].slot, replaced[i].original);
    EXPECT_EQ(ProtectionAt(replaced[i].slot), "r--p");
  }
}

TEST_F(ModuleImports, NothingIsRewrittenForAFunctionNotImportedOrAnAddressOutsideModules) {
  quiran_sim::ReplacedImport replaced[1];
  EXPECT_EQ(quiran_sim::ReplaceImport(inside(), "quiran_no_such_import",
                                      reinterpret_cast<void*>(&Replacement), replaced, 1),
            0u);
  void* const on_heap = std::malloc(16);
  EXPECT_EQ(quiran_sim::ReplaceImport(on_heap, "malloc", reinterpret_cast<void*>(&Replacement),
                                      replaced, 1),
            0u);
  std::free(on_heap);
}

#else

TEST(ModuleImports, ReadOnlySlotsAreRewrittenAndPutBackWithTheirProtection) {
  GTEST_SKIP() << "Windows' own VirtualProtect hands back each page's protection with the "
                  "write; the ELF relocation tables are the ones whose pages need it";
}

#endif

}  // namespace
