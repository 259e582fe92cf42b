// The kernel's two text functions, called as the module calls them after resolving them.
#include "sim/kernel/text_functions.h"
#include "sim/kernel/kernel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ::testing::ElementsAre;

// The limit passed when a text should be ended by its zero or its byte length and not by the
// maximum.
constexpr std::uint32_t Max = quiran::KernelTextMaxLength;

// Recorded arguments are plain 32-bit numbers, so the enum is converted before it is compared with
// them.
std::uint32_t Bits(quiran::CodePage code_page) {
  return static_cast<std::uint32_t>(code_page);
}

// Gives each test a fresh kernel and both text functions, resolved as raw addresses. The call
// counts sit outside the kernel, so SetUp resets them and tests can expect absolute numbers. Every
// buffer a test obtains has to go back through Free.
class TextFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::ResetTextCounts();
    ASSERT_EQ(sim::TextCounts().live_buffers, 0u);
    // Through the kernel, as the module obtains them.
    void* word = nullptr;
    kernel_.root()->ResolveKernelFunction(&word, quiran::KernelFunctionTable,
                                          quiran::KernelStringConvertId);
    // The kernel hands out the function's address as a void pointer. Copying its bytes into the
    // function pointer avoids a cast that C++ supports only conditionally.
    std::memcpy(&convert_, &word, sizeof(word));
    kernel_.root()->ResolveKernelFunction(&word, quiran::KernelFunctionTable,
                                          quiran::KernelStringCompareId);
    std::memcpy(&compare_, &word, sizeof(word));
    ASSERT_NE(convert_, nullptr);
    ASSERT_NE(compare_, nullptr);
  }

  // Returns the data to the kernel and zeroes the buffer, so a second Free does nothing and the
  // buffer can be converted into again. Buffers that were never filled have null data and are
  // skipped.
  void Free(quiran::KernelTextBuffer* buffer) {
    if (buffer->data != nullptr) {
      EXPECT_EQ(kernel_.root()->FreeKernelMemory(buffer->data), sim::KernelOk);
    }
    *buffer = quiran::KernelTextBuffer{nullptr, 0, 0};
  }

  // The buffer starts zeroed because the function counts any other kind as unzeroed. The caller
  // owns the result and must Free it.
  quiran::KernelTextBuffer ConvertNarrow(const char* text) {
    quiran::KernelTextBuffer buffer{nullptr, 0, 0};
    EXPECT_EQ(convert_(&buffer, 0, Max, text, 0, quiran::NarrowTextCodePage), sim::KernelOk);
    return buffer;
  }

  // The view need not end in a zero, so the text is first copied into a string that does. That
  // copy dies on return, while the converted buffer stays usable. A zero inside the text would end
  // the conversion early.
  quiran::KernelTextBuffer ConvertWide(std::u16string_view text) {
    const sim::WideString wide = sim::ToWide(text);
    quiran::KernelTextBuffer buffer{nullptr, 0, 0};
    EXPECT_EQ(convert_(&buffer, 0, Max, wide.c_str(), 0, quiran::Utf16CodePage), sim::KernelOk);
    return buffer;
  }

  sim::Kernel kernel_;
  // Both pointers are null until SetUp has resolved them, and its assertions stop a test from
  // running with a null one.
  quiran::KernelStringConvertFunction convert_ = nullptr;
  quiran::KernelStringCompareFunction compare_ = nullptr;
};

