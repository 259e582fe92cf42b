// Reads into a variant that the host filled first, with a value of each kind: a failed
// read leaves it exactly as it was, a successful one replaces the old value and gives
// back what the old value held.
#include "tools/quiran_sim/validate_checks_view_variant.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "sim/host/host_variant.h"
#include "sim/kernel/structure_builder.h"
#include "sim/utf8.h"
#include "ulk/rtl/vector.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace quiran_sim {

namespace {

using sim::ValueRecord;

/// One value a host may have left in its variant before a read.
struct Filling {
  const char* name;
  std::function<void(ulk::variant_t*, Session&)> fill;
};

std::vector<Filling> Fillings() {
  const auto allocator = [](Session& session) {
    return ulk::RefPtr<ulk::IAllocator>(&session.host.allocator);
  };
  return {
      {"nothing", [](ulk::variant_t*, Session&) {}},
      {"an int32", [](ulk::variant_t* v, Session&) { v->assign(std::int32_t{5}); }},
      {"an int64", [](ulk::variant_t* v, Session&) { v->assign(std::int64_t{-5}); }},
      {"an object", [](ulk::variant_t* v, Session& s) { sim::SetObject(v, &s.host.tracer); }},
      {"a kind 14 string",
       [=](ulk::variant_t* v, Session& s) {
         sim::SetString(v, ulk::StringKind, ULK_WIDE("a string of kind 14"), allocator(s));
       }},
      {"a short text",
       [](ulk::variant_t* v, Session&) {
         sim::SetString(v, ulk::WideStringKind, ULK_WIDE("abc"), nullptr);
       }},
      {"a long text with an allocator",
       [=](ulk::variant_t* v, Session& s) {
         sim::SetString(v, ulk::WideStringKind, ULK_WIDE("abcdefghijklmnopqrstuvwxyz"),
                        allocator(s));
       }},
      {"bytes with an allocator",
       [=](ulk::variant_t* v, Session& s) {
         ulk::vector_t bytes(allocator(s));
         bytes.resize(100);
         std::memset(bytes.data(), 0x3C, bytes.size());
         v->assign(bytes);
       }},
  };
}

/// Type 100: an integer, a 64-bit integer, a short and a long text, bytes, a field of an
/// unknown code and a nested structure.
sim::StructureBuilder ValueMessage(Session& session) {
  constexpr auto TextSize = static_cast<std::uint32_t>(sizeof(quiran::KernelText));
  session.kernel.RegisterStructure(101, {{"v", 4, 8}});
  session.kernel.RegisterStructure(100, {{"i32", 4, 8},
                                         {"i64", 5, 16},
                                         {"short", 56, 24},
                                         {"long", 56, 24 + TextSize},
                                         {"bytes", 48, 24 + 2 * TextSize, 5},
                                         {"other", 7, 8},
                                         {"inner", 101, 64}});
  sim::StructureBuilder message(100, 80);
  message.SetInt32(8, 7)
      .SetInt64(16, 0x0123456789ABCDEFll)
      .SetText(24, u"xy")
      .SetText(24 + TextSize, u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")
      .SetBytes(24 + 2 * TextSize, {1, 2, 3, 4, 5})
      .SetObjectHeader(64, 101)
      .SetInt32(64 + 8, 9);
  return message;
}

std::string Shown(const std::u16string* path) {
  return path == nullptr ? std::string("a null path") : Quoted(sim::EncodeUtf8(*path));
}

}  // namespace

void FailedReadLeavesVariant(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = ValueMessage(session);
  struct FailingRead {
    std::u16string path;
    bool null_path;
    // A path that breaks off may succeed without a value under the contract; either
    // way the variant stays as it was.
    bool any_result;
  };
  const std::vector<FailingRead> failing = {
      {u"missing", false, false},       {u"inner", false, false}, {u"other", false, false},
      {u"inner.missing", false, false}, {u"", true, false},       {u"missing.v", false, true},
      {u"i32.v", false, true},
  };
  const std::vector<Filling> fillings = Fillings();
  RequireReadsInSink(
      session, message.payload(), [&](ulk::IStorage* view, std::vector<std::string>& problems) {
        for (const Filling& filling : fillings) {
          sim::HostVariant value;
          filling.fill(value.get(), session);
          for (const FailingRead& read : failing) {
            unsigned char before[sizeof(ulk::variant_t)];
            std::memcpy(before, value.get(), sizeof before);
            const ValueRecord held = sim::RecordOf(*value);
            const std::int32_t objects = session.host.tracer.references();
            const sim::WideString wide = sim::ToWide(read.path);
            const ulk::Result result =
                view->GetValue(read.null_path ? nullptr : wide.c_str(), value.get());
            const std::string what = "GetValue(" + Shown(read.null_path ? nullptr : &read.path) +
                                     ") into a variant holding " + filling.name;
            if (result != ulk::ResultFailed && !(read.any_result && result == ulk::ResultOk)) {
              problems.push_back(what + " gave " + ResultName(result) + ", not ResultFailed");
            } else if (std::memcmp(before, value.get(), sizeof before) != 0 ||
                       sim::RecordOf(*value) != held) {
              problems.push_back(what + " changed it to " + ValueText(sim::RecordOf(*value)) +
                                 " (" + ResultName(result) + ")");
            } else if (session.host.tracer.references() != objects) {
              problems.push_back(what + " changed the held object's references");
            }
          }
        }
      });
}

void ReadOverValue(const std::string& path) {
  Session session(path);
  const sim::StructureBuilder message = ValueMessage(session);
  const std::vector<ExpectedRead> reads = {
      {u"i32", ulk::ResultOk, ValueRecord::Int32(7)},
      {u"i64", ulk::ResultOk, ValueRecord::Int64(0x0123456789ABCDEFll)},
      {u"short", ulk::ResultOk, ValueRecord::Text(u"xy")},
      {u"long", ulk::ResultOk, ValueRecord::Text(u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")},
      {u"bytes", ulk::ResultOk, ValueRecord::Bytes({1, 2, 3, 4, 5})},
  };
  const std::vector<Filling> fillings = Fillings();
  RequireReadsInSink(
      session, message.payload(), [&](ulk::IStorage* view, std::vector<std::string>& problems) {
        for (const ExpectedRead& read : reads) {
          for (const Filling& filling : fillings) {
            sim::HostVariant value;
            filling.fill(value.get(), session);
            const std::int32_t objects = session.host.tracer.references();
            const bool held_object = value->kind() == ulk::ObjectKind;
            const sim::PathRead got = sim::ReadPath(view, read.path, *value);
            const std::string what =
                "GetValue(" + Shown(&read.path) + ") into a variant holding " + filling.name;
            if (got.result != read.result || got.value != read.value) {
              problems.push_back(what + " gave " + ResultName(got.result) + " " +
                                 ValueText(got.value) + ", not " + ResultName(read.result) + " " +
                                 ValueText(read.value));
            } else if (session.host.tracer.references() != objects - (held_object ? 1 : 0)) {
              problems.push_back(what + " did not release the object it held exactly once");
            }
          }
        }
      });
}

}  // namespace quiran_sim
