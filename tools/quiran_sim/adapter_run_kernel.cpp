#include "tools/quiran_sim/adapter_run_kernel.h"

#include "sim/kernel/dispatch_table.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/kernel_results.h"
#include "sim/kernel_check/quiran_kernel_check.h"
#include "sim/module_loader.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace quiran_sim {

namespace {

using sim::KernelCall;
using sim::Operation;
using sim::Word;

std::uintptr_t Bits(quiran::CodePage code_page) {
  return static_cast<std::uint32_t>(code_page);
}

/// A message that this thread publishes now, on its stack: what its callback did.
struct Publishing {
  std::int32_t result = 0;
  std::exception_ptr escaped;
};
/// A plain pointer: thread-local objects with destructors are not safe on every target.
thread_local Publishing* publishing = nullptr;

/// The descriptions that build_structure takes, kept until it has returned.
class Description {
 public:
  Description(const Scenario& scenario, const unsigned char* data)
      : scenario_(scenario), data_(data) {}

  const quiran_kernel_check_structure* Of(std::uint32_t type_id, std::uint32_t base) {
    const StructureType& type = TypeOf(type_id);
    std::vector<quiran_kernel_check_field> fields;
    for (const StructureField& field : type.fields) {
      quiran_kernel_check_field entry{};
      entry.name = field.name ? field.name->c_str() : nullptr;
      entry.type_code = field.type_code;
      entry.flags = field.flags;
      entry.offset = field.offset;
      entry.size = field.width;
      const unsigned char* at = data_ + base + field.offset;
      if (field.type_code >= quiran::FirstStructureTypeCode) {
        entry.nested = Of(field.type_code, base + field.offset);
      } else if (field.type_code == QUIRAN_FIELD_TEXT) {
        quiran::KernelText text;
        std::memcpy(&text, at, sizeof(text));
        entry.data = text.text;
        entry.length = text.length;
      } else if (IsInteger(field.type_code)) {
        std::memcpy(&entry.integer, at, field.width);  // little-endian, as the target stores it
      } else {
        entry.data = at;  // bytes, and the codes that the view does not read
      }
      fields.push_back(entry);
    }
    fields_.push_back(std::move(fields));
    structures_.push_back({type.id, type.size, fields_.back().data(),
                           static_cast<std::uint32_t>(fields_.back().size())});
    return &structures_.back();
  }

 private:
  static bool IsInteger(std::uint32_t code) {
    return code == QUIRAN_FIELD_UINT8 || code == QUIRAN_FIELD_UINT16 ||
           code == QUIRAN_FIELD_INT32 || code == QUIRAN_FIELD_INT64 ||
           code == QUIRAN_FIELD_UINT32 || code == QUIRAN_FIELD_INT16;
  }

  const StructureType& TypeOf(std::uint32_t type_id) const {
    for (const StructureType& type : scenario_.types) {
      if (type.id == type_id) {
        return type;
      }
    }
    throw std::logic_error("a structure of an undeclared type");
  }

  const Scenario& scenario_;
  const unsigned char* data_;
  std::deque<std::vector<quiran_kernel_check_field>> fields_;
  std::deque<quiran_kernel_check_structure> structures_;
};

class AdapterRunKernel;
std::atomic<AdapterRunKernel*> active{nullptr};
/// The last adapter library, never unloaded (one run per process).
sim::LoadedModule* kept_library = nullptr;

class AdapterRunKernel final : public RunKernel {
 public:
  AdapterRunKernel(std::unique_ptr<sim::LoadedModule> library, quiran_kernel_check_adapter adapter,
                   std::string path)
      : library_(std::move(library)), adapter_(adapter), path_(std::move(path)) {
    root_.object.table = &table;
    root_.real = adapter_.root(adapter_.context);
    active.store(this);
  }
  ~AdapterRunKernel() override {
    active.store(nullptr);
    if (adapter_.close != nullptr) {
      adapter_.close(adapter_.context);
    }
    // The library stays loaded: the module keeps the text functions it resolved in it for
    // the rest of the process, and what the kernel leaves behind stays reachable.
    kept_library = library_.release();
  }
  AdapterRunKernel(const AdapterRunKernel&) = delete;
  AdapterRunKernel& operator=(const AdapterRunKernel&) = delete;

