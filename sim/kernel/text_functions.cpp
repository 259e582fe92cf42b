/*
 * Converts and compares text for the module and keeps account of it. The two noexcept entry points
 * start a TextCall and pass the work to Convert or Compare; success, refusal and lack of memory
 * all end in Finish, which counts and records the call under one lock. A converted buffer enters
 * the live set before it is handed out and leaves it in FreeKernelBuffer, so a foreign or repeated
 * free is recognised by its address. Refused texts have a mutex of their own, which is released
 * before the state's mutex is taken.
 */
#include "sim/kernel/text_functions.h"

#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/bounded_record.h"
#include "sim/kernel/kernel_results.h"
#include "sim/utf8.h"

#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <type_traits>

namespace sim {

// Convertible rather than the same type: a pointer to a noexcept function also fits a function
// type declared without noexcept.
static_assert(
    std::is_convertible_v<decltype(&KernelStringConvert), quiran::KernelStringConvertFunction>,
    "the module calls KernelStringConvert through this type");
static_assert(
    std::is_convertible_v<decltype(&KernelStringCompare), quiran::KernelStringCompareFunction>,
    "the module calls KernelStringCompare through this type");

namespace {

struct TextState {
  Mutex mutex;
  // Addresses only: between Convert and FreeKernelBuffer nothing here owns the memory.
  std::set<const void*> live ULK_GUARDED_BY(mutex);
  TextFunctionCounts counts ULK_GUARDED_BY(mutex);  // live_buffers unused
  // Its entries only under mutex; its switches and counts are atomics, read without it.
  BoundedRecord<TextCall> calls;
};

// Never destroyed: the module may free a buffer from a static destructor of its own, and
// buffers still live at exit stay reachable (leaks are asserted through TextCounts).
TextState& State() {
  static TextState* const state = new TextState;
  return *state;
}

std::uint32_t Bits(quiran::CodePage code_page) {
  return static_cast<std::uint32_t>(code_page);
}

// Counts and records in one locked step, so TextCounts and TextCalls cannot catch a call half
// entered. A failed conversion into an unzeroed buffer raises both failed_calls and
// unzeroed_buffers. Because this is noexcept, nothing thrown here can reach the entry points'
// catch blocks, which would count the call twice.
void Finish(TextCall call, bool succeeded, bool unzeroed) noexcept {
  TextState& state = State();
  MutexLock lock(state.mutex);
  if (!succeeded) {
    ++state.counts.failed_calls;
  } else if (call.function == TextFunction::Convert) {
    ++state.counts.conversions;
  } else {
    ++state.counts.comparisons;
  }
  if (unzeroed) {
    ++state.counts.unzeroed_buffers;
  }
  state.calls.Add(std::move(call));
}

std::u16string ReadZeroTerminatedUtf16(const ulk::wchar16* text, std::uint32_t max) {
  std::u16string read;
  // The limit is tested before the unit is read, so text of exactly max units needs no terminating
  // zero, and a max of 0 reads nothing.
  for (std::uint32_t i = 0; i < max && text[i] != 0; ++i) {
    read.push_back(static_cast<char16_t>(text[i]));
  }
  return read;
}

/// The texts that conversions refuse, apart from the counts: tests set them rarely.
struct Refusals {
  Mutex mutex;
  std::set<std::u16string> texts ULK_GUARDED_BY(mutex);
};

Refusals& TheRefusals() {
  static Refusals* const refusals = new Refusals;
  return *refusals;
}

bool Refused(const std::u16string& text) {
  Refusals& refusals = TheRefusals();
  MutexLock lock(refusals.mutex);
  return refusals.texts.count(text) != 0;
}

}  // namespace

namespace {

// The conversion's work; throws std::bad_alloc when no memory is left, with `out`
// untouched and nothing handed out.
std::int32_t Convert(TextCall& call, quiran::KernelTextBuffer* out, std::uint32_t max,
                     const void* text, quiran::CodePage code_page, bool unzeroed) {
  if (code_page == quiran::NarrowTextCodePage) {
    const char* narrow = static_cast<const char*>(text);
    // Narrow text needs its terminating zero even beyond max, because the limit counts decoded
    // UTF-16 units, not bytes. The cut can therefore fall between the two halves of a surrogate
    // pair.
    call.text_read = DecodeUtf8(std::string_view(narrow, std::strlen(narrow)));
    if (call.text_read.size() > max) {
      call.text_read.resize(max);
    }
  } else {
    call.text_read = ReadZeroTerminatedUtf16(static_cast<const ulk::wchar16*>(text), max);
  }
  // Matches the whole text after the cut to max: with "abcd" refused, a max of 3 reads "abc",
  // which passes.
  if (Refused(call.text_read)) {
    call.result = KernelInvalidArgument;
    Finish(std::move(call), false, unzeroed);
    return KernelInvalidArgument;
  }
  std::unique_ptr<ulk::wchar16[]> data(new ulk::wchar16[call.text_read.size() + 1]);
  for (std::size_t i = 0; i < call.text_read.size(); ++i) {
    data[i] = static_cast<ulk::wchar16>(call.text_read[i]);
  }
  data[call.text_read.size()] = 0;
  {
    // The inner block gives up the mutex before Finish locks it again.
    TextState& state = State();
    MutexLock lock(state.mutex);
    // The insert may throw for lack of memory. At this point data still owns the array and the out
    // buffer is unwritten, so nothing leaks; releasing first would lose the array.
    state.live.insert(data.get());
  }
  out->data = data.release();
  // The zero is left out: "abc" allocates 4 units and reports 3. Read the size before Finish,
  // which moves the text away.
  out->length = static_cast<std::uint32_t>(call.text_read.size());
  out->reserved = 0;
  call.result = KernelOk;
  Finish(std::move(call), true, unzeroed);
  return KernelOk;
}

// A call that found no memory, recorded with its pointers only.
std::int32_t OutOfMemory(TextFunction function, const void* buffer, const void* text,
                         bool unzeroed) noexcept {
  // A new record, since one with empty strings and no arguments can be built without allocating.
  TextCall failed;
  failed.function = function;
  failed.buffer = buffer;
  failed.text = text;
  failed.result = KernelOutOfMemory;
  Finish(std::move(failed), false, unzeroed);
  return KernelOutOfMemory;
}

// Arguments as the record keeps them; none when no memory is left for them.
std::vector<std::uint32_t> RecordedArgs(std::initializer_list<std::uint32_t> args) noexcept {
  // The entry points call this outside their try blocks; as they are noexcept, an exception
  // leaving here would end the process.
  try {
    return args;
  } catch (...) {
    return {};
  }
}

}  // namespace

std::int32_t ULK_CALL KernelStringConvert(quiran::KernelTextBuffer* out, std::uint32_t second,
                                          std::uint32_t max, const void* text, std::uint32_t fifth,
                                          quiran::CodePage code_page) noexcept {
  TextCall call;
  call.function = TextFunction::Convert;
  call.buffer = out;
  call.text = text;
  call.args = RecordedArgs({second, max, fifth, Bits(code_page)});
  const bool known_code_page =
      code_page == quiran::NarrowTextCodePage || code_page == quiran::Utf16CodePage;
  // Checked before the out buffer is inspected below, so a call refused here never counts as
  // unzeroed.
  if (out == nullptr || text == nullptr || !known_code_page) {
    call.result = KernelInvalidArgument;
    Finish(std::move(call), false, false);
    return KernelInvalidArgument;
  }
  const bool unzeroed = out->data != nullptr || out->length != 0 || out->reserved != 0;
  // Asked before the text is read, so a conversion that is then refused for its text has passed
  // the switch too.
  if (ConversionFailure().NextFails()) {
    call.result = KernelOutOfMemory;
    Finish(std::move(call), false, unzeroed);
    return KernelOutOfMemory;
  }
  try {
    return Convert(call, out, max, text, code_page, unzeroed);
  } catch (...) {
    return OutOfMemory(TextFunction::Convert, out, text, unzeroed);
  }
}

namespace {

// The comparison's work; throws std::bad_alloc when no memory is left for the texts.
std::int32_t Compare(TextCall& call, quiran::KernelTextBuffer* left, std::uint32_t max,
                     const void* text, std::uint32_t byte_length, quiran::CodePage code_page) {
  // Null pointers are accepted for empty text: null data with length 0 against null text with 0
  // bytes compares equal.
  bool valid = left != nullptr && (left->data != nullptr || left->length == 0) &&
               (text != nullptr || byte_length == 0);
  // Six bytes make three units; five fail this test and, not being narrow, end as invalid. The
  // byte length alone bounds the text, so zeros inside it are compared like other units.
  if (valid && code_page == quiran::Utf16CodePage && byte_length % 2 == 0) {
    call.text_read = ToU16(static_cast<const ulk::wchar16*>(text), byte_length / 2);
  } else if (valid && code_page == quiran::NarrowTextCodePage) {
    call.text_read = DecodeUtf8(std::string_view(static_cast<const char*>(text), byte_length));
  } else {
    valid = false;
  }
  if (!valid) {
    call.result = KernelInvalidArgument;
    Finish(std::move(call), false, false);
    return KernelInvalidArgument;
  }
  call.left_text = BufferText(*left);
  // Only the views are cut, so the record keeps both texts whole. "ab" and "abc" are equal with a
  // max of 2 and differ with 3. The views point into call and must not be used once Finish has
  // moved it.
  const std::u16string_view left_text = std::u16string_view(call.left_text).substr(0, max);
  const std::u16string_view right_text = std::u16string_view(call.text_read).substr(0, max);
  call.result = left_text == right_text ? KernelOk : KernelTextsDiffer;
  const std::int32_t result = call.result;
  // Differing texts are still a successful comparison; only calls that could not compare count as
  // failed.
  Finish(std::move(call), true, false);
  return result;
}

}  // namespace

std::int32_t ULK_CALL KernelStringCompare(quiran::KernelTextBuffer* left, std::uint32_t second,
                                          std::uint32_t max, const void* text,
                                          std::uint32_t byte_length, quiran::CodePage code_page,
                                          std::uint32_t seventh, std::uint32_t eighth) noexcept {
  TextCall call;
  call.function = TextFunction::Compare;
  call.buffer = left;
  call.text = text;
  call.args = RecordedArgs({second, max, byte_length, Bits(code_page), seventh, eighth});
  try {
    return Compare(call, left, max, text, byte_length, code_page);
  } catch (...) {
    return OutOfMemory(TextFunction::Compare, left, text, false);
  }
}

ulk::platform::FailureSwitch& ConversionFailure() {
  static ulk::platform::FailureSwitch failure;  // constant-initialised: no order at start-up
  return failure;
}

TextFunctionCounts TextCounts() {
  TextState& state = State();
  MutexLock lock(state.mutex);
  TextFunctionCounts counts = state.counts;
  // Taken from the set on each query, so a reset of the counts cannot lose track of buffers still
  // handed out.
  counts.live_buffers = state.live.size();
  return counts;
}

void ResetTextCounts() {
  TextState& state = State();
  MutexLock lock(state.mutex);
  state.counts = TextFunctionCounts();
  state.calls.Clear();
}

std::vector<TextCall> TextCalls() {
  TextState& state = State();
  MutexLock lock(state.mutex);
  return state.calls.entries();
}

std::size_t RecordedTextCalls() {
  return State().calls.kept();
}

void SetTextCallRecording(bool enabled) {
  State().calls.set_enabled(enabled);
}

void SetTextCallLimit(std::size_t limit) {
  State().calls.set_limit(limit);
}

void RefuseConversions(std::vector<std::u16string> texts) {
  Refusals& refusals = TheRefusals();
  MutexLock lock(refusals.mutex);
  // Replaces the earlier list rather than adding to it.
  refusals.texts = std::set<std::u16string>(texts.begin(), texts.end());
}

bool FreeKernelBuffer(void* memory) {
  TextState& state = State();
  {
    MutexLock lock(state.mutex);
    // Erasing under the lock decides who frees: of two threads passing the same address, one goes
    // on to delete and the other counts a bad free. The erase must also come before the delete.
    // Otherwise the allocator could give the address to a new conversion, whose live entry this
    // erase would then remove.
    if (state.live.erase(memory) == 0) {
      ++state.counts.bad_frees;
      return false;
    }
    ++state.counts.frees;
  }
  // The type must match the array that Convert allocated with new[].
  delete[] static_cast<ulk::wchar16*>(memory);
  return true;
}

bool IsLiveKernelBuffer(const void* memory) {
  TextState& state = State();
  MutexLock lock(state.mutex);
  return state.live.count(memory) != 0;
}

WideString ToWide(std::u16string_view text) {
  WideString wide;
  wide.reserve(text.size());
  for (char16_t unit : text) {
    wide.push_back(static_cast<ulk::wchar16>(unit));
  }
  return wide;
}

// Copies unit by unit without looking for a zero or checking surrogates; a null text is fine only
// with length 0.
std::u16string ToU16(const ulk::wchar16* text, std::size_t length) {
  std::u16string units;
  units.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    units.push_back(static_cast<char16_t>(text[i]));
  }
  return units;
}

std::u16string BufferText(const quiran::KernelTextBuffer& buffer) {
  // Null data yields empty text whatever the length says, so a buffer with a null pointer and a
  // length is not read.
  return buffer.data == nullptr ? std::u16string() : ToU16(buffer.data, buffer.length);
}

}  // namespace sim
