// A broken kernel behind the kernel check's adapter interface: the kit's simulated kernel
// for modules, text and structure types, with receivers and delivery of its own, and one
// fault (blind_faults.h) chosen when the adapter opens.
#include "blind_faults.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/structure_builder.h"
#include "sim/kernel/text_functions.h"
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/utf8.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using blind::Fault;

// One value for the whole process, because Convert and Compare receive no kernel through which
// they could look it up. Opening another adapter changes the fault for kernels that are still open
// too.
std::atomic<Fault> active_fault{Fault::None};

bool Is(Fault fault) {
  // Relaxed order is enough, since the value stands alone and no other data is published through
  // it.
  return active_fault.load(std::memory_order_relaxed) == fault;
}

struct Adapter;
struct Receiver;

// What the module holds: the table word first.
struct Handle {
  // Must stay the first member: ReceiverOf and AdapterOf cast a pointer to this object back to the
  // Handle around it.
  quiran::KernelObject object;
  Adapter* adapter;
  Receiver* receiver;  // null for the root
};

// Owned by Adapter::receivers until the whole adapter is deleted. CloseObject only marks a
// receiver, so the raw pointers held by Publish, by queued messages and by running deliveries stay
// valid after a close.
struct Receiver {
  Handle handle{};
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::uint32_t, std::uintptr_t> properties;  // guarded by mutex
  std::set<std::uint32_t> handlers;                    // guarded by mutex
  bool closing = false;                                // guarded by mutex
  // Deliveries counted by DeliverTo whose callback has not yet been finished; CloseObject waits on
  // this number.
  std::uint32_t in_flight = 0;                         // guarded by mutex
};

// A lock that a thread cannot take twice: a second take on the same thread waits forever.
class PlainLock {
 public:
  // Ownership is a flag rather than a mutex kept locked. A second take on the same thread
  // therefore waits on the condition in a defined way, while locking a std::mutex twice on one
  // thread is undefined behaviour.
  void Lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    free_.wait(lock, [this] { return !held_; });
    held_ = true;
  }
  void Unlock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ = false;
    }
    // Waking one waiter is enough, because only one can take the lock.
    free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable free_;
  bool held_ = false;
};

constexpr std::size_t ScratchEntries = 64;
// Messages that sound-choices holds for its delivery threads before publish waits.
constexpr std::size_t QueuedMessages = 16;

// Where two locks are held together, the adapter's mutex is taken before a receiver's. Code that
// holds a receiver's mutex must release it before taking this one, as DeliverTo does, or two
// threads could block each other.
struct Adapter {
  sim::Kernel kernel;
  Handle root{};
  std::mutex mutex;
  std::vector<std::unique_ptr<Receiver>> receivers;                // guarded by mutex
  std::map<void*, std::unique_ptr<sim::StructureBuilder>> built;   // guarded by mutex
  std::set<std::string> loaded_modules;                            // guarded by mutex
  // Maps the low 16 bits of a type id to the first type registered with them; filled by Describe
  // and read only under the descriptor-low-bits fault.
  std::map<std::uint32_t, std::uint32_t> first_of_low_bits;        // guarded by mutex
  std::map<std::uint32_t, std::uintptr_t> kernel_wide_properties;  // guarded by mutex
  std::atomic<const quiran::StructureDescriptor*> last_descriptor{nullptr};
  // One record and field table for every caller: the descriptor-shared-table fault.
  quiran::StructureDescriptor scratch_record{};
  std::array<quiran::FieldDescriptor, ScratchEntries> scratch_fields{};
  // Deliveries running across all receivers of this kernel, where Receiver::in_flight covers just
  // one.
  std::atomic<std::uint32_t> total_in_flight{0};
  PlainLock handler_lock;
  // sound-choices: a copy of the descriptor and its table for every call, kept while the
  // kernel lives, and the kernel's own delivery threads with their queue.
  std::mutex fresh_mutex;
  // A deque, because appending leaves references to its existing elements valid; the module may
  // still hold pointers to earlier copies.
  std::deque<std::pair<quiran::StructureDescriptor, std::vector<quiran::FieldDescriptor>>>
      fresh;  // guarded by fresh_mutex
  // The receivers are those present at publish time. Whether each still has a handler and is open
  // is decided later, in DeliverTo.
  struct Message {
    std::vector<Receiver*> receivers;
    std::uint32_t message_class;
    std::uint32_t message_id;
    void* payload;
    std::uint32_t size;
  };
  std::mutex queue_mutex;
  std::condition_variable queue_changed;
  std::deque<Message> queue;  // guarded by queue_mutex
  bool stopping = false;      // guarded by queue_mutex
  std::vector<std::thread> delivery_threads;
};

// One delivery running on this thread; `outer` is the one it runs inside.
struct Frame {
  // Each frame lives on the stack of its DeliverTo call and is linked only while the callback
  // runs.
  const Receiver* target;
  const Frame* outer;
};
// Null when this thread is in no callback. It is shared by all kernels in the process, so a
// callback of one kernel also counts as being in a callback for another.
thread_local const Frame* innermost = nullptr;

