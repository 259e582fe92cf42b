// The kernel's two text functions. They are process-wide, not per kernel: the module
// keeps the resolved pointers for the life of the process and uses them for every
// bridge. So are the buffers they hand out, their counters and their call record.
#pragma once

#include "platform/seams/failure_switch.h"
#include "quiran_bridge/base.h"
#include "quiran_bridge/kernel.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

/// (out, 0, max, text, 0, code_page): reads zero-terminated text, UTF-8 for
/// NarrowTextCodePage and UTF-16 for Utf16CodePage, at most `max` code units of it, and
/// fills `out` with a UTF-16 copy that the kernel allocated (terminated by a zero that
/// `length` does not count) and FreeKernelMemory frees. A null `out` or `text`, or another
/// code page, fails with KernelInvalidArgument and fills nothing; so does a conversion
/// that finds no memory, with KernelOutOfMemory.
std::int32_t ULK_CALL KernelStringConvert(quiran::KernelTextBuffer* out, std::uint32_t,
                                          std::uint32_t max, const void* text, std::uint32_t,
                                          quiran::CodePage code_page) noexcept;

/// (left, 0, max, text, byte_length, code_page, 0, 0): compares the UTF-16 text of `left`
/// with the `byte_length` bytes at `text` in `code_page`, code unit by code unit, at most
/// `max` units of each. 0 when equal, KernelTextsDiffer otherwise; KernelInvalidArgument
/// for a null `left`, a null text with a length, an odd UTF-16 byte length or another code
/// page; KernelOutOfMemory when no memory is left to read the texts.
std::int32_t ULK_CALL KernelStringCompare(quiran::KernelTextBuffer* left, std::uint32_t,
                                          std::uint32_t max, const void* text,
                                          std::uint32_t byte_length, quiran::CodePage code_page,
                                          std::uint32_t, std::uint32_t) noexcept;

/// Counts the conversions that would hand out a buffer (valid arguments): the armed one
/// is refused with KernelOutOfMemory and fills nothing, as a kernel out of memory does.
ulk::platform::FailureSwitch& ConversionFailure();

/// Counts since the last reset; `live_buffers` is how many are handed out now.
struct TextFunctionCounts {
  std::size_t live_buffers = 0;
  std::uint32_t conversions = 0;  ///< successful KernelStringConvert calls
  std::uint32_t comparisons = 0;  ///< successful KernelStringCompare calls
  std::uint32_t frees = 0;        ///< buffers given back through FreeKernelMemory
  /// FreeKernelMemory of memory that is not a live buffer (null included); never freed.
  std::uint32_t bad_frees = 0;
  /// Conversions into a buffer whose three words were not all zero.
  std::uint32_t unzeroed_buffers = 0;
  /// Calls of either function that failed.
  std::uint32_t failed_calls = 0;
};

TextFunctionCounts TextCounts();
/// Counts and call record back to empty; live buffers stay live and counted.
void ResetTextCounts();

enum class TextFunction : std::uint8_t { Convert, Compare };

/// One call of a text function.
struct TextCall {
  TextFunction function = TextFunction::Convert;
  /// Convert's out buffer or Compare's left buffer.
  const void* buffer = nullptr;
  const void* text = nullptr;
  /// Every other argument in order: Convert (second, max, fifth, code page), Compare
  /// (second, max, byte length, code page, seventh, eighth); the code page as its bits.
  std::vector<std::uint32_t> args;
  /// The text at `text` as the function read it, and for Compare the left buffer's text.
  std::u16string text_read;
  std::u16string left_text;
  std::int32_t result = 0;
};

/// The calls of both functions since the last ResetTextCounts: the first
/// DefaultRecordLimit unless a limit is set (all are counted in TextCounts).
std::vector<TextCall> TextCalls();
/// How many calls TextCalls holds now.
std::size_t RecordedTextCalls();
/// Off, calls are only counted.
void SetTextCallRecording(bool enabled);
/// Keeps at most `limit` calls from now (NoRecordLimit: every call).
void SetTextCallLimit(std::size_t limit);

/// From now on KernelStringConvert refuses each of `texts`, as read in either code page,
/// with KernelInvalidArgument and fills nothing, as the kernel refuses text that it cannot
/// represent. An empty list refuses nothing again.
void RefuseConversions(std::vector<std::u16string> texts);

/// FreeKernelMemory's work: frees `memory` and returns true when it is a live buffer;
/// otherwise counts a bad free, touches nothing and returns false.
bool FreeKernelBuffer(void* memory);
bool IsLiveKernelBuffer(const void* memory);

/// Text in the module's wide character type, from test literals (u"...").
using WideString = std::basic_string<ulk::wchar16>;
WideString ToWide(std::u16string_view text);
std::u16string ToU16(const ulk::wchar16* text, std::size_t length);
/// The text a buffer holds: `length` units at `data`, empty for null data.
std::u16string BufferText(const quiran::KernelTextBuffer& buffer);

}  // namespace sim
