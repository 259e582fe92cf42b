// The parameter view as a host's sink sees it: messages delivered by the simulated kernel
// to a bridge of the loaded module, read through GetValue during OnMessage.
#include "tests/support/bridge_fixture.h"

#include "sim/host/host_variant.h"
#include "sim/host/message_sink.h"
#include "ulk/rtl/basic_string.h"
#include "ulk/rtl/variant.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using sim::Field;
using sim::Operation;
using sim::PathRead;
using sim::TextFunction;
using sim::ValueRecord;
using test_support::Poison;
namespace FieldType = quiran::FieldType;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The kinds are part of the host's binary interface; pin them apart from the headers.
static_assert(ulk::EmptyKind == 0 && ulk::Int32Kind == 9 && ulk::Int64Kind == 10 &&
                  ulk::WideStringKind == 15 && ulk::ByteVectorKind == 4103,
              "variant kinds");

// SetUp subscribes bridge_ to this pair, and each delivery in these tests uses it. The key says
// nothing about the layout: that comes from the type id given to the StructureBuilder, so one
// subscription serves messages of type 100, 110 or 1000 alike.
constexpr std::uint32_t MessageClass = 7;
constexpr std::uint32_t MessageId = 1;
// Put in an entry's flags, this makes the entry's own type code the id of the nested table.
// Without it the view asks the nested object for its type id, so that object then needs a header
// in the message.
constexpr std::uint32_t Declared = quiran::DeclaredTypeFlag;

// These two ids are the second argument of ResolveKernelFunction. The conversion is asked for
// first and the comparison only once a conversion function is there, an order that the resolving
// tests rely on.
constexpr std::uint32_t ConvertId = 0x0A02700Bu;
constexpr std::uint32_t CompareId = 0xCB15477Bu;
// Call arguments are recorded as unsigned 32-bit numbers, so the signed code page -12 shows up as
// 2^32 - 12 = 0xFFFFFFF4.
constexpr std::uint32_t NarrowBits = 0xFFFFFFF4u;  // code page -12
constexpr std::uint32_t Utf16 = 1200;

/// Long enough to live in a heap buffer, so that a view that released it would be caught.
const std::u16string PriorText = u"a value from before";

/// A variant that already holds a wide string, as a sink may hand it over.
void FillPrior(ulk::variant_t& value) {
  // The wide copy is a named local so that the characters behind c_str() still exist while the
  // variant's string is built from them.
  const sim::WideString text = sim::ToWide(PriorText);
  value.assign(ulk::wstring_t(text.c_str(), ulk::RefPtr<ulk::IAllocator>()));
}

/// Reads over a variant that holds PriorText: a failing read must leave it as it was.
PathRead ReadOverPrior(ulk::IStorage* storage, const std::u16string& path) {
  sim::HostVariant value;
  FillPrior(*value);
  // The address is kept as well as the text. A view that released the held string and stored an
  // equal one would pass a comparison of texts, but would normally show a different buffer here.
  const ulk::wchar16* before = value->string_value().data();
  PathRead read = sim::ReadPath(storage, path, *value);
  if (read.result != ulk::ResultOk) {
    // This expectation does not stop the test when it fails, so the kind is tested again before
    // string_value() is called: the variant might by then hold something that is no string.
    EXPECT_EQ(value->kind(), ulk::WideStringKind) << read;
    if (value->kind() == ulk::WideStringKind) {
      EXPECT_EQ(value->string_value().data(), before) << "the held buffer must stay: " << read;
    }
  }
  return read;
}

// Builds the record that a read is expected to give. Many callers pass a plain 0 as the result,
// which pins the number a host sees for success and not just the name ResultOk.
PathRead Read(const std::u16string& path, ulk::Result result, ValueRecord value) {
  PathRead read;
  read.path = path;
  read.result = result;
  read.value = std::move(value);
  return read;
}

/// A failed read that left the prior string in place.
PathRead Untouched(const std::u16string& path) {
  // Fits reads made through ReadOverPrior only. A failed read into a fresh variant leaves it
  // empty, and its expected record is then ValueRecord::Empty().
  return Read(path, ulk::ResultFailed, ValueRecord::Text(PriorText));
}

// The kind is written as a number so that the expectation does not lean on the constants the
// module is built with. Unsigned 32-bit fields are cast by the caller, because this kind holds a
// signed value.
ValueRecord Kind9(std::int32_t value) {
  ValueRecord record;
  record.kind = 9;
  record.integer = value;
  return record;
}

// Holds one subscribed bridge and two ways to read through its view. WithView runs any code inside
// OnMessage, for tests that look at calls while the view is alive; ReadPaths lets the sink read a
// list of paths and returns the records. Both finish with ExpectTextBuffersBack, so each delivery
// made through them is also a check that converted buffers were returned.
class ViewTest : public test_support::BridgeFixture {
 protected:
  void SetUp() override {
    BridgeFixture::SetUp();
    bridge_ = CreateBridge();
    ASSERT_NE(bridge_, nullptr);
    ASSERT_EQ(Subscribe(bridge_, {{MessageClass, MessageId}}), ulk::ResultOk);
    // Creating and subscribing the bridge may itself call the kernel. Clearing both records here
    // lets a test expect exact lists and counts, such as two ResolveKernelFunction calls, without
    // allowing for the setup.
    kernel_.ClearCalls();
    sim::ResetTextCounts();
  }

  /// Delivers `message` and runs `body` with the view during OnMessage; afterwards every
  /// kernel text buffer must be back and no text function call may have failed.
  void WithView(const sim::StructureBuilder& message,
                const std::function<void(ulk::IStorage*)>& body,
                std::uint32_t refused_conversions = 0) {
    // Counts the handler's runs. The expectations in `body` sit inside a callback, so if the
    // message did not arrive they would not run and the test would pass without having checked
    // anything.
    std::size_t ran = 0;
    host_.sink.SetHandler([&](const kd::MessageKey& key, ulk::IStorage* storage) {
      ++ran;
      EXPECT_EQ(key, (kd::MessageKey{MessageClass, MessageId}));
      body(storage);
    });
    EXPECT_TRUE(Deliver(MessageClass, MessageId, message));
    // The handler captures `ran` and `body` by reference. It has to go before this method returns,
    // or a later delivery would run it on locals that no longer exist.
    host_.sink.SetHandler(nullptr);
    EXPECT_EQ(ran, 1u);
    ExpectTextBuffersBack(refused_conversions);
  }

  /// The configured reads of the sink for one message.
  std::vector<PathRead> ReadPaths(const sim::StructureBuilder& message,
                                  std::vector<std::u16string> paths,
                                  sim::MessageSink::PathReader reader = ReadOverPrior) {
    // A test may call this method several times. Clearing first leaves the sink with this
    // delivery's message alone, which the size check and messages[0] below depend on.
    host_.sink.ClearMessages();
    host_.sink.SetReadPaths(std::move(paths), std::move(reader));
    EXPECT_TRUE(Deliver(MessageClass, MessageId, message));
    host_.sink.SetReadPaths({});
    ExpectTextBuffersBack();
    const std::vector<sim::ReceivedMessage> messages = host_.sink.messages();
    // Returns no reads when the count is wrong, so the caller's matcher fails in the ordinary way
    // and messages[0] is not taken from an empty list.
    if (messages.size() != 1) {
      ADD_FAILURE() << messages.size() << " messages reached the sink";
      return {};
    }
    return messages[0].reads;
  }

  /// Every buffer is back and the only failed calls were the conversions refused.
  static void ExpectTextBuffersBack(std::uint32_t refused_conversions = 0) {
    // The counts run from the last ResetTextCounts, not from the last delivery, so a buffer lost
    // earlier in the test still shows. `conversions` leaves out the refused calls, which filled no
    // buffer and have nothing to give back; those appear in `failed_calls`. A caller that expects
    // refusals passes their total since that reset.
    const sim::TextFunctionCounts counts = sim::TextCounts();
    EXPECT_EQ(counts.live_buffers, 0u);
    EXPECT_EQ(counts.frees, counts.conversions) << "each converted buffer goes back once";
    EXPECT_EQ(counts.bad_frees, 0u);
    EXPECT_EQ(counts.unzeroed_buffers, 0u);
    EXPECT_EQ(counts.failed_calls, refused_conversions);
  }

