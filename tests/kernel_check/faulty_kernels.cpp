/*
 * Puts wrapper functions between the caller and the simulated kernel, each of which passes its
 * call on or alters it when the active fault asks for that. OpenFaultyKernel saves the kernel's
 * adapter and table of operations, then points the root object at a changed copy of that table;
 * CreateChildObject does the same for children, and ResolveKernelFunction swaps in the text
 * functions. The saved pointers and the fault are shared by the whole process, so opening another
 * kernel overwrites them. Close must run last, since it releases hung calls and joins leftover
 * threads before the real kernel goes.
 */
#include "tests/kernel_check/faulty_kernels.h"

#include "sim/kernel/text_functions.h"
#include "sim/kernel_check/sim_adapter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kernel_check_test {

namespace {

// Atomic because the wrappers may read it on other threads than the one that calls SetFault.
std::atomic<Fault> active_fault{Fault::None};

// Read afresh on each call, so a fault set while a kernel is open changes its later calls, except
// for what OpenFaultyKernel and Changed settled earlier.
bool Is(Fault fault) {
  return active_fault.load() == fault;
}

// What the faulty operations call on to: the kernel's own table and functions.
const quiran_KernelObjectTable* real_table = nullptr;
// Objects hold a pointer to this table, so it has static storage and is filled before the root is
// pointed at it.
quiran_KernelObjectTable faulty_table;
// Set by ResolveKernelFunction before it hands out Convert, so Convert never runs without it when
// reached that way; real_compare follows the same rule.
quiran_KernelStringConvertFunction real_convert = nullptr;
quiran_KernelStringCompareFunction real_compare = nullptr;
// A copy taken before the adapter's entries are replaced. Calling through the caller's adapter
// instead would lead Publish, BuildStructure and Close back into themselves.
quiran_kernel_check_adapter real_adapter;

/// Threads that finish a CloseObject which returned early; joined before the kernel goes.
std::mutex close_threads_mutex;
std::vector<std::thread> close_threads;  // guarded by close_threads_mutex

/// The receivers' own callbacks, and the CloseObject calls that hang, for
/// CloseHangsWhileCallbackRuns. Never destroyed: a hung call outlives the check.
struct HangState {
  std::mutex mutex;
  std::condition_variable released_changed;
  std::map<quiran::KernelObject*, quiran::ReceiveCallback> callbacks;  // guarded by mutex
  bool released = false;                                               // guarded by mutex
  // Counts callbacks over all receivers, not per object, so one running callback holds up a
  // CloseObject of any object.
  std::atomic<std::uint32_t> running{0};
};
HangState& Hang() {
  static HangState* const state = new HangState;
  return *state;
}

// Looks the callback up under the lock but calls it without: the callback may itself get or set a
// property, which takes the same non-recursive mutex. The count stays raised for the whole call,
// so a CloseObject made from inside the callback hangs too.
std::int32_t ULK_CALL CountedCallback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                      std::uint32_t message_id, std::uint32_t a, std::uint32_t b,
                                      std::uint32_t c, void* payload, std::uint32_t size) {
  HangState& hang = Hang();
  quiran::ReceiveCallback callback = nullptr;
  {
    std::lock_guard<std::mutex> lock(hang.mutex);
    callback = hang.callbacks[receiver];
  }
  hang.running.fetch_add(1);
  const std::int32_t result = callback(receiver, message_class, message_id, a, b, c, payload, size);
  hang.running.fetch_sub(1);
  return result;
}

/// Copies of descriptors with their tables changed by the fault; kept for the process.
struct ChangedType {
  // Its fields pointer leads into the table below, so the table must not grow once that pointer is
  // set.
  quiran::StructureDescriptor descriptor;
  std::vector<quiran::FieldDescriptor> table;
};
std::mutex changed_mutex;
// Entries are never removed, and the unique_ptr keeps each one at a fixed address, so descriptors
// handed out stay valid.
std::map<std::uint32_t, std::unique_ptr<ChangedType>>* changed_types =
    new std::map<std::uint32_t, std::unique_ptr<ChangedType>>;  // guarded by changed_mutex

std::int32_t ULK_CALL LoadModule(quiran::KernelObject* self, quiran::KernelObject** out,
                                 const char* name, std::uint32_t length,
                                 quiran::CodePage code_page) {
  if (Is(Fault::RefusesNarrowModuleName) && code_page == quiran::NarrowTextCodePage) {
    return -1;
  }
  // Building the string from the pointer alone reads past the given length. With a module name
  // "abc", the bytes "abcX" and length 3 give "abcX" here, which does not match and is refused.
  if (Is(Fault::ReadsNameToTerminator) && name != nullptr &&
      std::string(name) != quiran::ParamsModuleName) {
    return -1;
  }
  return real_table->LoadModule(self, out, name, length, code_page);
}

