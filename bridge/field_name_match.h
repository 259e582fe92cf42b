// Compares a path component with a field's name the kernel's way: both converted to
// the kernel's UTF-16 text, then compared by the kernel.
#pragma once

#include "quiran_bridge/base.h"
#include "quiran_bridge/kernel.h"

namespace kd {

/// Whether `entry`'s name (null: empty text) equals `component` by the kernel's
/// comparison. An entry never matches while a text function cannot be resolved, nor when
/// the kernel refuses to convert either text.
bool FieldNameMatches(const ulk::wchar16* component, const quiran::FieldDescriptor& entry);

}  // namespace kd