// The kernel that last resolved the text functions, and whether it is gone.
std::atomic<const Adapter*> resolver{nullptr};
// Set when the kernel that resolved last is closed, cleared by the next successful resolve from
// any kernel.
std::atomic<bool> resolver_gone{false};

// Buffers handed out and not yet freed, oldest first: the free-oldest fault.
std::mutex outstanding_mutex;
std::deque<void*> outstanding;  // guarded by outstanding_mutex

// One scratch text per thread: the convert-shared-buffer fault.
constexpr std::size_t ScratchUnits = 1024;
thread_local ulk::wchar16 scratch_text[ScratchUnits];

Receiver* ReceiverOf(quiran::KernelObject* object) {
  // Null for the root, which is how the operations choose between their own handling and the
  // simulated kernel's.
  return reinterpret_cast<Handle*>(object)->receiver;
}

Adapter& AdapterOf(quiran::KernelObject* object) {
  return *reinterpret_cast<Handle*>(object)->adapter;
}

quiran::KernelObject* SimRoot(quiran::KernelObject* object) {
  // Forwarded calls need the simulated kernel's own root: the object the module holds is a Handle
  // of this adapter, which that kernel does not know.
  return AdapterOf(object).kernel.root();
}

std::uint32_t OwnDeliveries(const Receiver* receiver) {
  std::uint32_t count = 0;
  // Counts nested deliveries as well: if a callback of A publishes to B, and B's callback
  // publishes to A again, the result for A is 2.
  for (const Frame* frame = innermost; frame != nullptr; frame = frame->outer) {
    count += frame->target == receiver ? 1 : 0;
  }
  return count;
}

// ---------------------------------------------------------------------------------------
// The text functions, in front of the kit's

std::int32_t ULK_CALL Convert(quiran::KernelTextBuffer* out, std::uint32_t second,
                              std::uint32_t max, const void* text, std::uint32_t fifth,
                              quiran::CodePage code_page) noexcept {
  // The functions stop working once the kernel that resolved them last is closed, even if another
  // kernel is open, until some kernel resolves again.
  if (Is(Fault::ResolvePerKernel) && resolver_gone.load()) {
    return -103;
  }
  if (Is(Fault::ConvertUtf8AsLatin1) && code_page == quiran::NarrowTextCodePage &&
      text != nullptr) {
    // Each byte taken for one unit, as the kernel's old 8-bit path did.
    const char* bytes = static_cast<const char*>(text);
    std::vector<ulk::wchar16> units;
    for (const char* at = bytes; *at != 0; ++at) {
      // The cast through unsigned char keeps high bytes from being sign-extended: the two bytes C3
      // A9 become the units 00C3 and 00A9, not FFC3 and FFA9.
      units.push_back(static_cast<unsigned char>(*at));
    }
    units.push_back(0);
    return sim::KernelStringConvert(out, second, max, units.data(), fifth, quiran::Utf16CodePage);
  }
  if (Is(Fault::SoundChoices) && code_page != quiran::NarrowTextCodePage &&
      code_page != quiran::Utf16CodePage) {
    code_page = quiran::NarrowTextCodePage;  // a code page it does not know read as 8-bit
  }
  // The real conversion runs first, and the faults below alter only a successful result.
  const std::int32_t result = sim::KernelStringConvert(out, second, max, text, fifth, code_page);
  if (result < 0 || out == nullptr) {
    return result;
  }
  if (Is(Fault::ConvertCut255) && out->length > 255) {
    // Only the length changes. A text of 300 units reports 255, while data still points to the
    // whole buffer and can be freed as usual.
    out->length = 255;
  } else if (Is(Fault::ConvertLengthCodePoints)) {
    std::uint32_t points = 0;
    for (std::uint32_t i = 0; i < out->length; ++i) {
      // A low surrogate is not counted, so a pair counts once: the units 0061 D83D DE00 give 2
      // instead of 3, and the reader loses the last unit.
      points += (out->data[i] >= 0xDC00 && out->data[i] <= 0xDFFF) ? 0 : 1;
    }
    out->length = points;
  } else if (Is(Fault::ConvertSharedBuffer) && out->length < ScratchUnits) {
    // The extra unit is the terminator. With length below 1024 the copy takes at most 1024 units,
    // which just fits. It must precede the free of the source, and the next conversion on this
    // thread overwrites it.
    std::memcpy(scratch_text, out->data, (out->length + 1) * sizeof(ulk::wchar16));
    sim::FreeKernelBuffer(out->data);
    out->data = scratch_text;
  } else if (Is(Fault::FreeOldest) && out->data != nullptr) {
    std::lock_guard<std::mutex> lock(outstanding_mutex);
    // Recorded in order of conversion, so that FreeKernelMemory can give back the front entry
    // instead of the one it is asked for.
    outstanding.push_back(out->data);
  }
  return result;
}

