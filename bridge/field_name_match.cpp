#include "bridge/field_name_match.h"

#include "bridge/kernel_root.h"
#include "bridge/kernel_text_functions.h"
#include "quiran_bridge/kernel.h"

#include <cstdint>

namespace kd {

namespace {

/// A text buffer that the kernel fills; its data goes back to the kernel on every path.
class KernelTextBufferHolder {
 public:
  KernelTextBufferHolder() = default;
  KernelTextBufferHolder(const KernelTextBufferHolder&) = delete;
  KernelTextBufferHolder& operator=(const KernelTextBufferHolder&) = delete;
  ~KernelTextBufferHolder() {
    if (buffer.data != nullptr) {
      kernel_root.load(std::memory_order_relaxed)->FreeKernelMemory(buffer.data);
    }
    buffer = quiran::KernelTextBuffer{};
  }

  quiran::KernelTextBuffer buffer{};
};

}  // namespace

bool FieldNameMatches(const ulk::wchar16* component, const quiran::FieldDescriptor& entry) {
  // Declared in this order so that the component's buffer goes back first.
  KernelTextBufferHolder name;
  KernelTextBufferHolder text;

  const quiran::KernelStringConvertFunction convert = KernelTextFunctions::Convert();
  if (convert == nullptr) {
    return false;
  }
  // A refused conversion is no empty text: the entry then matches nothing. Whatever the
  // kernel filled still goes back through the holders.
  if (entry.name != nullptr) {
    const std::int32_t converted = convert(&name.buffer, 0, quiran::KernelTextMaxLength, entry.name,
                                           0, quiran::NarrowTextCodePage);
    if (converted < 0) {
      return false;
    }
  }
  const std::int32_t converted =
      convert(&text.buffer, 0, quiran::KernelTextMaxLength, component, 0, quiran::Utf16CodePage);
  if (converted < 0) {
    return false;
  }

  const quiran::KernelStringCompareFunction compare = KernelTextFunctions::Compare();
  if (compare == nullptr) {
    return false;
  }
  const std::int32_t result =
      compare(&text.buffer, 0, quiran::KernelTextMaxLength, name.buffer.data,
              name.buffer.length * 2u, quiran::Utf16CodePage, 0, 0);
  return result >= 0;
}

}  // namespace kd