  bool has_root() const { return root_.real != nullptr; }

  quiran::KernelObject* root() const override {
    return const_cast<quiran::KernelObject*>(&root_.object);
  }
  quiran::KernelObject* last_receiver() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return receivers_.empty() ? nullptr : &receivers_.back()->object;
  }
  sim::FailureSwitches& failures() override { return failures_; }
  std::vector<KernelCall> calls() const override { return record_.calls(); }
  std::size_t Count(Operation operation) const override { return record_.Count(operation); }
  void ClearCalls() override { record_.Clear(); }
  void set_recording(bool enabled) override { record_.set_enabled(enabled); }

  // The adapter learns each type from the first structure built of it.
  void RegisterTypes(const std::vector<StructureType>&) override {}

  std::shared_ptr<void> MakeStructure(const Scenario& scenario, const ScenarioMessage& message,
                                      sim::StructureBuilder& built) override {
    Description description(scenario, built.data());
    const quiran_kernel_check_structure* top = description.Of(message.type_id, 0);
    void* object = adapter_.build_structure(adapter_.context, top);
    if (object == nullptr) {
      throw std::runtime_error("the adapter built no structure object of type " +
                               std::to_string(message.type_id));
    }
    const quiran_kernel_check_adapter adapter = adapter_;
    return std::shared_ptr<void>(
        object, [adapter](void* made) { adapter.destroy_structure(adapter.context, made); });
  }

  void Deliver(quiran::KernelObject*, std::uint32_t message_class, std::uint32_t message_id,
               void* payload, std::uint32_t size, std::int32_t* result) override {
    Publishing here;
    publishing = &here;
    const std::int32_t published =
        adapter_.publish(adapter_.context, message_class, message_id, payload, size);
    publishing = nullptr;
    if (here.escaped) {
      std::rethrow_exception(here.escaped);
    }
    if (published < 0) {
      throw std::runtime_error("the adapter's publish refused message (" +
                               std::to_string(message_class) + "," + std::to_string(message_id) +
                               ") with " + std::to_string(published));
    }
    if (result != nullptr) {
      *result = here.result;
    }
  }

