// Import slots of an ELF shared object: the global offset table entries that its
// relocations against a symbol of that name fill, whether the calls go through the PLT
// (jump slots) or load the address directly (global data).
#include "tools/quiran_sim/module_imports.h"

#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace quiran_sim {

namespace {

#if defined(__x86_64__)
#define QUIRAN_R_TYPE ELF64_R_TYPE
#define QUIRAN_R_SYM ELF64_R_SYM
constexpr std::uint32_t JumpSlot = R_X86_64_JUMP_SLOT;
constexpr std::uint32_t GlobalData = R_X86_64_GLOB_DAT;
#elif defined(__i386__)
#define QUIRAN_R_TYPE ELF32_R_TYPE
#define QUIRAN_R_SYM ELF32_R_SYM
constexpr std::uint32_t JumpSlot = R_386_JMP_SLOT;
constexpr std::uint32_t GlobalData = R_386_GLOB_DAT;
#else
#error "import slots are known for x86 and x86-64 only"
#endif

struct Search {
  std::uintptr_t address;
  const char* name;
  void* replacement;
  ReplacedImport* replaced;
  std::size_t capacity;
  std::size_t count = 0;
  bool found_module = false;
};

bool Contains(const dl_phdr_info& info, std::uintptr_t address) {
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && address >= start && address - start < segment.p_memsz) {
      return true;
    }
  }
  return false;
}

bool MakeWritable(void** slot) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(slot) & ~(page - 1);
  // A table made read-only after relocation stays writable from here on: harmless in a
  // check's own process, and the table's first protection is not known to restore it.
  return ::mprotect(reinterpret_cast<void*>(start), page * 2, PROT_READ | PROT_WRITE) == 0;
}

template <class Relocation>
void Rewrite(Search& search, std::uintptr_t base, const Relocation* first, std::size_t bytes,
             const ElfW(Sym) * symbols, const char* names) {
  const std::size_t count = bytes / sizeof(Relocation);
  for (std::size_t i = 0; i < count; ++i) {
    const Relocation& relocation = first[i];
    const auto type = static_cast<std::uint32_t>(QUIRAN_R_TYPE(relocation.r_info));
    const auto symbol = static_cast<std::size_t>(QUIRAN_R_SYM(relocation.r_info));
    if ((type != JumpSlot && type != GlobalData) || symbol == 0 ||
        std::strcmp(names + symbols[symbol].st_name, search.name) != 0 ||
        search.count == search.capacity) {
      continue;
    }
    void** slot = reinterpret_cast<void**>(base + relocation.r_offset);
    if (!MakeWritable(slot)) {
      continue;
    }
    search.replaced[search.count++] = ReplacedImport{slot, *slot};
    *slot = search.replacement;
  }
}

int Visit(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  if (search.found_module || !Contains(*info, search.address)) {
    return 0;
  }
  search.found_module = true;
  const std::uintptr_t base = info->dlpi_addr;
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + info->dlpi_phdr[i].p_vaddr);
    }
  }
  if (dynamic == nullptr) {
    return 1;
  }
  // The loader turns the table addresses of the dynamic section into absolute ones;
  // unrelocated ones lie below the load address.
  const auto at = [base](ElfW(Addr) value) { return value < base ? base + value : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* names = nullptr;
  std::uintptr_t plt = 0, rela = 0, rel = 0;
  std::size_t plt_bytes = 0, rela_bytes = 0, rel_bytes = 0;
  ElfW(Sxword) plt_kind = 0;
  for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
    switch (entry->d_tag) {
      case DT_SYMTAB:
        symbols = reinterpret_cast<const ElfW(Sym)*>(at(entry->d_un.d_ptr));
        break;
      case DT_STRTAB:
        names = reinterpret_cast<const char*>(at(entry->d_un.d_ptr));
        break;
      case DT_JMPREL:
        plt = at(entry->d_un.d_ptr);
        break;
      case DT_PLTRELSZ:
        plt_bytes = entry->d_un.d_val;
        break;
      case DT_PLTREL:
        plt_kind = static_cast<ElfW(Sxword)>(entry->d_un.d_val);
        break;
      case DT_RELA:
        rela = at(entry->d_un.d_ptr);
        break;
      case DT_RELASZ:
        rela_bytes = entry->d_un.d_val;
        break;
      case DT_REL:
        rel = at(entry->d_un.d_ptr);
        break;
      case DT_RELSZ:
        rel_bytes = entry->d_un.d_val;
        break;
      default:
        break;
    }
  }
  if (symbols == nullptr || names == nullptr) {
    return 1;
  }
  if (rela != 0) {
    Rewrite(search, base, reinterpret_cast<const ElfW(Rela)*>(rela), rela_bytes, symbols, names);
  }
  if (rel != 0) {
    Rewrite(search, base, reinterpret_cast<const ElfW(Rel)*>(rel), rel_bytes, symbols, names);
  }
  if (plt != 0 && plt_kind == DT_RELA) {
    Rewrite(search, base, reinterpret_cast<const ElfW(Rela)*>(plt), plt_bytes, symbols, names);
  } else if (plt != 0) {
    Rewrite(search, base, reinterpret_cast<const ElfW(Rel)*>(plt), plt_bytes, symbols, names);
  }
  return 1;
}

}  // namespace

std::size_t ReplaceImport(const void* address_in_module, const char* name, void* replacement,
                          ReplacedImport* replaced, std::size_t capacity) {
  Search search{reinterpret_cast<std::uintptr_t>(address_in_module), name, replacement, replaced,
                capacity};
  ::dl_iterate_phdr(&Visit, &search);
  return search.count;
}

void RestoreImport(const ReplacedImport& replaced) {
  *replaced.slot = replaced.original;
}

}  // namespace quiran_sim
