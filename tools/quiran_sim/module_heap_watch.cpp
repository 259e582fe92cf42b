#include "tools/quiran_sim/module_heap_watch.h"

#include "tools/quiran_sim/module_imports.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(_WIN32)
#include "platform/windows_api.h"
#endif

namespace quiran_sim {

namespace {

/// What the hooks share. The module may call them from any thread.
struct WatchState {
  static constexpr int MaxBlocks = 4096;
  static constexpr int MaxSlots = 64;

  std::mutex mutex;
  std::atomic<std::int32_t> fail_at{0};
  std::atomic<bool> and_later{false};
  std::atomic<std::int32_t> calls{0};
  std::atomic<std::int32_t> failures{0};
  struct Block {
    const void* start;
    bool process_heap;
  };
  Block blocks[MaxBlocks];
  int block_count = 0;
  ReplacedImport slots[MaxSlots];
  std::size_t slot_count = 0;
  bool process_heap_seen = false;
  bool allocations_seen = false;
};

WatchState state;

/// Counts one allocation and says whether it must fail.
bool NextFails() {
  const std::int32_t call = ++state.calls;
  const std::int32_t nth = state.fail_at.load();
  const bool fails = nth > 0 && (call == nth || (state.and_later.load() && call > nth));
  if (fails) {
    ++state.failures;
  }
  return fails;
}

void Took(const void* block, bool process_heap) {
  if (block == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> hold(state.mutex);
  if (state.block_count < WatchState::MaxBlocks) {
    state.blocks[state.block_count++] = WatchState::Block{block, process_heap};
  }
}

// By address: a block that realloc moved is only compared, never read.
void GaveBack(std::uintptr_t block) {
  if (block == 0) {
    return;
  }
  std::lock_guard<std::mutex> hold(state.mutex);
  for (int i = 0; i < state.block_count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(state.blocks[i].start) == block) {
      state.blocks[i] = state.blocks[--state.block_count];
      return;
    }
  }
}

bool IsLive(const void* block, bool process_heap) {
  std::lock_guard<std::mutex> hold(state.mutex);
  for (int i = 0; i < state.block_count; ++i) {
    if (state.blocks[i].start == block && state.blocks[i].process_heap == process_heap) {
      return true;
    }
  }
  return false;
}

#if defined(_WIN32)

using HeapAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using HeapReAllocFunction = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using HeapFreeFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

// The originals the loader bound; the hooks go on through them.
HeapAllocFunction original_heap_alloc = nullptr;
HeapReAllocFunction original_heap_realloc = nullptr;
HeapFreeFunction original_heap_free = nullptr;

LPVOID WINAPI WatchedHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (NextFails()) {
    return nullptr;
  }
  LPVOID block = original_heap_alloc(heap, flags, bytes);
  Took(block, heap == ::GetProcessHeap());
  return block;
}

LPVOID WINAPI WatchedHeapReAlloc(HANDLE heap, DWORD flags, LPVOID old, SIZE_T bytes) {
  if (NextFails()) {
    return nullptr;
  }
  const auto was = reinterpret_cast<std::uintptr_t>(old);
  LPVOID block = original_heap_realloc(heap, flags, old, bytes);
  if (block != nullptr) {
    GaveBack(was);
    Took(block, heap == ::GetProcessHeap());
  }
  return block;
}

BOOL WINAPI WatchedHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
  GaveBack(reinterpret_cast<std::uintptr_t>(block));
  return original_heap_free(heap, flags, block);
}

// The C run time's heap, which operator new of a statically linked C++ run time uses too.
// The module's own run time may not be validate's: the hooks go on through the functions
// its slots held, so that a block it took before the watch goes back to its own heap.
using MallocFunction = void*(__cdecl*)(std::size_t);
using CallocFunction = void*(__cdecl*)(std::size_t, std::size_t);
using ReallocFunction = void*(__cdecl*)(void*, std::size_t);
using FreeFunction = void(__cdecl*)(void*);

MallocFunction original_malloc = nullptr;
CallocFunction original_calloc = nullptr;
ReallocFunction original_realloc = nullptr;
FreeFunction original_free = nullptr;

void* __cdecl WatchedMalloc(std::size_t bytes) {
  if (NextFails()) {
    return nullptr;
  }
  void* block = original_malloc(bytes);
  Took(block, false);
  return block;
}

