// What a scenario describes, fully checked and laid out for the running target: the
// structure types, the messages with the bytes to write into each payload, the Subscribe
// calls, the sink's presence and reads, the kernel faults and the number of threads.
#pragma once

#include "sim/kernel/call_record.h"
#include "sim/kernel/field.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quiran_sim {

/// A field-table entry as the scenario lays it out: the kernel's entry, and the bytes the
/// field takes in the structure (for code 48 and opaque codes the entry's size word).
struct StructureField : sim::Field {
  std::uint32_t width = 0;
};

struct StructureType {
  std::uint32_t id = 0;
  std::string name;
  std::vector<StructureField> fields;
  /// Bytes of one object of the type, its table word included.
  std::uint32_t size = 0;
};

/// One value written into a payload block, at a byte offset from the block's start. The
/// table words of nested objects are no writes: they follow from the type
/// (ForEachNestedObject), and are placed when the payload is built.
struct FieldWrite {
  enum class What : std::uint8_t { Bytes, Text, NullText };
  What what = What::Bytes;
  std::uint32_t offset = 0;
  /// Bytes: the little-endian bytes to copy.
  std::vector<std::uint8_t> bytes;
  std::u16string text;
};

struct ScenarioMessage {
  std::uint32_t message_class = 0;
  std::uint32_t message_id = 0;
  /// A structure object payload; otherwise raw bytes with their real size.
  bool structure = true;
  std::uint32_t type_id = 0;
  std::uint32_t size = 0;
  std::vector<FieldWrite> writes;
  /// The UTF-16 units of all texts in `writes`.
  std::uint64_t text_units = 0;
  /// Raw payloads only.
  std::vector<std::uint8_t> raw;
  std::uint32_t repeat = 1;
};

struct Key {
  std::uint32_t message_class = 0;
  std::uint32_t message_id = 0;
};

struct SubscribeCall {
  std::vector<Key> keys;
  /// Made just before the message with this sequence number (1 is the first).
  std::uint64_t before = 1;
};

struct ReadRule {
  Key key;
  /// UTF-8, as written in the scenario, and as the sink passes it.
  std::vector<std::string> paths;
  std::vector<std::u16string> wide_paths;
};

struct SinkPlan {
  /// The sink service is registered before this sequence number; 1: from the start.
  std::uint64_t appears_before = 1;
  /// Unregistered before this sequence number; 0: never.
  std::uint64_t leaves_before = 0;
  std::vector<ReadRule> reads;
};

struct KernelFault {
  sim::Operation operation = sim::Operation::LoadModule;
  /// 0: every call; otherwise the N-th call from the start of the run.
  std::uint32_t call = 0;
  bool and_later = false;
  std::optional<std::uint32_t> message_class;
};

struct Scenario {
  std::string name;
  std::string description;
  std::uint32_t threads = 1;
  std::vector<StructureType> types;
  /// A type's index in `types`, by its id.
  std::map<std::uint32_t, std::size_t> type_index;
  std::vector<ScenarioMessage> messages;
  std::vector<SubscribeCall> subscriptions;
  SinkPlan sink;
  std::vector<KernelFault> faults;

  /// Messages published, repetitions included.
  std::uint64_t published() const;
  /// The declared type of this id, or null.
  const StructureType* type(std::uint32_t id) const;
};

/// Every nested object without DeclaredTypeFlag inside an object of type `type_id`, at any
/// depth, outer ones first: `visit(offset, type id)`, the offset from the outermost
/// object's start. The view asks each of them for its type, so each needs its table word.
void ForEachNestedObject(const Scenario& scenario, std::uint32_t type_id,
                         const std::function<void(std::uint32_t, std::uint32_t)>& visit);

}  // namespace quiran_sim
