// A kernel root that the end-to-end check hands to the module instead of the real one:
// every operation goes on to the kernel unchanged, and the text buffers that the module
// has the kernel fill are counted, so that the check sees each one come back.
#pragma once

#include "quiran_bridge/kernel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace kernel_check {

class KernelProxy {
 public:
  /// One proxy at a time per process: the module keeps the resolved text functions.
  explicit KernelProxy(quiran::KernelObject* root);
  ~KernelProxy();
  KernelProxy(const KernelProxy&) = delete;
  KernelProxy& operator=(const KernelProxy&) = delete;

  quiran::KernelObject* root() { return &root_.object; }

  /// Buffers that KernelStringConvert filled and FreeKernelMemory has not taken back.
  std::size_t live_buffers() const;
  /// FreeKernelMemory calls with memory that no conversion handed out.
  std::uint32_t unknown_frees() const;
  std::uint32_t conversions() const;

 private:
  /// A proxy object: the table first, so that an operation finds its proxy.
  struct Object {
    quiran::KernelObject object;
    quiran::KernelObject* real;
  };
  struct Dispatch;
  friend struct Dispatch;

  quiran::KernelObject* Wrap(quiran::KernelObject* real);
  /// The real object behind a proxy object, or the pointer itself.
  quiran::KernelObject* Unwrap(quiran::KernelObject* object) const;

  Object root_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Object>> children_;  // guarded by mutex_
  std::set<const void*> live_;                     // guarded by mutex_
  std::uint32_t unknown_frees_ = 0;                // guarded by mutex_
  std::uint32_t conversions_ = 0;                  // guarded by mutex_
};

}  // namespace kernel_check
