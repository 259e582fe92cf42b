// The stand-in kernel interface of my_kernel.h on the kit's simulated kernel.
#include "my_kernel.h"

#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct mk_kernel {
  sim::Kernel kernel;
  std::mutex mutex;         // the structure types, which several adapter calls may describe at once
  std::mutex adapter_lock;  // mk_lock, for the adapter's own test-then-define
};

struct mk_type {
  mk_kernel* kernel;
  std::uint32_t type_id;
  std::vector<sim::Field> fields;
};

namespace {

// The objects made, by address; an object is its builder's block.
std::mutex objects_mutex;
std::map<void*, std::unique_ptr<sim::StructureBuilder>> objects;

/// Runs `write` on the builder of `object`; a write the builder refuses (outside the
/// object) is dropped, as C callers cannot take an exception.
template <typename Write>
void WriteTo(mk_structure* object, Write write) {
  sim::StructureBuilder* builder = nullptr;
  {
    std::lock_guard<std::mutex> lock(objects_mutex);
    const auto found = objects.find(object);
    builder = found != objects.end() ? found->second.get() : nullptr;
  }
  if (builder != nullptr) {
    try {
      write(*builder);
    } catch (...) {
    }
  }
}

}  // namespace

extern "C" {

mk_kernel* mk_start(void) {
  try {
    return new mk_kernel();
  } catch (...) {
    return nullptr;
  }
}

void mk_shutdown(mk_kernel* kernel) {
  delete kernel;
}

void mk_lock(mk_kernel* kernel) {
  kernel->adapter_lock.lock();
}

void mk_unlock(mk_kernel* kernel) {
  kernel->adapter_lock.unlock();
}

void* mk_root(mk_kernel* kernel) {
  return kernel->kernel.root();
}

int mk_publish(mk_kernel* kernel, uint32_t message_class, uint32_t message_id, void* payload,
               uint32_t size) {
  try {
    for (quiran::KernelObject* receiver : kernel->kernel.receivers()) {
      kernel->kernel.Deliver(receiver, message_class, message_id, payload, size);
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int mk_has_type(mk_kernel* kernel, uint32_t type_id) {
  std::lock_guard<std::mutex> lock(kernel->mutex);
  return kernel->kernel.descriptor(type_id) != nullptr;
}

mk_type* mk_type_begin(mk_kernel* kernel, uint32_t type_id, uint32_t /*size*/) {
  try {
    return new mk_type{kernel, type_id, {}};
  } catch (...) {
    return nullptr;
  }
}

void mk_type_add_field(mk_type* type, const char* name, uint32_t type_code, uint32_t flags,
                       uint32_t offset, uint32_t size) {
  if (type == nullptr) {
    return;
  }
  try {
    sim::Field field;
    if (name != nullptr) {
      field.name = std::string(name);
    }
    field.type_code = type_code;
    field.offset = offset;
    field.size = size;
    field.flags = flags;
    type->fields.push_back(field);
  } catch (...) {
  }
}

int mk_type_end(mk_type* type) {
  if (type == nullptr) {
    return 0;
  }
  const std::unique_ptr<mk_type> made(type);
  try {
    std::lock_guard<std::mutex> lock(type->kernel->mutex);
    // Another thread may have described it meanwhile.
    if (type->kernel->kernel.descriptor(type->type_id) == nullptr) {
      type->kernel->kernel.RegisterStructure(type->type_id, type->fields);
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

mk_structure* mk_structure_new(mk_kernel* /*kernel*/, uint32_t type_id, uint32_t size) {
  try {
    auto builder = std::make_unique<sim::StructureBuilder>(type_id, size);
    void* object = builder->payload();
    std::lock_guard<std::mutex> lock(objects_mutex);
    objects.emplace(object, std::move(builder));
    return static_cast<mk_structure*>(object);
  } catch (...) {
    return nullptr;
  }
}

void mk_structure_place_object(mk_structure* object, uint32_t at, uint32_t type_id) {
  WriteTo(object, [&](sim::StructureBuilder& builder) { builder.SetObjectHeader(at, type_id); });
}

void mk_structure_set_text(mk_structure* object, uint32_t at, const uint16_t* text,
                           uint32_t length) {
  WriteTo(object, [&](sim::StructureBuilder& builder) {
    builder.SetText(at, std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
  });
}

void mk_structure_write(mk_structure* object, uint32_t at, const void* data, uint32_t size) {
  WriteTo(object, [&](sim::StructureBuilder& builder) { builder.SetBytes(at, data, size); });
}

void mk_structure_free(mk_kernel* /*kernel*/, mk_structure* object) {
  std::lock_guard<std::mutex> lock(objects_mutex);
  objects.erase(object);
}

}  // extern "C"
