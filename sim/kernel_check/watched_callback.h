// A receive callback with a record of its own for each receiver: for the checks that run
// many receivers one after another (the CloseObject race) or that act from inside a
// callback. The records live for the process: a kernel that calls late must find them.
#pragma once

#include "quiran_bridge/kernel.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace kernel_check {

struct Watched {
  /// Set by the check right after CloseObject returned.
  std::atomic<bool> closed{false};
  std::atomic<std::uint32_t> running{0};
  std::atomic<std::uint32_t> deliveries{0};
  std::atomic<std::uint32_t> started_after_close{0};
  std::atomic<std::uint32_t> ran_past_close{0};
  /// Runs inside each call of the callback, with the message class; set before the
  /// receiver gets a handler and left alone after.
  std::function<void(std::uint32_t message_class)> inside;
};

/// The callback to give a receiver whose calls Watch records.
std::int32_t ULK_CALL WatchedCallback(quiran::KernelObject* receiver, std::uint32_t message_class,
                                      std::uint32_t message_id, std::uint32_t, std::uint32_t,
                                      std::uint32_t, void* payload, std::uint32_t size) noexcept;

/// A fresh record for `receiver`, replacing any earlier one of the same address.
std::shared_ptr<Watched> Watch(quiran::KernelObject* receiver);

}  // namespace kernel_check
