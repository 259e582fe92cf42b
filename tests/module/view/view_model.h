// A small reference model of how the view resolves a dot-separated path over kernel
// structure types, written apart from the module: what GetValue must answer for a path,
// given the field tables and the memory of a message.
//
// The model also lays the message out. The structure's memory starts as filler bytes;
// where resolving a path needs a nested object's table word or a text record, the model
// places one there the first time and keeps it. A path that would need memory beyond the
// message, a misaligned object, or one word in two roles is one the kernel never hands
// out: the model calls it unsafe and the path is not asked.
#pragma once

#include "quiran_bridge/kernel.h"
#include "quiran_bridge/result_codes.h"
#include "sim/host/message_sink.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace view_model {

/// One entry of a field table as the kernel holds it.
struct Entry {
  std::optional<std::string> name;  ///< null when absent
  std::uint32_t type_code = 0;
  std::uint32_t flags = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

/// A registered structure type: with a table (ended after `entries` by the kernel's own
/// terminator, or earlier by an entry whose flags are FieldTableEnd), or with none.
struct Type {
  std::uint32_t id = 0;
  bool has_table = true;
  std::vector<Entry> entries;
};

/// What the model lays out where a path needs it, asked of the input when first needed.
struct Choices {
  /// The type id that a nested object placed now reports.
  std::function<std::uint32_t()> object_type;
  /// The text record placed now: a pointer (null, or into the scenario's texts) and a
  /// length.
  std::function<quiran::KernelText()> text_record;
};

/// GetValue's answer for one path: the result, and the variant after the call when the
/// call succeeds (a failed call leaves the variant as it was).
struct Answer {
  bool safe = true;
  ulk::Result result = ulk::ResultFailed;
  sim::ValueRecord value;
};

class Model {
 public:
  /// `types` by id; the message is `message`'s block, whose own table word is in place.
  Model(std::vector<Type> types, sim::StructureBuilder& message, Choices choices);

  /// Resolves `path` (zero-free UTF-16) and lays out what it needs. The answer's value
  /// is read from the message's memory, so call Expect after every path is planned.
  void Plan(const std::u16string& path);
  /// The answer for a planned path.
  Answer Expect(const std::u16string& path) const;

 private:
  enum class Read { None, Int32, Int64, Bytes, Text };
  struct PathPlan {
    bool safe = true;
    ulk::Result result = ulk::ResultFailed;
    Read read = Read::None;
    std::uint32_t type_code = 0;
    std::uint64_t address = 0;  ///< byte offset in the message
    std::uint32_t size = 0;
  };
  enum class Role { Object, Text };
  struct Claimed {
    Role role;
    std::uint64_t size;
  };

  struct Resolution {
    bool unsafe = false;
    const Entry* entry = nullptr;
  };

  PathPlan Resolve(const std::u16string& path);
  Resolution FindField(const std::u16string& component, std::uint64_t object,
                       const Entry* previous);
  const Type* TypeOf(std::uint32_t id) const;
  /// Claims `size` bytes at `address` for `role`; false if they cannot be had.
  bool Take(std::uint64_t address, std::uint64_t size, Role role, bool* placed_now);
  bool InMessage(std::uint64_t address, std::uint64_t size) const;

  std::map<std::uint32_t, Type> types_;
  sim::StructureBuilder& message_;
  Choices choices_;
  std::map<std::uint64_t, Claimed> claims_;
  std::map<std::uint64_t, std::uint32_t> object_types_;
  std::map<std::u16string, PathPlan> plans_;
};

/// The name's text as the kernel's narrow code page gives it, at most 0xFFFF units.
std::u16string NameText(const std::string& name);

}  // namespace view_model
