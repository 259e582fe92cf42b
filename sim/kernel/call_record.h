// The record of every kernel operation called, across all objects of one kernel, with
// its arguments and what it did. Tests assert call sequences and arguments on it.
#pragma once

#include "contracts/kernel_object.h"
#include "sim/kernel/annotated_mutex.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace sim {

/// The kernel's operations, in the order of their slots.
enum class Operation : std::uint8_t {
  LoadModule,
  CreateChildObject,
  SetPointerProperty,
  FinishObjectCreation,
  GetPointerProperty,
  AddMessageHandler,
  RemoveMessageHandler,
  CloseObject,
  FreeKernelMemory,
  FindStructureDescriptor,
  ResolveKernelFunction,
};
constexpr std::size_t OperationCount = 11;

const char* OperationName(Operation operation);
std::ostream& operator<<(std::ostream& stream, Operation operation);

/// A pointer as the record stores it among the numeric arguments.
inline std::uintptr_t Word(const void* pointer) {
  return reinterpret_cast<std::uintptr_t>(pointer);
}

/// One call of a kernel operation.
struct KernelCall {
  /// The object the operation was called on (its first argument).
  quiran::KernelObject* object = nullptr;
  Operation operation = Operation::LoadModule;
  /// Every further argument in order, out arguments left out; pointers as words, the code
  /// page of LoadModule as its 32 bits. For LoadModule: length, code page.
  std::vector<std::uintptr_t> args;
  /// LoadModule: the `length` bytes at its name.
  std::string text;
  /// The address of the out argument, for the operations that have one.
  void* out = nullptr;
  /// What the call stored through `out`, or what GetPointerProperty returned.
  std::uintptr_t value = 0;
  /// The result code; 0 for GetPointerProperty, which has none.
  std::int32_t result = 0;
  /// A failure switch made this call fail.
  bool injected = false;
};

std::ostream& operator<<(std::ostream& stream, const KernelCall& call);

/// Thread-safe: kernel threads record property reads while host threads record the rest.
class CallRecord {
 public:
  void Add(KernelCall call);

  std::vector<KernelCall> calls() const;
  std::vector<KernelCall> CallsOf(Operation operation) const;
  /// The operations of `calls()`, in order.
  std::vector<Operation> operations() const;
  /// Calls of `operation` since the last Clear, counted also while recording is off.
  std::size_t Count(Operation operation) const;
  void Clear();
  /// Off, calls are only counted: for long runs that would fill memory.
  void set_enabled(bool enabled);

 private:
  mutable Mutex mutex_;
  std::vector<KernelCall> calls_ ULK_GUARDED_BY(mutex_);
  std::atomic<bool> enabled_{true};
  std::array<std::atomic<std::size_t>, OperationCount> counts_{};
};

}  // namespace sim