  /// The type ids that FindStructureDescriptor was asked for on `kernel`, in order; each
  /// call must go to its root.
  static std::vector<std::uint32_t> TypeIdsLookedUp(const sim::Kernel& kernel) {
    // One id stands for each table the view looked for, so the list traces the path: the message's
    // type first, then one id for each level entered. It covers the calls recorded since the last
    // ClearCalls; clear them first when a single read is meant.
    std::vector<std::uint32_t> ids;
    for (const sim::KernelCall& call : kernel.CallsOf(Operation::FindStructureDescriptor)) {
      EXPECT_EQ(call.object, kernel.root());
      ids.push_back(static_cast<std::uint32_t>(call.args.at(0)));
    }
    return ids;
  }

  static std::size_t Comparisons() {
    // Counts the records kept, and these stop at the record limit. That is enough for short paths;
    // the long-path test takes TextCounts().comparisons instead, which goes on counting past the
    // limit.
    std::size_t count = 0;
    for (const sim::TextCall& call : sim::TextCalls()) {
      count += call.function == TextFunction::Compare ? 1 : 0;
    }
    return count;
  }

  kd::IQuiranService* bridge_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Values of the basic type codes

TEST_F(ViewTest, EachBasicTypeCodeGivesItsValue) {
  // Six characters, of which the record below claims three. The expected "abc" shows that the
  // length in the record ends the text, since no zero follows the c.
  static const ulk::wchar16 longer_text[] = ULK_WIDE("abcXYZ");
  const std::vector<std::uint8_t> sixteen = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                             0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
  constexpr std::uint32_t TextRecord = sizeof(quiran::KernelText);
  // The three text records start past the last small field, which takes bytes 56 to 59. They are
  // spaced by sizeof because a record holds a pointer, and its size therefore differs between
  // 32-bit and 64-bit builds.
  constexpr std::uint32_t TextAt = 64;
  // The fields from 8 to 28 touch each other. For example, `u8` at 8 holds 200 (0xC8) and byte 9
  // holds 0xFF, so a two-byte read there would give 0xFFC8 = 65480. In the longer rows the fourth
  // number is the size, which the view needs for Bytes, and the fifth is the flags.
  kernel_.RegisterStructure(100, {
                                     {"u8", FieldType::UInt8, 8},
                                     {"u16", FieldType::UInt16, 9},  // fields need not be aligned
                                     {"i32", FieldType::Int32, 11},
                                     {"u32", FieldType::UInt32, 15},
                                     {"i16", FieldType::Int16, 19},
                                     {"i64", FieldType::Int64, 21},
                                     {"bytes", FieldType::Bytes, 30, 16},
                                     {"none", FieldType::Bytes, 47, 0},
                                     {"null_text", FieldType::Text, TextAt},
                                     {"text", FieldType::Text, TextAt + TextRecord},
                                     {"part", FieldType::Text, TextAt + 2 * TextRecord},
                                     {"flagged", FieldType::Int32, 56, 0,
                                      Declared},  // the flag means nothing for a last component
                                 });
  sim::StructureBuilder message(100, TextAt + 3 * TextRecord);
  // Neighbours of every field are non-zero, so a read of the wrong width shows.
  message.SetUInt8(8, 200)
      .SetUInt16(9, 0xFFFF)
      .SetUInt32(11, 0x80000001u)
      .SetUInt32(15, 0xFFFFFFFEu)
      .SetInt16(19, -2)
      .SetInt64(21, static_cast<std::int64_t>(0x8123456789ABCDEFull))
      .SetUInt8(29, 0xEE)
      .SetBytes(30, sixteen)
      .SetUInt8(46, 0xEE)
      .SetUInt8(47, 0xEE)
      .SetInt32(56, 77)
      .SetTextRecord(TextAt, nullptr, 5)
      .SetText(TextAt + TextRecord, u"d\u00E9f")  // no zero follows it
      .SetTextRecord(TextAt + 2 * TextRecord, longer_text, 3);

  // The top bit is set and the two halves differ, so a value cut to 32 bits, widened from its
  // lower half or put together in the wrong order would not match.
  ValueRecord i64;
  i64.kind = 10;
  i64.integer = static_cast<std::int64_t>(0x8123456789ABCDEFull);
  ValueRecord bytes;
  bytes.kind = 4103;
  bytes.bytes = sixteen;
  // A Bytes field of size 0 succeeds with an empty byte vector, which is not the same as an empty
  // variant. The 0xEE at offset 47, where the field points, must not appear in it.
  ValueRecord no_bytes;
  no_bytes.kind = 4103;
  // A null text pointer succeeds as an empty wide string even though its record claims a length of
  // 5: the pointer has to be tested before the length is used.
  ValueRecord empty_text;
  empty_text.kind = 15;
  // Narrow unsigned fields widen with zeros, so 200 stays 200 and 0xFFFF becomes 65535. The signed
  // i16 widens with its sign: -2 becomes 0xFFFFFFFE, the same bits as the u32 field, which keeps
  // its bits and so also reads as -2.
  const std::vector<PathRead> expected = {
      Read(u"u8", 0, Kind9(200)),
      Read(u"u16", 0, Kind9(65535)),
      Read(u"i32", 0, Kind9(static_cast<std::int32_t>(0x80000001u))),
      Read(u"u32", 0, Kind9(static_cast<std::int32_t>(0xFFFFFFFEu))),
      Read(u"i16", 0, Kind9(static_cast<std::int32_t>(0xFFFFFFFEu))),
      Read(u"i64", 0, i64),
      Read(u"bytes", 0, bytes),
      Read(u"none", 0, no_bytes),
      Read(u"null_text", 0, empty_text),
      Read(u"text", 0, ValueRecord::Text(u"d\u00E9f")),
      Read(u"part", 0, ValueRecord::Text(u"abc")),
      Read(u"flagged", 0, Kind9(77)),
  };
  std::vector<std::u16string> paths;
  // The paths are taken from the expected records, so the reads come back in the same order and
  // the matcher compares each with its own field.
  for (const PathRead& read : expected) {
    paths.push_back(read.path);
  }
  // Into fresh variants, and over variants that already hold a string.
  EXPECT_THAT(ReadPaths(message, paths,
                        [](ulk::IStorage* storage, const std::u16string& path) {
                          return sim::ReadPath(storage, path);
                        }),
              ElementsAreArray(expected));
  // Runs over variants holding PriorText. All these reads succeed, so each must replace the
  // string, also where the new value is empty or of another kind.
  EXPECT_THAT(ReadPaths(message, paths), ElementsAreArray(expected));
}

TEST_F(ViewTest, ATextTooLongOrPastTheEndOfTheAddressSpaceFailsAndLeavesTheVariant) {
  static const ulk::wchar16 short_text[] = ULK_WIDE("ab");
  // Eight units from four bytes below the top: `begin + length` would wrap on every lane,
  // 32-bit or 64-bit. Never read; a view that read it would crash here.
  const auto* near_top = reinterpret_cast<const ulk::wchar16*>(UINTPTR_MAX - 3);
  // On 32 bits the second record begins at 0xFFFFFFFC. Its eight units take 16 bytes, so the end
  // wraps round to 0x0000000C, below the beginning; comparing only that end with an upper bound
  // would not reveal it.
  constexpr std::uint32_t TextRecord = sizeof(quiran::KernelText);
  kernel_.RegisterStructure(100, {
                                     {"too_long", FieldType::Text, 8},
                                     {"past_the_end", FieldType::Text, 8 + TextRecord},
                                 });
  sim::StructureBuilder message(100, 8 + 2 * TextRecord);
  // One unit past what a string can hold, over a real buffer: refused before it is read.
  message.SetTextRecord(8, short_text, ulk::wstring_t::max_length + 1)
      .SetTextRecord(8 + TextRecord, near_top, 8);
  EXPECT_THAT(ReadPaths(message, {u"too_long", u"past_the_end"}),
              ElementsAre(Untouched(u"too_long"), Untouched(u"past_the_end")));
}

TEST_F(ViewTest, TheDefaultSinkReadsIntoFreshVariants) {
  kernel_.RegisterStructure(100, {{"a", FieldType::Int32, 8}});
  sim::StructureBuilder message(100, 16);
  message.SetInt32(8, 5);
  // Calls the sink directly because the fixture's ReadPaths puts ReadOverPrior in place of the
  // sink's own reader. With a fresh variant the failed read of `b` leaves it empty.
  host_.sink.SetReadPaths({u"a", u"b"});
  ASSERT_TRUE(Deliver(MessageClass, MessageId, message));
  const std::vector<sim::ReceivedMessage> messages = host_.sink.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0].reads, ElementsAre(Read(u"a", 0, ValueRecord::Int32(5)),
                                             Read(u"b", ulk::ResultFailed, ValueRecord::Empty())));
  ExpectTextBuffersBack();
}

