// What the module takes from the heap itself, seen through its own heap calls
// (module_heap_watch.h): texts and bytes in process-heap blocks that a host's
// ulkVariantClear gives back, paths that cost nothing, and each allocation of creation,
// Subscribe and GetValue failing in turn without an exception and without a change to the
// host's variant.
#include "tools/quiran_sim/validate_checks_view_memory.h"

#include "tools/quiran_sim/module_heap_watch.h"
#include "tools/quiran_sim/quoted_text.h"
#include "tools/quiran_sim/run_report.h"
#include "tools/quiran_sim/validate_session.h"

#include "quiran_bridge/kernel.h"
#include "quiran_bridge/variant.h"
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

constexpr auto TextSize = static_cast<std::uint32_t>(sizeof(quiran::KernelText));
const std::u16string LongText = u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The longest component before the last that is read in place, one longer that the view
// may copy, and a last component of any length.
const std::u16string ShortestCopied(256, u'c');
const std::u16string LongestInPlace(255, u'p');
const std::u16string LongLast(1000, u'q');

std::vector<std::uint8_t> MessageBytes() {
  std::vector<std::uint8_t> bytes(24);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(0xF0 - i);
  }
  return bytes;
}

/// Type 300: texts of 36 and 2 units, 24 bytes, and type 301 (two integers) at 64,
/// reached by a short name and by names of 255 and 256 units.
sim::StructureBuilder MemoryMessage(Session& session) {
  const std::string longest = sim::EncodeUtf8(LongestInPlace);
  const std::string copied = sim::EncodeUtf8(ShortestCopied);
  session.kernel.RegisterStructure(301,
                                   {{"v", 4, 8}, {"w", 4, 12}, {sim::EncodeUtf8(LongLast), 4, 12}});
  session.kernel.RegisterStructure(300, {{"long", 56, 8},
                                         {"short", 56, 8 + TextSize},
                                         {"bytes", 48, 8 + 2 * TextSize, 24},
                                         {"inner", 301, 64},
                                         {longest, 301, 64},
                                         {copied, 301, 64}});
  sim::StructureBuilder message(300, 80);
  message.SetText(8, LongText)
      .SetText(8 + TextSize, u"xy")
      .SetBytes(8 + 2 * TextSize, MessageBytes())
      .SetObjectHeader(64, 301)
      .SetInt32(64 + 8, 41)
      .SetInt32(64 + 12, 42);
  return message;
}

std::string Shown(const std::u16string& path) {
  return path.size() > 40 ? "a path of " + std::to_string(path.size()) + " units"
                          : Quoted(sim::EncodeUtf8(path));
}

/// GetValue that reports an exception leaving it instead of letting it on.
bool ReadWithoutException(ulk::IStorage* view, const std::u16string& path, ulk::variant_t* value,
                          ulk::Result* result) {
  const sim::WideString wide = sim::ToWide(path);
  try {
    *result = view->GetValue(wide.c_str(), value);
    return true;
  } catch (...) {
    return false;
  }
}

/// One value a host may have left in its variant: every kind the module stores, its
/// texts and bytes without an allocator as the module's own are.
struct Filling {
  const char* name;
  std::function<void(ulk::variant_t*)> fill;
};

std::vector<Filling> Fillings() {
  return {
      {"nothing", [](ulk::variant_t*) {}},
      {"an int32", [](ulk::variant_t* v) { v->assign(std::int32_t{5}); }},
      {"a short text",
       [](ulk::variant_t* v) { sim::SetString(v, ulk::WideStringKind, ULK_WIDE("abc"), nullptr); }},
      {"a long text",
       [](ulk::variant_t* v) {
         sim::SetString(v, ulk::WideStringKind, ULK_WIDE("abcdefghijklmnopqrstuvwxyz"), nullptr);
       }},
      {"bytes",
       [](ulk::variant_t* v) {
         ulk::vector_t bytes;
         bytes.resize(20);
         std::memset(bytes.data(), 0x3C, bytes.size());
         v->assign(bytes);
       }},
  };
}

}  // namespace

