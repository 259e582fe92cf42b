// A thread that does nothing until it is ended: what a module that keeps a worker of its
// own per object would leave in its host's process.
#pragma once

namespace check_misbehaviour {

/// Starts a thread for `owner` that waits until EndIdleThreadOf(owner); aborts when none
/// can be started.
void StartIdleThreadFor(const void* owner);

/// Ends and joins the thread of `owner`, if it has one.
void EndIdleThreadOf(const void* owner);

}  // namespace check_misbehaviour
