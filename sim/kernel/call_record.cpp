#include "sim/kernel/call_record.h"

#include <ios>
#include <ostream>

namespace sim {

const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::LoadModule:
      return "LoadModule";
    case Operation::CreateChildObject:
      return "CreateChildObject";
    case Operation::SetPointerProperty:
      return "SetPointerProperty";
    case Operation::FinishObjectCreation:
      return "FinishObjectCreation";
    case Operation::GetPointerProperty:
      return "GetPointerProperty";
    case Operation::AddMessageHandler:
      return "AddMessageHandler";
    case Operation::RemoveMessageHandler:
      return "RemoveMessageHandler";
    case Operation::CloseObject:
      return "CloseObject";
    case Operation::FreeKernelMemory:
      return "FreeKernelMemory";
    case Operation::FindStructureDescriptor:
      return "FindStructureDescriptor";
    case Operation::ResolveKernelFunction:
      return "ResolveKernelFunction";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new operation lacks its name.
  return "?";
}

std::ostream& operator<<(std::ostream& stream, Operation operation) {
  return stream << OperationName(operation);
}

// Addresses and arguments print in hexadecimal, the result in decimal so that negative codes stay
// readable: SetPointerProperty on 0x10 (0x1, 0x2) -> 0. The caller's format flags are put back at
// the end.
std::ostream& operator<<(std::ostream& stream, const KernelCall& call) {
  const std::ios_base::fmtflags flags = stream.flags();
  stream << call.operation << " on 0x" << std::hex << Word(call.object) << " (";
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    stream << (i == 0 ? "0x" : ", 0x") << call.args[i];
  }
  if (!call.text.empty()) {
    stream << (call.args.empty() ? "\"" : ", \"") << call.text << '"';
  }
  stream << ") -> " << std::dec << call.result;
  if (call.out != nullptr || call.operation == Operation::GetPointerProperty) {
    stream << ", value 0x" << std::hex << call.value;
  }
  if (call.injected) {
    stream << " (injected failure)";
  }
  stream.flags(flags);
  return stream;
}

KernelCall BeginCall(quiran::KernelObject* self, Operation operation,
                     std::initializer_list<std::uintptr_t> args, void* out) noexcept {
  KernelCall call;
  call.object = self;
  call.operation = operation;
  try {
    call.args = args;
  } catch (...) {
    call.args.clear();
  }
  call.out = out;
  return call;
}

void CallRecord::Add(KernelCall call) noexcept {
  ++counts_[static_cast<std::size_t>(call.operation)];
  // Asked before the lock, so that a full or switched-off record costs no locking.
  // BoundedRecord::Add asks again under the lock, since another thread may have taken the last
  // place in between.
  if (!record_.Wants()) {
    return;
  }
  MutexLock lock(mutex_);
  record_.Add(std::move(call));
}

std::vector<KernelCall> CallRecord::calls() const {
  MutexLock lock(mutex_);
  return record_.entries();
}

std::vector<KernelCall> CallRecord::CallsOf(Operation operation) const {
  std::vector<KernelCall> matching;
  MutexLock lock(mutex_);
  for (const KernelCall& call : record_.entries()) {
    if (call.operation == operation) {
      matching.push_back(call);
    }
  }
  return matching;
}

std::vector<Operation> CallRecord::operations() const {
  std::vector<Operation> sequence;
  MutexLock lock(mutex_);
  sequence.reserve(record_.entries().size());
  for (const KernelCall& call : record_.entries()) {
    sequence.push_back(call.operation);
  }
  return sequence;
}

std::size_t CallRecord::Count(Operation operation) const {
  return counts_[static_cast<std::size_t>(operation)].load();
}

void CallRecord::Clear() {
  MutexLock lock(mutex_);
  record_.Clear();
  for (auto& count : counts_) {
    count = 0;
  }
}

}  // namespace sim
