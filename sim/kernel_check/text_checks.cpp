/*
 * Checks the text functions that a kernel hands out by id, and the return of the buffers they
 * fill. A check first resolves the functions it needs from the root, then converts sample text
 * into buffers owned by ConvertedText, and judges either the UTF-16 read back or the sign of a
 * comparison. The root travels along in TextFunctions because buffers must go back through it.
 */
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

// Tests the result before the text, so that a failed conversion is reported with its result code
// and not as wrong text. An empty text may come back with a null data pointer, and then there is
// nothing to free; otherwise the buffer is freed explicitly, which makes a refusal by
// FreeKernelMemory fail the check.
void RequireConverted(const TextFunctions& functions, const void* text, quiran::CodePage code_page,
                      const std::u16string& expected) {
  ConvertedText converted(functions, text, code_page, Printable(expected));
  Require(converted.result() >= 0, converted.what() + " failed: " + ResultText(converted.result()));
  Require(converted.text() == expected, converted.what() + " gave " + Printable(converted.text()) +
                                            " (" + std::to_string(converted.buffer().length) +
                                            " units)");
  Require(expected.empty() || converted.buffer().data != nullptr,
          converted.what() + " filled no data pointer");
  if (converted.buffer().data != nullptr) {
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
  // Nine units, one of them outside ASCII, so a kernel that handles only 7-bit characters is
  // noticed. The string stays in a variable because the call below uses its pointer.
  const std::basic_string<ulk_wchar16> component = Wide(u"wide.p\u00E4th");
  RequireConverted(functions, component.c_str(), quiran::Utf16CodePage, u"wide.p\u00E4th");
  RequireConverted(functions, "", quiran::NarrowTextCodePage, u"");

  // Should the kernel fill a buffer in spite of the unknown code page, the destructor still gives
  // it back.
  ConvertedText refused(functions, "field_name", UnknownCodePage, "\"field_name\"");
  Require(refused.result() < 0,
          refused.what() + " was not refused: it gave " + ResultText(refused.result()));
}

void CompareTextCheck(const CheckContext& context) {
  quiran::KernelObject* root = context.adapter.Root();
  const TextFunctions functions{root, ResolveConvert(root), ResolveCompare(root)};
  // The left texts come from 8-bit text, which the text-convert check covers too, so that
  // a fault of the UTF-16 conversion fails that check rather than this one.
  ConvertedText left(functions, "alpha", quiran::NarrowTextCodePage, "\"alpha\"");
  // Both left texts must have converted before any comparison, or a wrong verdict below could come
  // from a bad left side.
  Require(left.result() >= 0, left.what() + " failed: " + ResultText(left.result()));
  ConvertedText empty_left(functions, "", quiran::NarrowTextCodePage, "\"\"");
  Require(empty_left.result() >= 0,
          empty_left.what() + " failed: " + ResultText(empty_left.result()));

  const std::basic_string<ulk_wchar16> alpha = Wide(u"alpha");
  const std::basic_string<ulk_wchar16> alphb = Wide(u"alphb");
  const std::basic_string<ulk_wchar16> alph = Wide(u"alph");
  const std::basic_string<ulk_wchar16> alphas = Wide(u"alphas");
  // The length is in bytes, not characters: "alpha" is 10 bytes in UTF-16 and 5 in 8-bit text.
  // "alph" (8) and "alphas" (12) agree with "alpha" as far as the shorter text goes, so they catch
  // a kernel that stops comparing there. The entries only point at the strings and buffers above,
  // which have to live until the loop ends.
  const struct Case {
    const ConvertedText* left;
    const void* text;
    std::uint32_t byte_length;
    quiran::CodePage code_page;
    bool equal;
    const char* shown;
  } cases[] = {
      {&left, alpha.data(), 10, quiran::Utf16CodePage, true, "\"alpha\" == UTF-16 \"alpha\""},
      {&left, alphb.data(), 10, quiran::Utf16CodePage, false, "\"alpha\" != UTF-16 \"alphb\""},
      {&left, alph.data(), 8, quiran::Utf16CodePage, false, "\"alpha\" != UTF-16 \"alph\""},
      {&left, alphas.data(), 12, quiran::Utf16CodePage, false, "\"alpha\" != UTF-16 \"alphas\""},
      {&left, "alpha", 5, quiran::NarrowTextCodePage, true, "\"alpha\" == 8-bit \"alpha\""},
      {&left, "alphb", 5, quiran::NarrowTextCodePage, false, "\"alpha\" != 8-bit \"alphb\""},
      {&left, "beta", 4, quiran::NarrowTextCodePage, false, "\"alpha\" != 8-bit \"beta\""},
      // The module compares an unnamed field as a null text of length 0.
      {&empty_left, nullptr, 0, quiran::Utf16CodePage, true, "\"\" == UTF-16 null, 0 bytes"},
      {&left, nullptr, 0, quiran::Utf16CodePage, false, "\"alpha\" != UTF-16 null, 0 bytes"},
      {&empty_left, alpha.data(), 10, quiran::Utf16CodePage, false, "\"\" != UTF-16 \"alpha\""},
  };
  for (const Case& test : cases) {
    // The kernel gets a copy of the buffer's header, so nothing it writes there can change the
    // pointer that ConvertedText later frees. The characters themselves are shared.
    quiran::KernelTextBuffer buffer = test.left->buffer();
    const std::int32_t result = functions.compare(
        &buffer, 0, quiran::KernelTextMaxLength, test.text, test.byte_length, test.code_page, 0, 0);
    // Only the sign counts: equal texts may give any non-negative result, not just 0.
    Require(test.equal ? result >= 0 : result < 0,
            std::string("KernelStringCompare ") + test.shown + " gave " + ResultText(result) +
                (test.equal ? ", not a non-negative result" : ", not a negative result"));
  }
}

}  // namespace kernel_check
