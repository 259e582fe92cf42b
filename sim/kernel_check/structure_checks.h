// Checks of structure objects and of the descriptors that the view reads.
#pragma once

#include "sim/kernel_check/check_support.h"

namespace kernel_check {

/// A structure object's first operation returns its type id; so does a plain nested one.
void StructureTypeIdCheck(const CheckContext& context);
/// FindStructureDescriptor gives result 0 and a field table as described (names, type
/// codes, offsets, the declared flag, sizes of byte fields), ended by the end marker,
/// for the type and each nested type.
void StructureDescriptorCheck(const CheckContext& context);
/// FindStructureDescriptor of types that the kernel does not know, asked after a known
/// one, leaves a null output each time.
void UnknownStructureCheck(const CheckContext& context);
/// Types whose ids share their low bits and low bytes each get their own descriptor.
void StructureIdsApartCheck(const CheckContext& context);
/// Several threads read the descriptors of different types at once, and each table stays
/// as described while it is read.
void StructureConcurrentCheck(const CheckContext& context);

}  // namespace kernel_check
