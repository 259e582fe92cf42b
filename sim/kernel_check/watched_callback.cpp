#include "sim/kernel_check/watched_callback.h"

#include <map>
#include <mutex>
#include <vector>

namespace kernel_check {

namespace {

struct Records {
  std::mutex mutex;
  std::map<const quiran::KernelObject*, std::shared_ptr<Watched>> by_receiver;  // guarded by mutex
  // Every record ever made: a late call finds the one it was meant for.
  std::vector<std::shared_ptr<Watched>> kept;  // guarded by mutex
};

Records& All() {
  static Records* const records = new Records;
  return *records;
}

std::shared_ptr<Watched> Find(const quiran::KernelObject* receiver) {
  Records& records = All();
  std::lock_guard<std::mutex> lock(records.mutex);
  auto found = records.by_receiver.find(receiver);
  return found == records.by_receiver.end() ? nullptr : found->second;
}

}  // namespace

std::int32_t ULK_CALL WatchedCallback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                      std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                      void*, std::uint32_t) noexcept {
  const std::shared_ptr<Watched> watched = Find(receiver);
  if (watched == nullptr) {
    return 0;
  }
  watched->running.fetch_add(1);
  const bool started_closed = watched->closed.load();
  if (started_closed) {
    watched->started_after_close.fetch_add(1);
  }
  watched->deliveries.fetch_add(1);
  if (watched->inside) {
    watched->inside(message_class);
  }
  if (!started_closed && watched->closed.load()) {
    watched->ran_past_close.fetch_add(1);
  }
  watched->running.fetch_sub(1);
  return 0;
}

std::shared_ptr<Watched> Watch(quiran::KernelObject* receiver) {
  auto watched = std::make_shared<Watched>();
  Records& records = All();
  std::lock_guard<std::mutex> lock(records.mutex);
  records.by_receiver[receiver] = watched;
  records.kept.push_back(watched);
  return watched;
}

}  // namespace kernel_check
