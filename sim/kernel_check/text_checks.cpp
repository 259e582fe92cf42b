#include "sim/kernel_check/text_checks.h"

#include <cstring>
#include <string>

namespace kernel_check {

namespace {

/// A code page that no kernel knows.
constexpr quiran::CodePage UnknownCodePage = 0x7FFF;

// The word starts as null, so a kernel that leaves the output untouched is caught; the call's own
// result is not looked at. The address is copied byte by byte into the function pointer because
// C++ does not guarantee a cast from an object pointer to a function pointer, and the assertion
// keeps that copy within both variables.
template <class Function>
Function Resolve(quiran::KernelObject* root, std::uint32_t id, const char* name) {
  void* word = nullptr;
  root->ResolveKernelFunction(&word, quiran::KernelFunctionTable, id);
  Require(word != nullptr,
          std::string("ResolveKernelFunction(38, ") + Hex(id) + ", 0) left " + name + " empty");
  Function function;
  static_assert(sizeof(function) == sizeof(word), "a function pointer fits one word");
  std::memcpy(&function, &word, sizeof(function));
  return function;
}

quiran::KernelStringConvertFunction ResolveConvert(quiran::KernelObject* root) {
  return Resolve<quiran::KernelStringConvertFunction>(root, quiran::KernelStringConvertId,
                                                      "KernelStringConvert");
}

quiran::KernelStringCompareFunction ResolveCompare(quiran::KernelObject* root) {
  return Resolve<quiran::KernelStringCompareFunction>(root, quiran::KernelStringCompareId,
                                                      "KernelStringCompare");
}

/// The functions that a check uses: each check resolves only what it calls, so that a
/// fault of one function fails only the checks that call it.
struct TextFunctions {
  quiran::KernelObject* root;
  quiran::KernelStringConvertFunction convert;
  // Null in the convert check, which makes no comparison.
  quiran::KernelStringCompareFunction compare;
};

std::string CodePageName(quiran::CodePage code_page) {
  return code_page == quiran::NarrowTextCodePage ? "-12" : std::to_string(code_page);
}

/// A buffer that KernelStringConvert filled, given back through FreeKernelMemory.
class ConvertedText {
 public:
  /// Converts `text` (zero-terminated, in `code_page`) as the module does.
  ConvertedText(const TextFunctions& functions, const void* text, quiran::CodePage code_page,
                const std::string& shown)
      : root_(functions.root) {
    // The result is stored, not required to be a success, so that a caller can also expect a
    // refusal. The text's length is passed as 0, so the text has to end with a zero unit.
    result_ = functions.convert(&buffer_, 0, quiran::KernelTextMaxLength, text, 0, code_page);
    what_ = "KernelStringConvert of " + shown + " in code page " + CodePageName(code_page);
  }
  // Gives back whatever Free has not, also when the conversion reported failure but still set a
  // data pointer. The result is ignored here, as a destructor is no place to report a failed
  // check; Free is the tested way.
  ~ConvertedText() {
    if (buffer_.data != nullptr) {
      root_->FreeKernelMemory(buffer_.data);
    }
  }
  // A copy would hold the same data pointer and give the buffer back twice.
  ConvertedText(const ConvertedText&) = delete;
  ConvertedText& operator=(const ConvertedText&) = delete;

  std::int32_t result() const { return result_; }
  const quiran::KernelTextBuffer& buffer() const { return buffer_; }
  const std::string& what() const { return what_; }
  // The length counts UTF-16 units, not bytes, and no terminator is looked for. A null data
  // pointer reads as empty text whatever the length says.
  std::u16string text() const {
    std::u16string text;
    for (std::uint32_t i = 0; buffer_.data != nullptr && i < buffer_.length; ++i) {
      text.push_back(static_cast<char16_t>(buffer_.data[i]));
    }
    return text;
  }
  /// Gives the buffer back now; the kernel must take it.
  void Free() {
    ulk_wchar16* data = buffer_.data;
    // Cleared before the call, so that the destructor does not give the same memory back a second
    // time if the Require below fails.
    buffer_ = quiran::KernelTextBuffer{};
    const std::int32_t freed = root_->FreeKernelMemory(data);
    Require(freed >= 0,
            "FreeKernelMemory refused the buffer that " + what_ + " filled: " + ResultText(freed));
  }