TEST_F(ViewTest, ALastComponentOfAnotherCodeFailsAndLeavesTheVariant) {
  // Holds codes on both sides of the border between basic codes and structures: 65 and below are
  // basic codes that give no value, 66 and above name structures, which give none as a last
  // component. Add a code here only if the view has no value for it.
  const std::uint32_t codes[] = {66, 67, 300, 0x80000000u, 0xFFFFFFFFu, 0,  1,  7,
                                 8,  16, 18,  47,          49,          55, 57, 65};
  std::vector<Field> fields;
  std::vector<std::u16string> paths;
  std::vector<PathRead> expected;
  for (const std::uint32_t code : codes) {
    const std::string name = "c" + std::to_string(code);
    fields.push_back({name, code, 16, 8});
    // The names are plain ASCII, so copying them character by character gives their UTF-16 form.
    paths.push_back(std::u16string(name.begin(), name.end()));
    expected.push_back(Untouched(paths.back()));
  }
  fields.push_back({"declared", 300, 16, 0, Declared});
  paths.push_back(u"declared");
  expected.push_back(Untouched(u"declared"));
  // The search goes on past entries of any code and of any flags but the terminator's.
  fields.push_back({"after", FieldType::Int32, 32, 0, 0xFFFFFFFEu});
  // This entry comes last in the table. Reading it shows that the search passed all seventeen
  // entries before it, whatever their codes, and the flags of its own entry as well.
  paths.push_back(u"after");
  expected.push_back(Read(u"after", 0, ValueRecord::Int32(0x3232)));
  kernel_.RegisterStructure(100, fields);
  kernel_.RegisterStructure(300, {{"x", FieldType::Int32, 8}});
  sim::StructureBuilder message(100, 40);
  message.SetObjectHeader(16, 300).SetInt32(24, 1).SetInt32(28, 2).SetInt32(32, 0x3232);

  EXPECT_THAT(ReadPaths(message, paths), ElementsAreArray(expected));
  // Only the message's own type was looked up, once a read: a last structure leads nowhere.
  EXPECT_EQ(TypeIdsLookedUp(kernel_), std::vector<std::uint32_t>(paths.size(), 100));
  // The object at 16 has a header and its type 300 has a table, so following it would have been
  // possible. No query for its type id means that the view stopped at the entry's code.
  EXPECT_EQ(message.type_id_queries(16), 0u);
}

// ---------------------------------------------------------------------------------------
// Paths that name nothing

TEST_F(ViewTest, ANullPathFailsWithoutAnyKernelCall) {
  kernel_.RegisterStructure(100, {{"a", FieldType::Int32, 8}});
  sim::StructureBuilder message(100, 16);
  WithView(message, [&](ulk::IStorage* storage) {
    // Taken inside OnMessage, so the kernel calls that delivered the message are already in the
    // count and only those made by GetValue could change it.
    const std::size_t kernel_calls = kernel_.calls().size();
    sim::HostVariant value;
    FillPrior(*value);
    EXPECT_EQ(storage->GetValue(nullptr, value.get()), ulk::ResultFailed);
    EXPECT_EQ(sim::RecordOf(*value), ValueRecord::Text(PriorText));
    EXPECT_EQ(kernel_.calls().size(), kernel_calls);
    EXPECT_EQ(message.type_id_queries(), 0u);
  });
  EXPECT_TRUE(sim::TextCalls().empty());
  EXPECT_EQ(kernel_.Count(Operation::ResolveKernelFunction), 0u);
}

TEST_F(ViewTest, ANullOutFails) {
  kernel_.RegisterStructure(100, {{"a", FieldType::Int32, 8}});
  sim::StructureBuilder message(100, 16);
  WithView(message, [&](ulk::IStorage* storage) {
    // The path is one the table can answer, so the failure is due to the null out pointer alone.
    EXPECT_EQ(storage->GetValue(ULK_WIDE("a"), nullptr), ulk::ResultFailed);
    EXPECT_EQ(storage->GetValue(nullptr, nullptr), ulk::ResultFailed);
  });
}

TEST_F(ViewTest, APathThatBreaksOffFails) {
  // The three structure entries share offset 16. `edge.x` then reads 16 + 8 = 24 and `high.x`
  // reads 16 + 12 = 28. The code 0x80000000 is there because a signed comparison would take it for
  // a negative number and place it below 66.
  kernel_.RegisterStructure(100, {
                                     {"n", FieldType::Int32, 8},
                                     {"low", 65, 16, 0, Declared},
                                     {"edge", 66, 16, 0, Declared},
                                     {"high", 0x80000000u, 16, 0, Declared},
                                 });
  // Type 65 gets a table on purpose. `low.x` would read the 66 at offset 24 if the view entered
  // it, so the expected failure comes from the code and not from a table that could not be found.
  kernel_.RegisterStructure(65, {{"x", FieldType::Int32, 8}});
  kernel_.RegisterStructure(66, {{"x", FieldType::Int32, 8}});
  kernel_.RegisterStructure(0x80000000u, {{"x", FieldType::Int32, 12}});
  sim::StructureBuilder message(100, 32);
  message.SetInt32(8, 1).SetInt32(24, 66).SetInt32(28, 99);

  struct Case {
    std::u16string path;
    PathRead read;
    std::vector<std::uint32_t> looked_up;
  };
  const Case cases[] = {
      {u"m", Untouched(u"m"), {100}},
      {u"m.x", Untouched(u"m.x"), {100}},
      {u"n.x", Untouched(u"n.x"), {100}},
      {u"low.x", Untouched(u"low.x"), {100}},  // 65 is still a basic code
      {u"edge.x", Read(u"edge.x", 0, ValueRecord::Int32(66)), {100, 66}},
      {u"high.x", Read(u"high.x", 0, ValueRecord::Int32(99)), {100, 0x80000000u}},
      {u"m.x.y", Untouched(u"m.x.y"), {100}},
  };
  WithView(message, [&](ulk::IStorage* storage) {
    for (const Case& c : cases) {
      // Clears the calls for each path, so `looked_up` lists one read. In `m.x.y` the first
      // component is not found and only type 100 is looked up: the rest of the path causes no
      // calls.
      kernel_.ClearCalls();
      EXPECT_EQ(ReadOverPrior(storage, c.path), c.read);
      EXPECT_EQ(TypeIdsLookedUp(kernel_), c.looked_up) << c.read;
    }
  });
}

