/*
 * Keeps a map of claimed byte ranges, so that a place gets its content from the input at the first
 * request and the same answer at later ones.
 */
#include "tests/module/view/lazy_layout.h"

namespace view_fuzz {

LazyLayout::LazyLayout(sim::StructureBuilder& message, Choices choices)
    : message_(message), choices_(std::move(choices)) {
  // Claimed here, so ObjectAt(0) gives the message's own type without asking `choices_`.
  claims_[0] = {Role::Object, sizeof(void*)};
  object_types_[0] = message_.type_id();
}

bool LazyLayout::Take(std::uint64_t address, std::uint64_t size, Role role, bool* placed_now) {
  *placed_now = false;
  // Subtracting cannot wrap, as `address + size` could for a huge address; the sums below rely on
  // this check.
  const bool inside = address <= message_.size() && size <= message_.size() - address;
  if (!inside) {
    return false;
  }
  for (const auto& [at, claimed] : claims_) {
    // With a claim of 8 bytes at 0, a request at 7 overlaps and one at 8 does not.
    if (at < address + size && address < at + claimed.size) {
      return at == address && claimed.role == role && claimed.size == size;
    }
  }
  claims_[address] = {role, size};
  *placed_now = true;
  return true;
}

std::optional<std::uint32_t> LazyLayout::ObjectAt(std::uint64_t address) {
  bool placed = false;
  if (!Take(address, sizeof(void*), Role::Object, &placed)) {
    return std::nullopt;
  }
  if (placed) {
    const std::uint32_t reported = choices_.object_type();
    message_.SetObjectHeader(static_cast<std::uint32_t>(address), reported);
    object_types_[address] = reported;
  }
  // Each object claim has its type recorded, so `at` finds it.
  return object_types_.at(address);
}

bool LazyLayout::TextAt(std::uint64_t address) {
  bool placed = false;
  if (!Take(address, sizeof(quiran::KernelText), Role::Text, &placed)) {
    return false;
  }
  if (placed) {
    const quiran::KernelText record = choices_.text_record();
    message_.SetTextRecord(static_cast<std::uint32_t>(address), record.text, record.length);
  }
  return true;
}

}  // namespace view_fuzz
