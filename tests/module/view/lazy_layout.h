// The view fuzzer's message layout: the structure's memory starts as filler bytes; where
// the model's paths need a nested object's table word or a text record, one is placed
// there the first time, as the input chooses, and kept, at any address: a nested object
// may lie at an odd offset. One word in two roles is a message the kernel never hands
// out: the layout refuses it, and the model calls the path unsafe.
#pragma once

#include "quiran_bridge/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/view_model/view_model.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace view_fuzz {

/// What the layout places, asked of the input when first needed.
struct Choices {
  /// The type id that a nested object placed now reports.
  std::function<std::uint32_t()> object_type;
  /// The text record placed now: a pointer (null, or into the input's texts) and a
  /// length.
  std::function<quiran::KernelText()> text_record;
};

class LazyLayout final : public sim::view_model::Layout {
 public:
  /// `message`'s own table word is in place already.
  LazyLayout(sim::StructureBuilder& message, Choices choices);

  std::optional<std::uint32_t> ObjectAt(std::uint64_t address) override;
  bool TextAt(std::uint64_t address) override;

 private:
  enum class Role { Object, Text };
  struct Claimed {
    Role role;
    std::uint64_t size;
  };

  /// Claims `size` bytes at `address` for `role`; false if they cannot be had.
  bool Take(std::uint64_t address, std::uint64_t size, Role role, bool* placed_now);

  sim::StructureBuilder& message_;
  Choices choices_;
  std::map<std::uint64_t, Claimed> claims_;
  std::map<std::uint64_t, std::uint32_t> object_types_;
};

}  // namespace view_fuzz