TEST_F(ViewTest, EmptyTablesNameNothing) {
  // One message type per case: how the table is reached, and what stands in for it.
  kernel_.RegisterStructure(110, {});
  // A structure known to the kernel but without a table, as opposed to 110, whose table holds just
  // its terminator, and 112, which the kernel does not know. The same three forms return for
  // declared nested types (300, 301, 302) and for types that an object reports (311, 313, 315).
  kernel_.RegisterStructureWithoutTable(111);
  // 112 is not registered.
  kernel_.RegisterStructure(113, {{"d", 300, 16, 0, Declared}});
  kernel_.RegisterStructure(300, {});
  kernel_.RegisterStructure(114, {{"d", 301, 16, 0, Declared}});
  kernel_.RegisterStructureWithoutTable(301);
  kernel_.RegisterStructure(115, {{"d", 302, 16, 0, Declared}});
  kernel_.RegisterStructure(116, {{"n", 310, 16}});
  kernel_.RegisterStructure(311, {});
  kernel_.RegisterStructure(117, {{"n", 312, 16}});
  kernel_.RegisterStructureWithoutTable(313);
  kernel_.RegisterStructure(118, {{"n", 314, 16}});
  // A terminator is never a result, whatever it holds.
  kernel_.RegisterStructure(119, {}, {"a", FieldType::Int32, 8});
  // The search compares `b` and stops at the terminator, though that carries the name asked for.
  // This is why case 120 expects one comparison and case 119, with the terminator alone, expects
  // none.
  kernel_.RegisterStructure(120, {{"b", FieldType::Int32, 8}}, {"a", FieldType::Int32, 8});
  // The nested objects' tables would name x: a sign that they were used instead.
  kernel_.RegisterStructure(310, {{"x", FieldType::Int32, 8}});
  kernel_.RegisterStructure(312, {{"x", FieldType::Int32, 8}});
  kernel_.RegisterStructure(314, {{"x", FieldType::Int32, 8}});

  struct Case {
    std::uint32_t type;
    std::u16string path;
    std::uint32_t object_type;  ///< of the object at 16; 0 for none
    std::vector<std::uint32_t> looked_up;
    std::size_t comparisons;
  };
  const Case cases[] = {
      {110, u"a", 0, {110}, 0},          {111, u"a", 0, {111}, 0},
      {112, u"a", 0, {112}, 0},          {113, u"d.x", 0, {113, 300}, 1},
      {114, u"d.x", 0, {114, 301}, 1},   {115, u"d.x", 0, {115, 302}, 1},
      {116, u"n.x", 311, {116, 311}, 1}, {117, u"n.x", 313, {117, 313}, 1},
      {118, u"n.x", 315, {118, 315}, 1}, {119, u"a", 0, {119}, 0},
      {120, u"a", 0, {120}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    sim::StructureBuilder message(c.type, 32);
    // Only the cases without the declared flag get a header at 16. The declared ones must find
    // their table from the entry's code, with no need for the object to report a type.
    if (c.object_type != 0) {
      message.SetObjectHeader(16, c.object_type);
    }
    // 16 + 8 = 24 is where the tables of 310, 312 and 314 place x. A view that fell back on the
    // entry's code would succeed with 1 here and not fail.
    message.SetInt32(24, 1);
    kernel_.ClearCalls();
    sim::ResetTextCounts();
    EXPECT_THAT(ReadPaths(message, {c.path}), ElementsAre(Untouched(c.path)));
    EXPECT_EQ(TypeIdsLookedUp(kernel_), c.looked_up);
    EXPECT_EQ(Comparisons(), c.comparisons);
  }
}

// ---------------------------------------------------------------------------------------
// Nested structures

TEST_F(ViewTest, NestedPathsFollowTheFlagOrTheNestedObject) {
  // a.b.c with a at 16, b at 16 + 24 and c at 16 + 24 + 12. Each level's table is found
  // by the entry's type code when it carries the flag, else by the nested object's own
  // type id; the other id holds a decoy table, and decoy values lie where a wrong sum of
  // offsets would lead.
  struct Case {
    bool a_declared;
    bool b_declared;
  };
  const Case cases[] = {{false, false}, {true, true}, {true, false}, {false, true}};
  // Each case takes ids from its own block of ten (1000 to 1004, 1010 to 1014 and so on), because
  // the tables registered for one case stay in the kernel while the next one runs.
  std::uint32_t base = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "a declared " << c.a_declared << ", b declared " << c.b_declared);
    const std::uint32_t root = base;
    const std::uint32_t a_code = base + 1;
    const std::uint32_t a_object = base + 2;
    const std::uint32_t b_code = base + 3;
    const std::uint32_t b_object = base + 4;
    base += 10;
    kernel_.RegisterStructure(root, {{"a", a_code, 16, 0, c.a_declared ? Declared : 0}});
    kernel_.RegisterStructure(c.a_declared ? a_code : a_object,
                              {{"b", b_code, 24, 0, c.b_declared ? Declared : 0}});
    // The table under the id that must not be used. Its `b` is a plain integer, so a view that
    // came here could not go on to `c` and the read would fail.
    kernel_.RegisterStructure(c.a_declared ? a_object : a_code, {{"b", FieldType::Int32, 8}});
    kernel_.RegisterStructure(c.b_declared ? b_code : b_object, {{"c", FieldType::Int32, 12}});
    // The decoy for the last level does name `c`, but at 8: a wrong choice of table reads 40 + 8 =
    // 48 and gives 0x0BAD3, while the right one reads 40 + 12 = 52 and gives 0xC0DE.
    kernel_.RegisterStructure(c.b_declared ? b_object : b_code, {{"c", FieldType::Int32, 8}});

    sim::StructureBuilder message(root, 64);
    message.SetObjectHeader(16, a_object)
        .SetObjectHeader(40, b_object)
        .SetInt32(28, 0x0BAD1)  // 16 + 12: b's offset left out
        .SetInt32(36, 0x0BAD2)  // 24 + 12: a's offset left out
        .SetInt32(48, 0x0BAD3)  // c in the decoy table
        .SetInt32(52, 0xC0DE);
    kernel_.ClearCalls();
    EXPECT_THAT(ReadPaths(message, {u"a.b.c"}),
                ElementsAre(Read(u"a.b.c", 0, ValueRecord::Int32(0xC0DE))));
    EXPECT_EQ(TypeIdsLookedUp(kernel_),
              (std::vector<std::uint32_t>{root, c.a_declared ? a_code : a_object,
                                          c.b_declared ? b_code : b_object}));
    // The message's own type id is asked for once, and a nested object's only when its entry lacks
    // the flag. With a declared and b not (base 1020), the lookups are 1020, 1021, 1024, with no
    // query at 16 and one at 40.
    EXPECT_EQ(message.type_id_queries(0), 1u);
    EXPECT_EQ(message.type_id_queries(16), c.a_declared ? 0u : 1u);
    EXPECT_EQ(message.type_id_queries(40), c.b_declared ? 0u : 1u);
  }
}

