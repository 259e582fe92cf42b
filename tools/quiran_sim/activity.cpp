/*
 * Keeps a note of what each thread is doing on a board in memory the caller supplies, and turns
 * such a board into a phrase for a crash report. UseActivityBoard sets the board for the whole
 * process and UseActivitySlot picks the calling thread's slot; the Enter and Leave functions then
 * write to that slot, or do nothing without a board. ActivityText works on the board it is given,
 * not the current one. No locks are taken, so threads need different slots.
 */
#include "tools/quiran_sim/activity.h"

#include "tools/quiran_sim/quoted_text.h"

#include <algorithm>
#include <cstring>

namespace quiran_sim {

namespace {

// A plain pointer shared by all threads without synchronization, so it has to be set before other
// threads start to write and stay valid while they do.
ActivityBoard* board = nullptr;
// A plain index: thread-local objects with destructors are not safe on every target.
thread_local std::size_t slot_index = 0;

ActivitySlot* Slot() {
  return board == nullptr ? nullptr : &board->slots[slot_index];
}

std::string SlotText(const ActivitySlot& slot) {
  const std::string message = "in message #" + std::to_string(slot.sequence) + " (" +
                              std::to_string(slot.message_class) + "," +
                              std::to_string(slot.message_id) + ")";
  switch (slot.phase) {
    case Phase::Idle:
      return "outside any call into the module";
    case Phase::Loading:
      return "while the module was loaded";
    case Phase::Creating:
      return "while the host created the bridge";
    case Phase::Subscribing:
      return "in Subscribe call " + std::to_string(slot.subscribe_call);
    case Phase::Delivering:
      return message;
    case Phase::Reading: {
      // path_length is the full length of the path, while the buffer holds at most 200 bytes and
      // no terminator. A path of 300 bytes is shown as its first 200, followed by "(cut short)".
      const std::size_t full = slot.path_length;
      const std::size_t length = std::min(full, sizeof(slot.path));
      return message + " while the sink read " + Quoted(std::string(slot.path, length)) +
             (full > sizeof(slot.path) ? " (cut short)" : "");
    }
    case Phase::Releasing:
      return "while the host released the bridge";
    case Phase::Finishing:
      return "after the run, while the process ended";
  }
  // Reached when the slot holds a number that is no Phase, which memory left by a crash may
  // contain.
  return "outside any call into the module";
}

}  // namespace

void UseActivityBoard(ActivityBoard* memory) {
  board = memory;
  if (board != nullptr) {
    // In zeroed memory this would be 0 and name the host's slot as the crashed one.
    board->crashed_slot = -1;
  }
}

ActivityBoard* TheActivityBoard() {
  return board;
}

void UseActivitySlot(std::size_t index) {
  // An index past the end falls back to the last slot, so 70 becomes 64, rather than writing
  // outside the board.
  slot_index = index < ActivitySlots ? index : ActivitySlots - 1;
}

std::size_t ThisActivitySlot() {
  return slot_index;
}

void EnterPhase(Phase phase) {
  if (ActivitySlot* slot = Slot()) {
    slot->phase = phase;
  }
}

void EnterSubscribe(std::uint32_t call) {
  if (ActivitySlot* slot = Slot()) {
    slot->subscribe_call = call;
    // Written last, so that the phase does not turn to Subscribing before the number of the call
    // is in place.
    slot->phase = Phase::Subscribing;
  }
}

void EnterMessage(std::uint64_t sequence, std::uint32_t message_class, std::uint32_t message_id) {
  if (ActivitySlot* slot = Slot()) {
    slot->sequence = sequence;
    slot->message_class = message_class;
    slot->message_id = message_id;
    slot->phase = Phase::Delivering;
  }
}

void EnterRead(const std::string& path) {
  if (ActivitySlot* slot = Slot()) {
    const std::size_t length = std::min(path.size(), sizeof(slot->path));
    std::memcpy(slot->path, path.data(), length);
    // The full size, not the copied length, so that SlotText can tell that the path was cut.
    slot->path_length = static_cast<std::uint32_t>(path.size());
    slot->phase = Phase::Reading;
  }
}

void LeaveRead() {
  if (ActivitySlot* slot = Slot()) {
    // The message's numbers were left alone by EnterRead, so going back to Delivering names the
    // same message again.
    slot->phase = Phase::Delivering;
  }
}

std::string ActivityText(const ActivityBoard& from) {
  // The index comes from a board another run may have left, so it is checked before it is used.
  if (from.crashed_slot >= 0 && static_cast<std::size_t>(from.crashed_slot) < ActivitySlots) {
    return SlotText(from.slots[from.crashed_slot]);
  }
  // No handler ran: a kernel thread inside the module is the likeliest culprit.
  for (std::size_t i = 1; i < ActivitySlots; ++i) {
    // The search starts at slot 1 and the first match wins; the host's slot is used only when no
    // kernel thread was delivering or reading.
    if (from.slots[i].phase == Phase::Reading || from.slots[i].phase == Phase::Delivering) {
      return SlotText(from.slots[i]);
    }
  }
  return SlotText(from.slots[0]);
}

}  // namespace quiran_sim
