#include "bench/lean_host.h"

#include "quiran_bridge/result_codes.h"
#include "ulk/rtl/variant.h"

#include <cstdlib>

namespace bench::lean_host {

namespace {

constexpr std::size_t Line = 64;

// Statically held, so they count nothing. Blocks start on a cache line of their own, so
// that bridges of different threads share none.
class Allocator final : public ulk::IAllocator {
 public:
  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void**) override {
    return ulk::ResultNoInterface;
  }
  // Rounds up to a multiple of 64, going past an exact fit: sizes 0 and 63 both ask for 64 bytes,
  // 64 asks for 128. The size passed on is therefore never zero.
  void* ULK_CALL Allocate(std::uint32_t size) override {
    return std::aligned_alloc(Line, (size + Line) / Line * Line);
  }
  void* ULK_CALL Reallocate(void*, std::uint32_t) override { return nullptr; }  // never called
  void ULK_CALL Free(void* block) override { std::free(block); }
};

class Tracer final : public ulk::ITracer {
 public:
  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void**) override {
    return ulk::ResultNoInterface;
  }
};

class RootProvider final : public kd::IQuiranRootProvider {
 public:
  std::int32_t ULK_CALL AddRef() override { return 0; }
  std::int32_t ULK_CALL Release() override { return 0; }
  ulk::Result ULK_CALL QueryInterface(ulk::InterfaceId, void**) override {
    return ulk::ResultNoInterface;
  }
  ulk::Result ULK_CALL GetRoot(quiran::KernelObject** out) override {
    *out = root;
    return ulk::ResultOk;
  }
  quiran::KernelObject* root = nullptr;
};

Allocator allocator;
Tracer tracer;
// Per thread because GetService overwrites root on each request, which would race between threads.
// A later request on the same thread, even through another locator, also changes what an earlier
// pointer returns.
thread_local RootProvider root_provider;
// What the sinks read, per thread: a sink shared by several threads writes nothing shared.
thread_local std::int64_t sum = 0;

}  // namespace

std::int32_t ULK_CALL Sink::AddRef() {
  // Load and store are separate steps, so concurrent callers could lose an update: this mode is
  // for one thread at a time.
  if (mode_ == Mode::ReadsPlainCount) {
    const std::int32_t count = references_.load(std::memory_order_relaxed) + 1;
    references_.store(count, std::memory_order_relaxed);
    return count;
  }
  return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Reaching zero destroys nothing; the sink's creator owns it.
std::int32_t ULK_CALL Sink::Release() {
  if (mode_ == Mode::ReadsPlainCount) {
    const std::int32_t count = references_.load(std::memory_order_relaxed) - 1;
    references_.store(count, std::memory_order_relaxed);
    return count;
  }
  return references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

ulk::Result ULK_CALL Sink::QueryInterface(ulk::InterfaceId, void**) {
  return ulk::ResultNoInterface;
}

ulk::Result ULK_CALL Sink::OnMessage(const kd::MessageKey*, ulk::IStorage* storage) {
  if (mode_ == Mode::ReadsNothing) {
    return ulk::ResultOk;
  }
  if (mode_ == Mode::HandsViewOn) {
    view_user_(storage, view_user_context_);
    return ulk::ResultOk;
  }
  if (mode_ == Mode::ReadsOtherView) {
    storage = other_view_;
  }
  ulk::variant_t value{};
  if (storage->GetValue(u"seq", &value) == ulk::ResultOk) {
    sum += value.int32_value();
  }
  if (storage->GetValue(u"count", &value) == ulk::ResultOk) {
    sum += value.int32_value();
  }
  return ulk::ResultOk;
}

ulk::Result ULK_CALL Locator::QueryInterface(ulk::InterfaceId, void**) {
  return ulk::ResultNoInterface;
}

ulk::Result ULK_CALL Locator::GetService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                         void** out) {
  *out = nullptr;
  switch (iid) {
    case kd::IQuiranMessageSinkInterfaceId:
      if (service_id != kd::MessageSinkServiceId) {
        return ulk::ResultNotFound;
      }
      // The caller receives this reference and owes a Release; the other services count nothing.
      sink_->AddRef();
      *out = static_cast<kd::IQuiranMessageSink*>(sink_);
      return ulk::ResultOk;
    case ulk::IAllocatorInterfaceId:
      *out = static_cast<ulk::IAllocator*>(&allocator);
      return ulk::ResultOk;
    case ulk::ITracerInterfaceId:
      *out = static_cast<ulk::ITracer*>(&tracer);
      return ulk::ResultOk;
    case kd::IQuiranRootProviderInterfaceId:
      root_provider.root = root_;
      *out = static_cast<kd::IQuiranRootProvider*>(&root_provider);
      return ulk::ResultOk;
    default:
      return ulk::ResultNotFound;
  }
}

}  // namespace bench::lean_host
