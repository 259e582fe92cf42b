// The C entry points of the simulated kernel: thin wrappers that keep every exception on
// this side of the C boundary.
#include "sim/c_api/quiran_sim_c.h"

#include "quiran_bridge/version.h"

#include "sim/kernel/bounded_record.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/structure_registry.h"
#include "sim/kernel/text_functions.h"
#include "sim/utf8.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

// The opaque handle of the C interface. It holds the kernel by value, so deleting the handle
// destroys the kernel with it.
struct quiran_sim_kernel {
  sim::Kernel kernel;
};

struct quiran_sim_structure {
  sim::StructureBuilder builder;
};

namespace {

// The C header spells the limit as a macro of its own, so the two numbers could drift apart; a
// mismatch stops the build here.
static_assert(QUIRAN_SIM_DEFAULT_RECORD_LIMIT == sim::DefaultRecordLimit,
              "the C interface names the kit's default");

constexpr int Ok = 0;
constexpr int Failed = -1;

// Runs `body`, turning any exception into Failed.
template <class Body>
int Guarded(Body body) noexcept {
  // An exception that got past this catch would meet noexcept and terminate the process. What body
  // changed before throwing is not rolled back here.
  try {
    body();
    return Ok;
  } catch (...) {
    return Failed;
  }
}

// Both delivery entry points: `make` gives the message of index `index` on kernel
// thread `thread`.
template <class Make>
int DeliverFromThreads(quiran_sim_kernel* kernel, quiran_KernelObject* receiver, unsigned threads,
                       unsigned per_thread, uint32_t* delivered, Make make) noexcept {
  // Owns turns away a receiver that this kernel does not know before any thread is started. The
  // null tests come first because Owns is called through the handle.
  if (kernel == nullptr || receiver == nullptr || !kernel->kernel.Owns(receiver)) {
    return Failed;
  }
  return Guarded([&] {
    const std::size_t count = kernel->kernel.DeliverFromThreads(
        receiver, threads, per_thread, [&](unsigned thread, unsigned index) {
          // Runs on the delivering thread. Only the payload pointer is copied, so the structure
          // behind it has to stay alive until the delivery is over.
          const quiran_sim_message message = make(thread, index);
          sim::KernelMessage kernel_message;
          kernel_message.message_class = message.message_class;
          kernel_message.message_id = message.message_id;
          kernel_message.payload = message.payload;
          return kernel_message;
        });
    // Reached only when the delivery did not throw: after a failure the caller's variable keeps
    // its old value. A null pointer means that the caller does not want the number.
    if (delivered != nullptr) {
      *delivered = static_cast<uint32_t>(count);
    }
  });
}

}  // namespace