void* __cdecl WatchedCalloc(std::size_t count, std::size_t bytes) {
  if (NextFails()) {
    return nullptr;
  }
  void* block = original_calloc(count, bytes);
  Took(block, false);
  return block;
}

void* __cdecl WatchedRealloc(void* old, std::size_t bytes) {
  if (NextFails()) {
    return nullptr;
  }
  const auto was = reinterpret_cast<std::uintptr_t>(old);
  void* block = original_realloc(old, bytes);
  if (block != nullptr) {
    GaveBack(was);
    Took(block, false);
  }
  return block;
}

void __cdecl WatchedFree(void* block) {
  GaveBack(reinterpret_cast<std::uintptr_t>(block));
  original_free(block);
}

struct Hook {
  const char* name;
  void* replacement;
  void** original;
  bool process_heap;
  bool allocates = true;
};

const Hook hooks[] = {
    {"HeapAlloc", reinterpret_cast<void*>(&WatchedHeapAlloc),
     reinterpret_cast<void**>(&original_heap_alloc), true},
    {"HeapReAlloc", reinterpret_cast<void*>(&WatchedHeapReAlloc),
     reinterpret_cast<void**>(&original_heap_realloc), false},
    {"HeapFree", reinterpret_cast<void*>(&WatchedHeapFree),
     reinterpret_cast<void**>(&original_heap_free), false, false},
    {"malloc", reinterpret_cast<void*>(&WatchedMalloc), reinterpret_cast<void**>(&original_malloc),
     false},
    {"calloc", reinterpret_cast<void*>(&WatchedCalloc), reinterpret_cast<void**>(&original_calloc),
     false},
    {"realloc", reinterpret_cast<void*>(&WatchedRealloc),
     reinterpret_cast<void**>(&original_realloc), false},
    {"free", reinterpret_cast<void*>(&WatchedFree), reinterpret_cast<void**>(&original_free), false,
     false},
};

#else

// malloc is the process heap here; operator new is the C++ run time's, shared with the
// module, so the hooks go on through validate's own calls of the same functions.
void* WatchedMalloc(std::size_t bytes) {
  if (NextFails()) {
    return nullptr;
  }
  void* block = std::malloc(bytes);
  Took(block, true);
  return block;
}

void* WatchedCalloc(std::size_t count, std::size_t bytes) {
  if (NextFails()) {
    return nullptr;
  }
  void* block = std::calloc(count, bytes);
  Took(block, true);
  return block;
}

void* WatchedRealloc(void* old, std::size_t bytes) {
  if (NextFails()) {
    return nullptr;
  }
  const auto was = reinterpret_cast<std::uintptr_t>(old);
  void* block = std::realloc(old, bytes);
  if (block != nullptr) {
    GaveBack(was);
    Took(block, true);
  }
  return block;
}

void WatchedFree(void* block) {
  GaveBack(reinterpret_cast<std::uintptr_t>(block));
  std::free(block);
}

void* WatchedNew(std::size_t bytes) {
  if (NextFails()) {
    throw std::bad_alloc();
  }
  void* block = ::operator new(bytes);
  Took(block, false);
  return block;
}

void* WatchedNewArray(std::size_t bytes) {
  if (NextFails()) {
    throw std::bad_alloc();
  }
  void* block = ::operator new[](bytes);
  Took(block, false);
  return block;
}

void* WatchedNewNothrow(std::size_t bytes, const std::nothrow_t& tag) noexcept {
  if (NextFails()) {
    return nullptr;
  }
  void* block = ::operator new(bytes, tag);
  Took(block, false);
  return block;
}

void* WatchedNewArrayNothrow(std::size_t bytes, const std::nothrow_t& tag) noexcept {
  if (NextFails()) {
    return nullptr;
  }
  void* block = ::operator new[](bytes, tag);
  Took(block, false);
  return block;
}

void WatchedDelete(void* block) noexcept {
  GaveBack(reinterpret_cast<std::uintptr_t>(block));
  ::operator delete(block);
}

void WatchedDeleteArray(void* block) noexcept {
  GaveBack(reinterpret_cast<std::uintptr_t>(block));
  ::operator delete[](block);
}

void WatchedSizedDelete(void* block, std::size_t) noexcept {
  WatchedDelete(block);
}

void WatchedSizedDeleteArray(void* block, std::size_t) noexcept {
  WatchedDeleteArray(block);
}

