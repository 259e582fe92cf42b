/*
 * Gives the kernel checks their shared ground: failing with a reason, putting values into readable
 * text, recording notes, bounding a step's time, and calling the adapter. Failures travel as a
 * thrown Unmet, either through Require or directly where the kernel_busy flag must be set as well.
 * Notes go to standard output until KeepNotes switches them to a buffer that TakeNotes empties.
 * The open function is shared state too: ReplaceKernel can work only after SetOpenFunction has
 * stored one.
 */
#include "sim/kernel_check/check_support.h"

#include "sim/kernel_check/time_limits.h"

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace kernel_check {

void Require(bool condition, const std::string& reason) {
  if (!condition) {
    throw Unmet{reason};
  }
}

std::string Hex(std::uintptr_t value) {
  // Room for "0x", two hex digits per byte and the terminator: 19 characters for an 8-byte value.
  char text[2 + 2 * sizeof(value) + 1];
  std::snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

std::string ResultText(std::int32_t result) {
  char text[32];
  // Going through uint32_t keeps the hex at eight digits where long is 64 bits wide: -1 prints as
  // 0xFFFFFFFF, not sign-extended to sixteen digits.
  std::snprintf(text, sizeof(text), "%ld (0x%08lX)", static_cast<long>(result),
                static_cast<unsigned long>(static_cast<std::uint32_t>(result)));
  return text;
}

std::string Printable(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'"' && unit != u'\\') {
      out.push_back(static_cast<char>(unit));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
      out += escaped;
    }
  }
  return out + "\"";
}

namespace {

std::atomic<quiran_kernel_check_open_function> run_open{nullptr};

}  // namespace

namespace {

// Guards both variables below, and is held while printing so that notes from several threads do
// not mix.
std::mutex notes_mutex;
bool keep_notes = false;
std::string kept_notes;

}  // namespace

void Note(const std::string& text) {
  const std::lock_guard<std::mutex> lock(notes_mutex);
  if (keep_notes) {
    kept_notes += "note: " + text + "\n";
    return;
  }
  std::printf("note: %s\n", text.c_str());
  std::fflush(stdout);
}

void KeepNotes() {
  const std::lock_guard<std::mutex> lock(notes_mutex);
  keep_notes = true;
}

std::string TakeNotes() {
  const std::lock_guard<std::mutex> lock(notes_mutex);
  std::string notes;
  // The swap empties the buffer under the lock, so no note is returned twice; keep_notes stays
  // set, and later notes are still buffered.
  notes.swap(kept_notes);
  return notes;
}

void Within(std::chrono::milliseconds limit, const std::string& what,
            const std::function<void()>& step) {
  // Shared with the thread, because a detached step may fulfil the promise after this function has
  // thrown and its locals are gone.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> returned = done->get_future();
  std::thread runner([step, done] {
    step();
    done->set_value();
  });
  if (returned.wait_for(limit) != std::future_status::ready) {
    runner.detach();  // a step that hangs cannot be ended: it is left to the process's end
    throw Unmet{what + " did not return within " + DurationText(limit), true};
  }
  // It returned: its thread ends here, not while the check's process exits.
  runner.join();
}

void SetOpenFunction(quiran_kernel_check_open_function open) {
  run_open.store(open);
}

quiran::KernelObject* Adapter::Root() const {
  quiran::KernelObject* root = adapter_.root(adapter_.context);
  Require(root != nullptr, "the adapter gave no root object");
  return root;
}

void Adapter::Publish(std::uint32_t message_class, std::uint32_t message_id, void* payload,
                      std::uint32_t size) const {
  const std::int32_t result =
      adapter_.publish(adapter_.context, message_class, message_id, payload, size);
  // Any non-negative result counts as success, not just zero.
  Require(result >= 0, "the adapter refused to publish a message of class " + Hex(message_class) +
                           ": " + ResultText(result));
}

void* Adapter::Build(const quiran_kernel_check_structure& structure) const {
  void* object = adapter_.build_structure(adapter_.context, &structure);
  Require(object != nullptr,
          "the adapter built no structure object of type " + Hex(structure.type_id));
  return object;
}

void Adapter::Destroy(void* object) const {
  adapter_.destroy_structure(adapter_.context, object);
}

bool Adapter::LiveTextBuffers(std::uint64_t* count) const {
  if (adapter_.live_text_buffers == nullptr) {
    return false;
  }
  *count = adapter_.live_text_buffers(adapter_.context);
  return true;
}

bool Adapter::ReplaceKernel(quiran_kernel_check_adapter* replacement) const {
  const quiran_kernel_check_open_function open = run_open.load();
  // Tested before anything is closed, so a false return leaves the current kernel open and the
  // record unchanged.
  if (open == nullptr || record_->close == nullptr) {
    return false;
  }
  auto* record = const_cast<quiran_kernel_check_adapter*>(record_);
  record->close(record->context);
  *record = quiran_kernel_check_adapter{};
  const std::int32_t opened = open(record);
  if (opened < 0) {
    // Nothing is left for the runner to close.
    *record = quiran_kernel_check_adapter{};
    throw Unmet{
        "the adapter did not open a second time, after its kernel was ended: " + ResultText(opened),
        true};
  }
  *replacement = *record;
  return true;
}

}  // namespace kernel_check
