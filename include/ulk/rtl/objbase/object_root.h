// Object roots: what a component holds of the host's services, chosen by strategy.
#pragma once

namespace ulk {

/// The root of an object that holds no host services and no data.
struct NoServiceStrategy {};

template <class ServiceStrategy>
class ObjectRootEx : public ServiceStrategy {};

}  // namespace ulk