TEST_F(ViewTest, ObjectsAtOddAddressesAreAskedTheirTypeAndRead) {
  // Explicit offsets may put a nested object anywhere, its table word included: n lies at
  // an odd offset of the message, m at an odd offset of n. The message itself is
  // delivered from its own block, and from an odd address inside a larger one.
  const std::uint32_t p = sizeof(void*);
  const std::uint32_t n_at = p + 1;
  const std::uint32_t m_at = p + 4 + sizeof(quiran::KernelText) + 2;
  kernel_.RegisterStructure(100, {{"n", 200, n_at}});
  kernel_.RegisterStructure(
      200, {{"x", FieldType::Int32, p}, {"t", FieldType::Text, p + 4}, {"m", 300, m_at}});
  kernel_.RegisterStructure(300, {{"y", FieldType::Int64, p}, {"z", FieldType::UInt16, p + 8}});
  const auto build_message = [&] {
    sim::StructureBuilder m(300, p + 10);
    m.SetInt64(p, -0x123456789ALL).SetUInt16(p + 8, 0xBEEF);
    sim::StructureBuilder n(200, m_at + m.size());
    n.SetInt32(p, -7).SetText(p + 4, u"odd").SetStructure(m_at, std::move(m));
    sim::StructureBuilder message(100, n_at + n.size());
    message.SetStructure(n_at, std::move(n));
    return message;
  };
  const std::vector<PathRead> expected = {
      Read(u"n.x", 0, Kind9(-7)),
      Read(u"n.t", 0, ValueRecord::Text(u"odd")),
      Read(u"n.m.y", 0, ValueRecord::Int64(-0x123456789ALL)),
      Read(u"n.m.z", 0, Kind9(0xBEEF)),
  };
  const std::vector<std::u16string> paths = {u"n.x", u"n.t", u"n.m.y", u"n.m.z"};

  for (const std::uint32_t message_at : {0u, p + 3}) {
    SCOPED_TRACE(testing::Message() << "message at offset " << message_at);
    sim::StructureBuilder block = build_message();
    if (message_at != 0) {
      sim::StructureBuilder carrier(99, message_at + block.size());
      carrier.SetStructure(message_at, std::move(block));
      block = std::move(carrier);
    }
    kernel_.ClearCalls();
    host_.sink.ClearMessages();
    host_.sink.SetReadPaths(paths, ReadOverPrior);
    std::int32_t result = -1;
    EXPECT_TRUE(kernel_.DeliverStructure(kernel_.last_receiver(), MessageClass, MessageId,
                                         block.data() + message_at, &result));
    EXPECT_EQ(result, 0);
    host_.sink.SetReadPaths({});
    ExpectTextBuffersBack();
    const std::vector<sim::ReceivedMessage> messages = host_.sink.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_THAT(messages[0].reads, ElementsAreArray(expected));
    EXPECT_EQ(TypeIdsLookedUp(kernel_),
              (std::vector<std::uint32_t>{100, 200, 100, 200, 100, 200, 300, 100, 200, 300}));
    EXPECT_EQ(block.type_id_queries(message_at), 4u);
    EXPECT_EQ(block.type_id_queries(message_at + n_at), 4u);
    EXPECT_EQ(block.type_id_queries(message_at + n_at + m_at), 2u);
  }
}

TEST_F(ViewTest, DeclaredTypesComeFromTheBridgesRootAndTheRestFromTheLatest) {
  // A second bridge on another kernel makes that kernel's root the module's latest one.
  sim::Kernel other(sim::AlongsideAnother);
  sim::Host other_host(other);
  void* out = Poison<void>();
  ASSERT_EQ(factory_->CreateInstance(other_host.services(), kd::IQuiranServiceInterfaceId, &out),
            ulk::ResultOk);
  auto* other_bridge = static_cast<kd::IQuiranService*>(out);

  other.RegisterStructure(100, {{"d", 300, 16, 0, Declared}, {"n", 500, 32}});
  other.RegisterStructure(300, {{"x", FieldType::Int32, 12}});
  other.RegisterStructure(501, {{"y", FieldType::Int32, 12}});
  // Types 100 and 501 are empty on the bridge's own kernel, so a lookup that went there by mistake
  // would find nothing. Type 300 has x on both kernels at different offsets: 16 + 8 = 24 gives
  // 0x1111 from the bridge's root, 16 + 12 = 28 gives 0x2222 from the latest.
  kernel_.RegisterStructure(100, {});
  kernel_.RegisterStructure(300, {{"x", FieldType::Int32, 8}});
  kernel_.RegisterStructure(501, {});
  sim::StructureBuilder message(100, 48);
  message.SetInt32(24, 0x1111).SetInt32(28, 0x2222).SetObjectHeader(32, 501).SetInt32(44, 0x5555);

  struct Case {
    std::u16string path;
    std::int32_t value;
    std::vector<std::uint32_t> own_kernel;
    std::vector<std::uint32_t> other_kernel;
    std::size_t frees;     ///< two buffers for each entry compared
    std::size_t resolves;  ///< the first comparison resolves both functions
  };
  // `d.x` compares d and x, two entries with two buffers each, hence 4 frees; `n.y` compares d, n
  // and y, hence 6. The order of the cases matters: the first one resolves both text functions and
  // the second finds them there.
  const Case cases[] = {
      {u"d.x", 0x1111, {300}, {100}, 4, 2},
      {u"n.y", 0x5555, {}, {100, 501}, 6, 0},
  };
  WithView(message, [&](ulk::IStorage* storage) {
    for (const Case& c : cases) {
      kernel_.ClearCalls();
      other.ClearCalls();
      EXPECT_EQ(sim::ReadPath(storage, c.path), Read(c.path, 0, ValueRecord::Int32(c.value)));
      EXPECT_EQ(TypeIdsLookedUp(kernel_), c.own_kernel);
      EXPECT_EQ(TypeIdsLookedUp(other), c.other_kernel);
      // Text buffers and text functions come from the latest root too.
      EXPECT_EQ(kernel_.Count(Operation::FreeKernelMemory), 0u);
      EXPECT_EQ(other.Count(Operation::FreeKernelMemory), c.frees);
      EXPECT_EQ(kernel_.Count(Operation::ResolveKernelFunction), 0u);
      EXPECT_EQ(other.Count(Operation::ResolveKernelFunction), c.resolves);
    }
  });
  // The second bridge has to be released while its host and kernel still exist, since both are
  // locals of this test. The host must then hold no references.
  EXPECT_EQ(other_bridge->Release(), 0);
  EXPECT_EQ(other_host.references(), 0) << other_host.HeldReferences();
}

TEST_F(ViewTest, TheFirstOfTwoEntriesOfOneNameIsFound) {
  kernel_.RegisterStructure(100, {
                                     {"x", FieldType::Int32, 8},
                                     {"d", FieldType::Int32, 12},
                                     {"d", FieldType::Int32, 16},
                                     {"s", 300, 24, 0, Declared},
                                     {"s", 301, 24, 0, Declared},
                                 });
  kernel_.RegisterStructure(300, {{"v", FieldType::Int32, 8}});
  kernel_.RegisterStructure(301, {{"v", FieldType::Int32, 12}});
  sim::StructureBuilder message(100, 48);
  message.SetInt32(8, 1).SetInt32(12, 2).SetInt32(16, 3).SetInt32(32, 7).SetInt32(36, 8);

  struct Case {
    std::u16string path;
    std::int32_t value;
    std::size_t comparisons;
  };
  // `d` is compared with x and the first d, which makes 2. `s.v` is compared with x, d, d and the
  // first s, then with v in table 300, which makes 5. Taking the second s would read 24 + 12 = 36
  // and give 8 in place of 7.
  const Case cases[] = {{u"d", 2, 2}, {u"s.v", 7, 5}};
  WithView(message, [&](ulk::IStorage* storage) {
    for (const Case& c : cases) {
      sim::ResetTextCounts();
      EXPECT_EQ(sim::ReadPath(storage, c.path), Read(c.path, 0, ValueRecord::Int32(c.value)));
      EXPECT_EQ(Comparisons(), c.comparisons) << "the search stops at the first match";
    }
  });
}

