#include "sim/kernel/kernel.h"

#include "sim/kernel/dispatch_table.h"
#include "sim/kernel/kernel_threads.h"
#include "sim/kernel/text_functions.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>

namespace sim {

namespace {

// Narrowing to 32 bits first keeps a negative value from being sign-extended in a 64-bit word: -1
// is recorded as 0xFFFFFFFF.
std::uintptr_t Bits(quiran::CodePage code_page) {
  return static_cast<std::uint32_t>(code_page);
}

template <class Function>
std::uintptr_t FunctionWord(Function function) {
  static_assert(sizeof(Function) == sizeof(void*), "a function pointer fits one word");
  void* word;
  std::memcpy(&word, &function, sizeof(word));
  return Word(word);
}

// One delivery running on this thread, on its stack; `outer` is the one it runs inside.
// A CloseObject called from inside a callback must not wait for that callback.
struct DeliveryFrame {
  // Compared by address only, to count the frames that belong to one object.
  const KernelObjectState* target;
  const DeliveryFrame* outer;
};

// The innermost delivery of this thread. A plain pointer: thread-local objects with
// destructors are not safe on every target (the MinGW-w64 run time can free their storage
// before their destructors run at thread exit, which then corrupts the heap).
thread_local const DeliveryFrame* innermost_delivery = nullptr;
static_assert(std::is_trivially_destructible_v<decltype(innermost_delivery)>,
              "no thread-local state with a destructor");

// One log per thread: an injected failure is noted only if the thread that made the failing call
// has set a log. The log belongs to the caller and is not freed here.
thread_local InjectedFailures* injected_log = nullptr;

// Walks this thread's deliveries from the innermost outwards. If a callback of A delivers to B,
// and B's callback delivers to A again, the count is 2 for A and 1 for B.
std::uint32_t DeliveriesRunningHere(const KernelObjectState* target) {
  std::uint32_t count = 0;
  for (const DeliveryFrame* frame = innermost_delivery; frame != nullptr; frame = frame->outer) {
    count += frame->target == target ? 1 : 0;
  }
  return count;
}

}  // namespace

// Applies to the calling thread alone and replaces its previous log; null ends the logging. The
// pointer is kept, so it must be reset before the log goes out of scope.
void LogInjectedFailures(InjectedFailures* log) {
  injected_log = log;
}

InjectedFailures* InjectedFailuresLog() {
  return injected_log;
}

// ---------------------------------------------------------------------------------------
// KernelObjectState

KernelObjectState::KernelObjectState(Kernel* kernel, KernelObjectKind kind)
    : header_(new Header{{nullptr}, this, nullptr}), kernel_(kernel), kind_(kind) {}

// Reads no guarded field, so it needs no lock and may be called while either the object's or the
// kernel's mutex is held.
quiran::KernelObject* KernelObjectState::object() const {
  return &header_->object;
}

// Like the other readers here, gives the value at the moment of the lock; another thread may
// change it before the caller looks at it.
bool KernelObjectState::finished() const {
  MutexLock lock(mutex_);
  return finished_;
}

bool KernelObjectState::closing() const {
  MutexLock lock(mutex_);
  return closing_;
}

bool KernelObjectState::closed() const {
  MutexLock lock(mutex_);
  return closed_;
}

// Null means either that the property was not set or that null was stored in it; has_property
// tells the two apart.
void* KernelObjectState::property(std::uint32_t property) const {
  MutexLock lock(mutex_);
  auto found = properties_.find(property);
  return found == properties_.end() ? nullptr : found->second;
}

bool KernelObjectState::has_property(std::uint32_t property) const {
  MutexLock lock(mutex_);
  return properties_.count(property) != 0;
}

// Returns a copy made under the lock, so the caller can walk it while the module goes on setting
// properties.
std::map<std::uint32_t, void*> KernelObjectState::properties() const {
  MutexLock lock(mutex_);
  return properties_;
}

std::vector<std::uint32_t> KernelObjectState::handlers() const {
  MutexLock lock(mutex_);
  return std::vector<std::uint32_t>(handlers_.begin(), handlers_.end());
}

bool KernelObjectState::HasHandler(std::uint32_t message_class) const {
  MutexLock lock(mutex_);
  return handlers_.count(message_class) != 0;
}

// Callbacks running now on whatever thread, with nested ones counted separately.
std::uint32_t KernelObjectState::callbacks_in_progress() const {
  MutexLock lock(mutex_);
  return in_progress_;
}

// Raised when a callback is about to run and not lowered when it ends, so it includes those still
// in progress.
std::uint32_t KernelObjectState::deliveries() const {
  MutexLock lock(mutex_);
  return deliveries_;
}

// Returns as soon as CloseObject has begun, possibly while that call still waits for callbacks.
// This lets a thread act in the middle of a close. There is no time limit.
void KernelObjectState::WaitUntilClosing() const {
  MutexLock lock(mutex_);
  while (!closing_) {
    lock.Wait(changed_);
  }
}

// Waits for at least `count` callbacks running at once; 0 returns immediately. A callback that
// ends before this thread wakes lowers the number again, so the callbacks have to be held open for
// the wait to be dependable.
void KernelObjectState::WaitForCallbacksInProgress(std::uint32_t count) const {
  MutexLock lock(mutex_);
  while (in_progress_ < count) {
    lock.Wait(changed_);
  }
}

// ---------------------------------------------------------------------------------------
// The operations, as the module calls them through the table. None may throw into the
// module: noexcept turns an escaping exception into termination.

struct Kernel::Dispatch {
  // The object is the first member of its header, so in a standard-layout type both have the same
  // address and the cast finds the header. `self` must therefore be an object made by MakeObject;
  // a null or foreign pointer is not detected.
  static KernelObjectState& Self(quiran::KernelObject* self) {
    static_assert(std::is_standard_layout_v<KernelObjectState::Header>,
                  "the state is found from the object at the start of its header");
    return *reinterpret_cast<KernelObjectState::Header*>(self)->state;
  }

