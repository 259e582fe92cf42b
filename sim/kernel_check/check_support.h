// What every check uses: the reason a check fails, the adapter as the checks call it, and
// the list of named checks.
#pragma once

#include "sim/kernel_check/quiran_kernel_check.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kernel_check {

/// Thrown by Require with what the kernel did wrong; the runner turns it into the reason.
struct Unmet {
  std::string reason;
  /// The kernel may still be using what the check handed it (a CloseObject that never
  /// returned): the adapter is not closed after this check.
  bool kernel_busy = false;
};

void Require(bool condition, const std::string& reason);
std::string Hex(std::uintptr_t value);
/// A kernel result as the failure reason shows it: "-101 (0xFFFFFF9B)".
std::string ResultText(std::int32_t result);
/// UTF-16 text for a failure reason, non-ASCII units as \uXXXX.
std::string Printable(const std::u16string& text);

/// The kernel team's adapter, each call checked for the adapter's own failure.
class Adapter {
 public:
  explicit Adapter(const quiran_kernel_check_adapter& adapter) : adapter_(adapter) {}

  quiran::KernelObject* Root() const;
  void Publish(std::uint32_t message_class, std::uint32_t message_id, void* payload,
               std::uint32_t size) const;
  void* Build(const quiran_kernel_check_structure& structure) const;
  void Destroy(void* object) const;

 private:
  quiran_kernel_check_adapter adapter_;
};

struct CheckContext {
  const Adapter& adapter;
  /// The module that the end-to-end check loads.
  std::string module_path;
};

struct Check {
  const char* name;
  /// Returns when the check passed; throws Unmet when it did not.
  void (*run)(const CheckContext& context);
};

/// The checks in the order they run.
const std::vector<Check>& Checks();

/// A structure object that the adapter built, destroyed again on every path.
class BuiltStructure {
 public:
  BuiltStructure(const Adapter& adapter, const quiran_kernel_check_structure& structure)
      : adapter_(adapter), object_(adapter.Build(structure)) {}
  ~BuiltStructure() { adapter_.Destroy(object_); }
  BuiltStructure(const BuiltStructure&) = delete;
  BuiltStructure& operator=(const BuiltStructure&) = delete;

  void* object() const { return object_; }

 private:
  const Adapter& adapter_;
  void* object_;
};

}  // namespace kernel_check
