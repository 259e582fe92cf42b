// A whole recording host for one kernel: allocator, locator, tracer, root provider and
// message sink, with the standard services registered. Most tests of the module start
// from one and hand `services()` to the factory's CreateInstance.
#pragma once

#include "quiran_bridge/host_services.h"
#include "sim/host/counting_allocator.h"
#include "sim/host/message_sink.h"
#include "sim/host/root_provider.h"
#include "sim/host/service_locator.h"
#include "sim/host/tracer.h"
#include "sim/kernel/kernel.h"

#include <cstdint>
#include <string>

namespace sim {

struct Host {
  /// Registers allocator (0x9CCA5603, 0), tracer (0x6EF3329B, 0), root provider
  /// (0xEF9425BB, 0) handing out `kernel`'s root, and sink (0xBEB7D4F7, 0x918D58C5).
  explicit Host(Kernel& kernel);
  /// The same services around any kernel's root, e.g. a proxy in front of a real kernel.
  explicit Host(quiran::KernelObject* root);
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  ulk::IServiceLocator* services() { return &locator; }

  /// References held on all five objects together: 0 once the module has let go.
  std::int32_t references() const;
  /// The objects with references held, e.g. "allocator 1, locator 2"; empty when none.
  std::string HeldReferences() const;
  /// The objects released more often than they were taken, e.g. "the sink once more than
  /// it took it"; empty when none.
  std::string OverReleases() const;

  CountingAllocator allocator;
  ServiceLocator locator;
  Tracer tracer;
  RootProvider root_provider;
  MessageSink sink;
};

}  // namespace sim
