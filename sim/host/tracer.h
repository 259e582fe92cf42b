// The host's tracer: the module acquires and holds it, and never calls it.
#pragma once

#include "quiran_bridge/host_services.h"
#include "sim/host/counted_host_object.h"

namespace sim {

class Tracer final : public CountedHostObject<ulk::ITracer> {
 public:
  Tracer() : CountedHostObject(ulk::ITracerInterfaceId) {}
};

}  // namespace sim
