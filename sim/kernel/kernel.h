// The simulated Quiran kernel: a root object, the receivers and module handles created
// through it, all reached by the module through the one table of kernel operations. It
// counts every call and records the first ones, can be made to fail any operation, holds the
// structure types, and delivers messages to receivers from whichever thread a test chooses.
#pragma once

#include "quiran_bridge/kernel.h"
#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/call_record.h"
#include "sim/kernel/failure_switches.h"
#include "sim/kernel/kernel_results.h"
#include "sim/kernel/structure_registry.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sim {

class Kernel;

enum class KernelObjectKind : std::uint8_t { Root, Receiver, Module };

/// The three callback arguments that the module ignores, as the kernel passes them.
inline constexpr std::array<std::uint32_t, 3> DeliveryFillerArguments = {0x1111A001u, 0x2222B002u,
                                                                         0x3333C003u};

/// What a kernel object is and what the operations have done to it. Every accessor is
/// safe to call from any thread.
class KernelObjectState {
 public:
  KernelObjectState(const KernelObjectState&) = delete;
  KernelObjectState& operator=(const KernelObjectState&) = delete;

  quiran::KernelObject* object() const;
  KernelObjectKind kind() const { return kind_; }
  /// CreateChildObject's interface id and two further arguments; receivers only.
  std::uint32_t iid() const { return iid_; }
  std::array<std::uint32_t, 2> creation_args() const { return creation_args_; }
  /// LoadModule's name text and code page; module handles only.
  const std::string& module_name() const { return module_name_; }
  quiran::CodePage code_page() const { return code_page_; }

  bool finished() const;
  /// CloseObject has begun: no callback starts any more.
  bool closing() const;
  /// CloseObject has returned: no callback runs any more.
  bool closed() const;
  /// The stored value, null when never set.
  void* property(std::uint32_t property) const;
  bool has_property(std::uint32_t property) const;
  std::map<std::uint32_t, void*> properties() const;
  /// The message classes with a handler, ascending.
  std::vector<std::uint32_t> handlers() const;
  bool HasHandler(std::uint32_t message_class) const;
  std::uint32_t callbacks_in_progress() const;
  /// Callbacks started on this object so far.
  std::uint32_t deliveries() const;

  /// Blocks until a CloseObject has begun on this object.
  void WaitUntilClosing() const;
  /// Blocks until at least `count` callbacks run on this object at once.
  void WaitForCallbacksInProgress(std::uint32_t count) const;

 private:
  friend class Kernel;
  /// What the module holds: the KernelObject first, so that an operation finds its state.
  /// It outlives the state: once the state is gone its table is one whose every operation
  /// stops the process with a clear message, so that a bridge that outlives its kernel
  /// fails loudly instead of reading freed memory. Kept, never freed, in `next` order.
  struct Header {
    quiran::KernelObject object;
    KernelObjectState* state;
    Header* next;
  };

  KernelObjectState(Kernel* kernel, KernelObjectKind kind);

 public:
  ~KernelObjectState();

 private:
  Header* const header_;
  bool published_ = false;  // set once, by Kernel::Publish
  Kernel* const kernel_;
  const KernelObjectKind kind_;
  std::uint32_t iid_ = 0;
  std::array<std::uint32_t, 2> creation_args_{};
  std::string module_name_;
  quiran::CodePage code_page_ = 0;

  mutable Mutex mutex_;
  /// Signalled on every change of the fields below.
  mutable std::condition_variable changed_;
  bool finished_ ULK_GUARDED_BY(mutex_) = false;
  bool closing_ ULK_GUARDED_BY(mutex_) = false;
  bool closed_ ULK_GUARDED_BY(mutex_) = false;
  std::map<std::uint32_t, void*> properties_ ULK_GUARDED_BY(mutex_);
  std::set<std::uint32_t> handlers_ ULK_GUARDED_BY(mutex_);
  std::uint32_t in_progress_ ULK_GUARDED_BY(mutex_) = 0;
  std::uint32_t deliveries_ ULK_GUARDED_BY(mutex_) = 0;
};

/// The failures that switches injected on one thread while it logged them: a host checks
/// each read against what the kernel refused during it.
struct InjectedFailures {
  /// The type ids of the FindStructureDescriptor calls that failed.
  std::vector<std::uint32_t> descriptor_types;
  /// ResolveKernelFunction calls that failed.
  std::uint32_t resolutions = 0;
};
/// From now on this thread's injected failures go to `log`; null stops.
void LogInjectedFailures(InjectedFailures* log);
/// The log of this thread's injected failures, or null; a kernel that stands in front of
/// another logs its own there.
InjectedFailures* InjectedFailuresLog();

/// A message as a delivering thread sends it.
struct KernelMessage {
  std::uint32_t message_class = 0;
  std::uint32_t message_id = 0;
  void* payload = nullptr;
  std::uint32_t size = quiran::StructurePayloadMarker;
};

/// Tag for a kernel made on purpose while another is alive.
struct AlongsideAnotherKernel {};
inline constexpr AlongsideAnotherKernel AlongsideAnother{};