std::int32_t ULK_CALL Compare(quiran::KernelTextBuffer* left, std::uint32_t second,
                              std::uint32_t max, const void* text, std::uint32_t byte_length,
                              quiran::CodePage code_page, std::uint32_t seventh,
                              std::uint32_t eighth) noexcept {
  if (Is(Fault::ResolvePerKernel) && resolver_gone.load()) {
    return -103;
  }
  if (Is(Fault::CompareLowByte) && left != nullptr && code_page == quiran::Utf16CodePage &&
      (text != nullptr || byte_length == 0)) {
    // The argument counts bytes and left->length counts units, so 6 bytes are compared with a
    // length of 3.
    const std::uint32_t units = byte_length / 2;
    if (units != left->length) {
      return -1;
    }
    const auto* right = static_cast<const ulk::wchar16*>(text);
    for (std::uint32_t i = 0; i < units && i < max; ++i) {
      // Units that differ only in the high byte pass as equal: 0141 and 0041 both give 41.
      if ((left->data[i] & 0xFF) != (right[i] & 0xFF)) {
        return -1;
      }
    }
    return 0;
  }
  if (Is(Fault::SoundChoices) && code_page != quiran::Utf16CodePage) {
    // Refused before the comparison, whatever the texts are.
    return -103;  // compares UTF-16 only, the one code page the module compares in
  }
  // An odd byte length or a missing text falls through to the kit's comparison, which decides the
  // result for such arguments.
  if (Is(Fault::SoundChoices) && left != nullptr && code_page == quiran::Utf16CodePage &&
      (text != nullptr || byte_length == 0) && byte_length % 2 == 0) {
    // Equal without regard to case, for the ASCII letters.
    const auto fold = [](ulk::wchar16 unit) {
      // Q, 0x51, becomes 0x51 - 0x41 + 0x61 = 0x71, which is q. Units outside A to Z are returned
      // unchanged, so accented letters still have to match exactly.
      return unit >= u'A' && unit <= u'Z' ? static_cast<ulk::wchar16>(unit - u'A' + u'a') : unit;
    };
    const std::uint32_t units = byte_length / 2;
    if (units != left->length) {
      return -1;
    }
    const auto* right = static_cast<const ulk::wchar16*>(text);
    // Units from max onwards are not looked at, although the full lengths had to match above.
    for (std::uint32_t i = 0; i < units && i < max; ++i) {
      if (fold(left->data[i]) != fold(right[i])) {
        return -1;
      }
    }
    return 0;
  }
  return sim::KernelStringCompare(left, second, max, text, byte_length, code_page, seventh, eighth);
}

// ---------------------------------------------------------------------------------------
// Delivery

void DeliverTo(Adapter& adapter, Receiver& receiver, std::uint32_t message_class,
               std::uint32_t message_id, void* payload, std::uint32_t size) {
  quiran::ReceiveCallback callback = nullptr;
  {
    // The checks and the count happen under one lock. A close then either comes first and is seen
    // here as closing, or comes later and finds this delivery in in_flight and waits for it.
    std::lock_guard<std::mutex> lock(receiver.mutex);
    if (receiver.closing || receiver.handlers.count(message_class) == 0) {
      return;
    }
    auto found = receiver.properties.find(quiran::ReceiveCallbackProperty);
    if (found == receiver.properties.end() || found->second == 0) {
      return;
    }
    // The property is stored as an integer; copying its bytes turns it back into a function
    // pointer and relies on both having the same size.
    std::memcpy(&callback, &found->second, sizeof(callback));
    if (!Is(Fault::CloseCheckThenCount)) {
      ++receiver.in_flight;
    }
  }
  // The lock is dropped between the check and the count. A CloseObject in that gap sees no
  // delivery to wait for and returns, and the callback then runs on a closed receiver.
  if (Is(Fault::CloseCheckThenCount)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the work between the two
    std::lock_guard<std::mutex> lock(receiver.mutex);
    ++receiver.in_flight;
  }
  ++adapter.total_in_flight;

  void* delivered = payload;
  std::unique_ptr<unsigned char[]> copy;
  // With this marker, size does not state a byte count, so the object's real size has to be looked
  // up among the built structures.
  if (Is(Fault::DeliveryTruncatedCopy) && size == quiran::StructurePayloadMarker) {
    std::uint32_t bytes = 64;
    {
      std::lock_guard<std::mutex> lock(adapter.mutex);
      auto found = adapter.built.find(payload);
      // The smaller of 64 and the object's size is copied: 40 bytes for a 40-byte object, 64 for
      // one of 200.
      if (found != adapter.built.end() && found->second->size() < bytes) {
        bytes = found->second->size();
      }
    }
    // The copy is always 64 zeroed bytes, so a shorter object is followed by zeros. It is freed
    // when this function returns, after the callback.
    copy.reset(new unsigned char[64]());
    std::memcpy(copy.get(), payload, bytes);
    delivered = copy.get();
  }

  const bool hold_handler_lock = Is(Fault::AddInCallbackDeadlock);
  // The lock stays held for the whole callback. An AddMessageHandler from inside it then waits for
  // a lock that its own thread holds, and one from another thread waits until the callback
  // returns.
  if (hold_handler_lock) {
    adapter.handler_lock.Lock();
  }
  // Linked before the callback, so that CloseObject and AddMessageHandler can tell they are called
  // from inside it, and unlinked before the frame leaves the stack.
  Frame frame{&receiver, innermost};
  innermost = &frame;
  callback(&receiver.handle.object, message_class, message_id, sim::DeliveryFillerArguments[0],
           sim::DeliveryFillerArguments[1], sim::DeliveryFillerArguments[2], delivered, size);
  innermost = frame.outer;
  if (hold_handler_lock) {
    adapter.handler_lock.Unlock();
  }
  --adapter.total_in_flight;
  {
    std::lock_guard<std::mutex> lock(receiver.mutex);
    // Lowered under the mutex, so that a CloseObject between testing the count and going to sleep
    // cannot miss the change.
    --receiver.in_flight;
  }
  receiver.changed.notify_all();
}