void HeapBuffers(const std::string& path) {
  Session session(path);
  ModuleHeapWatch watch(*session.module);
  // A module that takes its process heap by other means than an import of it by name
  // is held to everything but which heap its blocks came from.
  const bool sees_heap = watch.sees_process_heap();
  if (!sees_heap) {
    Note(
        "the module's calls of the process heap cannot be watched (none is imported by "
        "name): which heap its texts and bytes lie in is not judged");
  }
  const sim::StructureBuilder message = MemoryMessage(session);
  RequireReadsInSink(
      session, message.payload(), [&](ulk::IStorage* view, std::vector<std::string>& problems) {
        const std::vector<std::pair<std::u16string, ValueRecord>> reads = {
            {u"long", ValueRecord::Text(LongText)},
            {u"bytes", ValueRecord::Bytes(MessageBytes())},
            {u"short", ValueRecord::Text(u"xy")},
        };
        for (const auto& [field, expected] : reads) {
          ulk_variant_t value;
          ulkVariantInit(&value);
          auto* const as_variant = reinterpret_cast<ulk::variant_t*>(&value);
          watch.Start();
          ulk::Result result = ulk::ResultOk;
          if (!ReadWithoutException(view, field, as_variant, &result)) {
            problems.push_back("an exception left GetValue(" + Shown(field) + ")");
            return;
          }
          const std::string what = "GetValue(" + Shown(field) + ")";
          const ValueRecord got = sim::RecordOf(*as_variant);
          if (result != ulk::ResultOk || got != expected) {
            problems.push_back(what + " gave " + ResultName(result) + " " + ValueText(got));
            return;
          }
          const void* block = nullptr;
          const void* allocator = nullptr;
          bool inline_text = false;
          if (value.kind == ULK_VARIANT_BYTE_VECTOR) {
            block = value.payload.bytes.first;
            allocator = value.payload.bytes.allocator;
          } else {
            const ulk_wide_string_t& text = value.payload.string;
            allocator = text.allocator;
            inline_text = text.capacity <= ULK_WIDE_STRING_INLINE_CAPACITY;
            block = inline_text ? nullptr : text.data;
            if (inline_text && text.data != text.inline_buffer) {
              problems.push_back(what +
                                 " left a text inside the string whose data is not its "
                                 "inline buffer");
              return;
            }
          }
          if (allocator != nullptr) {
            problems.push_back(what + " recorded an allocator in the variant");
            return;
          }
          if (block != nullptr && !watch.IsLiveProcessHeapBlock(block) &&
              (sees_heap || watch.IsLiveOtherBlock(block))) {
            // Not the host's to free: left as it is rather than given to the wrong heap.
            problems.push_back(what + " stored its " +
                               (value.kind == ULK_VARIANT_BYTE_VECTOR ? "bytes" : "text") +
                               (watch.IsLiveOtherBlock(block)
                                    ? " in a block from another heap than the process heap"
                                    : " in a block that the module did not take from the "
                                      "process heap for it"));
            return;
          }
          if (inline_text && watch.live_blocks() != 0) {
            problems.push_back(what + " kept a block for a text that lives inside the string");
            return;
          }
          ulkVariantClear(&value);
        }
      });
}

void PathWithoutMemory(const std::string& path) {
  Session session(path);
  ModuleHeapWatch watch(*session.module);
  if (!watch.sees_allocations()) {
    Note(
        "the module's heap allocations cannot be watched (none of its allocation functions "
        "is imported by name): not judged");
    return;
  }
  const sim::StructureBuilder message = MemoryMessage(session);
  struct Read {
    std::u16string path;
    std::int32_t value;
    bool may_allocate;
  };
  const std::vector<Read> reads = {
      {u"inner.v", 41, false},
      {LongestInPlace + u".w", 42, false},
      {u"inner." + LongLast, 42, false},
      {ShortestCopied + u".v", 41, true},
  };
  RequireReadsInSink(
      session, message.payload(), [&](ulk::IStorage* view, std::vector<std::string>& problems) {
        for (const Read& read : reads) {
          sim::HostVariant value;
          watch.Start();
          ulk::Result result = ulk::ResultOk;
          if (!ReadWithoutException(view, read.path, value.get(), &result)) {
            problems.push_back("an exception left GetValue(" + Shown(read.path) + ")");
            return;
          }
          const std::string what = "GetValue(" + Shown(read.path) + ")";
          if (result != ulk::ResultOk || sim::RecordOf(*value) != ValueRecord::Int32(read.value)) {
            problems.push_back(what + " gave " + ResultName(result) + " " +
                               ValueText(sim::RecordOf(*value)));
          } else if (!read.may_allocate && watch.allocations() != 0) {
            problems.push_back(what +
                               ", whose components before the last are shorter than "
                               "256 units, made " +
                               std::to_string(watch.allocations()) + " heap allocations");
          } else if (watch.live_blocks() != 0) {
            problems.push_back(what + " kept " + std::to_string(watch.live_blocks()) +
                               " heap blocks after it returned");
          }
        }
      });
}

