// The reference model of the view: what GetValue must answer for a path over kernel
// structure types, written apart from the module. The view fuzzer asks it of arbitrary
// tables and memory, and quiran-sim of every read in a scenario run.
//
// The model reads the message's memory through a Layout, which says where nested objects
// and text records are: a message built in full beforehand (BuiltLayout), or one that a
// fuzzer lays out as the paths need it. A path that would need memory beyond the message,
// or an object where none can be, is one the kernel never hands out: the model calls it
// unsafe and the path is not asked.
#pragma once

#include "quiran_bridge/kernel.h"
#include "quiran_bridge/result_codes.h"
#include "sim/host/message_sink.h"
#include "sim/kernel/field.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim::view_model {

/// A registered structure type: with a table (ended after `entries` by the kernel's own
/// terminator, or earlier by an entry whose flags are FieldTableEnd), or with none.
struct Type {
  std::uint32_t id = 0;
  bool has_table = true;
  std::vector<Field> entries;
};

using Types = std::map<std::uint32_t, Type>;
Types TypesById(std::vector<Type> types);

/// Where a message's nested objects and text records lie.
class Layout {
 public:
  virtual ~Layout() = default;
  /// The type id that the object at `address` reports, or none when no object can be
  /// there.
  virtual std::optional<std::uint32_t> ObjectAt(std::uint64_t address) = 0;
  /// Whether a text record is, or can be placed, at `address`.
  virtual bool TextAt(std::uint64_t address) = 0;
};

/// A message whose objects all have their table words already: the builder's own.
class BuiltLayout final : public Layout {
 public:
  explicit BuiltLayout(const StructureBuilder& message) : message_(message) {}
  std::optional<std::uint32_t> ObjectAt(std::uint64_t address) override;
  bool TextAt(std::uint64_t) override { return true; }

 private:
  const StructureBuilder& message_;
};

/// What the kernel made fail during one read, which changes what the view can find.
struct KernelFaults {
  /// Type ids whose FindStructureDescriptor failed: those tables hold nothing then.
  std::set<std::uint32_t> descriptors;
  /// ResolveKernelFunction calls that failed. Each leaves one name comparison without a
  /// text function, and so without a match: the first comparisons of the read.
  std::uint32_t unresolved = 0;
};

/// GetValue's answer for one path: the result, and the variant after the call when the
/// call succeeds (a failed call leaves the variant as it was).
struct Answer {
  bool safe = true;
  ulk::Result result = ulk::ResultFailed;
  ValueRecord value;
};

class Model {
 public:
  /// `message`'s block, whose own table word is in place; `types` and `layout` outlive
  /// the model.
  Model(const Types& types, const StructureBuilder& message, Layout& layout);

  /// Resolves `path` (zero-free UTF-16), letting the layout place what it needs. The
  /// answer's value is read from the message's memory later, so call Expect after every
  /// path is planned.
  void Plan(const std::u16string& path);
  /// The answer for a planned path.
  Answer Expect(const std::u16string& path) const;
  /// Resolves and answers at once, with the kernel's faults during that read.
  Answer Check(const std::u16string& path, const KernelFaults& faults);

 private:
  struct PathPlan {
    bool safe = true;
    ulk::Result result = ulk::ResultFailed;
    std::uint32_t type_code = 0;
    std::uint64_t address = 0;  ///< byte offset in the message
    std::uint32_t size = 0;
  };
  struct Resolution {
    bool unsafe = false;
    const Field* entry = nullptr;
  };

  PathPlan Resolve(const std::u16string& path, const KernelFaults& faults);
  Resolution FindField(const std::u16string& component, std::uint64_t object, const Field* previous,
                       const KernelFaults& faults);
  const Type* TypeOf(std::uint32_t id) const;
  bool InMessage(std::uint64_t address, std::uint64_t size) const;
  Answer AnswerFor(const PathPlan& plan) const;

  const Types& types_;
  const StructureBuilder& message_;
  Layout& layout_;
  std::map<std::u16string, PathPlan> plans_;
  /// Comparisons of the read in progress still to be made without a text function.
  std::uint32_t blind_comparisons_ = 0;
};

/// The name's text as the kernel's narrow code page gives it, at most 0xFFFF units.
std::u16string NameText(const std::string& name);

}  // namespace sim::view_model
