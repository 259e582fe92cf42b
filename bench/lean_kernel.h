// A kernel for benchmarks: just enough of the root, receiver and structure operations
// to connect a bridge and deliver messages, recording nothing, taking no lock and
// allocating nothing once set up, so that a measurement shows the module's own cost.
#pragma once

#include "quiran_bridge/kernel.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace bench::lean_kernel {

/// A receiver with the two properties that a bridge sets on it.
struct Receiver : quiran::KernelObject {
  void* bridge = nullptr;
  quiran::ReceiveCallback callback = nullptr;
};

/// Structure objects here are a table word, a type id word, then the fields.
constexpr std::uint32_t HeaderBytes = 16;

class Kernel {
 public:
  Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  quiran::KernelObject* root() { return &root_; }

  /// Makes `fields` (ended by a FieldTableEnd entry, kept by the caller) the table of
  /// structure type `type_id` (66 or above).
  void DefineType(std::uint32_t type_id, const quiran::FieldDescriptor* fields);

  /// Writes the header of a structure object of `type_id` at `object`.
  static void InitObject(unsigned char* object, std::uint32_t type_id);

  /// The receiver that the latest CreateChildObject made.
  Receiver* last_receiver() { return receivers_.empty() ? nullptr : &receivers_.back(); }

  /// Calls the receiver's callback as a kernel thread does for a structure payload.
  static std::int32_t Deliver(Receiver* receiver, std::uint32_t message_class,
                              std::uint32_t message_id, void* structure) {
    return receiver->callback(receiver, message_class, message_id, 0, 0, 0, structure,
                              quiran::StructurePayloadMarker);
  }

 private:
  struct Root : quiran::KernelObject {
    Kernel* kernel;
  };
  friend struct Operations;

  Root root_;
  std::vector<quiran::StructureDescriptor> descriptors_;  // by type id - 66
  std::deque<Receiver> receivers_;
};

}  // namespace bench::lean_kernel
