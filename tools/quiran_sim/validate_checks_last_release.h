// The last Release of a bridge inside its own OnMessage: the module stops the process,
// its reason on standard error, before it removes a handler or closes the receiver. The
// release runs in a process of its own, which must end: a fork on Linux; on Windows this
// program again, as `validate --module PATH --release-last-inside-on-message`.
#pragma once

#include <string>

namespace quiran_sim {

void LastReleaseInsideOnMessage(const std::string& path);

/// The process of its own: releases the last reference inside OnMessage, marking on
/// standard error what follows. Returns, with its status, only when the module let it
/// go on.
int ReleaseLastInsideOnMessage(const std::string& path);

}  // namespace quiran_sim