  // Recording never throws: a call whose arguments find no memory is recorded without
  // them, and one that finds no room in the record is only counted.
  static KernelCall Begin(quiran::KernelObject* self, Operation operation,
                          std::initializer_list<std::uintptr_t> args,
                          void* out = nullptr) noexcept {
    return BeginCall(self, operation, args, out);
  }

  // The way out of each operation, injected failures included. The call enters the record when the
  // operation ends, not when it starts: a CloseObject that waits for a callback is recorded after
  // the property reads that callback made. Fields such as `value` must be set before this, as the
  // call is moved away.
  static std::int32_t Finish(KernelObjectState& self, KernelCall call, std::int32_t result) {
    call.result = result;
    self.kernel_->record_.Add(std::move(call));
    return result;
  }

  // Marks the call so that a test can tell a forced failure from a real one, and notes descriptor
  // lookups and function resolutions in the thread's log if there is one. The other operations
  // appear in the record only.
  static std::int32_t Inject(KernelObjectState& self, KernelCall call) {
    call.injected = true;
    if (injected_log != nullptr) {
      if (call.operation == Operation::FindStructureDescriptor) {
        injected_log->descriptor_types.push_back(static_cast<std::uint32_t>(call.args[0]));
      } else if (call.operation == Operation::ResolveKernelFunction) {
        ++injected_log->resolutions;
      }
    }
    return Finish(self, std::move(call), KernelInjectedFailure);
  }

  // An object the kernel could not make: no memory was left for it.
  static std::int32_t OutOfMemory(KernelObjectState& self, KernelCall call,
                                  quiran::KernelObject** out) {
    // The out argument is cleared as well, so that the caller does not go on with an old pointer.
    if (out != nullptr) {
      *out = nullptr;
    }
    return Finish(self, std::move(call), KernelOutOfMemory);
  }

  // For operations without a message class; the two handler operations ask failures_ directly to
  // pass theirs. Asking counts the call, so each operation does it once.
  static bool ShouldFail(KernelObjectState& self, Operation operation) {
    return self.kernel_->failures_.ShouldFail(operation);
  }

