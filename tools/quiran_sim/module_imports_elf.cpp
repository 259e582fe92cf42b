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

/// Where the loader made a segment read-only after relocating it, and the pages' own
/// protections, as the program headers say.
struct Layout {
  const dl_phdr_info* info;
  std::uintptr_t relro_start = 0;
  std::uintptr_t relro_end = 0;
};

struct Search {
  std::uintptr_t address;
  const char* name;
  void* replacement;
  ReplacedImport* replaced;
  std::size_t capacity;
  std::size_t count = 0;
  bool found_module = false;
  Layout layout{nullptr};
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

std::uintptr_t PageSize() {
  return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

/// The protection of the page that holds `slot`, or -1 when no segment of the module
/// holds it.
int ProtectionOf(const Layout& layout, std::uintptr_t slot) {
  const dl_phdr_info& info = *layout.info;
  const std::uintptr_t page = slot & ~(PageSize() - 1);
  for (int i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info.dlpi_phdr[i];
    const std::uintptr_t start = info.dlpi_addr + segment.p_vaddr;
    if (segment.p_type != PT_LOAD || slot < start || slot - start >= segment.p_memsz) {
      continue;
    }
    int protection = ((segment.p_flags & PF_R) != 0 ? PROT_READ : 0) |
                     ((segment.p_flags & PF_W) != 0 ? PROT_WRITE : 0) |
                     ((segment.p_flags & PF_X) != 0 ? PROT_EXEC : 0);
    // The loader protects the whole pages of that range only.
    const std::uintptr_t mask = ~(PageSize() - 1);
    if (page >= (layout.relro_start & mask) && page + PageSize() <= (layout.relro_end & mask)) {
      protection &= ~PROT_WRITE;
    }
    return protection;
  }
  return -1;
}

/// Writes `value` to `slot`, opening its page for the write alone when it is not
/// writable.
bool WriteSlot(void** slot, void* value, int protection) {
  if ((protection & PROT_WRITE) != 0) {
    *slot = value;
    return true;
  }
  void* const page =
      reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(slot) & ~(PageSize() - 1));
  if (::mprotect(page, PageSize(), protection | PROT_WRITE) != 0) {
    return false;
  }
  *slot = value;
  ::mprotect(page, PageSize(), protection);
  return true;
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
    const int protection = ProtectionOf(search.layout, reinterpret_cast<std::uintptr_t>(slot));
    void* const original = *slot;
    if (protection < 0 || !WriteSlot(slot, search.replacement, protection)) {
      continue;
    }
    search.replaced[search.count++] = ReplacedImport{slot, original, protection};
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
  search.layout.info = info;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(base + segment.p_vaddr);
    } else if (segment.p_type == PT_GNU_RELRO) {
      search.layout.relro_start = base + segment.p_vaddr;
      search.layout.relro_end = base + segment.p_vaddr + segment.p_memsz;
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
  WriteSlot(replaced.slot, replaced.original, replaced.protection);
}

}  // namespace quiran_sim