TEST_F(ViewTest, EmptyComponentsMatchOnlyEmptyNames) {
  kernel_.RegisterStructure(100, {
                                     {"a", 200, 16},
                                     {"b", 201, 48},
                                     {"c", 202, 80},
                                     {"", 203, 112},
                                 });
  kernel_.RegisterStructure(200, {{"p", FieldType::Int32, 8},
                                  {sim::Unnamed, FieldType::Int32, 12},
                                  {"", FieldType::Int32, 16}});
  kernel_.RegisterStructure(201, {{"p", FieldType::Int32, 8},
                                  {"", FieldType::Int32, 12},
                                  {sim::Unnamed, FieldType::Int32, 16}});
  kernel_.RegisterStructure(202, {{"p", FieldType::Int32, 8}, {" ", FieldType::Int32, 12}});
  kernel_.RegisterStructure(203, {{"x", FieldType::Int32, 8}});
  sim::StructureBuilder message(100, 136);
  // Every value is different, so a result names the entry that was used: in the object at 16, p is
  // 1, the null name is 2 and the empty name is 3.
  message.SetObjectHeader(16, 200).SetInt32(24, 1).SetInt32(28, 2).SetInt32(32, 3);
  message.SetObjectHeader(48, 201).SetInt32(56, 4).SetInt32(60, 5).SetInt32(64, 6);
  message.SetObjectHeader(80, 202).SetInt32(88, 7).SetInt32(92, 8);
  message.SetObjectHeader(112, 203).SetInt32(120, 9);

  EXPECT_THAT(ReadPaths(message, {u"a.", u"b.", u"c.", u".x", u"", u"a..", u"a.p"}),
              ElementsAre(Read(u"a.", 0, ValueRecord::Int32(2)),  // the null name first
                          Read(u"b.", 0, ValueRecord::Int32(5)), Untouched(u"c."),
                          Read(u".x", 0, ValueRecord::Int32(9)),
                          Untouched(u""),  // the empty-named entry is a structure
                          Untouched(u"a.."), Read(u"a.p", 0, ValueRecord::Int32(1))));

  // An empty path is one empty component.
  kernel_.RegisterStructure(104,
                            {{"p", FieldType::Int32, 8}, {sim::Unnamed, FieldType::Int32, 12}});
  // The path "" finds the null name at 12 and gives 11. The path "." consists of two empty
  // components: the first finds that same integer, which cannot be entered, so the read fails.
  sim::StructureBuilder unnamed(104, 16);
  unnamed.SetInt32(8, 10).SetInt32(12, 11);
  EXPECT_THAT(ReadPaths(unnamed, {u"", u"."}),
              ElementsAre(Read(u"", 0, ValueRecord::Int32(11)), Untouched(u".")));
}

// ---------------------------------------------------------------------------------------
// The kernel's text functions

TEST_F(ViewTest, NamesAreComparedWithTheKernelsTextFunctions) {
  // The second name is three UTF-8 bytes and two UTF-16 units long.
  kernel_.RegisterStructure(100, {{"alpha", FieldType::Int32, 8},
                                  {sim::Unnamed, FieldType::Int32, 12},
                                  {"z\xC3\xA9", FieldType::Int32, 16}});
  sim::StructureBuilder message(100, 24);
  message.SetInt32(16, 42);
  WithView(message, [&](ulk::IStorage* storage) {
    EXPECT_EQ(sim::ReadPath(storage, u"z\u00E9"), Read(u"z\u00E9", 0, ValueRecord::Int32(42)));
  });

  const std::vector<sim::TextCall> calls = sim::TextCalls();
  std::vector<TextFunction> functions;
  for (const sim::TextCall& call : calls) {
    functions.push_back(call.function);
  }
  // Per entry: the name (none for a null name), the component, then the comparison.
  EXPECT_THAT(functions,
              ElementsAre(TextFunction::Convert, TextFunction::Convert, TextFunction::Compare,
                          TextFunction::Convert, TextFunction::Compare, TextFunction::Convert,
                          TextFunction::Convert, TextFunction::Compare));
  // Stops the test when the number of calls is wrong, because the checks below index up to
  // calls[7].
  ASSERT_EQ(calls.size(), 8u);
  struct Expected {
    std::vector<std::uint32_t> args;
    std::u16string text_read;
  };
  // In a comparison the third number is the size in bytes of the name's text: 10 for the five
  // units of "alpha", 0 for a null name and 4 for the two units of the last one. Names are
  // converted from the narrow code page, while the path's component is passed as UTF-16.
  const Expected expected[] = {
      {{0, 0xFFFF, 0, NarrowBits}, u"alpha"},   {{0, 0xFFFF, 0, Utf16}, u"z\u00E9"},
      {{0, 0xFFFF, 10, Utf16, 0, 0}, u"alpha"}, {{0, 0xFFFF, 0, Utf16}, u"z\u00E9"},
      {{0, 0xFFFF, 0, Utf16, 0, 0}, u""},       {{0, 0xFFFF, 0, NarrowBits}, u"z\u00E9"},
      {{0, 0xFFFF, 0, Utf16}, u"z\u00E9"},      {{0, 0xFFFF, 4, Utf16, 0, 0}, u"z\u00E9"},
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].args, expected[i].args) << "call " << i;
    EXPECT_EQ(calls[i].text_read, expected[i].text_read) << "call " << i;
  }
  // For a conversion 0 means success, and for a comparison it means equal. Both names that differ
  // give -1, and only the 0 of the last call lets the search accept an entry.
  const std::int32_t results[] = {0, 0, -1, 0, -1, 0, 0, 0};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].result, results[i]) << "call " << i;
  }
  // The comparison's left text is the component's buffer.
  for (const std::size_t compare : {2u, 4u, 7u}) {
    // The component's conversion comes directly before each comparison, also for the null name,
    // where it is the only conversion. The index just below the comparison therefore finds it.
    EXPECT_EQ(calls[compare].buffer, calls[compare - 1].buffer);
    EXPECT_EQ(calls[compare].left_text, u"z\u00E9");
  }
  EXPECT_EQ(calls[4].text, nullptr) << "a null name is empty text";

  // Each entry's buffers go back to the root, the component's first, the name's second
  // (the comparison's right text).
  std::vector<const void*> freed;
  // The component is converted afresh for each entry and not kept between them, so three entries
  // give 2 + 1 + 2 = 5 buffers, the middle entry having no name to convert.
  for (const sim::KernelCall& call : kernel_.CallsOf(Operation::FreeKernelMemory)) {
    EXPECT_EQ(call.object, kernel_.root());
    EXPECT_EQ(call.result, sim::KernelOk);
    freed.push_back(reinterpret_cast<const void*>(call.args.at(0)));
  }
  ASSERT_EQ(freed.size(), 5u);
  EXPECT_NE(freed[0], calls[2].text);
  EXPECT_EQ(freed[1], calls[2].text);
  EXPECT_NE(freed[2], nullptr);
  EXPECT_NE(freed[3], calls[7].text);
  EXPECT_EQ(freed[4], calls[7].text);
}

// A kernel that refuses a conversion (text it cannot represent: over 0xFFFF units, an
// unpaired surrogate, a name not valid in its code page) fills nothing. That entry then
// matches nothing, rather than standing for empty text.
TEST_F(ViewTest, ARefusedConversionMatchesNoEntry) {
  // Both tables contain an entry with an empty name. If a refused conversion were treated as empty
  // text, "bad" would match such an entry and the read would succeed with the wrong value.
  kernel_.RegisterStructure(100, {{sim::Unnamed, 4, 8}, {"", 4, 12}, {"ok", 4, 16}});
  kernel_.RegisterStructure(101, {{"bad", 4, 8}, {"ok", 4, 12}, {"", 4, 16}});
  sim::StructureBuilder empty_names(100, 24);
  empty_names.SetInt32(8, 1).SetInt32(12, 2).SetInt32(16, 3);
  sim::StructureBuilder bad_name(101, 24);
  bad_name.SetInt32(8, 4).SetInt32(12, 5).SetInt32(16, 6);

  struct Case {
    const sim::StructureBuilder& message;
    std::u16string path;
    PathRead read;
    std::uint32_t refusals;
  };
  // The refusals follow from converting the component for every entry: "bad" against three entries
  // is refused three times. In the second table only the name at the first entry is refused, and
  // the search goes on to the entries after it.
  const Case cases[] = {
      // An unconvertible component is no empty text: neither empty name matches it.
      {empty_names, u"bad", Untouched(u"bad"), 3},
      {empty_names, u"bad.x", Untouched(u"bad.x"), 3},
      {empty_names, u"ok", Read(u"ok", 0, ValueRecord::Int32(3)), 0},
      // An unconvertible name matches no component, the empty one included.
      {bad_name, u"", Read(u"", 0, ValueRecord::Int32(6)), 1},
      {bad_name, u"ok", Read(u"ok", 0, ValueRecord::Int32(5)), 1},
  };
  // This setting belongs to the text functions and not to the fixture, so the last line of the
  // test takes it back. Keep to EXPECT in between: an ASSERT that fails would return early and
  // leave later tests with refused conversions.
  sim::RefuseConversions({u"bad"});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.read);
    std::uint32_t refused = 0;
    WithView(
        c.message,
        [&](ulk::IStorage* storage) {
          // Resets inside the callback, so that the count taken after the read belongs to that
          // read. WithView checks the same counter once more when the delivery is over.
          sim::ResetTextCounts();
          EXPECT_EQ(ReadOverPrior(storage, c.path), c.read);
          refused = sim::TextCounts().failed_calls;
        },
        c.refusals);
    EXPECT_EQ(refused, c.refusals);
  }
  sim::RefuseConversions({});
}