  // The name is copied before the failure switch is asked, so that an injected failure is recorded
  // with its text too. Running out of memory during that copy returns earlier and does not count
  // towards an armed failure.
  static std::int32_t ULK_CALL LoadModule(quiran::KernelObject* self_object,
                                          quiran::KernelObject** out, const char* name,
                                          std::uint32_t length,
                                          quiran::CodePage code_page) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::LoadModule, {length, Bits(code_page)}, out);
    // Kept apart from call.text because both are moved on: the call into the record, this one into
    // the module.
    std::string name_text;
    try {
      if (name != nullptr) {
        // The length decides, not a terminator: "abc" with length 2 gives "ab", and zero bytes
        // inside the range are kept.
        name_text.assign(name, length);
      }
      call.text = name_text;
    } catch (...) {
      return OutOfMemory(self, std::move(call), out);
    }
    if (ShouldFail(self, Operation::LoadModule)) {
      if (out != nullptr) {
        *out = nullptr;
      }
      return Inject(self, std::move(call));
    }
    // A null name is accepted with length 0 and gives a module with an empty name; with any other
    // length it is an invalid argument.
    if (out == nullptr || (name == nullptr && length != 0)) {
      if (out != nullptr) {
        *out = nullptr;
      }
      return Finish(self, std::move(call), KernelInvalidArgument);
    }
    KernelObjectState* handle;
    try {
      // The fields are filled in before Publish, since from then on other threads can find the
      // module through the kernel's lists.
      auto module = self.kernel_->MakeObject(KernelObjectKind::Module);
      module->module_name_ = std::move(name_text);
      module->code_page_ = code_page;
      // Publish takes the ownership; `handle` is a plain pointer that stays valid for as long as
      // the kernel lives.
      handle = self.kernel_->Publish(std::move(module));
    } catch (...) {
      return OutOfMemory(self, std::move(call), out);
    }
    *out = handle->object();
    call.value = Word(*out);
    return Finish(self, std::move(call), KernelOk);
  }

  // Follows the same steps as LoadModule but makes a receiver. The interface id and the two
  // creation arguments are stored as given, without any check, for tests to read.
  static std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self_object,
                                                 quiran::KernelObject** out, std::uint32_t iid,
                                                 std::uint32_t first,
                                                 std::uint32_t second) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::CreateChildObject, {iid, first, second}, out);
    if (ShouldFail(self, Operation::CreateChildObject)) {
      if (out != nullptr) {
        *out = nullptr;
      }
      return Inject(self, std::move(call));
    }
    // Looked at only after the failure switch, so a call with a null `out` still counts towards an
    // armed failure.
    if (out == nullptr) {
      return Finish(self, std::move(call), KernelInvalidArgument);
    }
    KernelObjectState* receiver;
    try {
      auto child = self.kernel_->MakeObject(KernelObjectKind::Receiver);
      child->iid_ = iid;
      child->creation_args_ = {first, second};
      receiver = self.kernel_->Publish(std::move(child));
    } catch (...) {
      return OutOfMemory(self, std::move(call), out);
    }
    *out = receiver->object();
    call.value = Word(*out);
    return Finish(self, std::move(call), KernelOk);
  }

  // Replaces an earlier value of the same property. DeliverTo reads the callback property anew for
  // each delivery, so a new callback takes effect from the next delivery while one already running
  // finishes in the old function.
  static std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self_object,
                                                  std::uint32_t property, void* value) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::SetPointerProperty, {property, Word(value)});
    if (ShouldFail(self, Operation::SetPointerProperty)) {
      return Inject(self, std::move(call));
    }
    try {
      // The lock ends with the try block, before Finish takes the record's mutex, so the two are
      // not held together.
      MutexLock lock(self.mutex_);
      self.properties_[property] = value;
    } catch (...) {
      return Finish(self, std::move(call), KernelOutOfMemory);
    }
    // The condition variable is shared by all waits on this object. Each waiter loops on its own
    // condition, so a signal about another change merely wakes it for a moment.
    self.changed_.notify_all();
    return Finish(self, std::move(call), KernelOk);
  }

  // Sets a flag for tests to read. DeliverTo does not look at it: a delivery depends on closing,
  // the handler and the callback property.
  static std::int32_t ULK_CALL FinishObjectCreation(quiran::KernelObject* self_object) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::FinishObjectCreation, {});
    if (ShouldFail(self, Operation::FinishObjectCreation)) {
      return Inject(self, std::move(call));
    }
    {
      MutexLock lock(self.mutex_);
      self.finished_ = true;
    }
    self.changed_.notify_all();
    return Finish(self, std::move(call), KernelOk);
  }

  // There is no result code for the caller, so null can mean a missing property, a stored null or
  // an injected failure; the record tells the last one by its `injected` field.
  static void* ULK_CALL GetPointerProperty(quiran::KernelObject* self_object,
                                           std::uint32_t property) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::GetPointerProperty, {property});
    if (ShouldFail(self, Operation::GetPointerProperty)) {
      Inject(self, std::move(call));
      return nullptr;
    }
    // property() takes the object's mutex itself. That works from inside a callback because
    // DeliverTo lets the mutex go before it calls.
    void* value = self.property(property);
    call.value = Word(value);
    Finish(self, std::move(call), KernelOk);
    return value;
  }

  // Only the message class has an effect. The root and the five numbers are recorded for tests to
  // compare and not interpreted.
  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self_object,
                                                 std::uint32_t message_class, std::uint32_t a,
                                                 quiran::KernelObject* root, std::uint32_t b,
                                                 std::uint32_t c, std::uint32_t d,
                                                 std::uint32_t e) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::AddMessageHandler,
                            {message_class, a, Word(root), b, c, d, e});
    if (self.kernel_->failures_.ShouldFail(Operation::AddMessageHandler, message_class)) {
      return Inject(self, std::move(call));
    }
    bool added;
    try {
      MutexLock lock(self.mutex_);
      // The insertion tells whether the class was new. A second registration leaves the set as it
      // was and returns KernelAlreadyRegistered, so one removal is enough afterwards.
      added = self.handlers_.insert(message_class).second;
    } catch (...) {
      return Finish(self, std::move(call), KernelOutOfMemory);
    }
    self.changed_.notify_all();
    return Finish(self, std::move(call), added ? KernelOk : KernelAlreadyRegistered);
  }

  // Stops later checked deliveries of the class but does not wait for callbacks already running;
  // only CloseObject does that. `object` is recorded and otherwise ignored.
  static std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self_object,
                                                    std::uint32_t message_class,
                                                    quiran::KernelObject* object) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call =
        Begin(self_object, Operation::RemoveMessageHandler, {message_class, Word(object)});
    if (self.kernel_->failures_.ShouldFail(Operation::RemoveMessageHandler, message_class)) {
      return Inject(self, std::move(call));
    }
    bool removed;
    {
      MutexLock lock(self.mutex_);
      removed = self.handlers_.erase(message_class) != 0;
    }
    self.changed_.notify_all();
    return Finish(self, std::move(call), removed ? KernelOk : KernelNotFound);
  }

  // Refuses new deliveries, then waits until the callbacks on other threads have returned. The
  // object is not destroyed: its kernel keeps it, so its state can still be read after the close.
  static std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self_object) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::CloseObject, {});
    if (ShouldFail(self, Operation::CloseObject)) {
      return Inject(self, std::move(call));
    }
    // Callbacks further up this thread's own stack cannot return before this call does, so they
    // are left out of the wait.
    const std::uint32_t own = DeliveriesRunningHere(&self);
    {
      MutexLock lock(self.mutex_);
      // Set before waiting, under the mutex DeliverTo also checks it with. A delivery has then
      // either raised in_progress_ already and is waited for, or it sees the flag and is refused.
      self.closing_ = true;
      self.changed_.notify_all();
      // With three callbacks running, one of them on this thread, the wait ends when the number
      // has fallen from 3 to 1. Outside any callback it ends at 0. Waiting gives up the mutex, so
      // the callbacks can still use the object.
      while (self.in_progress_ != own) {
        lock.Wait(self.changed_);
      }
      self.closed_ = true;
    }
    self.changed_.notify_all();
    return Finish(self, std::move(call), KernelOk);
  }

  // An injected failure returns before the buffer is touched, so the memory stays allocated.
  // Otherwise FreeKernelBuffer decides, and its refusal becomes KernelInvalidArgument.
  static std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject* self_object,
                                                void* memory) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::FreeKernelMemory, {Word(memory)});
    if (ShouldFail(self, Operation::FreeKernelMemory)) {
      return Inject(self, std::move(call));
    }
    return Finish(self, std::move(call),
                  FreeKernelBuffer(memory) ? KernelOk : KernelInvalidArgument);
  }

  // An unknown type gives KernelNotFound with a null descriptor, so `out` is written whether or
  // not the lookup succeeds.
  static std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self_object,
                                                       const quiran::StructureDescriptor** out,
                                                       std::uint32_t type_id) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call =
        Begin(self_object, Operation::FindStructureDescriptor, {type_id}, static_cast<void*>(out));
    if (ShouldFail(self, Operation::FindStructureDescriptor)) {
      if (out != nullptr) {
        *out = nullptr;
      }
      return Inject(self, std::move(call));
    }
    if (out == nullptr) {
      return Finish(self, std::move(call), KernelInvalidArgument);
    }
    *out = self.kernel_->structures_.Find(type_id);
    call.value = Word(*out);
    return Finish(self, std::move(call), *out != nullptr ? KernelOk : KernelNotFound);
  }

  static std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject* self_object, void** out,
                                                     std::uint32_t table, std::uint32_t function_id,
                                                     std::uint32_t reserved) noexcept {
    KernelObjectState& self = Self(self_object);
    KernelCall call = Begin(self_object, Operation::ResolveKernelFunction,
                            {table, function_id, reserved}, static_cast<void*>(out));
    if (ShouldFail(self, Operation::ResolveKernelFunction)) {
      return Inject(self, std::move(call));
    }
    if (out == nullptr) {
      return Finish(self, std::move(call), KernelInvalidArgument);
    }
    // Stored through memcpy: ISO C++ has no conversion from a function pointer to void*.
    const quiran::KernelStringConvertFunction convert = &KernelStringConvert;
    // Going through variables of the declared function types makes the compiler check both
    // signatures; memcpy alone would accept any function.
    const quiran::KernelStringCompareFunction compare = &KernelStringCompare;
    std::int32_t result = KernelOk;
    // Table and function id must both match. A known id in another table falls through to
    // KernelNotFound with a null pointer.
    if (table == quiran::KernelFunctionTable && function_id == quiran::KernelStringConvertId) {
      std::memcpy(out, &convert, sizeof(convert));
    } else if (table == quiran::KernelFunctionTable &&
               function_id == quiran::KernelStringCompareId) {
      std::memcpy(out, &compare, sizeof(compare));
    } else {
      *out = nullptr;
      result = KernelNotFound;
    }
    call.value = Word(*out);
    return Finish(self, std::move(call), result);
  }

  static const quiran::KernelObjectTable table;
};