// ---------------------------------------------------------------------------------------
// The operations

struct Operations {
  static std::int32_t ULK_CALL LoadModule(quiran::KernelObject* self, quiran::KernelObject** out,
                                          const char* name, std::uint32_t length,
                                          quiran::CodePage code_page) noexcept {
    if (Is(Fault::LoadModuleOnce) && name != nullptr) {
      Adapter& adapter = AdapterOf(self);
      try {
        std::lock_guard<std::mutex> lock(adapter.mutex);
        // The name is recorded before the load is tried, so a second request for it is refused
        // even if the first load failed.
        if (!adapter.loaded_modules.insert(std::string(name, length)).second) {
          if (out != nullptr) {
            *out = nullptr;
          }
          return -7;  // "already loaded"
        }
      } catch (...) {
        // The operations are noexcept and an escaping exception would end the process, so a failed
        // allocation becomes an error code.
        return -104;
      }
    }
    return SimRoot(self)->LoadModule(out, name, length, code_page);
  }

  static std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self,
                                                 quiran::KernelObject** out, std::uint32_t iid,
                                                 std::uint32_t, std::uint32_t) noexcept {
    Adapter& adapter = AdapterOf(self);
    // Receivers are the only children on offer; for another interface id, out is left untouched.
    if (out == nullptr || iid != quiran::ReceiverInterfaceId) {
      return -103;
    }
    try {
      std::lock_guard<std::mutex> lock(adapter.mutex);
      // Returns the first receiver that is still open, so two callers share one set of properties
      // and handlers. A new one is made only when none is open.
      if (Is(Fault::CreateChildShared)) {
        for (const auto& existing : adapter.receivers) {
          std::lock_guard<std::mutex> receiver_lock(existing->mutex);
          if (!existing->closing) {
            *out = &existing->handle.object;
            return 0;
          }
        }
      }
      auto receiver = std::make_unique<Receiver>();
      receiver->handle.object.table = adapter.root.object.table;
      receiver->handle.adapter = &adapter;
      // The Receiver has its own heap block, so this address holds when the vector grows and moves
      // its unique_ptrs.
      receiver->handle.receiver = receiver.get();
      *out = &receiver->handle.object;
      // If the append throws, the receiver is destroyed with its unique_ptr; the handler below
      // therefore clears out, which already points into it.
      adapter.receivers.push_back(std::move(receiver));
      return 0;
    } catch (...) {
      *out = nullptr;
      return -104;
    }
  }

  static std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self,
                                                  std::uint32_t property, void* value) noexcept {
    Receiver* receiver = ReceiverOf(self);
    if (receiver == nullptr) {
      return SimRoot(self)->SetPointerProperty(property, value);
    }
    std::uintptr_t stored = reinterpret_cast<std::uintptr_t>(value);
    if (Is(Fault::Property32Bit)) {
      // On a 64-bit build the upper half is lost: 0x00007FF812345678 is kept as 0x12345678.
      // DeliverTo would then call a callback at the shortened address.
      stored = static_cast<std::uint32_t>(stored);
    }
    try {
      if (Is(Fault::PropertyKernelWide)) {
        std::lock_guard<std::mutex> lock(AdapterOf(self).mutex);
        // The value goes into both maps. DeliverTo keeps using the receiver's own callback, while
        // GetPointerProperty returns whatever any receiver set last.
        AdapterOf(self).kernel_wide_properties[property] = stored;
      }
      std::lock_guard<std::mutex> lock(receiver->mutex);
      receiver->properties[property] = stored;
    } catch (...) {
      return -104;
    }
    return 0;
  }

  static std::int32_t ULK_CALL FinishObjectCreation(quiran::KernelObject* self) noexcept {
    if (ReceiverOf(self) == nullptr) {
      return SimRoot(self)->FinishObjectCreation();
    }
    return 0;
  }

  static void* ULK_CALL GetPointerProperty(quiran::KernelObject* self,
                                           std::uint32_t property) noexcept {
    Receiver* receiver = ReceiverOf(self);
    if (receiver == nullptr) {
      return SimRoot(self)->GetPointerProperty(property);
    }
    std::uintptr_t value = 0;
    if (Is(Fault::PropertyKernelWide)) {
      std::lock_guard<std::mutex> lock(AdapterOf(self).mutex);
      auto& all = AdapterOf(self).kernel_wide_properties;
      auto found = all.find(property);
      // A property that was not set reads as 0 and is returned as null.
      value = found == all.end() ? 0 : found->second;
    } else {
      std::lock_guard<std::mutex> lock(receiver->mutex);
      auto found = receiver->properties.find(property);
      value = found == receiver->properties.end() ? 0 : found->second;
    }
    return reinterpret_cast<void*>(value);
  }

  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self,
                                                 std::uint32_t message_class, std::uint32_t,
                                                 quiran::KernelObject*, std::uint32_t,
                                                 std::uint32_t, std::uint32_t,
                                                 std::uint32_t) noexcept {
    Receiver* receiver = ReceiverOf(self);
    Adapter& adapter = AdapterOf(self);
    if (receiver == nullptr) {
      return -103;
    }
    // Success is reported but nothing is stored, so the class gets no deliveries. The test covers
    // a callback of any receiver on this thread.
    if (Is(Fault::AddInCallbackDropped) && innermost != nullptr) {
      return 0;
    }
    if (Is(Fault::AddInCallbackDeadlock)) {
      // Paired with the lock DeliverTo holds around the callback, which is what makes an add from
      // inside one wait forever.
      adapter.handler_lock.Lock();
    }
    std::int32_t result = 0;
    try {
      if (Is(Fault::AddClassPerKernel)) {
        std::lock_guard<std::mutex> lock(adapter.mutex);
        for (const auto& other : adapter.receivers) {
          // The receiver itself is skipped, because a class it already has is dealt with by the
          // insert below.
          if (other.get() == receiver) {
            continue;
          }
          std::lock_guard<std::mutex> other_lock(other->mutex);
          if (other->handlers.count(message_class) != 0) {
            result = -101;
          }
        }
      }
      if (result == 0) {
        std::lock_guard<std::mutex> lock(receiver->mutex);
        // sound-choices takes a class again without a second handler of it.
        const bool added = receiver->handlers.insert(message_class).second;
        // The condition is added or the fault, taken together: a repeated class gives -101, or 0
        // under sound-choices, and the set stays as it was.
        result = added || Is(Fault::SoundChoices) ? 0 : -101;
      }
    } catch (...) {
      // Does not return here, so that the handler lock below is released on this path too.
      result = -104;
    }
    if (Is(Fault::AddInCallbackDeadlock)) {
      adapter.handler_lock.Unlock();
    }
    return result;
  }

  static std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self,
                                                    std::uint32_t message_class,
                                                    quiran::KernelObject*) noexcept {
    Receiver* receiver = ReceiverOf(self);
    Adapter& adapter = AdapterOf(self);
    if (receiver == nullptr) {
      return -103;
    }
    // The class is taken from the earliest created receiver that has it, which may be another than
    // self; self then keeps its handler.
    if (Is(Fault::RemoveFirstOfClass)) {
      std::lock_guard<std::mutex> lock(adapter.mutex);
      for (const auto& any : adapter.receivers) {
        std::lock_guard<std::mutex> any_lock(any->mutex);
        if (any->handlers.erase(message_class) != 0) {
          return 0;
        }
      }
      return -102;
    }
    std::lock_guard<std::mutex> lock(receiver->mutex);
    return receiver->handlers.erase(message_class) != 0 ? 0 : -102;
  }

  static std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self) noexcept {
    Receiver* receiver = ReceiverOf(self);
    Adapter& adapter = AdapterOf(self);
    if (receiver == nullptr) {
      return -103;
    }
    // Deliveries on this thread that are inside self's callback. They cannot finish before this
    // call returns, so waiting for them would block forever.
    const std::uint32_t own = OwnDeliveries(receiver);
    std::unique_lock<std::mutex> lock(receiver->mutex);
    // Set before any wait and not reset anywhere. DeliverTo refuses a closing receiver, so with
    // its usual counting in_flight can only fall from here on.
    receiver->closing = true;
    // Returns at once when called from a callback, although callbacks of the same receiver may
    // still be running on other threads.
    if (Is(Fault::CloseInCallbackNoWait) && innermost != nullptr) {
      return 0;
    }
    if (Is(Fault::CloseInCallbackWaitsAll)) {
      // The mutex must be released first, since DeliverTo needs it to finish. Called from inside a
      // callback, the loop does not end, because that callback keeps the total above zero.
      lock.unlock();
      while (adapter.total_in_flight.load() != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return 0;
    }
    // With two deliveries running, one of them on this thread, it waits for in_flight to drop from
    // 2 to 1. Outside a callback, own is 0 and it waits for all of them.
    receiver->changed.wait(lock, [&] { return receiver->in_flight == own; });
    return 0;
  }

  static std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject* self, void* memory) noexcept {
    if (Is(Fault::FreeNotFreeing)) {
      // Reports success while the buffer stays allocated, so the count of live text buffers does
      // not go down.
      return 0;
    }
    // The scratch text is a thread's static storage and not a buffer of the kit, so it must not
    // reach the kit's free. The comparison is with the calling thread's own scratch.
    if (Is(Fault::ConvertSharedBuffer) && memory == scratch_text) {
      return 0;
    }
    if (Is(Fault::FreeOldest)) {
      std::lock_guard<std::mutex> lock(outstanding_mutex);
      if (outstanding.empty()) {
        return -103;
      }
      // The caller's pointer is replaced: after conversions A and then B, freeing B gives back A,
      // which its owner may still be reading.
      memory = outstanding.front();
      outstanding.pop_front();
    }
    return SimRoot(self)->FreeKernelMemory(memory);
  }

  static std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self,
                                                       const quiran::StructureDescriptor** out,
                                                       std::uint32_t type_id) noexcept {
    Adapter& adapter = AdapterOf(self);
    if (Is(Fault::DescriptorLowBits)) {
      std::lock_guard<std::mutex> lock(adapter.mutex);
      // If 0x00010005 was registered first, a lookup of 0x00020005 also finds 5 and is answered
      // with the first type's descriptor.
      auto found = adapter.first_of_low_bits.find(type_id & 0xFFFF);
      if (found != adapter.first_of_low_bits.end()) {
        type_id = found->second;
      }
    }
    const std::int32_t result = SimRoot(self)->FindStructureDescriptor(out, type_id);
    if (out == nullptr) {
      return result;
    }
    if (Is(Fault::DescriptorCacheUnknown)) {
      // Each successful lookup is remembered. An unknown type then gets the last descriptor found
      // and a success code; before the first success it gets the kit's own answer.
      if (*out != nullptr) {
        adapter.last_descriptor.store(*out);
      } else if (adapter.last_descriptor.load() != nullptr) {
        *out = adapter.last_descriptor.load();
        return 0;
      }
    }
    if (Is(Fault::SoundChoices) && *out != nullptr) {
      try {
        std::lock_guard<std::mutex> lock(adapter.fresh_mutex);
        adapter.fresh.emplace_back();
        auto& copy = adapter.fresh.back();
        copy.first = **out;
        // The end entry is copied before the loop stops, because readers of the copy rely on it to
        // find the end of the table.
        for (const quiran::FieldDescriptor* entry = (*out)->fields; entry != nullptr; ++entry) {
          copy.second.push_back(*entry);
          if (entry->flags == quiran::FieldTableEnd) {
            break;
          }
        }
        // Set only after the table is complete, since push_back may move the entries. Until then
        // the copied record still points to the kit's table.
        copy.first.fields = (*out)->fields != nullptr ? copy.second.data() : nullptr;
        *out = &copy.first;
      } catch (...) {
        *out = nullptr;
        return -104;
      }
    }
    if (Is(Fault::DescriptorSharedTable) && *out != nullptr && (*out)->fields != nullptr) {
      // Rewritten entry by entry for each caller, while earlier callers may still read it.
      std::size_t i = 0;
      // Stops at index 63 at the latest, leaving one entry for the end mark: a table of 70 fields
      // is cut to 63 fields and the mark.
      for (; i + 1 < ScratchEntries && (*out)->fields[i].flags != quiran::FieldTableEnd; ++i) {
        std::memcpy(&adapter.scratch_fields[i], &(*out)->fields[i],
                    sizeof(quiran::FieldDescriptor));
      }
      std::memcpy(&adapter.scratch_fields[i], &(*out)->fields[i], sizeof(quiran::FieldDescriptor));
      adapter.scratch_fields[i].flags = quiran::FieldTableEnd;
      std::memcpy(&adapter.scratch_record, *out, sizeof(adapter.scratch_record));
      // The record was copied with the kit's table pointer, so it has to be redirected to the
      // shared table afterwards.
      adapter.scratch_record.fields = adapter.scratch_fields.data();
      *out = &adapter.scratch_record;
    }
    return result;
  }

  static std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject* self, void** out,
                                                     std::uint32_t table, std::uint32_t function_id,
                                                     std::uint32_t reserved) noexcept {
    // The simulated kernel resolves first, so an unknown table or function keeps its error code
    // and is not replaced by the functions here.
    const std::int32_t result = SimRoot(self)->table->ResolveKernelFunction(
        SimRoot(self), out, table, function_id, reserved);
    if (result < 0 || out == nullptr) {
      return result;
    }
    const quiran::KernelStringConvertFunction convert = &Convert;
    const quiran::KernelStringCompareFunction compare = &Compare;
    if (function_id == quiran::KernelStringConvertId) {
      // The bytes are copied because the language does not guarantee a conversion between function
      // pointers and void pointers.
      std::memcpy(out, &convert, sizeof(convert));
    } else if (function_id == quiran::KernelStringCompareId) {
      std::memcpy(out, &compare, sizeof(compare));
    }
    // Any successful resolve counts, not only that of the text functions, and makes this the
    // kernel whose closing ResolvePerKernel looks at.
    resolver.store(&AdapterOf(self));
    resolver_gone.store(false);
    return result;
  }
};