struct Hook {
  const char* name;
  void* replacement;
  void** original;
  bool process_heap;
  bool allocates = true;
};

// The mangled names spell std::size_t as `m` on 64-bit targets and `j` on 32-bit ones.
#define QUIRAN_SIZE_NAME(prefix, suffix) \
  (sizeof(std::size_t) == 8 ? prefix "m" suffix : prefix "j" suffix)

const Hook hooks[] = {
    {"malloc", reinterpret_cast<void*>(&WatchedMalloc), nullptr, true},
    {"calloc", reinterpret_cast<void*>(&WatchedCalloc), nullptr, true},
    {"realloc", reinterpret_cast<void*>(&WatchedRealloc), nullptr, false},
    {"free", reinterpret_cast<void*>(&WatchedFree), nullptr, false, false},
    {QUIRAN_SIZE_NAME("_Znw", ""), reinterpret_cast<void*>(&WatchedNew), nullptr, false},
    {QUIRAN_SIZE_NAME("_Zna", ""), reinterpret_cast<void*>(&WatchedNewArray), nullptr, false},
    {QUIRAN_SIZE_NAME("_Znw", "RKSt9nothrow_t"), reinterpret_cast<void*>(&WatchedNewNothrow),
     nullptr, false},
    {QUIRAN_SIZE_NAME("_Zna", "RKSt9nothrow_t"), reinterpret_cast<void*>(&WatchedNewArrayNothrow),
     nullptr, false},
    {"_ZdlPv", reinterpret_cast<void*>(&WatchedDelete), nullptr, false, false},
    {"_ZdaPv", reinterpret_cast<void*>(&WatchedDeleteArray), nullptr, false, false},
    {QUIRAN_SIZE_NAME("_ZdlPv", ""), reinterpret_cast<void*>(&WatchedSizedDelete), nullptr, false,
     false},
    {QUIRAN_SIZE_NAME("_ZdaPv", ""), reinterpret_cast<void*>(&WatchedSizedDeleteArray), nullptr,
     false, false},
};

#undef QUIRAN_SIZE_NAME

#endif

}  // namespace

ModuleHeapWatch::ModuleHeapWatch(const sim::LoadedModule& module) {
  Start();
  state.slot_count = 0;
  state.process_heap_seen = false;
  state.allocations_seen = false;
  const void* inside = reinterpret_cast<const void*>(module.get_object_factory);
  for (const Hook& hook : hooks) {
    const std::size_t first = state.slot_count;
    state.slot_count +=
        ReplaceImport(inside, hook.name, hook.replacement, state.slots + state.slot_count,
                      WatchState::MaxSlots - state.slot_count);
    if (state.slot_count > first) {
      if (hook.original != nullptr) {
        *hook.original = state.slots[first].original;
      }
      state.process_heap_seen = state.process_heap_seen || hook.process_heap;
      state.allocations_seen = state.allocations_seen || hook.allocates;
    }
  }
}

ModuleHeapWatch::~ModuleHeapWatch() {
  for (std::size_t i = state.slot_count; i > 0; --i) {
    RestoreImport(state.slots[i - 1]);
  }
  state.slot_count = 0;
  Start();
}

bool ModuleHeapWatch::sees_process_heap() const {
  return state.process_heap_seen;
}

bool ModuleHeapWatch::sees_allocations() const {
  return state.allocations_seen;
}

void ModuleHeapWatch::Start(std::int32_t fail_at, bool and_later) {
  state.fail_at = 0;
  state.calls = 0;
  state.failures = 0;
  {
    std::lock_guard<std::mutex> hold(state.mutex);
    state.block_count = 0;
  }
  state.and_later = and_later;
  state.fail_at = fail_at;
}

std::int32_t ModuleHeapWatch::allocations() const {
  return state.calls.load();
}

std::int32_t ModuleHeapWatch::failures() const {
  return state.failures.load();
}

std::int32_t ModuleHeapWatch::live_blocks() const {
  std::lock_guard<std::mutex> hold(state.mutex);
  return state.block_count;
}

bool ModuleHeapWatch::IsLiveProcessHeapBlock(const void* block) const {
  return IsLive(block, true);
}

bool ModuleHeapWatch::IsLiveOtherBlock(const void* block) const {
  return IsLive(block, false);
}

}  // namespace quiran_sim