// One table serves all live objects; the state behind each header makes the difference between
// them.
const quiran::KernelObjectTable Kernel::Dispatch::table = sim::DispatchTable<Dispatch>();

// ---------------------------------------------------------------------------------------
// What is left of an object once its kernel is gone

namespace {

// The object's state is gone, so there is no record to write to and no failure to report through
// it. Naming the operation and stopping at once shows the late call where it happens.
[[noreturn]] void CalledAfterItsKernel(Operation operation, const quiran::KernelObject* self) {
  std::fprintf(stderr,
               "simulated kernel: %s called on object %p of a kernel that no longer exists: "
               "release every bridge before its kernel, and keep one kernel per process\n",
               OperationName(operation), static_cast<const void*>(self));
  std::abort();
}

// Has the same signatures as the live functions, so the caller's table call stays well formed. The
// bodies need no return value because CalledAfterItsKernel does not return.
struct Dead {
  static std::int32_t ULK_CALL LoadModule(quiran::KernelObject* self, quiran::KernelObject**,
                                          const char*, std::uint32_t, quiran::CodePage) {
    CalledAfterItsKernel(Operation::LoadModule, self);
  }
  static std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self, quiran::KernelObject**,
                                                 std::uint32_t, std::uint32_t, std::uint32_t) {
    CalledAfterItsKernel(Operation::CreateChildObject, self);
  }
  static std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self, std::uint32_t,
                                                  void*) {
    CalledAfterItsKernel(Operation::SetPointerProperty, self);
  }
  static std::int32_t ULK_CALL FinishObjectCreation(quiran::KernelObject* self) {
    CalledAfterItsKernel(Operation::FinishObjectCreation, self);
  }
  static void* ULK_CALL GetPointerProperty(quiran::KernelObject* self, std::uint32_t) {
    CalledAfterItsKernel(Operation::GetPointerProperty, self);
  }
  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self, std::uint32_t,
                                                 std::uint32_t, quiran::KernelObject*,
                                                 std::uint32_t, std::uint32_t, std::uint32_t,
                                                 std::uint32_t) {
    CalledAfterItsKernel(Operation::AddMessageHandler, self);
  }
  static std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self, std::uint32_t,
                                                    quiran::KernelObject*) {
    CalledAfterItsKernel(Operation::RemoveMessageHandler, self);
  }
  static std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self) {
    CalledAfterItsKernel(Operation::CloseObject, self);
  }
  static std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject* self, void*) {
    CalledAfterItsKernel(Operation::FreeKernelMemory, self);
  }
  static std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self,
                                                       const quiran::StructureDescriptor**,
                                                       std::uint32_t) {
    CalledAfterItsKernel(Operation::FindStructureDescriptor, self);
  }
  static std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject* self, void**,
                                                     std::uint32_t, std::uint32_t, std::uint32_t) {
    CalledAfterItsKernel(Operation::ResolveKernelFunction, self);
  }
};