 private:
  quiran::KernelObject* root_;
  quiran::KernelTextBuffer buffer_{};
  std::int32_t result_ = 0;
  std::string what_;
};

// Copies unit by unit into the kernel's character type without changing any value; the returned
// string owns the units, so it must outlive the pointers taken from it.
std::basic_string<ulk_wchar16> Wide(const std::u16string& text) {
  return std::basic_string<ulk_wchar16>(text.begin(), text.end());
}

/// The first unit where two texts differ, or the shorter length.
std::size_t FirstDifference(const std::u16string& a, const std::u16string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    ++i;
  }
  return i;
}

/// Converts and compares; `require_free`: FreeKernelMemory must answer non-negative too
/// (text-convert holds the kernel to it; elsewhere the result is ignored, as the module
/// ignores it).
void RequireConverted(const TextFunctions& functions, const void* text, quiran::CodePage code_page,
                      const std::u16string& expected, const std::string& shown = std::string(),
                      bool require_free = true) {
  ConvertedText converted(functions, text, code_page, shown.empty() ? Printable(expected) : shown);
  Require(converted.result() >= 0, converted.what() + " failed: " + ResultText(converted.result()));
  const std::u16string got = converted.text();
  Require(got == expected,
          converted.what() + " gave " +
              (shown.empty() ? Printable(got)
                             : "a text that differs from unit " +
                                   std::to_string(FirstDifference(got, expected)) + " on") +
              " (" + std::to_string(converted.buffer().length) + " units, not " +
              std::to_string(expected.size()) + ")");
  Require(expected.empty() || converted.buffer().data != nullptr,
          converted.what() + " filled no data pointer");
  if (converted.buffer().data != nullptr && require_free) {
    converted.Free();
  }
}

}  // namespace

void ResolveTextFunctionsCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  // The returned pointers are dropped: the Require inside Resolve is the whole test.
  ResolveConvert(root);
  ResolveCompare(root);
}

void ConvertTextCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  const TextFunctions functions{root, ResolveConvert(root), nullptr};
  // A field name as the module passes one, and a path component.
  RequireConverted(functions, "field_name", quiran::NarrowTextCodePage, u"field_name");
  const std::basic_string<ulk_wchar16> component = Wide(u"wide.p\u00E4th");
  RequireConverted(functions, component.c_str(), quiran::Utf16CodePage, u"wide.p\u00E4th");
  RequireConverted(functions, "", quiran::NarrowTextCodePage, u"");
  // Field names in UTF-8 beyond ASCII: two-byte, and four-byte letters (two UTF-16 units).
  RequireConverted(functions,
                   "gr\xC3\xB6\xC3\x9F"
                   "e",
                   quiran::NarrowTextCodePage, u"gr\u00F6\u00DFe");
  RequireConverted(functions, "\xC5\x81uk", quiran::NarrowTextCodePage, u"\u0141uk");
  RequireConverted(functions, "a\xF0\x9F\x98\x80x", quiran::NarrowTextCodePage, u"a\U0001F600x");
  const std::basic_string<ulk_wchar16> astral = Wide(u"a\U0001F600y");
  RequireConverted(functions, astral.c_str(), quiran::Utf16CodePage, u"a\U0001F600y");

  // The kernel's choice: the module converts in -12 and 1200 only. A buffer that it
  // filled all the same goes back when `unknown` goes.
  ConvertedText unknown(functions, "field_name", UnknownCodePage, "\"field_name\"");
  if (unknown.result() >= 0) {
    Note("this kernel accepts KernelStringConvert in an unknown code page (0x7FFF), with " +
         ResultText(unknown.result()) + "; the module converts in -12 and 1200 only");
  }
}

void ConvertLongTextCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  const TextFunctions functions{root, ResolveConvert(root), nullptr};
  // Longer than a length byte holds, up to the most that the module lets the kernel read.
  const std::size_t lengths[] = {255, 256, 301, 4096, quiran::KernelTextMaxLength};
  for (const std::size_t length : lengths) {
    // Letters that change along the text, and a last one of its own.
    std::string narrow;
    for (std::size_t i = 0; i + 1 < length; ++i) {
      narrow.push_back(static_cast<char>('a' + i % 26));
    }
    narrow.push_back('Z');
    const std::u16string expected(narrow.begin(), narrow.end());
    const std::basic_string<ulk_wchar16> wide = Wide(expected);
    const std::string shown = std::to_string(length) + " letters";
    RequireConverted(functions, narrow.c_str(), quiran::NarrowTextCodePage, expected, shown, false);
    RequireConverted(functions, wide.c_str(), quiran::Utf16CodePage, expected, shown, false);
  }
}

void FreeTextCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  const TextFunctions functions{root, ResolveConvert(root), nullptr};
  std::uint64_t before = 0;
  const bool counted = context.adapter.LiveTextBuffers(&before);
  {
    // Three buffers live at once, as the module holds two per comparison on each thread;
    // the middle one is freed first.
    ConvertedText first(functions, "first_live_text", quiran::NarrowTextCodePage,
                        "\"first_live_text\"");
    ConvertedText middle(functions, "middle_text_one", quiran::NarrowTextCodePage,
                         "\"middle_text_one\"");
    ConvertedText last(functions, "last_live_texts", quiran::NarrowTextCodePage,
                       "\"last_live_texts\"");
    for (const ConvertedText* converted : {&first, &middle, &last}) {
      Require(converted->result() >= 0 && converted->buffer().data != nullptr,
              converted->what() + " failed: " + ResultText(converted->result()));
    }
    const ulk_wchar16* const first_data = first.buffer().data;
    const ulk_wchar16* const last_data = last.buffer().data;
    middle.Free();
    // A buffer of the same size next: a kernel that freed a live buffer hands it out again.
    ConvertedText next(functions, "next_live_texts", quiran::NarrowTextCodePage,
                       "\"next_live_texts\"");
    Require(next.result() >= 0, next.what() + " failed: " + ResultText(next.result()));
    Require(next.buffer().data != first_data && next.buffer().data != last_data,
            "FreeKernelMemory of one buffer freed another one that was still live: the next "
            "conversion handed out its memory again");
    Require(first.text() == u"first_live_text" && last.text() == u"last_live_texts",
            "FreeKernelMemory of one buffer changed the text of another one that was still "
            "live: " +
                Printable(first.text()) + ", " + Printable(last.text()));
  }
  if (!counted) {
    Note(
        "the adapter reports no live text buffer count (live_text_buffers): that "
        "FreeKernelMemory really frees each buffer is not proven; a memory checker "
        "(valgrind on Linux) shows it");
    return;
  }
  std::uint64_t after = 0;
  context.adapter.LiveTextBuffers(&after);
  Require(after == before,
          "after FreeKernelMemory of each of the 4 buffers that "
          "KernelStringConvert filled, the kernel holds " +
              std::to_string(after) + " live text buffers, not " + std::to_string(before) +
              " as before: FreeKernelMemory "
              "does not free them");
}

void CompareTextCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  const TextFunctions functions{root, ResolveConvert(root), ResolveCompare(root)};
  // The left texts come from 8-bit ASCII text, which the text-convert check covers too, so
  // that a fault of the UTF-16 or non-ASCII conversion fails that check rather than this
  // one. The right texts are UTF-16 in code page 1200, the only one the module compares in.
  ConvertedText left(functions, "alpha", quiran::NarrowTextCodePage, "\"alpha\"");
  Require(left.result() >= 0, left.what() + " failed: " + ResultText(left.result()));
  ConvertedText empty_left(functions, "", quiran::NarrowTextCodePage, "\"\"");
  Require(empty_left.result() >= 0,
          empty_left.what() + " failed: " + ResultText(empty_left.result()));
  ConvertedText auk(functions, "Auk", quiran::NarrowTextCodePage, "\"Auk\"");
  Require(auk.result() >= 0, auk.what() + " failed: " + ResultText(auk.result()));

  const std::basic_string<ulk_wchar16> alpha = Wide(u"alpha");
  const std::basic_string<ulk_wchar16> alphb = Wide(u"alphb");
  const std::basic_string<ulk_wchar16> alph = Wide(u"alph");
  const std::basic_string<ulk_wchar16> alphas = Wide(u"alphas");
  const std::basic_string<ulk_wchar16> capital_alpha = Wide(u"ALPHA");
  const std::basic_string<ulk_wchar16> auk_text = Wide(u"Auk");
  // U+0141 and U+4E41 share their low byte with 'A'.
  const std::basic_string<ulk_wchar16> l_stroke_uk = Wide(u"\u0141uk");
  const std::basic_string<ulk_wchar16> cjk_uk = Wide(u"\u4E41uk");
  const struct Case {
    const ConvertedText* left;
    const void* text;
    std::uint32_t byte_length;
    bool equal;
    const char* shown;
  } cases[] = {
      {&left, alpha.data(), 10, true, "\"alpha\" == \"alpha\""},
      {&left, alphb.data(), 10, false, "\"alpha\" != \"alphb\""},
      {&left, alph.data(), 8, false, "\"alpha\" != \"alph\""},
      {&left, alphas.data(), 12, false, "\"alpha\" != \"alphas\""},
      // The module compares an unnamed field as a null text of length 0.
      {&empty_left, nullptr, 0, true, "\"\" == null, 0 bytes"},
      {&left, nullptr, 0, false, "\"alpha\" != null, 0 bytes"},
      {&empty_left, alpha.data(), 10, false, "\"\" != \"alpha\""},
      {&auk, auk_text.data(), 6, true, "\"Auk\" == \"Auk\""},
      {&auk, l_stroke_uk.data(), 6, false, "\"Auk\" != \"\\u0141uk\""},
      {&auk, cjk_uk.data(), 6, false, "\"Auk\" != \"\\u4E41uk\""},
  };
  for (const Case& test : cases) {
    quiran::KernelTextBuffer buffer = test.left->buffer();
    const std::int32_t result =
        functions.compare(&buffer, 0, quiran::KernelTextMaxLength, test.text, test.byte_length,
                          quiran::Utf16CodePage, 0, 0);
    Require(test.equal ? result >= 0 : result < 0,
            std::string("KernelStringCompare ") + test.shown + " in code page 1200 gave " +
                ResultText(result) +
                (test.equal ? ", not a non-negative result" : ", not a negative result"));
  }
  // The kernel's choice: the module takes whatever it counts as equal.
  quiran::KernelTextBuffer buffer = left.buffer();
  const std::int32_t folded =
      functions.compare(&buffer, 0, quiran::KernelTextMaxLength, capital_alpha.data(), 10,
                        quiran::Utf16CodePage, 0, 0);
  if (folded >= 0) {
    Note(
        "this kernel compares field names without regard to case; names that differ only "
        "in case read the same field");
  }
}

void ResolveOncePerProcessCheck(const CheckContext& context) {
  if (context.shared_kernel) {
    Note(
        "not tried where every check shares one kernel: the text functions of an ended "
        "kernel on a later one");
    return;
  }
  quiran::KernelObject* root = context.adapter.Root();
  // Resolved on this kernel, as the first bridge of the process does, and never again.
  const quiran::KernelStringConvertFunction convert = ResolveConvert(root);
  const quiran::KernelStringCompareFunction compare = ResolveCompare(root);
  quiran_kernel_check_adapter later{};
  if (!context.adapter.ReplaceKernel(&later)) {
    Note(
        "not tried: the adapter cannot be ended (no close function), so no later kernel "
        "can be started");
    return;
  }
  const Adapter later_adapter(later);
  const TextFunctions functions{later_adapter.Root(), convert, compare};
  const std::string after = " with the functions that the ended kernel resolved";
  ConvertedText name(functions, "alpha", quiran::NarrowTextCodePage, "\"alpha\"");
  Require(name.result() >= 0 && name.text() == u"alpha",
          "on a later kernel of the process, " + name.what() + after + " gave " +
              ResultText(name.result()) + " and " + Printable(name.text()));
  const std::basic_string<ulk_wchar16> alpha = Wide(u"alpha");
  quiran::KernelTextBuffer buffer = name.buffer();
  const std::int32_t equal = compare(&buffer, 0, quiran::KernelTextMaxLength, alpha.data(), 10,
                                     quiran::Utf16CodePage, 0, 0);
  Require(equal >= 0,
          "on a later kernel of the process, KernelStringCompare \"alpha\" == "
          "\"alpha\"" +
              after + " gave " + ResultText(equal));
}

}  // namespace kernel_check
