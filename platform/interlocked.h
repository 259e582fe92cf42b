// Interlocked operations on aligned 32-bit words: the Windows services on Windows,
// sequentially consistent atomics of the compiler elsewhere.
#pragma once

#include "platform/known_system.h"

#include <cstdint>

#if defined(_WIN32)
#include "platform/windows_api.h"
#endif

namespace ulk::platform {

#if defined(_WIN32)
using AtomicWord = LONG;
#else
using AtomicWord = std::int32_t;
#endif
static_assert(sizeof(AtomicWord) == 4, "interlocked words are 32 bits");

/// Returns the incremented value.
inline AtomicWord AtomicIncrement(volatile AtomicWord* word) {
#if defined(_WIN32)
  return ::InterlockedIncrement(word);
#else
  return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST);
#endif
}

/// Returns the decremented value.
inline AtomicWord AtomicDecrement(volatile AtomicWord* word) {
#if defined(_WIN32)
  return ::InterlockedDecrement(word);
#else
  return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST);
#endif
}

/// Stores `value` and returns the value it replaced.
inline AtomicWord AtomicExchange(volatile AtomicWord* word, AtomicWord value) {
#if defined(_WIN32)
  return ::InterlockedExchange(word, value);
#else
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
#endif
}

/// A plain aligned load, for snapshots that need no ordering.
inline AtomicWord AtomicLoadRelaxed(const volatile AtomicWord* word) {
  return __atomic_load_n(word, __ATOMIC_RELAXED);
}

}  // namespace ulk::platform