// The order must match the slots of KernelObjectTable, as in DispatchTable. Several slots could be
// of the same type, so a swapped pair might compile and then name the wrong operation.
const quiran::KernelObjectTable dead_table = {
    &Dead::LoadModule,
    &Dead::CreateChildObject,
    &Dead::SetPointerProperty,
    &Dead::FinishObjectCreation,
    &Dead::GetPointerProperty,
    &Dead::AddMessageHandler,
    &Dead::RemoveMessageHandler,
    &Dead::CloseObject,
    &Dead::FreeKernelMemory,
    &Dead::FindStructureDescriptor,
    &Dead::ResolveKernelFunction,
};

// Every header left behind, reachable from here so that leak checkers see it kept.
std::atomic<void*> left_behind{nullptr};

// Kernels alive now.
std::atomic<int> alive_kernels{0};

}  // namespace

// An object that was handed out may still be referred to by the module, so its header outlives the
// state and is not freed. One that failed before Publish has no such users and goes completely.
KernelObjectState::~KernelObjectState() {
  if (!published_) {
    delete header_;  // never handed out: nobody can call it
    return;
  }
  // Later calls through the old pointer now land in Dead, whose functions do not touch the state
  // that is about to vanish.
  header_->object.table = &dead_table;
  header_->state = nullptr;
  void* head = left_behind.load();
  // Pushes the header onto the front of a lock-free list. If another thread changed the front
  // first, the exchange fails and loads the new front into `head`, so `next` has to be set again
  // on each round.
  do {
    header_->next = static_cast<Header*>(head);
  } while (!left_behind.compare_exchange_weak(head, header_));
}