/// One kernel per process: the module keeps one kernel root for the whole process (the
/// latest bridge's), so a second kernel alive at once would take over the first one's
/// reads. Making a kernel while another is alive throws std::logic_error, except with
/// AlongsideAnother, for tests of what the module does then. An object of a destroyed
/// kernel stops the process with a clear message when an operation is called on it.
class Kernel {
 public:
  Kernel();
  explicit Kernel(AlongsideAnotherKernel);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  /// The root object, which IQuiranRootProvider hands out.
  quiran::KernelObject* root() const;
  /// Objects made by CreateChildObject, in order of creation.
  std::vector<quiran::KernelObject*> receivers() const;
  /// The last of them, or null.
  quiran::KernelObject* last_receiver() const;
  /// Handles made by LoadModule, in order.
  std::vector<quiran::KernelObject*> modules() const;
  bool Owns(const quiran::KernelObject* object) const;
  /// The state of an object of this kernel; std::invalid_argument for any other pointer.
  const KernelObjectState& state(const quiran::KernelObject* object) const;

  // The call record, across all objects, in order of completion: the first
  // DefaultRecordLimit calls since the last ClearCalls unless a limit is set, every call
  // counted.
  std::vector<KernelCall> calls() const { return record_.calls(); }
  std::vector<KernelCall> CallsOf(Operation operation) const { return record_.CallsOf(operation); }
  std::vector<Operation> operations() const { return record_.operations(); }
  std::size_t Count(Operation operation) const { return record_.Count(operation); }
  void ClearCalls() { record_.Clear(); }
  void set_recording(bool enabled) { record_.set_enabled(enabled); }
  /// Keeps at most `limit` calls from now (NoRecordLimit: every call).
  void set_record_limit(std::size_t limit) { record_.set_limit(limit); }
  /// Calls kept in the record now.
  std::size_t recorded_calls() const { return record_.kept(); }

  /// Failure switches; a failing operation returns KernelInjectedFailure and has no
  /// effect. Its out argument gets null (LoadModule, CreateChildObject,
  /// FindStructureDescriptor) or nothing (ResolveKernelFunction); GetPointerProperty
  /// returns null.
  FailureSwitches& failures() { return failures_; }

  /// Structure types that FindStructureDescriptor reports; see StructureRegistry.
  const quiran::StructureDescriptor* RegisterStructure(std::uint32_t type_id,
                                                       const std::vector<Field>& fields,
                                                       const Field& terminator = {}) {
    return structures_.Register(type_id, fields, terminator);
  }
  const quiran::StructureDescriptor* RegisterStructureWithoutTable(std::uint32_t type_id) {
    return structures_.RegisterWithoutTable(type_id);
  }
  const quiran::StructureDescriptor* descriptor(std::uint32_t type_id) const {
    return structures_.Find(type_id);
  }

  /// Calls `receiver`'s ReceiveCallbackProperty function on this thread with (receiver,
  /// class, id, DeliveryFillerArguments, payload, size), unless the receiver is closing,
  /// has no handler for `message_class` or no callback. Returns whether it called, and
  /// stores the callback's result in `*result` when given. std::invalid_argument for an
  /// object of another kernel.
  bool Deliver(quiran::KernelObject* receiver, std::uint32_t message_class,
               std::uint32_t message_id, void* payload, std::uint32_t size,
               std::int32_t* result = nullptr);
  /// A structure object payload: size StructurePayloadMarker.
  bool DeliverStructure(quiran::KernelObject* receiver, std::uint32_t message_class,
                        std::uint32_t message_id, const void* structure,
                        std::int32_t* result = nullptr);
  /// As Deliver without the handler check, for tests of the callback's own filtering.
  bool DeliverUnchecked(quiran::KernelObject* receiver, std::uint32_t message_class,
                        std::uint32_t message_id, void* payload, std::uint32_t size,
                        std::int32_t* result = nullptr);
  /// Starts `threads` kernel threads at once; each delivers `per_thread` messages, message
  /// `index` of thread `thread` being `make(thread, index)` (called on that thread).
  /// Returns after all have finished, with the number delivered.
  std::size_t DeliverFromThreads(
      quiran::KernelObject* receiver, unsigned threads, unsigned per_thread,
      const std::function<KernelMessage(unsigned thread, unsigned index)>& make);

 private:
  struct Dispatch;
  friend struct Dispatch;

  std::unique_ptr<KernelObjectState> MakeObject(KernelObjectKind kind);
  KernelObjectState* Publish(std::unique_ptr<KernelObjectState> state);
  KernelObjectState& StateOf(const quiran::KernelObject* object) const;
  bool DeliverTo(quiran::KernelObject* receiver, bool check_handler, std::uint32_t message_class,
                 std::uint32_t message_id, void* payload, std::uint32_t size, std::int32_t* result);

  CallRecord record_;
  FailureSwitches failures_;
  StructureRegistry structures_;
  mutable Mutex objects_mutex_;
  std::vector<std::unique_ptr<KernelObjectState>> objects_ ULK_GUARDED_BY(objects_mutex_);
  std::vector<KernelObjectState*> receivers_ ULK_GUARDED_BY(objects_mutex_);
  std::vector<KernelObjectState*> modules_ ULK_GUARDED_BY(objects_mutex_);
  KernelObjectState* root_ = nullptr;
};

}  // namespace sim
