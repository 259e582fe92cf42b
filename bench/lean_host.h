// A host for benchmarks: a locator that hands out a static allocator, tracer and root
// provider and one counted sink, and a sink that reads two int32 fields per message.
// Nothing is recorded and no lock is taken.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/storage.h"

#include <atomic>
#include <cstdint>

namespace bench::lean_host {

/// Reads "seq" and "count" as int32 and adds them up on the calling thread. Its count is
/// interlocked, as a host's is, so a sink shared by many bridges shows what sharing
/// costs; a line of its own keeps sinks of different threads apart.
class alignas(64) Sink final : public kd::IQuiranMessageSink {
 public:
  enum class Mode {
    Reads,            ///< reads both fields; interlocked count
    ReadsPlainCount,  ///< the same with a plain count: what the host's interlocked one costs
    ReadsNothing,     ///< returns at once: what forwarding costs without the view
    ReadsOtherView,   ///< reads through `set_other_view`'s view instead of the one given
    HandsViewOn,      ///< hands the view it is given to `set_view_user`'s function
  };
  /// Runs while OnMessage holds `view`, which is valid until it returns.
  using ViewUser = void (*)(ulk::IStorage* view, void* context);
  explicit Sink(Mode mode = Mode::Reads) : mode_(mode) {}

  std::int32_t ULK_CALL AddRef() override;
  std::int32_t ULK_CALL Release() override;
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId iid, void** out) override;
  ulk::Result ULK_CALL OnMessage(const kd::MessageKey* key, ulk::IStorage* storage) override;

  std::int32_t references() const { return references_.load(); }
  void set_other_view(ulk::IStorage* view) { other_view_ = view; }
  void set_view_user(ViewUser user, void* context) {
    view_user_ = user;
    view_user_context_ = context;
  }

 private:
  const Mode mode_;
  ulk::IStorage* other_view_ = nullptr;
  ViewUser view_user_ = nullptr;
  void* view_user_context_ = nullptr;
  std::atomic<std::int32_t> references_{0};
};

/// One per bridge (or per group of bridges sharing `sink`).
class Locator final : public ulk::IServiceLocator {
 public:
  Locator(quiran::KernelObject* root, Sink* sink) : root_(root), sink_(sink) {}

  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId iid, void** out) override;
  ulk::Result ULK_CALL GetService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                  void** out) override;

 private:
  quiran::KernelObject* root_;
  Sink* sink_;
};

}  // namespace bench::lean_host