extern "C" {

const char* quiran_sim_version(void) {
  return QUIRAN_BRIDGE_VERSION_STRING;
}

quiran_sim_kernel* quiran_sim_kernel_create(void) {
  // Not new (std::nothrow): that covers the block alone, not what the kernel allocates.
  try {
    return new quiran_sim_kernel();
  } catch (...) {
    return nullptr;
  }
}

void quiran_sim_kernel_destroy(quiran_sim_kernel* kernel) {
  delete kernel;
}

quiran_KernelObject* quiran_sim_kernel_root(quiran_sim_kernel* kernel) {
  return kernel != nullptr ? kernel->kernel.root() : nullptr;
}

quiran_KernelObject* quiran_sim_kernel_last_receiver(quiran_sim_kernel* kernel) {
  return kernel != nullptr ? kernel->kernel.last_receiver() : nullptr;
}

int quiran_sim_kernel_set_recording(quiran_sim_kernel* kernel, int enabled) {
  if (kernel == nullptr) {
    return Failed;
  }
  return Guarded([&] {
    sim::SetTextCallRecording(enabled != 0);  // first: its first use allocates
    kernel->kernel.set_recording(enabled != 0);
  });
}

int quiran_sim_kernel_set_record_limit(quiran_sim_kernel* kernel, uint32_t limit) {
  if (kernel == nullptr) {
    return Failed;
  }
  // The C limit has 32 bits, so its largest value stands for no limit and is translated to the
  // kernel's own constant; any other value, such as 500, passes through unchanged.
  const std::size_t kept = limit == QUIRAN_SIM_NO_RECORD_LIMIT ? sim::NoRecordLimit : limit;
  return Guarded([&] {
    // The text record is shared by the whole process, so this limit also outlasts the kernel it
    // was set through. If this call throws, the kernel's own limit stays as it was.
    sim::SetTextCallLimit(kept);
    kernel->kernel.set_record_limit(kept);
  });
}

int quiran_sim_kernel_register_structure(quiran_sim_kernel* kernel, uint32_t type_id,
                                         const quiran_sim_field* fields, uint32_t count) {
  // A null table is accepted only together with a count of 0, which registers a type without
  // fields.
  if (kernel == nullptr || (count != 0 && fields == nullptr)) {
    return Failed;
  }
  return Guarded([&] {
    std::vector<sim::Field> table;
    for (uint32_t i = 0; i < count; ++i) {
      sim::Field field;
      // Building a std::string from null is undefined, so an unnamed entry leaves the name at its
      // default. An empty string still counts as a name here and is assigned.
      if (fields[i].name != nullptr) {
        field.name = std::string(fields[i].name);
      }
      field.type_code = fields[i].type_code;
      field.offset = fields[i].offset;
      field.size = fields[i].size;
      field.flags = fields[i].flags;
      table.push_back(field);
    }
    // Called once with the complete table, so running out of memory while copying the fields
    // registers nothing. A type id that is already registered ends as Failed.
    kernel->kernel.RegisterStructure(type_id, table);
  });
}

quiran_sim_structure* quiran_sim_structure_create(uint32_t type_id, uint32_t size) {
  try {
    // Both the builder's storage and the handle are allocated inside the try, so running out of
    // memory in either place gives null.
    return new quiran_sim_structure{sim::StructureBuilder(type_id, size)};
  } catch (...) {
    return nullptr;
  }
}

void quiran_sim_structure_destroy(quiran_sim_structure* structure) {
  delete structure;
}

int quiran_sim_structure_set_int32(quiran_sim_structure* structure, uint32_t offset,
                                   int32_t value) {
  if (structure == nullptr) {
    return Failed;
  }
  // The offset is not checked here: the builder refuses a write outside the structure by throwing,
  // which Guarded turns into Failed. The other setters rely on the same path.
  return Guarded([&] { structure->builder.SetInt32(offset, value); });
}

int quiran_sim_structure_set_int64(quiran_sim_structure* structure, uint32_t offset,
                                   int64_t value) {
  if (structure == nullptr) {
    return Failed;
  }
  return Guarded([&] { structure->builder.SetInt64(offset, value); });
}

int quiran_sim_structure_set_bytes(quiran_sim_structure* structure, uint32_t offset,
                                   const void* data, uint32_t size) {
  // Null data is accepted for size 0, so a host can pass an empty buffer as it is.
  if (structure == nullptr || (size != 0 && data == nullptr)) {
    return Failed;
  }
  return Guarded([&] { structure->builder.SetBytes(offset, data, size); });
}

int quiran_sim_structure_set_text(quiran_sim_structure* structure, uint32_t offset,
                                  const char* utf8) {
  if (structure == nullptr || utf8 == nullptr) {
    return Failed;
  }
  // Decoding stays inside the guarded body because it builds a new string and can throw as well.
  return Guarded([&] { structure->builder.SetText(offset, sim::DecodeUtf8(utf8)); });
}

int quiran_sim_structure_set_structure(quiran_sim_structure* structure, uint32_t offset,
                                       quiran_sim_structure* nested) {
  // Taken over, it would be destroyed with the copy still to make. A nested structure is
  // consumed, so it can contain no other handle: a structure in itself is the only cycle.
  if (nested == structure) {
    return Failed;
  }
  std::unique_ptr<quiran_sim_structure> taken(nested);
  if (structure == nullptr || taken == nullptr) {
    return Failed;
  }
  return Guarded([&] { structure->builder.SetStructure(offset, std::move(taken->builder)); });
}

void* quiran_sim_structure_payload(quiran_sim_structure* structure) {
  return structure != nullptr ? structure->builder.payload() : nullptr;
}

int quiran_sim_kernel_deliver_from_threads(quiran_sim_kernel* kernel, quiran_KernelObject* receiver,
                                           unsigned threads, unsigned per_thread,
                                           quiran_sim_make_message make, void* context,
                                           uint32_t* delivered) {
  if (make == nullptr) {
    return Failed;
  }
  // The lambda may refer to this function's parameters because the call returns only after all
  // delivering threads have finished. They share one context, so the callback has to synchronise
  // its own access to it.
  return DeliverFromThreads(
      kernel, receiver, threads, per_thread, delivered,
      [&](unsigned thread, unsigned index) { return make(context, thread, index); });
}

int quiran_sim_kernel_deliver_written_from_threads(quiran_sim_kernel* kernel,
                                                   quiran_KernelObject* receiver, unsigned threads,
                                                   unsigned per_thread,
                                                   quiran_sim_write_message write, void* context,
                                                   uint32_t* delivered) {
  if (write == nullptr) {
    return Failed;
  }
  return DeliverFromThreads(kernel, receiver, threads, per_thread, delivered,
                            [&](unsigned thread, unsigned index) {
                              // A fresh zeroed message for each call: fields that the callback
                              // leaves alone are 0 instead of left over from the previous message,
                              // and threads do not share a buffer.
                              quiran_sim_message message{};
                              write(context, thread, index, &message);
                              return message;
                            });
}

int quiran_sim_kernel_counts(const quiran_sim_kernel* kernel, quiran_sim_counts* counts) {
  if (kernel == nullptr || counts == nullptr) {
    return Failed;
  }
  return Guarded([&] {
    // Filled locally and copied out at the end, so a failure part way leaves the caller's counts
    // untouched.
    quiran_sim_counts result{};
    // Closed receivers still add their handlers and deliveries. With three receivers of which one
    // is closed, receivers is 3 and open_receivers is 2, while the other two sums cover all three.
    for (quiran::KernelObject* receiver : kernel->kernel.receivers()) {
      const sim::KernelObjectState& state = kernel->kernel.state(receiver);
      ++result.receivers;
      if (!state.closed()) {
        ++result.open_receivers;
      }
      result.handlers += static_cast<uint32_t>(state.handlers().size());
      result.deliveries += state.deliveries();
    }
    // Read after the loop, not together with it, so the totals are sure to fit each other only
    // while no delivery is running.
    const sim::TextFunctionCounts text = sim::TextCounts();
    result.live_text_buffers = static_cast<uint32_t>(text.live_buffers);
    result.bad_frees = text.bad_frees;
    result.recorded_calls = static_cast<uint32_t>(kernel->kernel.recorded_calls());
    result.recorded_text_calls = static_cast<uint32_t>(sim::RecordedTextCalls());
    *counts = result;
  });
}

}  // extern "C"