// ---------------------------------------------------------------------------------------
// Kernel

Kernel::Kernel() {
  int none = 0;
  // Succeeds only when the count is exactly 0, and makes it 1 in the same step, so two threads
  // cannot both create the first kernel. On failure the count is unchanged and needs no undoing.
  if (!alive_kernels.compare_exchange_strong(none, 1)) {
    throw std::logic_error(
        "a simulated kernel is alive already: one kernel per process, since the module keeps "
        "one kernel root for the whole process");
  }
  try {
    root_ = Publish(MakeObject(KernelObjectKind::Root));
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the count is taken back here;
    // otherwise no ordinary kernel could be made again.
    --alive_kernels;
    throw;
  }
}

// Counts itself without asking for 0, for callers that want a second kernel on purpose. With one
// alive the count goes to 2, and the ordinary constructor refuses until both are gone.
Kernel::Kernel(AlongsideAnotherKernel) {
  ++alive_kernels;
  try {
    root_ = Publish(MakeObject(KernelObjectKind::Root));
  } catch (...) {
    --alive_kernels;
    throw;
  }
}

// The objects are destroyed with the members after this body, and each published one leaves its
// header behind.
Kernel::~Kernel() {
  --alive_kernels;
}

// The new object belongs to the caller and is in no list yet, so it can be filled in without a
// lock. If it is dropped before Publish, its header is freed with it.
std::unique_ptr<KernelObjectState> Kernel::MakeObject(KernelObjectKind kind) {
  std::unique_ptr<KernelObjectState> state(new KernelObjectState(this, kind));
  state->header_->object.table = &Dispatch::table;
  return state;
}