// Without the table swap a child's calls would go straight to the kernel. Children of children are
// covered too, as their parent's table already holds this function.
std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self, quiran::KernelObject** out,
                                        std::uint32_t iid, std::uint32_t a, std::uint32_t b) {
  const std::int32_t result = real_table->CreateChildObject(self, out, iid, a, b);
  if (out != nullptr && *out != nullptr) {
    (*out)->table = &faulty_table;
  }
  return result;
}

std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self, std::uint32_t property,
                                         void* value) {
  if (Is(Fault::CloseHangsWhileCallbackRuns) && property == quiran::ReceiveCallbackProperty) {
    // The kernel calls a counting stand-in, which calls the receiver's own callback.
    HangState& hang = Hang();
    {
      std::lock_guard<std::mutex> lock(hang.mutex);
      std::memcpy(&hang.callbacks[self], &value, sizeof(value));
    }
    void* counted = nullptr;
    const quiran::ReceiveCallback stand_in = &CountedCallback;
    std::memcpy(&counted, &stand_in, sizeof(counted));
    return real_table->SetPointerProperty(self, property, counted);
  }
  return real_table->SetPointerProperty(self, property, value);
}

void* ULK_CALL GetPointerProperty(quiran::KernelObject* self, std::uint32_t property) {
  if (Is(Fault::ForgetsCallbackProperty) && property == quiran::ReceiveCallbackProperty) {
    return nullptr;
  }
  if (Is(Fault::CloseHangsWhileCallbackRuns) && property == quiran::ReceiveCallbackProperty) {
    HangState& hang = Hang();
    std::lock_guard<std::mutex> lock(hang.mutex);
    void* value = nullptr;
    std::memcpy(&value, &hang.callbacks[self], sizeof(value));
    return value;
  }
  return real_table->GetPointerProperty(self, property);
}

std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self, std::uint32_t message_class,
                                        std::uint32_t a, quiran::KernelObject* root,
                                        std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                        std::uint32_t e) {
  const std::int32_t result =
      real_table->AddMessageHandler(self, message_class, a, root, b, c, d, e);
  // Any refusal becomes 0, for instance -1, but the kernel's registrations stay as they were: the
  // refused one is still not made.
  return Is(Fault::AcceptsSecondRegistration) && result < 0 ? 0 : result;
}

std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self, std::uint32_t message_class,
                                           quiran::KernelObject* object) {
  // Claims success without telling the kernel, so the handler remains registered.
  if (Is(Fault::RemoveKeepsDelivering)) {
    return 0;
  }
  return real_table->RemoveMessageHandler(self, message_class, object);
}

std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self) {
  if (Is(Fault::DeliversAfterClose)) {
    return 0;
  }
  // Tested once on entry: with no callback running at this moment the call goes on to the kernel's
  // own CloseObject.
  if (Is(Fault::CloseHangsWhileCallbackRuns) && Hang().running.load() != 0) {
    // Until the kernel is ended, which the check does not do while this call hangs.
    HangState& hang = Hang();
    std::unique_lock<std::mutex> lock(hang.mutex);
    // The predicate covers spurious wakeups and the case where Close set released before this
    // thread began to wait.
    hang.released_changed.wait(lock, [&hang] { return hang.released; });
    return 0;
  }
  if (Is(Fault::CloseReturnsEarly)) {
    std::lock_guard<std::mutex> lock(close_threads_mutex);
    // The real close runs on its own thread while the caller already has its 0. The thread is kept
    // so that Close can join it, because it still uses the kernel and the object.
    close_threads.emplace_back([self] { real_table->CloseObject(self); });
    return 0;
  }
  return real_table->CloseObject(self);
}

std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject* self, void* memory) {
  if (Is(Fault::FreeRefusesBuffers)) {
    return -1;
  }
  // The memory is Convert's own copy under this fault, not the kernel's, so it must not be passed
  // to the kernel's FreeKernelMemory.
  if (Is(Fault::LosesTextBuffers)) {
    return 0;
  }
  return real_table->FreeKernelMemory(self, memory);
}

