/*
 * Puts one simulated kernel behind the adapter's table of C functions. Opening allocates a
 * SimKernel and stores it as the context, which the functions that need it cast back until Close
 * deletes it. Building a structure first registers its types, so that the kernel can describe
 * them, then lays out the object and keeps its builder under the object's address until it is
 * destroyed. Publish and BuildStructure turn exceptions into -1 and null instead of letting them
 * cross into a C caller.
 */
#include "sim/kernel_check/sim_adapter.h"

#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

namespace {

struct SimKernel {
  sim::Kernel kernel;
  std::mutex mutex;
  std::map<void*, std::unique_ptr<sim::StructureBuilder>> built;  // guarded by mutex
};

SimKernel& Of(void* context) {
  return *static_cast<SimKernel*>(context);
}

/// Makes the kernel describe `type` and the types nested in it, each once.
void Describe(sim::Kernel& kernel, const quiran_kernel_check_structure& type) {
  std::vector<sim::Field> fields;
  for (std::uint32_t i = 0; i < type.field_count; ++i) {
    const quiran_kernel_check_field& field = type.fields[i];
    if (field.nested != nullptr) {
      Describe(kernel, *field.nested);
    }
    sim::Field entry;
    if (field.name != nullptr) {
      entry.name = std::string(field.name);
    }
    entry.type_code = field.type_code;
    entry.offset = field.offset;
    entry.size = field.size;
    entry.flags = field.flags;
    fields.push_back(entry);
  }
  // The first description of a type id stays: building the same type again registers nothing, and
  // another layout under that id would be ignored.
  if (kernel.descriptor(type.type_id) == nullptr) {
    kernel.RegisterStructure(type.type_id, fields);
  }
}

bool IsInteger(std::uint32_t code) {
  return code == QUIRAN_FIELD_UINT8 || code == QUIRAN_FIELD_UINT16 || code == QUIRAN_FIELD_INT32 ||
         code == QUIRAN_FIELD_INT64 || code == QUIRAN_FIELD_UINT32 || code == QUIRAN_FIELD_INT16;
}

sim::StructureBuilder Build(const quiran_kernel_check_structure& type) {
  sim::StructureBuilder builder(type.type_id, type.size);
  for (std::uint32_t i = 0; i < type.field_count; ++i) {
    const quiran_kernel_check_field& field = type.fields[i];
    // Tested before the type code, because a plain nested object carries its own type id there,
    // not a field code.
    if (field.nested != nullptr) {
      builder.SetStructure(field.offset, Build(*field.nested));
    } else if (field.type_code == QUIRAN_FIELD_TEXT) {
      if (field.data == nullptr) {
        builder.SetTextRecord(field.offset, nullptr, 0);  // a null text pointer
      } else {
        builder.SetText(field.offset, std::u16string_view(static_cast<const char16_t*>(field.data),
                                                          field.length));
      }
    } else if (IsInteger(field.type_code)) {
      // The low bytes of the value, as the target stores them; never more than it holds.
      builder.SetBytes(field.offset, &field.integer,
                       field.size < sizeof(field.integer) ? field.size : sizeof(field.integer));
    } else if (field.data != nullptr) {
      // Bytes, and the codes that the view does not read.
      builder.SetBytes(field.offset, field.data, field.size);
    }
  }
  return builder;
}

quiran_KernelObject* Root(void* context) {
  return Of(context).kernel.root();
}

// The mutex is not taken here, so a callback can build or destroy a structure during delivery
// without blocking on it. The result 0 says that nothing threw, not that a receiver took the
// message.
int32_t Publish(void* context, uint32_t message_class, uint32_t message_id, void* payload,
                uint32_t size) {
  try {
    sim::Kernel& kernel = Of(context).kernel;
    // Deliver passes over receivers without a handler for the class, and closed ones.
    for (quiran::KernelObject* receiver : kernel.receivers()) {
      kernel.Deliver(receiver, message_class, message_id, payload, size);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

void* BuildStructure(void* context, const quiran_kernel_check_structure* structure) {
  try {
    SimKernel& sim = Of(context);
    std::lock_guard<std::mutex> lock(sim.mutex);
    Describe(sim.kernel, *structure);
    auto builder = std::make_unique<sim::StructureBuilder>(Build(*structure));
    // Taken from the builder on the heap: moving the unique_ptr into the map leaves the builder,
    // and so this address, in place.
    void* object = builder->payload();
    sim.built.emplace(object, std::move(builder));
    return object;
  } catch (...) {
    return nullptr;
  }
}

void DestroyStructure(void* context, void* object) {
  SimKernel& sim = Of(context);
  std::lock_guard<std::mutex> lock(sim.mutex);
  // An address that is not in the map, null included, is ignored; the types stay registered.
  sim.built.erase(object);
}

void Close(void* context) {
  delete static_cast<SimKernel*>(context);
}

uint64_t LiveTextBuffers(void*) {
  // Not tied to the context: kernels open at the same time share this count.
  return sim::TextCounts().live_buffers;
}

}  // namespace

extern "C" int32_t quiran_kernel_check_open_sim_adapter(quiran_kernel_check_adapter* adapter) {
  SimKernel* kernel = new (std::nothrow) SimKernel;
  // A null `adapter` is noticed only after the allocation, so the kernel is freed here; deleting
  // null does nothing.
  if (kernel == nullptr || adapter == nullptr) {
    delete kernel;
    return -1;
  }
  adapter->context = kernel;
  adapter->root = &Root;
  adapter->publish = &Publish;
  adapter->build_structure = &BuildStructure;
  adapter->destroy_structure = &DestroyStructure;
  adapter->close = &Close;
  adapter->live_text_buffers = &LiveTextBuffers;
  return 0;
}
