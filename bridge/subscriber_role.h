// The role of the one host thread at a time that changes a bridge's subscriptions: the
// host never overlaps Subscribe calls on one bridge, and Deinit runs once no host
// reference is left. Taking the role costs and checks nothing at run time; it lets the
// thread-safety analysis keep every other path, the kernel's threads among them, away
// from the fields that only this thread touches.
#pragma once

#include "platform/thread_annotations.h"

namespace kd {

class ULK_CAPABILITY("role") SubscriberRole {};

/// Holds the role for its scope.
class ULK_SCOPED_CAPABILITY SubscriberScope {
 public:
  explicit SubscriberScope(SubscriberRole& role) ULK_ACQUIRE(role) { static_cast<void>(role); }
  ~SubscriberScope() ULK_RELEASE() {}
  SubscriberScope(const SubscriberScope&) = delete;
  SubscriberScope& operator=(const SubscriberScope&) = delete;
};

}  // namespace kd