// Builds the changed copy once per type id and returns the same address from then on, also to
// threads that ask at the same time. The copy keeps the fault it was built under, even if another
// is set later in the process.
const quiran::StructureDescriptor* Changed(std::uint32_t type_id,
                                           const quiran::StructureDescriptor* real) {
  std::lock_guard<std::mutex> lock(changed_mutex);
  std::unique_ptr<ChangedType>& changed = (*changed_types)[type_id];
  if (changed == nullptr) {
    changed = std::make_unique<ChangedType>();
    changed->descriptor = *real;
    const quiran::FieldDescriptor* entry = real->fields;
    // Relies on the kernel's own table having its end marker; the loop leaves entry pointing at
    // it. Three fields therefore give a copy of four entries.
    for (; entry->flags != quiran::FieldTableEnd; ++entry) {
      changed->table.push_back(*entry);
      if (Is(Fault::DropsDeclaredFlag)) {
        changed->table.back().flags &= ~quiran::DeclaredTypeFlag;
      }
    }
    changed->table.push_back(*entry);
    if (Is(Fault::TableWithoutEndMarker)) {
      // A zeroed entry where the end marker belongs: present, so that a reader that
      // trusts it reads no further than the table reaches.
      changed->table.back() = quiran::FieldDescriptor{};
    }
    // Set only after the last push_back, as a growing vector moves its storage and would leave
    // this pointer dangling.
    changed->descriptor.fields = changed->table.data();
  }
  return &changed->descriptor;
}

std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self,
                                              const quiran::StructureDescriptor** out,
                                              std::uint32_t type_id) {
  // Saved before the call because the kernel may overwrite the output for an unknown id; putting
  // it back makes the output look untouched.
  const quiran::StructureDescriptor* before = out != nullptr ? *out : nullptr;
  const std::int32_t result = real_table->FindStructureDescriptor(self, out, type_id);
  if (out == nullptr) {
    return result;
  }
  if (Is(Fault::UnknownTypeLeavesOutput) && result < 0) {
    *out = before;
  }
  // A descriptor without a field table has nothing to copy and is returned as the kernel gave it.
  if ((Is(Fault::TableWithoutEndMarker) || Is(Fault::DropsDeclaredFlag)) && *out != nullptr &&
      (*out)->fields != nullptr) {
    *out = Changed(type_id, *out);
  }
  return result;
}

std::int32_t ULK_CALL Convert(quiran::KernelTextBuffer* out, std::uint32_t second,
                              std::uint32_t max, const void* text, std::uint32_t fifth,
                              quiran::CodePage code_page) {
  const bool known = code_page == quiran::NarrowTextCodePage || code_page == quiran::Utf16CodePage;
  // ConvertIgnoresCodePage turns every page into the narrow one, UTF-16 included.
  // ConvertAcceptsAnyCodePage turns only unknown ones: 0x7FFF becomes narrow, while UTF-16 passes
  // unchanged.
  if (Is(Fault::ConvertIgnoresCodePage) || (Is(Fault::ConvertAcceptsAnyCodePage) && !known)) {
    code_page = quiran::NarrowTextCodePage;
  }
  const std::int32_t result = real_convert(out, second, max, text, fifth, code_page);
  if (Is(Fault::LosesTextBuffers) && result >= 0 && out != nullptr && out->data != nullptr) {
    // A copy of the kernel's own, which no one holds once the module lets go of it.
    auto* copy = new ulk_wchar16[out->length + 1];
    std::memcpy(copy, out->data, (out->length + 1) * sizeof(ulk_wchar16));
    sim::FreeKernelBuffer(out->data);
    out->data = copy;
  }
  return result;
}

std::int32_t ULK_CALL Compare(quiran::KernelTextBuffer* left, std::uint32_t second,
                              std::uint32_t max, const void* text, std::uint32_t byte_length,
                              quiran::CodePage code_page, std::uint32_t seventh,
                              std::uint32_t eighth) {
  const std::int32_t result =
      real_compare(left, second, max, text, byte_length, code_page, seventh, eighth);
  // Only negative answers change: -1 becomes 1, while 0 for equal texts and positive values stay.
  return Is(Fault::ComparePositiveForUnequal) && result < 0 ? 1 : result;
}

template <class Function>
void Store(void** out, Function function) {
  // Copies the bytes of a function pointer into an untyped slot, which needs both to have the same
  // size.
  std::memcpy(out, &function, sizeof(function));
}

