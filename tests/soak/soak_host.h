// A host for long runs that keeps only counters, never a record per call: its memory
// stays the same however long the run. Each kernel thread points `CurrentDelivery` at a
// record of its own before it delivers a message; the locator and the sink then write
// into it what happened during that delivery, so the thread can check the outcome
// against what the host itself granted.
#pragma once

#include "quiran_bridge/host_services.h"
#include "quiran_bridge/quiran_service.h"
#include "quiran_bridge/result_codes.h"
#include "quiran_bridge/storage.h"
#include "sim/host/counted_host_object.h"
#include "sim/host/root_provider.h"
#include "sim/host/tracer.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace soak {

/// What happened during one delivery, on the delivering thread.
struct DeliveryRecord {
  /// What the sink must read from the message.
  std::int32_t lane = -1;
  std::int32_t sequence = -1;
  /// GetService calls for the sink, and whether the last of them was granted.
  std::uint32_t sink_requests = 0;
  bool last_request_granted = false;
  /// OnMessage calls, and those of them that read another message than the one delivered.
  std::uint32_t calls = 0;
  std::uint32_t wrong_reads = 0;

  void Reset(std::int32_t next_lane, std::int32_t next_sequence) {
    *this = DeliveryRecord{};
    lane = next_lane;
    sequence = next_sequence;
  }
};

/// The record of the delivery running on this thread, or null on host threads.
DeliveryRecord*& CurrentDelivery();

/// Counts and live blocks only: the set holds what is live now, nothing more.
class SoakAllocator final : public sim::CountedHostObject<ulk::IAllocator> {
 public:
  SoakAllocator() : CountedHostObject(ulk::IAllocatorInterfaceId) {}
  ~SoakAllocator();
  SoakAllocator(const SoakAllocator&) = delete;
  SoakAllocator& operator=(const SoakAllocator&) = delete;

  void* ULK_CALL Allocate(std::uint32_t size) noexcept override;
  void* ULK_CALL Reallocate(void* block, std::uint32_t size) noexcept override;
  void ULK_CALL Free(void* block) noexcept override;

  std::size_t live_blocks() const;
  std::size_t peak_live_blocks() const;
  std::int32_t allocations() const { return allocations_.load(); }
  std::int32_t bad_frees() const { return bad_frees_.load(); }

 private:
  mutable std::mutex mutex_;
  std::unordered_set<void*> live_;  // guarded by mutex_
  std::size_t peak_ = 0;            // guarded by mutex_
  std::atomic<std::int32_t> allocations_{0};
  std::atomic<std::int32_t> bad_frees_{0};
};

/// Reads a few fields of every message through the view and checks them against the
/// delivery running on its thread; counts calls that overlap.
class SoakSink final : public sim::CountedHostObject<kd::IQuiranMessageSink> {
 public:
  SoakSink() : CountedHostObject(kd::IQuiranMessageSinkInterfaceId) {}

  ulk::Result ULK_CALL OnMessage(const kd::MessageKey* key,
                                 ulk::IStorage* storage) noexcept override;

  /// Called on every message with its key before the reads; false counts it as a
  /// message that the host never subscribed.
  void set_key_check(bool (*subscribed)(std::uint32_t message_class, std::uint32_t message_id)) {
    subscribed_ = subscribed;
  }

  std::uint32_t messages() const { return messages_.load(); }
  std::uint32_t overlapping_calls() const { return overlapping_.load(); }
  std::uint32_t unsubscribed_keys() const { return unsubscribed_.load(); }
  /// OnMessage on a thread that delivers nothing.
  std::uint32_t strays() const { return strays_.load(); }
  std::uint32_t failed_reads() const { return failed_reads_.load(); }
  /// Messages whose sequence number was not above the last one of their lane.
  std::uint32_t out_of_order() const { return out_of_order_.load(); }

  /// The lanes whose order is checked; sequence numbers below 0 are not.
  static constexpr std::size_t Lanes = 8;

 private:
  std::atomic<std::uint32_t> in_progress_{0};
  std::atomic<std::uint32_t> messages_{0};
  std::atomic<std::uint32_t> overlapping_{0};
  std::atomic<std::uint32_t> unsubscribed_{0};
  std::atomic<std::uint32_t> strays_{0};
  std::atomic<std::uint32_t> failed_reads_{0};
  std::atomic<std::uint32_t> out_of_order_{0};
  std::array<std::atomic<std::int32_t>, Lanes> last_sequence_{};
  std::atomic<bool (*)(std::uint32_t, std::uint32_t)> subscribed_{nullptr};
};

/// The standard services, the sink present or not as the test switches it. Counts every
/// request for the sink by its outcome.
class SoakLocator final : public sim::CountedHostObject<ulk::IServiceLocator> {
 public:
  SoakLocator(SoakAllocator& allocator, sim::Tracer& tracer, sim::RootProvider& root_provider,
              SoakSink& sink)
      : allocator_(allocator), tracer_(tracer), root_provider_(root_provider), sink_(sink) {}

  ulk::Result ULK_CALL GetService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                  void** out) noexcept override;

  void set_sink_present(bool present) { sink_present_ = present; }
  std::uint32_t granted_sink_requests() const { return granted_.load(); }
  std::uint32_t refused_sink_requests() const { return refused_.load(); }

 private:
  SoakAllocator& allocator_;
  sim::Tracer& tracer_;
  sim::RootProvider& root_provider_;
  SoakSink& sink_;
  std::atomic<bool> sink_present_{false};
  std::atomic<std::uint32_t> granted_{0};
  std::atomic<std::uint32_t> refused_{0};
};

/// One host: its services and the locator that hands them out.
struct SoakHost {
  explicit SoakHost(quiran::KernelObject* root)
      : root_provider(root), locator(allocator, tracer, root_provider, sink) {}

  ulk::IServiceLocator* services() { return &locator; }
  std::int32_t references() const {
    return allocator.references() + tracer.references() + root_provider.references() +
           sink.references() + locator.references();
  }

  SoakAllocator allocator;
  sim::Tracer tracer;
  sim::RootProvider root_provider;
  SoakSink sink;
  SoakLocator locator;
};

}  // namespace soak
