#include "sim/isolation/aside_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace sim {

namespace {

/// Shared with the thread, which may outlive the wait.
struct AsideState {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool returned = false;
};

}  // namespace

AsideCallEnd CallAside(std::chrono::milliseconds limit, std::function<void()> call) {
  auto state = std::make_shared<AsideState>();
  std::thread thread([state, call = std::move(call)] {
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      state->started = true;
    }
    call();
    {
      const std::lock_guard<std::mutex> lock(state->mutex);
      state->returned = true;
    }
    state->changed.notify_all();
  });
  bool returned = false;
  bool started = false;
  {
    std::unique_lock<std::mutex> lock(state->mutex);
    returned = state->changed.wait_for(lock, limit, [&state] { return state->returned; });
    started = state->started;
  }
  if (returned) {
    thread.join();
    return AsideCallEnd::Returned;
  }
  thread.detach();  // a call that hangs cannot be ended
  return started ? AsideCallEnd::Running : AsideCallEnd::NotStarted;
}

}  // namespace sim