void OutOfMemory(const std::string& path) {
  Session session(path);
  ModuleHeapWatch watch(*session.module);
  if (!watch.sees_allocations()) {
    Note(
        "the module's heap allocations cannot be watched (none of its allocation functions "
        "is imported by name), so none can be made to fail: not judged");
    return;
  }
  ulk::IObjectFactory* factory = session.Factory();

  // Creation, each of its allocations failing in turn.
  watch.Start();
  session.Create()->Release();
  const std::int32_t creation = watch.allocations();
  for (std::int32_t nth = 1; nth <= creation; ++nth) {
    const std::string what = "a creation whose allocation " + std::to_string(nth) + " of " +
                             std::to_string(creation) + " failed";
    void* out = nullptr;
    ulk::Result result = ulk::ResultOk;
    watch.Start(nth);
    try {
      result =
          factory->CreateInstance(session.host.services(), kd::IQuiranServiceInterfaceId, &out);
    } catch (...) {
      watch.Start();
      Require(false, "an exception left " + what);
    }
    watch.Start();
    if (ulk::Succeeded(result)) {
      Require(out != nullptr, what + " succeeded without an object");
      static_cast<kd::IQuiranService*>(out)->Release();
    } else {
      Require(out == nullptr, what + " left its out argument set");
    }
    session.RequireAllReturned(what);
  }

  // Subscribe, on a fresh bridge each time.
  const std::vector<kd::MessageKey> keys = {{7, 1}, {7, 2}, {8, 1}, {9, 3}};
  const auto subscribe_allocations = [&] {
    kd::IQuiranService* bridge = session.Create();
    watch.Start();
    RequireResult(Subscribe(bridge, keys), ulk::ResultOk, "Subscribe");
    const std::int32_t count = watch.allocations();
    bridge->Release();
    return count;
  };
  const std::int32_t subscribing = subscribe_allocations();
  for (std::int32_t nth = 1; nth <= subscribing; ++nth) {
    const std::string what = "a Subscribe whose allocation " + std::to_string(nth) + " of " +
                             std::to_string(subscribing) + " failed";
    kd::IQuiranService* bridge = session.Create();
    watch.Start(nth);
    try {
      Subscribe(bridge, keys);
    } catch (...) {
      watch.Start();
      Require(false, "an exception left " + what);
    }
    watch.Start();
    bridge->Release();
    session.RequireAllReturned(what);
  }

  // GetValue, into a variant that holds each kind.
  const sim::StructureBuilder message = MemoryMessage(session);
  struct Read {
    std::u16string path;
    bool text;  // the text's own copy failing is an unreadable text: ResultFailed
  };
  const std::vector<Read> reads = {
      {u"bytes", false},
      {u"long", true},
      {u"short", true},
      {ShortestCopied + u".v", false},
  };
  const std::vector<Filling> fillings = Fillings();
  RequireReadsInSink(
      session, message.payload(), [&](ulk::IStorage* view, std::vector<std::string>& problems) {
        for (const Read& read : reads) {
          for (const Filling& filling : fillings) {
            std::int32_t count = 0;
            {
              sim::HostVariant value;
              filling.fill(value.get());
              watch.Start();
              ulk::Result result = ulk::ResultOk;
              if (!ReadWithoutException(view, read.path, value.get(), &result)) {
                problems.push_back("an exception left GetValue(" + Shown(read.path) + ")");
                return;
              }
              count = watch.allocations();
            }
            for (std::int32_t nth = 1; nth <= count; ++nth) {
              sim::HostVariant value;
              filling.fill(value.get());
              unsigned char before[sizeof(ulk::variant_t)];
              std::memcpy(before, value.get(), sizeof before);
              const ValueRecord held = sim::RecordOf(*value);
              const std::string what = "GetValue(" + Shown(read.path) +
                                       ") into a variant holding " + filling.name +
                                       ", its allocation " + std::to_string(nth) + " of " +
                                       std::to_string(count) + " failing,";
              watch.Start(nth);
              ulk::Result result = ulk::ResultOk;
              const bool returned = ReadWithoutException(view, read.path, value.get(), &result);
              watch.Start();
              if (!returned) {
                problems.push_back("an exception left " + what);
                return;
              }
              const bool expected =
                  result == ulk::ResultOutOfMemory || (read.text && result == ulk::ResultFailed);
              if (!expected) {
                problems.push_back(
                    what + " gave " + ResultName(result) + ", not " +
                    (read.text ? "ResultOutOfMemory or ResultFailed" : "ResultOutOfMemory"));
                return;
              }
              if (std::memcmp(before, value.get(), sizeof before) != 0 ||
                  sim::RecordOf(*value) != held) {
                problems.push_back(what + " changed the variant to " +
                                   ValueText(sim::RecordOf(*value)));
                return;
              }
              if (watch.live_blocks() != 0) {
                problems.push_back(what + " kept " + std::to_string(watch.live_blocks()) +
                                   " heap blocks");
                return;
              }
            }
          }
        }
      });
}

}  // namespace quiran_sim