// Hands the object to the kernel and lists it by kind; the root goes into objects_ alone.
KernelObjectState* Kernel::Publish(std::unique_ptr<KernelObjectState> state) {
  KernelObjectState* published = state.get();
  MutexLock lock(objects_mutex_);
  objects_.push_back(std::move(state));
  // Set only once the kernel holds the object: if adding it throws, the destructor still sees it
  // as unpublished and frees the header.
  published->published_ = true;
  if (published->kind_ == KernelObjectKind::Receiver) {
    receivers_.push_back(published);
  } else if (published->kind_ == KernelObjectKind::Module) {
    modules_.push_back(published);
  }
  return published;
}

// Needs no lock, because root_ is set during construction and not changed afterwards.
quiran::KernelObject* Kernel::root() const {
  return root_->object();
}

// In order of creation. Closed receivers stay in the list, since closing does not remove an
// object.
std::vector<quiran::KernelObject*> Kernel::receivers() const {
  MutexLock lock(objects_mutex_);
  std::vector<quiran::KernelObject*> objects;
  for (const KernelObjectState* receiver : receivers_) {
    objects.push_back(receiver->object());
  }
  return objects;
}

// The receiver published last, or null if there is none yet.
quiran::KernelObject* Kernel::last_receiver() const {
  MutexLock lock(objects_mutex_);
  return receivers_.empty() ? nullptr : receivers_.back()->object();
}

std::vector<quiran::KernelObject*> Kernel::modules() const {
  MutexLock lock(objects_mutex_);
  std::vector<quiran::KernelObject*> objects;
  for (const KernelObjectState* module : modules_) {
    objects.push_back(module->object());
  }
  return objects;
}

// Compares addresses and does not follow the pointer, so it may be asked about null or an object
// of another kernel.
bool Kernel::Owns(const quiran::KernelObject* object) const {
  MutexLock lock(objects_mutex_);
  return std::any_of(objects_.begin(), objects_.end(),
                     [object](const auto& state) { return state->object() == object; });
}

// A linear search by address. The reference stays valid after the lock is gone, as objects are
// added but not removed while the kernel lives, and a growing vector moves only the pointers to
// them.
KernelObjectState& Kernel::StateOf(const quiran::KernelObject* object) const {
  MutexLock lock(objects_mutex_);
  for (const auto& state : objects_) {
    if (state->object() == object) {
      return *state;
    }
  }
  throw std::invalid_argument("not an object of this kernel");
}

const KernelObjectState& Kernel::state(const quiran::KernelObject* object) const {
  return StateOf(object);
}

bool Kernel::Deliver(quiran::KernelObject* receiver, std::uint32_t message_class,
                     std::uint32_t message_id, void* payload, std::uint32_t size,
                     std::int32_t* result) {
  return DeliverTo(receiver, true, message_class, message_id, payload, size, result);
}

// The marker takes the place of a byte count to say that the payload is a structure. The
// const_cast is needed because the callback takes a plain void pointer.
bool Kernel::DeliverStructure(quiran::KernelObject* receiver, std::uint32_t message_class,
                              std::uint32_t message_id, const void* structure,
                              std::int32_t* result) {
  return DeliverTo(receiver, true, message_class, message_id, const_cast<void*>(structure),
                   quiran::StructurePayloadMarker, result);
}

