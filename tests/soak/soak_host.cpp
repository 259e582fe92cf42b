/*
 * Gives the module its allocator, services and message sink during a long run and reduces every
 * outcome to counters. A delivering thread first sets its thread-local record; GetService then
 * notes there each request for the sink, and OnMessage compares the lane and sequence it reads
 * with those the record expects. The record needs no lock because it is reached through its own
 * thread's pointer, while the totals shared between threads are atomic and the allocator's block
 * set is guarded by a mutex.
 */
#include "tests/soak/soak_host.h"

#include "quiran_bridge/identifiers.h"
#include "sim/host/host_variant.h"
#include "tests/soak/soak_message.h"
#include "ulk/rtl/variant.h"

#include <cstdlib>
#include <cstring>

namespace soak {

// Returns a reference so that the caller can set the pointer. It does not own the record, so a
// thread must reset it to null before the record goes away.
DeliveryRecord*& CurrentDelivery() {
  thread_local DeliveryRecord* current = nullptr;
  return current;
}

// Frees what was never given back. No lock is taken, so no thread may still be using the
// allocator.
SoakAllocator::~SoakAllocator() {
  for (void* block : live_) {
    std::free(block);
  }
}

void* ULK_CALL SoakAllocator::Allocate(std::uint32_t size) noexcept {
  // malloc(0) may return null, which would look like a failed allocation, so an empty request
  // still gets one byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) {
    return nullptr;
  }
  ++allocations_;
  std::lock_guard<std::mutex> lock(mutex_);
  live_.insert(block);
  if (live_.size() > peak_) {
    peak_ = live_.size();
  }
  return block;
}

// The old block is left as it was: it stays in the live set and must still be freed.
void* ULK_CALL SoakAllocator::Reallocate(void*, std::uint32_t) noexcept {
  return nullptr;  // the module never grows a block in place
}

void ULK_CALL SoakAllocator::Free(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A block that is not in the set, such as one freed twice, is counted and never reaches
    // std::free.
    if (live_.erase(block) == 0) {
      ++bad_frees_;
      return;
    }
  }
  // Comes after the erase: if the block were freed first, another thread could be given the same
  // address and insert it, and the late erase would drop that live entry.
  std::free(block);
}

std::size_t SoakAllocator::live_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return live_.size();
}

std::size_t SoakAllocator::peak_live_blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

namespace {

/// Reads `path` and says whether it gave `expected`; the variant goes back to the heap.
bool ReadsInt32(ulk::IStorage* storage, const ulk::wchar16* path, std::int32_t* value) {
  sim::HostVariant variant;
  // On failure the caller's value is untouched, so the -1 that OnMessage starts with survives.
  if (storage->GetValue(path, variant.get()) != ulk::ResultOk ||
      variant->kind() != ulk::Int32Kind) {
    return false;
  }
  *value = variant->int32_value();
  return true;
}

// One of the other fields, chosen by the sequence number, so that every kind is read
// over the run.
bool ReadsOneMore(ulk::IStorage* storage, std::int32_t sequence) {
  sim::HostVariant variant;
  switch (sequence % 4) {
    case 0: {
      if (storage->GetValue(ULK_WIDE("text"), variant.get()) != ulk::ResultOk ||
          variant->kind() != ulk::WideStringKind) {
        return false;
      }
      const ulk::wstring_t& text = variant->string_value();
      // The length is compared first so that memcmp stays within both texts; the factor 2 is the
      // size of a character in bytes.
      return text.length() == TextValue.size() &&
             std::memcmp(text.data(), TextValue.data(), TextValue.size() * 2) == 0;
    }
    case 1: {
      if (storage->GetValue(ULK_WIDE("bytes"), variant.get()) != ulk::ResultOk ||
          variant->kind() != ulk::ByteVectorKind) {
        return false;
      }
      const ulk::vector_t& bytes = variant->bytes_value();
      const std::vector<std::uint8_t> expected = BytesValue();
      return bytes.size() == expected.size() &&
             std::memcmp(bytes.data(), expected.data(), expected.size()) == 0;
    }
    case 2: {
      std::int32_t count = 0;
      return ReadsInt32(storage, ULK_WIDE("inner.count"), &count) && count == InnerCountValue;
    }
    default: {
      std::int32_t value = 0;
      return ReadsInt32(storage, ULK_WIDE("dc.v"), &value) && value == DeclaredValue;
    }
  }
}

}  // namespace