const quiran::KernelObjectTable table = {
    &Operations::LoadModule,
    &Operations::CreateChildObject,
    &Operations::SetPointerProperty,
    &Operations::FinishObjectCreation,
    &Operations::GetPointerProperty,
    &Operations::AddMessageHandler,
    &Operations::RemoveMessageHandler,
    &Operations::CloseObject,
    &Operations::FreeKernelMemory,
    &Operations::FindStructureDescriptor,
    &Operations::ResolveKernelFunction,
};

// ---------------------------------------------------------------------------------------
// The adapter functions

Adapter& Of(void* context) {
  return *static_cast<Adapter*>(context);
}

// Tells the kernel about `type` and the types nested in it, each once.
void Describe(Adapter& adapter, const quiran_kernel_check_structure& type) {
  // Must be called with the adapter's mutex held, as BuildStructure does, because it writes
  // first_of_low_bits. Nested types are described first, and the nesting has to end: a type that
  // contains itself would recurse without limit.
  std::vector<sim::Field> fields;
  for (std::uint32_t i = 0; i < type.field_count; ++i) {
    const quiran_kernel_check_field& field = type.fields[i];
    if (field.nested != nullptr) {
      Describe(adapter, *field.nested);
    }
    sim::Field entry;
    if (field.name != nullptr) {
      entry.name = std::string(field.name);
    }
    entry.type_code = field.type_code;
    entry.offset = field.offset;
    entry.size = field.size;
    entry.flags = field.flags;
    fields.push_back(entry);
  }
  // A type already known is left alone, so the first description of an id wins and later ones with
  // other fields are ignored.
  if (adapter.kernel.descriptor(type.type_id) == nullptr) {
    adapter.kernel.RegisterStructure(type.type_id, fields);
    // emplace keeps an existing entry, so the first type with these low bits stays the one that is
    // found.
    adapter.first_of_low_bits.emplace(type.type_id & 0xFFFF, type.type_id);
  }
}

