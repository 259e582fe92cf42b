#include "sim/host/host.h"

#include "quiran_bridge/identifiers.h"

#include <string>
#include <vector>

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

namespace {

struct HostObjectReferences {
  const char* name;
  std::int32_t references;
};

std::vector<HostObjectReferences> ReferencesOf(const Host& host) {
  return {
      {"allocator", host.allocator.references()},
      {"locator", host.locator.references()},
      {"tracer", host.tracer.references()},
      {"root provider", host.root_provider.references()},
      {"sink", host.sink.references()},
  };
}

}  // namespace

std::string Host::HeldReferences() const {
  std::string held;
  for (const HostObjectReferences& object : ReferencesOf(*this)) {
    if (object.references > 0) {
      held += (held.empty() ? "" : ", ") + std::string(object.name) + " " +
              std::to_string(object.references);
    }
  }
  return held;
}

std::string Host::OverReleases() const {
  std::string over;
  for (const HostObjectReferences& object : ReferencesOf(*this)) {
    if (object.references < 0) {
      const std::string times =
          object.references == -1 ? "once" : std::to_string(-object.references) + " times";
      over += (over.empty() ? "" : " and ") + std::string("the ") + object.name + " " + times +
              " more than it took it";
    }
  }
  return over;
}

}  // namespace sim