ulk::Result ULK_CALL SoakSink::OnMessage(const kd::MessageKey* key,
                                         ulk::IStorage* storage) noexcept {
  // fetch_add returns the count before this call, so anything but 0 means another call is still
  // inside. Every path must reach the matching decrement at the end, or all later calls would
  // count as overlapping.
  if (in_progress_.fetch_add(1) != 0) {
    ++overlapping_;
  }
  ++messages_;
  // Loaded once, so the null test and the call use the same pointer even if the check is replaced
  // meanwhile.
  const auto subscribed = subscribed_.load();
  if (key == nullptr ||
      (subscribed != nullptr && !subscribed(key->message_class, key->message_id))) {
    ++unsubscribed_;
  }
  DeliveryRecord* record = CurrentDelivery();
  if (record == nullptr) {
    ++strays_;
  } else {
    ++record->calls;
    std::int32_t lane = -1;
    std::int32_t sequence = -1;
    // The chain adds a message to at most one of the two counters: unreadable fields are failed
    // reads, while readable ones that belong to another delivery are wrong reads.
    if (storage == nullptr || !ReadsInt32(storage, ULK_WIDE("lane"), &lane) ||
        !ReadsInt32(storage, ULK_WIDE("seq"), &sequence)) {
      ++failed_reads_;
    } else if (lane != record->lane || sequence != record->sequence) {
      ++record->wrong_reads;
    } else if (!ReadsOneMore(storage, sequence)) {
      ++failed_reads_;
    }
    // Each lane's slot holds its last sequence number plus one: 0 before the first.
    if (sequence >= 0 && lane >= 0 && static_cast<std::size_t>(lane) < Lanes &&
        last_sequence_[static_cast<std::size_t>(lane)].exchange(sequence + 1) > sequence) {
      // After sequence 5 the slot holds 6: a following 6 passes, a repeated 5 is counted since 6 >
      // 5. The exchange stores lower numbers too, so 5, 3, 4 counts only the 3.
      ++out_of_order_;
    }
  }
  in_progress_.fetch_sub(1);
  return ulk::ResultOk;
}

ulk::Result ULK_CALL SoakLocator::GetService(ulk::InterfaceId iid, ulk::ServiceId service_id,
                                             void** out) noexcept {
  if (out == nullptr) {
    return ulk::ResultFailed;
  }
  *out = nullptr;
  ulk::IObject* object = nullptr;
  void* interface_pointer = nullptr;
  if (iid == ulk::IAllocatorInterfaceId && service_id == ulk::DefaultServiceId) {
    object = &allocator_;
    // Converted to the interface type before it becomes a void pointer, because the caller casts
    // it back to that type and a base class may lie at another address than the object.
    interface_pointer = static_cast<ulk::IAllocator*>(&allocator_);
  } else if (iid == ulk::ITracerInterfaceId && service_id == ulk::DefaultServiceId) {
    object = &tracer_;
    interface_pointer = static_cast<ulk::ITracer*>(&tracer_);
  } else if (iid == kd::IQuiranRootProviderInterfaceId && service_id == ulk::DefaultServiceId) {
    object = &root_provider_;
    interface_pointer = static_cast<kd::IQuiranRootProvider*>(&root_provider_);
  } else if (iid == kd::IQuiranMessageSinkInterfaceId && service_id == kd::MessageSinkServiceId) {
    // One load decides, so the count below is exactly what the module was told.
    const bool present = sink_present_.load();
    ++(present ? granted_ : refused_);
    // Requests from threads without a record still count in the totals above.
    if (DeliveryRecord* record = CurrentDelivery()) {
      ++record->sink_requests;
      record->last_request_granted = present;
    }
    if (present) {
      object = &sink_;
      interface_pointer = static_cast<kd::IQuiranMessageSink*>(&sink_);
    }
  }
  // A refused sink ends here just like an unknown service, with a null result pointer.
  if (object == nullptr) {
    return ulk::ResultNotFound;
  }
  // The reference is taken for the caller, who has to release it.
  object->AddRef();
  *out = interface_pointer;
  return ulk::ResultOk;
}

}  // namespace soak
