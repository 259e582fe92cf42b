/*
 * Connects the recording host objects: the constructor registers four of them with the locator,
 * which is the object a module receives and asks for the others. The reference reports then read
 * the counts of all five, the locator included, to show what is still held.
 */
#include "sim/host/host.h"

#include "quiran_bridge/identifiers.h"

namespace sim {

Host::Host(Kernel& kernel) : Host(kernel.root()) {}

Host::Host(quiran::KernelObject* root) : root_provider(root) {
  locator.Register(ulk::IAllocatorInterfaceId, ulk::DefaultServiceId,
                   static_cast<ulk::IAllocator*>(&allocator));
  locator.Register(ulk::ITracerInterfaceId, ulk::DefaultServiceId,
                   static_cast<ulk::ITracer*>(&tracer));
  locator.Register(kd::IQuiranRootProviderInterfaceId, ulk::DefaultServiceId,
                   static_cast<kd::IQuiranRootProvider*>(&root_provider));
  // Unlike the three services above, the sink is registered under a service id of its own, so a
  // lookup has to name that id.
  locator.Register(kd::IQuiranMessageSinkInterfaceId, kd::MessageSinkServiceId,
                   static_cast<kd::IQuiranMessageSink*>(&sink));
}

std::int32_t Host::references() const {
  // Counts can go negative after surplus releases, so 1 and -1 cancel out to 0 here, whereas
  // HeldReferences lists both.
  return allocator.references() + locator.references() + tracer.references() +
         root_provider.references() + sink.references();
}

std::string Host::HeldReferences() const {
  const struct {
    const char* name;
    std::int32_t references;
  } objects[] = {
      {"allocator", allocator.references()}, {"locator", locator.references()},
      {"tracer", tracer.references()},       {"root provider", root_provider.references()},
      {"sink", sink.references()},
  };
  std::string held;
  for (const auto& object : objects) {
    if (object.references != 0) {
      held += (held.empty() ? "" : ", ") + std::string(object.name) + " " +
              std::to_string(object.references);
    }
  }
  return held;
}

}  // namespace sim