TEST_F(ViewTest, BothTextFunctionsAreResolvedOnceForEveryBridge) {
  kernel_.RegisterStructure(100, {{"a", FieldType::Int32, 8}, {"b", FieldType::Int32, 12}});
  sim::StructureBuilder message(100, 16);
  message.SetInt32(8, 1).SetInt32(12, 2);
  const std::vector<std::u16string> paths = {u"a", u"b", u"zz", u"a"};
  const std::vector<PathRead> expected = {Read(u"a", 0, ValueRecord::Int32(1)),
                                          Read(u"b", 0, ValueRecord::Int32(2)), Untouched(u"zz"),
                                          Read(u"a", 0, ValueRecord::Int32(1))};
  // Three deliveries of four reads each. "zz" is compared with both entries without a match, and
  // an unsuccessful search must not cause the functions to be resolved again.
  for (int round = 0; round < 3; ++round) {
    EXPECT_THAT(ReadPaths(message, paths), ElementsAreArray(expected)) << round;
  }
  // A second bridge uses the functions already resolved.
  kd::IQuiranService* second = CreateBridge();
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(Subscribe(second, {{MessageClass, MessageId}}), ulk::ResultOk);
  EXPECT_THAT(ReadPaths(message, paths), ElementsAreArray(expected));

  // Nothing has cleared the calls since SetUp, so these two must account for all the deliveries
  // and both bridges.
  const std::vector<sim::KernelCall> resolves = kernel_.CallsOf(Operation::ResolveKernelFunction);
  ASSERT_EQ(resolves.size(), 2u);
  const std::uint32_t ids[] = {ConvertId, CompareId};
  for (std::size_t i = 0; i < resolves.size(); ++i) {
    EXPECT_EQ(resolves[i].object, kernel_.root());
    EXPECT_THAT(resolves[i].args, ElementsAre(38u, ids[i], 0u));
    EXPECT_EQ(resolves[i].result, sim::KernelOk);
  }
}

TEST_F(ViewTest, NothingIsResolvedBeforeTheFirstComparison) {
  // A table without entries makes the paths fail before there is a name to compare, so the view
  // has no need of the text functions.
  kernel_.RegisterStructure(100, {});
  kernel_.RegisterStructure(101, {{"a", FieldType::Int32, 8}});
  sim::StructureBuilder empty(100, 16);
  WithView(empty, [&](ulk::IStorage* storage) {
    sim::HostVariant value;
    EXPECT_EQ(storage->GetValue(nullptr, value.get()), ulk::ResultFailed);
    EXPECT_EQ(ReadOverPrior(storage, u"a"), Untouched(u"a"));
    EXPECT_EQ(ReadOverPrior(storage, u"a.b"), Untouched(u"a.b"));
  });
  EXPECT_EQ(kernel_.Count(Operation::ResolveKernelFunction), 0u);
  EXPECT_TRUE(sim::TextCalls().empty());

  // The counterpart to the zero above: one entry is enough to resolve both functions, which shows
  // that the count does register such calls.
  sim::StructureBuilder message(101, 16);
  message.SetInt32(8, 3);
  EXPECT_THAT(ReadPaths(message, {u"a"}), ElementsAre(Read(u"a", 0, ValueRecord::Int32(3))));
  EXPECT_EQ(kernel_.Count(Operation::ResolveKernelFunction), 2u);
}

TEST_F(ViewTest, AnUnresolvedTextFunctionIsNotCalledAndResolvedLater) {
  kernel_.RegisterStructure(100, {{"a", FieldType::Int32, 8}, {"b", FieldType::Int32, 12}});
  sim::StructureBuilder message(100, 16);
  message.SetInt32(8, 1).SetInt32(12, 2);
  auto resolved_ids = [this] {
    std::vector<std::uint32_t> ids;
    for (const sim::KernelCall& call : kernel_.CallsOf(Operation::ResolveKernelFunction)) {
      ids.push_back(static_cast<std::uint32_t>(call.args.at(1)));
    }
    return ids;
  };

  // No conversion function: every entry examined tries again, and nothing is called.
  kernel_.failures().FailAlways(Operation::ResolveKernelFunction);
  // Two entries are examined before the search gives up, and each asks for the conversion again.
  // The comparison is not asked for, as there is no converted text to give it.
  EXPECT_THAT(ReadPaths(message, {u"b"}), ElementsAre(Untouched(u"b")));
  EXPECT_THAT(resolved_ids(), ElementsAre(ConvertId, ConvertId));
  EXPECT_TRUE(sim::TextCalls().empty());
  kernel_.failures().StopFailing(Operation::ResolveKernelFunction);

  // Conversion found, comparison not: the converted buffers still go back.
  kernel_.RegisterStructure(101, {{"a", FieldType::Int32, 8}});
  sim::StructureBuilder single(101, 16);
  single.SetInt32(8, 3);
  kernel_.ClearCalls();
  sim::ResetTextCounts();
  // Makes the second resolve fail: the first finds the conversion, the second would be the
  // comparison. The structure has a single entry, so the name and the component are converted once
  // each and exactly two buffers must be returned.
  kernel_.failures().Counted(Operation::ResolveKernelFunction).Arm(2);
  EXPECT_THAT(ReadPaths(single, {u"a"}), ElementsAre(Untouched(u"a")));
  EXPECT_THAT(resolved_ids(), ElementsAre(ConvertId, CompareId));
  EXPECT_EQ(sim::TextCounts().conversions, 2u);
  EXPECT_EQ(Comparisons(), 0u);
  EXPECT_EQ(kernel_.Count(Operation::FreeKernelMemory), 2u);

  // The next use resolves the comparison; from then on nothing more is resolved.
  EXPECT_THAT(ReadPaths(single, {u"a"}), ElementsAre(Read(u"a", 0, ValueRecord::Int32(3))));
  EXPECT_THAT(ReadPaths(message, {u"a", u"b"}), ElementsAre(Read(u"a", 0, ValueRecord::Int32(1)),
                                                            Read(u"b", 0, ValueRecord::Int32(2))));
  // The calls have been collected since the ClearCalls before the failing read: conversion,
  // comparison refused, comparison found. The conversion found at first is kept despite the
  // failure that followed.
  EXPECT_THAT(resolved_ids(), ElementsAre(ConvertId, CompareId, CompareId));
}

// ---------------------------------------------------------------------------------------
// The other operations of the view