  KernelLeftovers Leftovers() const override {
    KernelLeftovers left;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& receiver : receivers_) {
      left.handlers += static_cast<std::uint32_t>(receiver->handlers.size());
      left.open_receivers += receiver->closed ? 0 : 1;
    }
    return left;
  }

  void ResetTextCounts() override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ = {};
    live_.clear();
  }
  sim::TextFunctionCounts TextCounts() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    sim::TextFunctionCounts counts = text_;
    counts.live_buffers = live_.size();
    return counts;
  }

  std::vector<std::string> Notes(const Scenario& scenario) const override {
    std::vector<std::string> notes = {
        "the kernel is the one behind the adapter " + path_ +
        ", reached through a stand-in root that records the module's calls and injects the "
        "scenario's faults in front of it"};
    for (const KernelFault& fault : scenario.faults) {
      if (fault.operation == Operation::FinishObjectCreation) {
        notes.push_back(
            "a failing FinishObjectCreation still reaches the adapter's kernel, which might "
            "deliver nothing to an unfinished receiver; the module is told of the failure");
        break;
      }
    }
    return notes;
  }

 private:
  /// An object that the module holds: the table first, so that an operation finds it.
  struct Object {
    quiran::KernelObject object;
    quiran::KernelObject* real = nullptr;
    // Receivers only, guarded by mutex_.
    quiran::ReceiveCallback callback = nullptr;
    std::set<std::uint32_t> handlers;
    bool closed = false;
  };

  static AdapterRunKernel& Active() { return *active.load(); }
  static Object& Self(quiran::KernelObject* self) { return *reinterpret_cast<Object*>(self); }
  static quiran::KernelObject* Real(quiran::KernelObject* self) { return Self(self).real; }

  /// The kernel's own object behind one of ours, or the pointer itself.
  quiran::KernelObject* Unwrap(quiran::KernelObject* object) const {
    if (object == &root_.object) {
      return root_.real;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& receiver : receivers_) {
      if (&receiver->object == object) {
        return receiver->real;
      }
    }
    return object;
  }

  static KernelCall Begin(quiran::KernelObject* self, Operation operation,
                          std::initializer_list<std::uintptr_t> args,
                          void* out = nullptr) noexcept {
    return sim::BeginCall(self, operation, args, out);
  }
  static std::int32_t Finish(KernelCall call, std::int32_t result) noexcept {
    call.result = result;
    Active().record_.Add(std::move(call));
    return result;
  }
  static std::int32_t Inject(KernelCall call) noexcept {
    call.injected = true;
    if (sim::InjectedFailures* log = sim::InjectedFailuresLog(); log != nullptr) {
      try {
        if (call.operation == Operation::FindStructureDescriptor) {
          log->descriptor_types.push_back(static_cast<std::uint32_t>(call.args.at(0)));
        } else if (call.operation == Operation::ResolveKernelFunction) {
          ++log->resolutions;
        }
      } catch (...) {
        // A read whose model then misses this failure shows as a difference.
      }
    }
    return Finish(std::move(call), sim::KernelInjectedFailure);
  }
  static bool ShouldFail(Operation operation) { return Active().failures_.ShouldFail(operation); }

 public:
  // The table of operations of the stand-in objects.

  static std::int32_t ULK_CALL LoadModule(quiran::KernelObject* self, quiran::KernelObject** out,
                                          const char* name, std::uint32_t length,
                                          quiran::CodePage code_page) noexcept {
    KernelCall call = Begin(self, Operation::LoadModule, {length, Bits(code_page)}, out);
    try {
      if (name != nullptr) {
        call.text.assign(name, length);
      }
    } catch (...) {
      call.text.clear();
    }
    if (ShouldFail(Operation::LoadModule)) {
      if (out != nullptr) {
        *out = nullptr;
      }
      return Inject(std::move(call));
    }
    const std::int32_t result = Real(self)->LoadModule(out, name, length, code_page);
    call.value = out != nullptr ? Word(*out) : 0;
    return Finish(std::move(call), result);
  }

  static std::int32_t ULK_CALL CreateChildObject(quiran::KernelObject* self,
                                                 quiran::KernelObject** out, std::uint32_t iid,
                                                 std::uint32_t first,
                                                 std::uint32_t second) noexcept {
    KernelCall call = Begin(self, Operation::CreateChildObject, {iid, first, second}, out);
    if (ShouldFail(Operation::CreateChildObject)) {
      if (out != nullptr) {
        *out = nullptr;
      }
      return Inject(std::move(call));
    }
    const std::int32_t result = Real(self)->CreateChildObject(out, iid, first, second);
    if (out != nullptr && *out != nullptr) {
      AdapterRunKernel& kernel = Active();
      try {
        auto receiver = std::make_unique<Object>();
        receiver->object.table = &table;
        receiver->real = *out;
        std::lock_guard<std::mutex> lock(kernel.mutex_);
        kernel.receivers_.push_back(std::move(receiver));
        *out = &kernel.receivers_.back()->object;
      } catch (...) {
        (*out)->CloseObject();
        *out = nullptr;
        return Finish(std::move(call), sim::KernelOutOfMemory);
      }
      call.value = Word(*out);
    }
    return Finish(std::move(call), result);
  }

  static std::int32_t ULK_CALL SetPointerProperty(quiran::KernelObject* self,
                                                  std::uint32_t property, void* value) noexcept {
    KernelCall call = Begin(self, Operation::SetPointerProperty, {property, Word(value)});
    if (ShouldFail(Operation::SetPointerProperty)) {
      return Inject(std::move(call));
    }
    void* stored = value;
    if (property == quiran::ReceiveCallbackProperty && self != &Active().root_.object) {
      // The kernel calls ours, which tells the run what the module's returned.
      {
        std::lock_guard<std::mutex> lock(Active().mutex_);
        std::memcpy(&Self(self).callback, &value, sizeof(value));
      }
      const quiran::ReceiveCallback ours = &Callback;
      std::memcpy(&stored, &ours, sizeof(stored));
    }
    return Finish(std::move(call), Real(self)->SetPointerProperty(property, stored));
  }

  static std::int32_t ULK_CALL FinishObjectCreation(quiran::KernelObject* self) noexcept {
    KernelCall call = Begin(self, Operation::FinishObjectCreation, {});
    // The module ignores the result; the kernel still gets the call, so that it delivers.
    const bool fail = ShouldFail(Operation::FinishObjectCreation);
    const std::int32_t result = Real(self)->FinishObjectCreation();
    return fail ? Inject(std::move(call)) : Finish(std::move(call), result);
  }

  static void* ULK_CALL GetPointerProperty(quiran::KernelObject* self,
                                           std::uint32_t property) noexcept {
    KernelCall call = Begin(self, Operation::GetPointerProperty, {property});
    if (ShouldFail(Operation::GetPointerProperty)) {
      Inject(std::move(call));
      return nullptr;
    }
    void* value = Real(self)->GetPointerProperty(property);
    if (property == quiran::ReceiveCallbackProperty && self != &Active().root_.object) {
      std::lock_guard<std::mutex> lock(Active().mutex_);
      std::memcpy(&value, &Self(self).callback, sizeof(value));
    }
    call.value = Word(value);
    Finish(std::move(call), sim::KernelOk);
    return value;
  }

  static std::int32_t ULK_CALL AddMessageHandler(quiran::KernelObject* self,
                                                 std::uint32_t message_class, std::uint32_t a,
                                                 quiran::KernelObject* root, std::uint32_t b,
                                                 std::uint32_t c, std::uint32_t d,
                                                 std::uint32_t e) noexcept {
    KernelCall call =
        Begin(self, Operation::AddMessageHandler, {message_class, a, Word(root), b, c, d, e});
    AdapterRunKernel& kernel = Active();
    if (kernel.failures_.ShouldFail(Operation::AddMessageHandler, message_class)) {
      return Inject(std::move(call));
    }
    quiran::KernelObject* real = Real(self);
    const std::int32_t result =
        real->table->AddMessageHandler(real, message_class, a, kernel.Unwrap(root), b, c, d, e);
    if (result >= 0) {
      try {
        std::lock_guard<std::mutex> lock(kernel.mutex_);
        Self(self).handlers.insert(message_class);
      } catch (...) {
        // Left uncounted: the balance then misses this handler.
      }
    }
    return Finish(std::move(call), result);
  }

  static std::int32_t ULK_CALL RemoveMessageHandler(quiran::KernelObject* self,
                                                    std::uint32_t message_class,
                                                    quiran::KernelObject* object) noexcept {
    KernelCall call = Begin(self, Operation::RemoveMessageHandler, {message_class, Word(object)});
    AdapterRunKernel& kernel = Active();
    if (kernel.failures_.ShouldFail(Operation::RemoveMessageHandler, message_class)) {
      return Inject(std::move(call));
    }
    const std::int32_t result =
        Real(self)->RemoveMessageHandler(message_class, kernel.Unwrap(object));
    {
      std::lock_guard<std::mutex> lock(kernel.mutex_);
      Self(self).handlers.erase(message_class);
    }
    return Finish(std::move(call), result);
  }

  static std::int32_t ULK_CALL CloseObject(quiran::KernelObject* self) noexcept {
    KernelCall call = Begin(self, Operation::CloseObject, {});
    if (ShouldFail(Operation::CloseObject)) {
      return Inject(std::move(call));
    }
    const std::int32_t result = Real(self)->CloseObject();
    {
      std::lock_guard<std::mutex> lock(Active().mutex_);
      Self(self).closed = true;
    }
    return Finish(std::move(call), result);
  }

  static std::int32_t ULK_CALL FreeKernelMemory(quiran::KernelObject* self, void* memory) noexcept {
    KernelCall call = Begin(self, Operation::FreeKernelMemory, {Word(memory)});
    if (ShouldFail(Operation::FreeKernelMemory)) {
      return Inject(std::move(call));
    }
    AdapterRunKernel& kernel = Active();
    {
      std::lock_guard<std::mutex> lock(kernel.mutex_);
      if (kernel.live_.erase(memory) == 0) {
        // Not a buffer that the kernel handed out now: it is not passed on.
        ++kernel.text_.bad_frees;
        return Finish(std::move(call), sim::KernelInvalidArgument);
      }
      ++kernel.text_.frees;
    }
    return Finish(std::move(call), Real(self)->FreeKernelMemory(memory));
  }

  static std::int32_t ULK_CALL FindStructureDescriptor(quiran::KernelObject* self,
                                                       const quiran::StructureDescriptor** out,
                                                       std::uint32_t type_id) noexcept {
    KernelCall call =
        Begin(self, Operation::FindStructureDescriptor, {type_id}, static_cast<void*>(out));
    if (ShouldFail(Operation::FindStructureDescriptor)) {
      if (out != nullptr) {
        *out = nullptr;
      }
      return Inject(std::move(call));
    }
    const std::int32_t result = Real(self)->FindStructureDescriptor(out, type_id);
    call.value = out != nullptr ? Word(*out) : 0;
    return Finish(std::move(call), result);
  }

  static std::int32_t ULK_CALL ResolveKernelFunction(quiran::KernelObject* self, void** out,
                                                     std::uint32_t function_table,
                                                     std::uint32_t function_id,
                                                     std::uint32_t reserved) noexcept {
    KernelCall call = Begin(self, Operation::ResolveKernelFunction,
                            {function_table, function_id, reserved}, static_cast<void*>(out));
    if (ShouldFail(Operation::ResolveKernelFunction)) {
      return Inject(std::move(call));
    }
    quiran::KernelObject* real = Real(self);
    const std::int32_t result =
        real->table->ResolveKernelFunction(real, out, function_table, function_id, reserved);
    if (out != nullptr && *out != nullptr && function_table == quiran::KernelFunctionTable &&
        function_id == quiran::KernelStringConvertId) {
      // Stored through memcpy: ISO C++ has no conversion from a function pointer to void*.
      quiran::KernelStringConvertFunction convert;
      std::memcpy(&convert, out, sizeof(convert));
      Active().real_convert_.store(convert);
      const quiran::KernelStringConvertFunction counted = &Convert;
      std::memcpy(out, &counted, sizeof(counted));
    }
    call.value = out != nullptr ? Word(*out) : 0;
    return Finish(std::move(call), result);
  }

  static std::int32_t ULK_CALL Convert(quiran::KernelTextBuffer* out, std::uint32_t second,
                                       std::uint32_t max, const void* text, std::uint32_t fifth,
                                       quiran::CodePage code_page) noexcept {
    AdapterRunKernel& kernel = Active();
    const bool zeroed =
        out == nullptr || (out->data == nullptr && out->length == 0 && out->reserved == 0);
    const std::int32_t result =
        kernel.real_convert_.load()(out, second, max, text, fifth, code_page);
    std::lock_guard<std::mutex> lock(kernel.mutex_);
    kernel.text_.unzeroed_buffers += zeroed ? 0 : 1;
    if (result < 0) {
      ++kernel.text_.failed_calls;
      return result;
    }
    ++kernel.text_.conversions;
    if (out != nullptr && out->data != nullptr) {
      try {
        kernel.live_.insert(out->data);
      } catch (...) {
        // Uncounted: its free then counts as a bad one.
      }
    }
    return result;
  }

  /// What the kernel calls for each message to a receiver of the module's.
  static std::int32_t ULK_CALL Callback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                        std::uint32_t message_id, std::uint32_t a, std::uint32_t b,
                                        std::uint32_t c, void* payload, std::uint32_t size) {
    AdapterRunKernel& kernel = Active();
    quiran::ReceiveCallback callback = nullptr;
    quiran::KernelObject* ours = nullptr;
    {
      std::lock_guard<std::mutex> lock(kernel.mutex_);
      for (const auto& object : kernel.receivers_) {
        if (object->real == receiver) {
          callback = object->callback;
          ours = &object->object;
        }
      }
    }
    if (callback == nullptr) {
      return 0;
    }
    Publishing* const here = publishing;
    std::int32_t result = 0;
    try {
      // The module gets the receiver that it made, as on the simulated kernel.
      result = callback(ours, message_class, message_id, a, b, c, payload, size);
    } catch (...) {
      // Nothing may unwind through the kernel: the publishing thread rethrows it.
      if (here != nullptr && !here->escaped) {
        here->escaped = std::current_exception();
      }
      result = -1;
    }
    if (here != nullptr) {
      here->result = result;
    }
    return result;
  }

  static const quiran::KernelObjectTable table;

 private:
  std::unique_ptr<sim::LoadedModule> library_;
  quiran_kernel_check_adapter adapter_;
  std::string path_;
  Object root_;
  sim::FailureSwitches failures_;
  sim::CallRecord record_;
  std::atomic<quiran::KernelStringConvertFunction> real_convert_{nullptr};
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Object>> receivers_;  // guarded by mutex_
  std::set<const void*> live_;                      // guarded by mutex_
  sim::TextFunctionCounts text_;                    // guarded by mutex_
};

