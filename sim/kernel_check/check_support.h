// What every check uses: the reason a check fails, the adapter as the checks call it, and
// the list of named checks.
#pragma once

#include "sim/kernel_check/quiran_kernel_check.h"

#include <chrono>
#include <cstdint>
#include <functional>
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

/// What the check found where the contract leaves the kernel a choice: printed as a
/// `note:` line, and the check goes on.
void Note(const std::string& text);
/// In a check's own process, whose standard output is not the tool's, notes are kept
/// instead of printed, and go to the tool with the check's report.
void KeepNotes();
/// The notes kept since KeepNotes, each as its "note: " line, and forgets them.
std::string TakeNotes();

/// Runs `step` on a thread of its own and waits at most `limit` for it. When it does not
/// return in time it is left running and the check fails naming `what` ("the kernel's
/// CloseObject"); the adapter is then not closed, as the step may still use the kernel.
/// Whatever `step` uses must outlive the check: capture it by value or keep it static.
void Within(std::chrono::milliseconds limit, const std::string& what,
            const std::function<void()>& step);

/// The open function of the run, for a check that ends the kernel and starts another.
void SetOpenFunction(quiran_kernel_check_open_function open);

/// The kernel team's adapter, each call checked for the adapter's own failure.
class Adapter {
 public:
  /// `adapter` is the runner's record of the open adapter, which outlives the check.
  explicit Adapter(const quiran_kernel_check_adapter& adapter)
      : adapter_(adapter), record_(&adapter) {}

  quiran::KernelObject* Root() const;
  /// The kernel's live text buffer count; false when the adapter reports none.
  bool LiveTextBuffers(std::uint64_t* count) const;
  /// Ends this kernel and opens another one in its place: the runner's record then holds
  /// the new kernel, which it closes (or hands to the next check) as it would have closed
  /// this one. This Adapter keeps naming the old kernel; use the one returned. False when
  /// the run has no open function or the adapter has no close function.
  bool ReplaceKernel(quiran_kernel_check_adapter* replacement) const;
  void Publish(std::uint32_t message_class, std::uint32_t message_id, void* payload,
               std::uint32_t size) const;
  void* Build(const quiran_kernel_check_structure& structure) const;
  void Destroy(void* object) const;

 private:
  quiran_kernel_check_adapter adapter_;
  /// Not const where the runner keeps it: only ReplaceKernel writes through it.
  const quiran_kernel_check_adapter* record_;
};

struct CheckContext {
  const Adapter& adapter;
  /// The module that the end-to-end check loads.
  std::string module_path;
  /// Every check of the run uses this one kernel: a check may not end it.
  bool shared_kernel = false;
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
