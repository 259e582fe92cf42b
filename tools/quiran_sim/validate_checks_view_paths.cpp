// Paths of depth 1 to 4 through plain and declared nested structures, mixed in every
// order: each field lies where the offsets along its path add up to.
#include "tools/quiran_sim/validate_checks_view_paths.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/kernel/structure_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quiran_sim {

namespace {

constexpr std::uint32_t Levels = 4;
constexpr std::uint32_t ValueAt = 8;
constexpr std::uint32_t NestedAt = 16;

/// The type id of a structure with `levels` levels below and including it. The first
/// structure code and ids beyond the signed range show a code compared as a basic one.
std::uint32_t TypeId(std::uint32_t levels) {
  static const std::uint32_t ids[Levels] = {quiran::FirstStructureTypeCode, 0xFFFFFFFEu,
                                            0x80000001u, 67};
  return ids[levels - 1];
}

/// "v" at 8, then "p" (plain) and "d" (declared), each a structure one level smaller.
std::uint32_t SizeOf(std::uint32_t levels) {
  return levels == 1 ? NestedAt : NestedAt + 2 * SizeOf(levels - 1);
}

void RegisterTypes(Session& session) {
  session.kernel.RegisterStructure(TypeId(1), {{"v", 4, ValueAt}});
  for (std::uint32_t levels = 2; levels <= Levels; ++levels) {
    const std::uint32_t inner = TypeId(levels - 1);
    session.kernel.RegisterStructure(
        TypeId(levels), {{"v", 4, ValueAt},
                         {"p", inner, NestedAt},
                         {"d", inner, NestedAt + SizeOf(levels - 1), 0, quiran::DeclaredTypeFlag}});
  }
}

/// The value of each "v": its distance from the message's start, so that a field read
/// at any other place gives another value.
std::int32_t ValueFor(std::uint32_t at) {
  return static_cast<std::int32_t>(0x5A000000u + at);
}

/// Writes the structure of `levels` levels at `at`: plain ones report their type id,
/// declared ones carry no table word (nothing may ask them).
void Fill(sim::StructureBuilder& message, std::uint32_t at, std::uint32_t levels, bool plain) {
  if (plain && at != 0) {
    message.SetObjectHeader(at, TypeId(levels));
  }
  message.SetInt32(at + ValueAt, ValueFor(at + ValueAt));
  if (levels > 1) {
    Fill(message, at + NestedAt, levels - 1, true);
    Fill(message, at + NestedAt + SizeOf(levels - 1), levels - 1, false);
  }
}

/// Every path of `depth` components: the kinds of nesting as the bits of `kinds`.
void AddPaths(std::vector<ExpectedRead>& reads, std::uint32_t depth) {
  for (std::uint32_t kinds = 0; kinds < (1u << (depth - 1)); ++kinds) {
    std::u16string path;
    std::uint32_t at = 0;
    std::uint32_t levels = Levels;
    for (std::uint32_t step = 0; step + 1 < depth; ++step) {
      const bool plain = (kinds >> step & 1u) == 0;
      path += plain ? u"p." : u"d.";
      at += NestedAt + (plain ? 0 : SizeOf(levels - 1));
      --levels;
    }
    path += u"v";
    reads.push_back({path, ulk::ResultOk, sim::ValueRecord::Int32(ValueFor(at + ValueAt))});
  }
}

}  // namespace

void PathDepthAndOffsets(const std::string& path) {
  Session session(path);
  RegisterTypes(session);
  sim::StructureBuilder message(TypeId(Levels), SizeOf(Levels));
  Fill(message, 0, Levels, true);
  std::vector<ExpectedRead> reads;
  for (std::uint32_t depth = 1; depth <= Levels; ++depth) {
    AddPaths(reads, depth);
  }
  RequireReads(session, message.payload(), reads);
}

}  // namespace quiran_sim