TEST_F(ViewTest, TheOtherOperationsAnswerFixedCodesAndTouchNothing) {
  kernel_.RegisterStructure(100, {{"a", FieldType::Int32, 8}});
  sim::StructureBuilder message(100, 16);
  WithView(message, [&](ulk::IStorage* storage) {
    const std::size_t kernel_calls = kernel_.calls().size();
    // Both calls answer 0 however often they are made, so their results cannot be used as a
    // reference count.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(storage->AddRef(), 0);
      EXPECT_EQ(storage->Release(), 0);
    }

    const ulk::InterfaceId ids[] = {0, 1, kd::IQuiranServiceInterfaceId,
                                    ulk::IObjectFactoryInterfaceId, 0xFFFFFFFFu};
    for (const ulk::InterfaceId iid : ids) {
      // The out pointer starts with a marker value. Finding it unchanged shows that a refused
      // QueryInterface does not write to it, not even a null.
      void* out = Poison<void>();
      EXPECT_EQ(storage->QueryInterface(iid, &out), ulk::ResultNotFound) << std::hex << iid;
      EXPECT_EQ(out, Poison<void>()) << std::hex << iid;
    }
    EXPECT_EQ(storage->QueryInterface(0, nullptr), ulk::ResultNotFound);

    ulk::IStorage* child = Poison<ulk::IStorage>();
    ulk::IObject* object = Poison<ulk::IObject>();
    std::uint32_t kind = 0xDEADBEEFu;
    sim::HostVariant value;
    FillPrior(*value);
    const ulk::wchar16* path = ULK_WIDE("a");
    // Wrapped in lambdas so that nothing is called before the loop. The numbers at the line ends
    // are not the indexes in a failure message: "operation 0" is the one marked 3, and "operation
    // 11" is the one marked 15.
    const std::function<ulk::Result()> slots[] = {
        [&] { return storage->CreateStorage(path, &child); },  // 3
        [&] { return storage->OpenStorage(path, &child); },    // 4
        [&] { return storage->DeleteStorage(path); },          // 5
        [&] { return storage->EnumStorages(path, &object); },  // 6
        [&] { return storage->EnumValues(path, &object); },    // 7
        [&] { return storage->HasValue(path); },               // 8
        [&] { return storage->GetValueKind(path, &kind); },    // 9
        [&] { return storage->SetValue(path, value.get()); },  // 10
        [&] { return storage->DeleteValue(path); },            // 11
        [&] { return storage->Flush(); },                      // 12
        [&] { return storage->Revert(); },                     // 13
        [&] { return storage->Close(); },                      // 15
    };
    for (std::size_t i = 0; i < std::size(slots); ++i) {
      EXPECT_EQ(slots[i](), ulk::ResultNotImplemented) << "operation " << i;
    }
    EXPECT_EQ(child, Poison<ulk::IStorage>());
    EXPECT_EQ(object, Poison<ulk::IObject>());
    EXPECT_EQ(kind, 0xDEADBEEFu);
    EXPECT_EQ(sim::RecordOf(*value), ValueRecord::Text(PriorText));
    EXPECT_EQ(kernel_.calls().size(), kernel_calls);
    EXPECT_EQ(message.type_id_queries(), 0u);
  });
  EXPECT_TRUE(sim::TextCalls().empty());
}

// ---------------------------------------------------------------------------------------
// The kit's records on a long path

/// A path of `depth` components "a" through a type that nests itself, then "x".
std::u16string DeepPath(std::size_t depth) {
  std::u16string path;
  // Each step adds two units and the final x one: a depth of 2 gives "a.a.x", five units, and a
  // depth of 100,000 gives 200,001.
  path.reserve(depth * 2 + 1);
  for (std::size_t i = 0; i < depth; ++i) {
    path += u"a.";
  }
  return path + u"x";
}

/// The UTF-16 units that the text record holds.
std::size_t RecordedTextUnits() {
  std::size_t units = 0;
  for (const sim::TextCall& call : sim::TextCalls()) {
    units += call.text_read.size() + call.left_text.size();
  }
  return units;
}

TEST_F(ViewTest, ALongPathKeepsEachRecordOfTheKitWithinItsLimit) {
  // One message, one path of 100,000 components: every call is counted, but the records
  // keep no more than their default limit, and what they keep grows with the path only.
  constexpr std::uint32_t Deep = 900;
  constexpr std::size_t Depth = 100000;
  // The nested object lies at offset 0 of its own type, so each step stays at the same address and
  // 16 bytes of message are enough for any depth. The declared flag supplies the table at each
  // level without asking an object for its type.
  kernel_.RegisterStructure(Deep, {{"a", Deep, 0, 0, Declared}, {"x", FieldType::Int32, 8}});
  sim::StructureBuilder message(Deep, 16);
  message.SetInt32(8, 41);
  const std::u16string path = DeepPath(Depth);
  WithView(message, [&](ulk::IStorage* storage) {
    EXPECT_EQ(sim::ReadPath(storage, path), Read(path, ulk::ResultOk, ValueRecord::Int32(41)));
  });
  EXPECT_GT(kernel_.Count(Operation::FindStructureDescriptor), Depth);
  EXPECT_GT(sim::TextCounts().comparisons, Depth);
  EXPECT_EQ(kernel_.recorded_calls(), sim::DefaultRecordLimit);
  EXPECT_EQ(sim::RecordedTextCalls(), sim::DefaultRecordLimit);
  // The bound is 2 x 200,001 = 400,002 units. Records that kept the whole rest of the path with
  // each call would grow with the square of the depth and go far past it.
  EXPECT_LE(RecordedTextUnits(), 2 * path.size());
  EXPECT_EQ(host_.sink.messages().size(), 1u);
}

TEST_F(ViewTest, TheRecordSwitchesKeepAllNoneOrUpToTheLimit) {
  constexpr std::uint32_t Deep = 901;
  constexpr std::size_t Depth = 300;
  kernel_.RegisterStructure(Deep, {{"a", Deep, 0, 0, Declared}, {"x", FieldType::Int32, 8}});
  sim::StructureBuilder message(Deep, 16);
  const std::u16string path = DeepPath(Depth);
  struct Case {
    const char* name;
    bool on;
    std::size_t limit;
  };
  const Case cases[] = {
      {"limit 10", true, 10},
      {"off", false, sim::DefaultRecordLimit},
      {"no limit", true, sim::NoRecordLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kernel_.ClearCalls();
    sim::ResetTextCounts();
    // The switches are set before the delivery, because the counts compared below cover every
    // kernel call it makes and not just those of the read.
    kernel_.set_recording(c.on);
    kernel_.set_record_limit(c.limit);
    sim::SetTextCallRecording(c.on);
    sim::SetTextCallLimit(c.limit);
    WithView(message, [&](ulk::IStorage* storage) {
      EXPECT_EQ(sim::ReadPath(storage, path).result, ulk::ResultOk);
    });
    // Every call is counted, whatever is kept.
    std::size_t kernel_calls = 0;
    for (std::size_t op = 0; op < sim::OperationCount; ++op) {
      kernel_calls += kernel_.Count(static_cast<Operation>(op));
    }
    const sim::TextFunctionCounts text = sim::TextCounts();
    // A failed call is counted apart from the conversions and comparisons that worked, so the
    // three add up to all the calls, which is what the number of records has to be measured
    // against.
    const std::size_t text_calls = text.comparisons + text.conversions + text.failed_calls;
    EXPECT_EQ(kernel_.Count(Operation::FindStructureDescriptor), Depth + 1);
    EXPECT_EQ(kernel_.recorded_calls(), c.on ? std::min(c.limit, kernel_calls) : 0u);
    EXPECT_EQ(kernel_.calls().size(), kernel_.recorded_calls());
    EXPECT_EQ(sim::RecordedTextCalls(), c.on ? std::min(c.limit, text_calls) : 0u);
    EXPECT_EQ(sim::TextCalls().size(), sim::RecordedTextCalls());
  }
  // The switches for text calls are set through free functions and outlast this test's objects.
  // Later tests read these records, so the defaults must be restored, and the loop above uses no
  // ASSERT that could skip this.
  kernel_.set_recording(true);
  kernel_.set_record_limit(sim::DefaultRecordLimit);
  sim::SetTextCallRecording(true);
  sim::SetTextCallLimit(sim::DefaultRecordLimit);
}

}  // namespace