const quiran::KernelObjectTable AdapterRunKernel::table = sim::DispatchTable<AdapterRunKernel>();

}  // namespace

std::unique_ptr<RunKernel> OpenAdapterRunKernel(const std::string& path, std::string* error) {
  std::unique_ptr<sim::LoadedModule> library = sim::LoadedModule::Open(path, error);
  if (library == nullptr) {
    *error = path + ": cannot load the kernel adapter: " + *error;
    return nullptr;
  }
  void* symbol = library->Symbol(QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME);
  if (symbol == nullptr) {
    *error = path + " does not export " QUIRAN_KERNEL_CHECK_OPEN_ADAPTER_NAME;
    return nullptr;
  }
  quiran_kernel_check_open_function open;
  static_assert(sizeof(open) == sizeof(symbol), "a function pointer fits one word");
  std::memcpy(&open, &symbol, sizeof(open));
  quiran_kernel_check_adapter adapter{};
  if (open(&adapter) < 0) {
    *error = path + ": the adapter's kernel did not open";
    return nullptr;
  }
  if (adapter.root == nullptr || adapter.publish == nullptr || adapter.build_structure == nullptr ||
      adapter.destroy_structure == nullptr) {
    if (adapter.close != nullptr) {
      adapter.close(adapter.context);
    }
    *error = path + ": the adapter lacks root, publish, build_structure or destroy_structure";
    return nullptr;
  }
  auto kernel = std::make_unique<AdapterRunKernel>(std::move(library), adapter, path);
  if (!kernel->has_root()) {
    *error = path + ": the adapter gave no root object";
    return nullptr;
  }
  return kernel;
}

}  // namespace quiran_sim