TEST_F(TextFunctions, ConvertsZeroTerminatedNarrowTextAsUtf8) {
  struct Case {
    const char* narrow;
    std::u16string expected;
  };
  // Malformed input is converted, not refused: each offending byte becomes one U+FFFD. For
  // example, C0 AF gives two of them, and FF between x and y gives one.
  const Case cases[] = {
      {"", u""},
      {"count", u"count"},
      {"a.b", u"a.b"},
      {"gr\xC3\xBC\xC3\x9F", u"gr\u00FC\u00DF"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // two code units
      {"x\xFFy", u"x\uFFFDy"},
      {"\xC3", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
  };
  for (const Case& c : cases) {
    quiran::KernelTextBuffer buffer = ConvertNarrow(c.narrow);
    // Holds for the empty text too: it gets a real buffer with just the terminator, not null data.
    ASSERT_NE(buffer.data, nullptr) << c.narrow;
    EXPECT_EQ(sim::BufferText(buffer), c.expected) << c.narrow;
    // Length counts UTF-16 code units without the terminator, so the four bytes F0 9F 98 80 give
    // length 2 and the zero sits at index 2.
    EXPECT_EQ(buffer.length, c.expected.size()) << c.narrow;
    EXPECT_EQ(buffer.data[buffer.length], 0) << c.narrow;
    EXPECT_TRUE(sim::IsLiveKernelBuffer(buffer.data));
    Free(&buffer);
  }
  EXPECT_EQ(sim::TextCounts().live_buffers, 0u);
}

TEST_F(TextFunctions, ConvertsZeroTerminatedUtf16Text) {
  for (std::u16string text : {u"", u"a", u"field.name", u"\u00FC\U0001F600"}) {
    quiran::KernelTextBuffer buffer = ConvertWide(text);
    EXPECT_EQ(sim::BufferText(buffer), text);
    EXPECT_EQ(buffer.length, text.size());
    Free(&buffer);
  }
  // The zero ends the text, whatever follows it.
  const sim::WideString wide = sim::ToWide(std::u16string(u"ab\0cd", 5));
  quiran::KernelTextBuffer buffer{nullptr, 0, 0};
  // The string holds five units with a zero at index 2, so reading stops after "ab" although Max
  // would allow more.
  ASSERT_EQ(convert_(&buffer, 0, Max, wide.data(), 0, quiran::Utf16CodePage), 0);
  EXPECT_EQ(sim::BufferText(buffer), u"ab");
  Free(&buffer);
}

TEST_F(TextFunctions, EachConversionIsOneLiveBufferUntilFreed) {
  quiran::KernelTextBuffer a = ConvertNarrow("a");
  quiran::KernelTextBuffer b = ConvertWide(u"b");
  quiran::KernelTextBuffer empty = ConvertNarrow("");
  // An empty result owns memory like any other and counts as live, so it has to be freed as well.
  EXPECT_NE(empty.data, nullptr);
  EXPECT_EQ(sim::TextCounts().live_buffers, 3u);
  // Buffers are freed in a different order than they were made, and each one lowers the live count
  // by one.
  Free(&b);
  EXPECT_EQ(sim::TextCounts().live_buffers, 2u);
  Free(&a);
  Free(&empty);

  const sim::TextFunctionCounts counts = sim::TextCounts();
  EXPECT_EQ(counts.live_buffers, 0u);
  EXPECT_EQ(counts.conversions, 3u);
  EXPECT_EQ(counts.frees, 3u);
  EXPECT_EQ(counts.bad_frees, 0u);
  EXPECT_EQ(counts.failed_calls, 0u);
  EXPECT_EQ(counts.unzeroed_buffers, 0u);
}

TEST_F(TextFunctions, ConvertRefusesWhatItCannotRead) {
  quiran::KernelTextBuffer buffer{nullptr, 0, 0};
  // Three refusals in turn: no buffer to fill, no text to read, and a code page that the function
  // does not accept.
  EXPECT_EQ(convert_(nullptr, 0, Max, "a", 0, quiran::NarrowTextCodePage),
            sim::KernelInvalidArgument);
  EXPECT_EQ(convert_(&buffer, 0, Max, nullptr, 0, quiran::NarrowTextCodePage),
            sim::KernelInvalidArgument);
  EXPECT_EQ(convert_(&buffer, 0, Max, "a", 0, 65001), sim::KernelInvalidArgument);
  EXPECT_EQ(buffer.data, nullptr);
  const sim::TextFunctionCounts counts = sim::TextCounts();
  // Refused calls are counted apart from conversions and leave no memory behind.
  EXPECT_EQ(counts.failed_calls, 3u);
  EXPECT_EQ(counts.conversions, 0u);
  EXPECT_EQ(counts.live_buffers, 0u);
}

TEST_F(TextFunctions, ConvertRefusesTheTextsItIsToldToRefuse) {
  sim::RefuseConversions({u"bad", u"z\u00E9"});
  quiran::KernelTextBuffer buffer{nullptr, 0, 0};
  EXPECT_EQ(convert_(&buffer, 0, Max, "bad", 0, quiran::NarrowTextCodePage),
            sim::KernelInvalidArgument);
  EXPECT_EQ(convert_(&buffer, 0, Max, sim::ToWide(u"z\u00E9").c_str(), 0, quiran::Utf16CodePage),
            sim::KernelInvalidArgument);
  EXPECT_EQ(convert_(&buffer, 0, Max, "z\xC3\xA9", 0, quiran::NarrowTextCodePage),
            sim::KernelInvalidArgument);
  // One buffer serves all three calls because a refusal leaves it zeroed.
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);
  // An empty list lifts the refusals, so "bad" converts again. The list is set through a free
  // function and not through the fixture's kernel, so it is cleared within the test.
  sim::RefuseConversions({});
  quiran::KernelTextBuffer good = ConvertNarrow("bad");
  EXPECT_EQ(sim::BufferText(good), u"bad");
  Free(&good);
  const sim::TextFunctionCounts counts = sim::TextCounts();
  EXPECT_EQ(counts.failed_calls, 3u);
  EXPECT_EQ(counts.conversions, 1u);
  EXPECT_EQ(counts.live_buffers, 0u);
}

TEST_F(TextFunctions, ConvertReadsAtMostMaxUnitsAndNotesAnUnzeroedBuffer) {
  quiran::KernelTextBuffer buffer{nullptr, 0, 0};
  // With a maximum of 3 the text is cut to "abc" and the call still succeeds.
  ASSERT_EQ(convert_(&buffer, 0, 3, "abcdef", 0, quiran::NarrowTextCodePage), 0);
  EXPECT_EQ(sim::BufferText(buffer), u"abc");
  // A leftover value in reserved does not stop the conversion: it is overwritten with 0 and noted
  // once in unzeroed_buffers.
  quiran::KernelTextBuffer dirty{nullptr, 0, 7};
  ASSERT_EQ(convert_(&dirty, 0, Max, "x", 0, quiran::NarrowTextCodePage), 0);
  EXPECT_EQ(dirty.reserved, 0u);
  EXPECT_EQ(sim::TextCounts().unzeroed_buffers, 1u);
  Free(&buffer);
  Free(&dirty);
}

TEST_F(TextFunctions, CompareIsNonNegativeExactlyWhenTheTextsAreEqual) {
  struct Case {
    std::u16string left;
    std::u16string right;
    bool equal;
  };
  // The cases cover letter case, a prefix on either side, empty text on either side, an accented
  // letter against its base letter, and a surrogate pair.
  const Case cases[] = {
      {u"count", u"count", true},
      {u"count", u"Count", false},
      {u"count", u"counts", false},
      {u"counts", u"count", false},
      {u"", u"", true},
      {u"", u"a", false},
      {u"a", u"", false},
      {u"\u00FC", u"u", false},
      {u"\U0001F600", u"\U0001F600", true},
  };
  for (const Case& c : cases) {
    quiran::KernelTextBuffer left = ConvertWide(c.left);
    quiran::KernelTextBuffer right = ConvertWide(c.right);
    // The module passes the right text as a converted buffer's data and its byte count.
    const std::int32_t result =
        compare_(&left, 0, Max, right.data, right.length * 2, quiran::Utf16CodePage, 0, 0);
    EXPECT_EQ(result >= 0, c.equal) << "left " << left.length << " right " << right.length;
    // Unequal texts give one fixed negative code whichever side is longer, so the result tells
    // equal from unequal but gives no sort order.
    EXPECT_EQ(result, c.equal ? sim::KernelOk : sim::KernelTextsDiffer);
    Free(&left);
    Free(&right);
  }
  // Differing texts count as comparisons too, so the total equals the number of cases.
  EXPECT_EQ(sim::TextCounts().comparisons, std::size(cases));
  EXPECT_EQ(sim::TextCounts().live_buffers, 0u);
}

TEST_F(TextFunctions, AnEntryWithoutANameComparesAsEmptyText) {
  // A null name leaves its buffer zeroed: null data, length 0.
  const quiran::KernelTextBuffer null_name{nullptr, 0, 0};
  for (std::u16string component : {u"", u"x"}) {
    quiran::KernelTextBuffer left = ConvertWide(component);
    // The byte count is 0 * 2 = 0, so null data is accepted as empty text. It therefore equals the
    // component "" and differs from "x".
    const std::int32_t result =
        compare_(&left, 0, Max, null_name.data, null_name.length * 2, quiran::Utf16CodePage, 0, 0);
    EXPECT_EQ(result >= 0, component.empty());
    Free(&left);
  }
}

TEST_F(TextFunctions, CompareReadsExactlyByteLengthBytes) {
  quiran::KernelTextBuffer left = ConvertWide(u"ab");
  const sim::WideString right = sim::ToWide(u"abc");
  // The length is in bytes: 4 bytes are the two units "ab" and match, while 6 bytes take in the
  // "c" and do not.
  EXPECT_GE(compare_(&left, 0, Max, right.data(), 4, quiran::Utf16CodePage, 0, 0), 0);
  EXPECT_LT(compare_(&left, 0, Max, right.data(), 6, quiran::Utf16CodePage, 0, 0), 0);
  // Narrow text has one byte per character here, so 2 bytes already cover "ab". The left side is a
  // converted UTF-16 buffer in either case.
  EXPECT_GE(compare_(&left, 0, Max, "abc", 2, quiran::NarrowTextCodePage, 0, 0), 0);
  EXPECT_LT(compare_(&left, 0, Max, "abc", 3, quiran::NarrowTextCodePage, 0, 0), 0);
  // Refused: an odd UTF-16 byte count, a null text with a length, no left buffer.
  EXPECT_EQ(compare_(&left, 0, Max, right.data(), 3, quiran::Utf16CodePage, 0, 0),
            sim::KernelInvalidArgument);
  EXPECT_EQ(compare_(&left, 0, Max, nullptr, 2, quiran::Utf16CodePage, 0, 0),
            sim::KernelInvalidArgument);
  EXPECT_EQ(compare_(nullptr, 0, Max, right.data(), 2, quiran::Utf16CodePage, 0, 0),
            sim::KernelInvalidArgument);
  // Only the three refusals count as failed calls. The two comparisons that found a difference are
  // normal results.
  EXPECT_EQ(sim::TextCounts().failed_calls, 3u);
  Free(&left);
}

TEST_F(TextFunctions, RecordsEveryCallWithItsArguments) {
  // This narrow conversion becomes call 0, the wide one below call 1 and the comparison call 2.
  quiran::KernelTextBuffer name = ConvertNarrow("id");
  const sim::WideString component = sim::ToWide(u"id");
  quiran::KernelTextBuffer left{nullptr, 0, 0};
  convert_(&left, 0, Max, component.c_str(), 0, quiran::Utf16CodePage);
  compare_(&left, 0, Max, name.data, name.length * 2, quiran::Utf16CodePage, 0, 0);

  // The list is copied, so the later reset does not empty what is checked here.
  const auto calls = sim::TextCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].function, sim::TextFunction::Convert);
  EXPECT_EQ(calls[0].text_read, u"id");
  // args holds just the numbers, in call order. The pointers are recorded separately as buffer and
  // text.
  EXPECT_THAT(calls[0].args, ElementsAre(0u, Max, 0u, Bits(quiran::NarrowTextCodePage)));
  EXPECT_EQ(calls[1].buffer, &left);
  EXPECT_EQ(calls[1].text, component.c_str());
  EXPECT_THAT(calls[1].args, ElementsAre(0u, Max, 0u, Bits(quiran::Utf16CodePage)));
  EXPECT_EQ(calls[2].function, sim::TextFunction::Compare);
  // Compares addresses and not contents: the recorded text pointer must be the very one that was
  // passed.
  EXPECT_EQ(calls[2].text, name.data);
  // The third number is the byte length: "id" has 2 units, and 2 * 2 = 4.
  EXPECT_THAT(calls[2].args, ElementsAre(0u, Max, 4u, Bits(quiran::Utf16CodePage), 0u, 0u));
  EXPECT_EQ(calls[2].left_text, u"id");
  EXPECT_EQ(calls[2].text_read, u"id");
  EXPECT_EQ(calls[2].result, sim::KernelOk);
  Free(&name);
  Free(&left);

  sim::ResetTextCounts();
  EXPECT_TRUE(sim::TextCalls().empty());
  // Switching off recording stops the call list but not the counts, so the conversion below still
  // shows up in them. The switch is set back at once because it does not belong to the fixture.
  sim::SetTextCallRecording(false);
  quiran::KernelTextBuffer unrecorded = ConvertNarrow("z");
  sim::SetTextCallRecording(true);
  EXPECT_TRUE(sim::TextCalls().empty());
  EXPECT_EQ(sim::TextCounts().conversions, 1u);
  Free(&unrecorded);
}

