// The run-time containers that the module puts into a host's variant have the public
// layouts that hosts read: checked at compile time on every lane.
#include "quiran_bridge/variant.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"
#include "ulk/rtl/vector.h"

#include <type_traits>

// A host passes the address of its own ulk_variant_t to GetValue, so a larger run-time type would
// write past the host's storage.
static_assert(sizeof(ulk::variant_t) == sizeof(ulk_variant_t) &&
                  alignof(ulk::variant_t) == alignof(ulk_variant_t),
              "the variant has its public layout");
// The string lies inside the variant's payload, where the public readers look at it in place.
static_assert(sizeof(ulk::wstring_t) == sizeof(ulk_wide_string_t) &&
                  alignof(ulk::wstring_t) == alignof(ulk_wide_string_t),
              "the wide string has its public layout");
static_assert(sizeof(ulk::vector_t) == sizeof(ulk_byte_vector_t) &&
                  alignof(ulk::vector_t) == alignof(ulk_byte_vector_t),
              "the byte vector has its public layout");
// The same type is asked for, not just the same size, as hosts get a pointer to these units.
static_assert(std::is_same_v<ulk::wstring_t::value_type, ulk_wchar16>, "UTF-16 code units");
// The module stores its own kind number and the public readers test it against theirs, so a
// renumbered kind would be refused or misread.
static_assert(ulk::EmptyKind == ULK_VARIANT_EMPTY && ulk::Int32Kind == ULK_VARIANT_INT32 &&
                  ulk::Int64Kind == ULK_VARIANT_INT64 && ulk::ObjectKind == ULK_VARIANT_OBJECT &&
                  ulk::StringKind == ULK_VARIANT_STRING &&
                  ulk::WideStringKind == ULK_VARIANT_WIDE_STRING &&
                  ulk::ByteVectorKind == ULK_VARIANT_BYTE_VECTOR,
              "the run time's kinds are the public ones");
// inline_capacity leaves out the terminator: 7 + 1 = 8 units in the public buffer.
static_assert(ulk::wstring_t::inline_capacity + 1 ==
                  sizeof(ulk_wide_string_t::inline_buffer) / sizeof(ulk_wchar16),
              "the inline buffer holds 7 units and the terminator");
