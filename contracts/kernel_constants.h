// Identifiers, property numbers and code pages of the Quiran kernel that the module uses.
#pragma once

#include <cstdint>

namespace quiran {

using CodePage = std::int32_t;
constexpr CodePage NarrowTextCodePage = -12;
constexpr CodePage Utf16CodePage = 1200;

constexpr std::uint32_t ReceiverInterfaceId = 9;
constexpr std::uint32_t BridgePointerProperty = 0x20C01001u;
constexpr std::uint32_t ReceiveCallbackProperty = 0x21F01000u;

/// The receive callback's size argument for a payload that is a structure object.
constexpr std::uint32_t StructurePayloadMarker = 0xFFFFFFFFu;

/// The kernel module that every bridge has the kernel load, and its length in bytes.
constexpr const char ParamsModuleName[] = "params.qmx";
constexpr std::uint32_t ParamsModuleNameLength = sizeof(ParamsModuleName) - 1;

// Resolution of the two kernel text functions.
constexpr std::uint32_t KernelFunctionTable = 38;
constexpr std::uint32_t KernelStringConvertId = 0x0A02700Bu;
constexpr std::uint32_t KernelStringCompareId = 0xCB15477Bu;
/// The `max` argument passed to both text functions.
constexpr std::uint32_t KernelTextMaxLength = 0xFFFF;

}  // namespace quiran