TEST_F(TextFunctions, BuffersOutliveTheKernelThatResolvedTheFunctions) {
  quiran::KernelTextBuffer buffer{nullptr, 0, 0};
  {
    // The fixture's own kernel is still alive here, so this one is created with the tag for a
    // second kernel.
    sim::Kernel short_lived(sim::AlongsideAnother);
    void* word = nullptr;
    short_lived.root()->ResolveKernelFunction(&word, quiran::KernelFunctionTable,
                                              quiran::KernelStringConvertId);
    quiran::KernelStringConvertFunction convert;
    std::memcpy(&convert, &word, sizeof(word));
    // Both kernels resolve to the same function, so neither the function nor its buffers depend on
    // the kernel that was asked.
    EXPECT_EQ(convert, convert_);
    convert(&buffer, 0, Max, "kept", 0, quiran::NarrowTextCodePage);
  }
  // The kernel used for the conversion is gone by now, yet the text must still be readable.
  EXPECT_EQ(sim::BufferText(buffer), u"kept");
  Free(&buffer);  // through another kernel
  EXPECT_EQ(sim::TextCounts().live_buffers, 0u);
}

TEST_F(TextFunctions, AnArmedConversionIsRefusedAsOutOfMemoryAndFillsNothing) {
  // Counts from here: the first conversion succeeds, the second fails, and the third succeeds
  // again because arming covers a single failure.
  sim::ConversionFailure().Arm(2);
  quiran::KernelTextBuffer first = ConvertNarrow("first");
  quiran::KernelTextBuffer refused{nullptr, 0, 0};
  const sim::WideString wide = sim::ToWide(u"second");
  EXPECT_EQ(convert_(&refused, 0, Max, wide.c_str(), 0, quiran::Utf16CodePage),
            sim::KernelOutOfMemory);
  // The refused buffer stays zeroed and owns nothing, so it is not freed at the end.
  EXPECT_EQ(refused.data, nullptr);
  EXPECT_EQ(refused.length, 0u);
  quiran::KernelTextBuffer third = ConvertNarrow("third");
  sim::ConversionFailure().Disarm();
  // The totals can still be read after disarming. All three attempts count as calls, the refused
  // one included.
  EXPECT_EQ(sim::ConversionFailure().calls(), 3);
  EXPECT_EQ(sim::ConversionFailure().failures(), 1);
  // Two of the three attempts produced memory. The refused one appears only in failed_calls.
  EXPECT_EQ(sim::TextCounts().live_buffers, 2u);
  EXPECT_EQ(sim::TextCounts().conversions, 2u);
  EXPECT_EQ(sim::TextCounts().failed_calls, 1u);
  Free(&first);
  Free(&third);
}

}  // namespace