// Skips the handler check alone; a closing receiver or one without a callback still refuses the
// message.
bool Kernel::DeliverUnchecked(quiran::KernelObject* receiver, std::uint32_t message_class,
                              std::uint32_t message_id, void* payload, std::uint32_t size,
                              std::int32_t* result) {
  return DeliverTo(receiver, false, message_class, message_id, payload, size, result);
}

// Returns false if the callback was not run, and then leaves `result` untouched. A receiver of
// another kernel throws from StateOf instead.
bool Kernel::DeliverTo(quiran::KernelObject* receiver, bool check_handler,
                       std::uint32_t message_class, std::uint32_t message_id, void* payload,
                       std::uint32_t size, std::int32_t* result) {
  KernelObjectState& target = StateOf(receiver);
  quiran::ReceiveCallback callback = nullptr;
  {
    // The checks and the raised count form one step under the mutex. If the lock were released
    // between them, CloseObject could finish while this callback was about to start.
    MutexLock lock(target.mutex_);
    if (target.closing_ || (check_handler && target.handlers_.count(message_class) == 0)) {
      return false;
    }
    auto found = target.properties_.find(quiran::ReceiveCallbackProperty);
    if (found == target.properties_.end() || found->second == nullptr) {
      return false;
    }
    static_assert(sizeof(callback) == sizeof(found->second), "the property holds a function");
    std::memcpy(&callback, &found->second, sizeof(callback));
    ++target.in_progress_;
    ++target.deliveries_;
  }
  // Wakes WaitForCallbacksInProgress. The mutex is free from here on, so the callback may call any
  // operation on its own receiver, CloseObject included.
  target.changed_.notify_all();

  // Ends the callback's turn however it leaves, so that CloseObject never waits forever.
  struct InProgress {
    KernelObjectState& target;
    DeliveryFrame frame;
    ~InProgress() {
      // Restores the enclosing delivery, or null at the outermost one, so that no pointer to this
      // finished stack frame remains.
      innermost_delivery = frame.outer;
      {
        MutexLock lock(target.mutex_);
        --target.in_progress_;
      }
      target.changed_.notify_all();
    }
  };
  // Built after the count was raised, so its destructor lowers it exactly once. The frame
  // remembers the delivery that was innermost until now, which links nested deliveries into a list
  // on the stack.
  InProgress in_progress{target, DeliveryFrame{&target, innermost_delivery}};
  innermost_delivery = &in_progress.frame;
  const std::int32_t returned =
      callback(receiver, message_class, message_id, DeliveryFillerArguments[0],
               DeliveryFillerArguments[1], DeliveryFillerArguments[2], payload, size);
  // The callback's own answer is separate from the return value: a callback that returns an error
  // was still delivered, and this function says true.
  if (result != nullptr) {
    *result = returned;
  }
  return true;
}

// Returns how many messages reached the callback, at most `threads` times `per_thread`: 4 threads
// with 100 each give up to 400, fewer if the receiver closes midway. `make` runs on the kernel
// threads, possibly at the same time, so it must allow concurrent calls.
std::size_t Kernel::DeliverFromThreads(
    quiran::KernelObject* receiver, unsigned threads, unsigned per_thread,
    const std::function<KernelMessage(unsigned thread, unsigned index)>& make) {
  StateOf(receiver);  // refuses a foreign object here rather than on a kernel thread
  std::atomic<std::size_t> delivered{0};
  KernelThreads kernel_threads(threads, [&](unsigned thread) {
    for (unsigned index = 0; index < per_thread; ++index) {
      const KernelMessage message = make(thread, index);
      if (Deliver(receiver, message.message_class, message.message_id, message.payload,
                  message.size)) {
        ++delivered;
      }
    }
  });
  // All threads must have ended before the count is read, and before the locals they refer to go
  // away.
  kernel_threads.Join();
  return delivered.load();
}

}  // namespace sim
