// Interface, class and service identifiers that the module answers for or asks for.
#pragma once

#include <cstdint>

namespace ulk {

using InterfaceId = std::uint32_t;
using ServiceId = std::uint32_t;
using ClassId = std::uint32_t;

constexpr InterfaceId IObjectInterfaceId = 0;
constexpr InterfaceId IObjectFactoryInterfaceId = 0x80077A33u;

// Host services, each asked for by (interface id, service id).
constexpr InterfaceId IAllocatorInterfaceId = 0x9CCA5603u;
constexpr InterfaceId ITracerInterfaceId = 0x6EF3329Bu;

constexpr ServiceId DefaultServiceId = 0;

}  // namespace ulk

namespace kd {

// The Quiran host services, beside their interfaces.
constexpr ulk::InterfaceId IQuiranRootProviderInterfaceId = 0xEF9425BBu;
constexpr ulk::InterfaceId IQuiranMessageSinkInterfaceId = 0xBEB7D4F7u;
constexpr ulk::ServiceId MessageSinkServiceId = 0x918D58C5u;

/// The bridge's interface; the same value names the bridge class in
/// `ulkGetObjectFactory`.
constexpr ulk::InterfaceId IQuiranServiceInterfaceId = 0xA4EE2BE2u;
constexpr ulk::ClassId BridgeClassId = IQuiranServiceInterfaceId;

}  // namespace kd
