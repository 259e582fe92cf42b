// The role of the one caller at a time that changes a bridge's subscriptions. Subscribe
// takes it for its whole length, or is refused: two calls that overlap, on two host
// threads or one nested in the other through a sink's OnMessage, would walk and change
// the same ordered map and register a class twice. Taking it is one exchange of a word
// and never waits, so it adds no deadlock. Init and Deinit hold it without taking it:
// they run before the bridge is handed out and once no reference to it is left.
#pragma once

#include "platform/interlocked.h"
#include "platform/thread_annotations.h"

namespace kd {

class ULK_CAPABILITY("role") SubscriberRole {
 public:
  /// Whether the role was free and is now the caller's.
  bool TryTake() ULK_TRY_ACQUIRE(true) { return ulk::platform::AtomicExchange(&held_, 1) == 0; }
  void Give() ULK_RELEASE() { ulk::platform::AtomicExchange(&held_, 0); }

 private:
  volatile ulk::platform::AtomicWord held_ = 0;
};

/// Holds the role for its scope where no other caller can reach the bridge; takes
/// nothing at run time.
class ULK_SCOPED_CAPABILITY UnsharedSubscriberScope {
 public:
  explicit UnsharedSubscriberScope(SubscriberRole& role) ULK_ACQUIRE(role) {
    static_cast<void>(role);
  }
  ~UnsharedSubscriberScope() ULK_RELEASE() {}
  UnsharedSubscriberScope(const UnsharedSubscriberScope&) = delete;
  UnsharedSubscriberScope& operator=(const UnsharedSubscriberScope&) = delete;
};

}  // namespace kd
