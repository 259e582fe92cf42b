// What the bridge must ask of the kernel, worked out from the scenario alone: which of
// its kernel calls the scenario's faults make fail (counted as the kernel counts them),
// whether the bridge comes into being, and, per Subscribe call, which classes it
// registers, in which order, and what the call returns.
#pragma once

#include "sim/kernel/call_record.h"
#include "tools/quiran_sim/scenario.h"

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quiran_sim {

/// One AddMessageHandler call that a Subscribe call must make.
struct ExpectedRegistration {
  std::uint32_t message_class = 0;
  bool refused = false;
};

/// What one Subscribe call must do: the registrations in order, the last refused if any.
struct ExpectedSubscribe {
  std::vector<ExpectedRegistration> registrations;
  bool fails = false;
};

/// How far the bridge's creation must get.
enum class CreationEnd : std::uint8_t {
  Created,
  /// LoadModule refused: nothing else is called.
  ModuleRefused,
  /// CreateChildObject refused: no receiver.
  ReceiverRefused,
  /// The first or second SetPointerProperty refused: the receiver is closed again.
  FirstPropertyRefused,
  SecondPropertyRefused,
};

class ExpectedRegistrations {
 public:
  explicit ExpectedRegistrations(const std::vector<KernelFault>& faults);

  /// The creation's kernel calls, made once, before anything else.
  CreationEnd Create();
  bool created() const { return created_; }

  /// A Subscribe call with `keys`: they are recorded, then every class of the recorded
  /// keys not registered yet is registered, in ascending order, until the first refusal.
  ExpectedSubscribe Subscribe(const std::vector<Key>& keys);

  bool Subscribed(const Key& key) const {
    return subscribed_.count({key.message_class, key.message_id}) != 0;
  }
  bool Registered(std::uint32_t message_class) const {
    return registered_.count(message_class) != 0;
  }
  /// The classes the release must remove, ascending.
  const std::set<std::uint32_t>& registered() const { return registered_; }

 private:
  /// Counts one call of `operation` and says whether a fault makes it fail.
  bool NextFails(sim::Operation operation, std::optional<std::uint32_t> message_class = {});

  struct Faults {
    bool always = false;
    std::set<std::uint32_t> classes;
    /// The counted fault: a later one replaces an earlier one, as arming it again does.
    std::uint32_t call = 0;
    bool and_later = false;
    std::uint32_t calls = 0;
  };
  std::array<Faults, sim::OperationCount> faults_;
  bool created_ = false;
  std::set<std::pair<std::uint32_t, std::uint32_t>> subscribed_;
  std::set<std::uint32_t> registered_;
};

}  // namespace quiran_sim