std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject* self, void** out,
                                            std::uint32_t table, std::uint32_t function_id,
                                            std::uint32_t reserved) {
  const std::int32_t result =
      real_table->ResolveKernelFunction(self, out, table, function_id, reserved);
  // Failed lookups and other tables pass through unchanged.
  if (out == nullptr || *out == nullptr || table != quiran::KernelFunctionTable) {
    return result;
  }
  if (function_id == quiran::KernelStringConvertId) {
    // The kernel's function is saved before the slot is overwritten; the other order would make
    // Convert call itself.
    std::memcpy(&real_convert, out, sizeof(real_convert));
    Store(out, &Convert);
  } else if (function_id == quiran::KernelStringCompareId) {
    std::memcpy(&real_compare, out, sizeof(real_compare));
    // The kernel's result is still returned, so the empty slot is the only sign of the missing
    // function.
    if (Is(Fault::ResolveLeavesCompareEmpty)) {
      *out = nullptr;
    } else {
      Store(out, &Compare);
    }
  }
  return result;
}

std::atomic<int> publishes_in_flight{0};

int32_t Publish(void* context, uint32_t message_class, uint32_t message_id, void* payload,
                uint32_t size) {
  // Only the marker is replaced; payloads that carry a real byte size keep it.
  if (Is(Fault::WrongPayloadSize) && size == quiran::StructurePayloadMarker) {
    size = 64;
  }
  if (Is(Fault::WrongMessageId)) {
    ++message_id;
  }
  ++publishes_in_flight;
  const int32_t result = real_adapter.publish(context, message_class, message_id, payload, size);
  // The delivery is done by now, but the count drops only after the sleep, so a Close within these
  // 100 ms finds a publish in flight.
  if (Is(Fault::PublishReturnsLate)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  --publishes_in_flight;
  return result;
}

/// A type id that no structure of the checks has.
std::uint32_t ULK_CALL WrongTypeId(quiran::StructureObject*) {
  return 0x4BFE;
}
const quiran::StructureObjectTable wrong_type_table = {&WrongTypeId};

void* BuildStructure(void* context, const quiran_kernel_check_structure* structure) {
  void* object = real_adapter.build_structure(context, structure);
  if (Is(Fault::ReportsWrongTypeId) && object != nullptr) {
    // Only the object's table pointer changes; the structure's data stays as built.
    static_cast<quiran::StructureObject*>(object)->table = &wrong_type_table;
  }
  return object;
}

// The order matters: check for publishes in flight, let hung CloseObject calls return, join the
// early-returned ones, and only then close the kernel they use.
void Close(void* context) {
  if (Is(Fault::PublishReturnsLate) && publishes_in_flight.load() != 0) {
    std::fprintf(stderr, "the adapter was closed while a publish had not returned\n");
    std::abort();
  }
  {
    HangState& hang = Hang();
    std::lock_guard<std::mutex> lock(hang.mutex);
    // Changed under the mutex, so a waiter cannot test the old value and then miss the
    // notification.
    hang.released = true;
  }
  Hang().released_changed.notify_all();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(close_threads_mutex);
    // Taken out under the lock and joined without it, so the mutex is not held while a thread
    // finishes.
    threads.swap(close_threads);
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  real_adapter.close(context);
}

}  // namespace

// Call it before OpenFaultyKernel, as LosesTextBuffers is also looked at while the kernel opens.
void SetFault(Fault fault) {
  active_fault.store(fault);
}

std::int32_t OpenFaultyKernel(quiran_kernel_check_adapter* adapter) {
  const std::int32_t opened = quiran_kernel_check_open_sim_adapter(adapter);
  // A failed open leaves the saved state and the adapter's entries untouched by this function.
  if (opened < 0) {
    return opened;
  }
  real_adapter = *adapter;
  quiran::KernelObject* root = adapter->root(adapter->context);
  real_table = root->table;
  // Starts from a full copy, so operations not replaced below go straight to the kernel.
  faulty_table = *real_table;
  faulty_table.LoadModule = &LoadModule;
  faulty_table.CreateChildObject = &CreateChildObject;
  faulty_table.SetPointerProperty = &SetPointerProperty;
  faulty_table.GetPointerProperty = &GetPointerProperty;
  faulty_table.AddMessageHandler = &AddMessageHandler;
  faulty_table.RemoveMessageHandler = &RemoveMessageHandler;
  faulty_table.CloseObject = &CloseObject;
  faulty_table.FreeKernelMemory = &FreeKernelMemory;
  faulty_table.FindStructureDescriptor = &FindStructureDescriptor;
  faulty_table.ResolveKernelFunction = &ResolveKernelFunction;
  // The kernel finds an object's state from its address, not from its table.
  root->table = &faulty_table;
  adapter->publish = &Publish;
  adapter->build_structure = &BuildStructure;
  adapter->close = &Close;
  if (Is(Fault::LosesTextBuffers)) {
    adapter->live_text_buffers = nullptr;
  }
  return 0;
}

}  // namespace kernel_check_test