// Builds nested objects from the inside out. It only fills memory; the kernel learns the types
// from Describe.
sim::StructureBuilder Build(const quiran_kernel_check_structure& type) {
  sim::StructureBuilder builder(type.type_id, type.size);
  for (std::uint32_t i = 0; i < type.field_count; ++i) {
    const quiran_kernel_check_field& field = type.fields[i];
    // Tested before the type code, since a nested field is recognised by its pointer and not by a
    // code.
    if (field.nested != nullptr) {
      builder.SetStructure(field.offset, Build(*field.nested));
    } else if (field.type_code == QUIRAN_FIELD_TEXT) {
      // The length counts 16-bit units, not bytes.
      builder.SetText(field.offset,
                      std::u16string_view(static_cast<const char16_t*>(field.data), field.length));
    } else if (field.type_code == QUIRAN_FIELD_BYTES) {
      builder.SetBytes(field.offset, field.data, field.size);
    } else {
      // Takes the first field.size bytes of the integer, so the size must not exceed that
      // member's. On a little-endian machine the value 5 in four bytes is written as 05 00 00 00.
      builder.SetBytes(field.offset, &field.integer, field.size);
    }
  }
  return builder;
}

quiran_KernelObject* Root(void* context) {
  return &Of(context).root.object;
}

