// The record of every kernel operation called, across all objects of one kernel, with
// its arguments and what it did. Tests assert call sequences and arguments on it.
#pragma once

#include "quiran_bridge/kernel.h"
#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/bounded_record.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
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

/// A call of `operation` on `self` about to be made, for the record. Never throws: a call
/// whose arguments find no memory is recorded without them.
KernelCall BeginCall(quiran::KernelObject* self, Operation operation,
                     std::initializer_list<std::uintptr_t> args, void* out = nullptr) noexcept;

/// Thread-safe: kernel threads record property reads while host threads record the rest.
/// Keeps the first DefaultRecordLimit calls since the last Clear unless told otherwise.
class CallRecord {
 public:
  /// Never throws: a call that finds no memory to be kept in is only counted.
  void Add(KernelCall call) noexcept;

  std::vector<KernelCall> calls() const;
  std::vector<KernelCall> CallsOf(Operation operation) const;
  /// The operations of `calls()`, in order.
  std::vector<Operation> operations() const;
  /// Calls of `operation` since the last Clear, counted also while recording is off or
  /// the limit is reached.
  std::size_t Count(Operation operation) const;
  void Clear();
  /// Off, calls are only counted.
  void set_enabled(bool enabled) { record_.set_enabled(enabled); }
  /// Keeps at most `limit` calls (NoRecordLimit: all of them).
  void set_limit(std::size_t limit) { record_.set_limit(limit); }
  std::size_t limit() const { return record_.limit(); }
  /// Calls kept now, and calls that were not kept because no memory was left.
  std::size_t kept() const { return record_.kept(); }
  std::size_t lost() const { return record_.lost(); }

 private:
  mutable Mutex mutex_;
  // Its entries only under mutex_; its switches and counts are atomics, read without it.
  BoundedRecord<KernelCall> record_;
  std::array<std::atomic<std::size_t>, OperationCount> counts_{};
};

}  // namespace sim
