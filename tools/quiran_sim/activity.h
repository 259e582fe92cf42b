// What the run is doing at this moment, per thread, kept where it can still be read after
// the module has crashed: by the parent process on Linux, by the crash handler on Windows.
// The crash line names it: `in message #3 (7,1) while the sink read "position.x"`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quiran_sim {

enum class Phase : std::uint32_t {
  Idle,
  Loading,
  Creating,
  Subscribing,
  Delivering,
  Reading,
  Releasing,
  Finishing,
};

/// One thread's activity; written only by that thread.
struct ActivitySlot {
  volatile Phase phase;
  volatile std::uint32_t subscribe_call;
  volatile std::uint64_t sequence;
  volatile std::uint32_t message_class;
  volatile std::uint32_t message_id;
  volatile std::uint32_t path_length;
  char path[200];
};

/// The host's thread, then one slot per kernel thread.
constexpr std::size_t ActivitySlots = 65;

struct ActivityBoard {
  ActivitySlot slots[ActivitySlots];
  /// The slot of the thread that took a fatal signal, or -1.
  volatile std::int32_t crashed_slot;
  /// Set once the run has reported its summary, with the status it exits with.
  volatile std::int32_t finished;
  volatile std::int32_t status;
};

/// The board every thread writes to; zeroed memory that outlives a crash of the run.
void UseActivityBoard(ActivityBoard* board);
ActivityBoard* TheActivityBoard();
/// This thread writes to slot `index` from now on (0: the host's thread).
void UseActivitySlot(std::size_t index);
std::size_t ThisActivitySlot();

void EnterPhase(Phase phase);
void EnterSubscribe(std::uint32_t call);
void EnterMessage(std::uint64_t sequence, std::uint32_t message_class, std::uint32_t message_id);
/// Within the message this thread delivers: the sink reads `path` (UTF-8).
void EnterRead(const std::string& path);
void LeaveRead();

/// "in message #3 (7,1) while the sink read \"position.x\"", "while the host created the
/// bridge", ...: the slot that crashed, or the busiest one if no handler could say.
std::string ActivityText(const ActivityBoard& board);

}  // namespace quiran_sim