int32_t Publish(void* context, uint32_t message_class, uint32_t message_id, void* payload,
                uint32_t size) {
  try {
    Adapter& adapter = Of(context);
    // The list is copied and the mutex released before any callback runs, because a callback may
    // create a receiver, which takes the same mutex.
    std::vector<Receiver*> receivers;
    {
      std::lock_guard<std::mutex> lock(adapter.mutex);
      for (const auto& receiver : adapter.receivers) {
        receivers.push_back(receiver.get());
      }
    }
    if (Is(Fault::SoundChoices)) {
      {
        // A full queue holds the publisher back, as a kernel's bounded queue does.
        std::unique_lock<std::mutex> lock(adapter.queue_mutex);
        // With 16 messages waiting, the seventeenth publish blocks until a delivery thread takes
        // one. The stopping flag is part of the condition so that Close can wake a blocked
        // publisher.
        adapter.queue_changed.wait(
            lock, [&] { return adapter.stopping || adapter.queue.size() < QueuedMessages; });
        // Only the payload's address is queued, so the object must stay alive until it has been
        // delivered, which may be after publish has returned.
        adapter.queue.push_back({receivers, message_class, message_id, payload, size});
      }
      // Publishers and delivery threads wait on the same condition; waking just one could pick a
      // publisher and leave the message lying.
      adapter.queue_changed.notify_all();
      return 0;
    }
    // Synchronous, on the publishing thread.
    for (Receiver* receiver : receivers) {
      // All callbacks have returned when publish returns, so in this mode the caller may destroy
      // the payload straight away.
      DeliverTo(adapter, *receiver, message_class, message_id, payload, size);
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

void* BuildStructure(void* context, const quiran_kernel_check_structure* structure) {
  try {
    Adapter& adapter = Of(context);
    std::lock_guard<std::mutex> lock(adapter.mutex);
    Describe(adapter, *structure);
    auto builder = std::make_unique<sim::StructureBuilder>(Build(*structure));
    // Read before the builder is moved into the map. The move transfers ownership only and the
    // builder stays where it is, so the address remains the key for DestroyStructure and
    // DeliverTo.
    void* object = builder->payload();
    adapter.built.emplace(object, std::move(builder));
    return object;
  } catch (...) {
    return nullptr;
  }
}

void DestroyStructure(void* context, void* object) {
  Adapter& adapter = Of(context);
  std::lock_guard<std::mutex> lock(adapter.mutex);
  // Frees the builder along with its payload; a pointer that is not in the map changes nothing.
  adapter.built.erase(object);
}

// One of the kernel's delivery threads (sound-choices), until the kernel ends.
void DeliveryThread(Adapter& adapter) {
  // The lock is held at the top of each round and released around the deliveries, so that
  // publishers and the other delivery thread can go on meanwhile.
  std::unique_lock<std::mutex> lock(adapter.queue_mutex);
  for (;;) {
    adapter.queue_changed.wait(lock, [&] { return adapter.stopping || !adapter.queue.empty(); });
    // Tested before the queue, so messages still waiting when the kernel closes are dropped.
    if (adapter.stopping) {
      return;
    }
    Adapter::Message message = std::move(adapter.queue.front());
    adapter.queue.pop_front();
    lock.unlock();
    // The pop made room, which a publisher held back by a full queue may be waiting for.
    adapter.queue_changed.notify_all();
    for (Receiver* receiver : message.receivers) {
      DeliverTo(adapter, *receiver, message.message_class, message.message_id, message.payload,
                message.size);
    }
    lock.lock();
  }
}

uint64_t LiveTextBuffers(void*) {
  // The count belongs to the kit's text functions and not to one kernel, so the context is not
  // used.
  return sim::TextCounts().live_buffers;
}

void Close(void* context) {
  Adapter* adapter = static_cast<Adapter*>(context);
  {
    std::lock_guard<std::mutex> lock(adapter->queue_mutex);
    // Changed under the queue's mutex, so that a thread about to wait cannot miss it.
    adapter->stopping = true;
  }
  adapter->queue_changed.notify_all();
  for (std::thread& thread : adapter->delivery_threads) {
    // The threads use the adapter until they end, so they are joined before it is deleted. For the
    // same reason Close must not be called from a callback on one of them: a thread cannot join
    // itself.
    thread.join();
  }
  // Closing a kernel that was not the last to resolve leaves the text functions working.
  if (resolver.load() == adapter) {
    resolver_gone.store(true);
  }
  delete adapter;
}

}  // namespace

extern "C" QUIRAN_KERNEL_CHECK_EXPORT int32_t
quiran_kernel_check_open_adapter(quiran_kernel_check_adapter* adapter) {
  const char* name = std::getenv(blind::FaultVariable);
  Fault fault = Fault::None;
  // Without the variable the kernel runs with no fault. A name that is not recognised fails the
  // open, so a misspelt fault is not mistaken for a sound kernel.
  if (adapter == nullptr || (name != nullptr && !blind::FaultNamed(name, &fault))) {
    return -1;
  }
  active_fault.store(fault);
  Adapter* kernel = new (std::nothrow) Adapter;
  if (kernel == nullptr) {
    return -1;
  }
  kernel->root.object.table = &table;
  kernel->root.adapter = kernel;
  // Members of the interface that are not assigned below are left zero.
  std::memset(adapter, 0, sizeof(*adapter));
  adapter->context = kernel;
  adapter->root = &Root;
  adapter->publish = &Publish;
  adapter->build_structure = &BuildStructure;
  adapter->destroy_structure = &DestroyStructure;
  adapter->close = &Close;
  adapter->live_text_buffers = &LiveTextBuffers;
  if (fault == Fault::SoundChoices) {
    try {
      for (int i = 0; i < 2; ++i) {
        // With two threads, messages can be delivered at the same time and finish in another order
        // than they were published.
        kernel->delivery_threads.emplace_back([kernel] { DeliveryThread(*kernel); });
      }
    } catch (...) {
      // Stops and joins a thread that did start before freeing the kernel; destroying a joinable
      // std::thread would end the process.
      Close(kernel);
      return -1;
    }
  }
  return 0;
}

// Text buffers of this kernel handed out and not freed: how a host sees a leak.
extern "C" QUIRAN_KERNEL_CHECK_EXPORT std::uint64_t quiran_blind_live_text_buffers() {
  // Null is fine here because LiveTextBuffers ignores its context.
  return LiveTextBuffers(nullptr);
}
