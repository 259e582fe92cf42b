#include "sim/kernel/text_functions.h"

#include "sim/kernel/annotated_mutex.h"
#include "sim/kernel/kernel_results.h"

#include <atomic>
#include <cstring>
#include <set>
#include <type_traits>

namespace sim {

static_assert(
    std::is_convertible_v<decltype(&KernelStringConvert), quiran::KernelStringConvertFunction>,
    "the module calls KernelStringConvert through this type");
static_assert(
    std::is_convertible_v<decltype(&KernelStringCompare), quiran::KernelStringCompareFunction>,
    "the module calls KernelStringCompare through this type");

namespace {

struct TextState {
  Mutex mutex;
  std::set<const void*> live ULK_GUARDED_BY(mutex);
  TextFunctionCounts counts ULK_GUARDED_BY(mutex);  // live_buffers unused
  std::vector<TextCall> calls ULK_GUARDED_BY(mutex);
  std::atomic<bool> recording{true};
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

void Finish(TextCall call, bool succeeded, bool unzeroed) {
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
  if (state.recording.load()) {
    state.calls.push_back(std::move(call));
  }
}

std::u16string ReadZeroTerminatedUtf16(const ulk::wchar16* text, std::uint32_t max) {
  std::u16string read;
  for (std::uint32_t i = 0; i < max && text[i] != 0; ++i) {
    read.push_back(static_cast<char16_t>(text[i]));
  }
  return read;
}

void AppendCodePoint(std::uint32_t code_point, std::u16string* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<char16_t>(code_point));
  } else {
    code_point -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  }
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

std::u16string DecodeUtf8(std::string_view bytes) {
  constexpr char16_t Replacement = 0xFFFD;
  std::u16string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = 0;
    std::uint32_t code_point = 0;
    std::uint32_t least = 0;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code_point = lead & 0x1Fu;
      least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code_point = lead & 0x0Fu;
      least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code_point = lead & 0x07u;
      least = 0x10000;
    }
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      code_point = (code_point << 6) | (next & 0x3Fu);
    }
    valid = valid && code_point >= least && code_point <= 0x10FFFF &&
            (code_point < 0xD800 || code_point > 0xDFFF);
    if (!valid) {
      out.push_back(Replacement);
      ++i;
      continue;
    }
    AppendCodePoint(code_point, &out);
    i += length;
  }
  return out;
}

std::int32_t ULK_CALL KernelStringConvert(quiran::KernelTextBuffer* out, std::uint32_t second,
                                          std::uint32_t max, const void* text, std::uint32_t fifth,
                                          quiran::CodePage code_page) noexcept {
  TextCall call;
  call.function = TextFunction::Convert;
  call.buffer = out;
  call.text = text;
  call.args = {second, max, fifth, Bits(code_page)};
  const bool known_code_page =
      code_page == quiran::NarrowTextCodePage || code_page == quiran::Utf16CodePage;
  if (out == nullptr || text == nullptr || !known_code_page) {
    call.result = KernelInvalidArgument;
    Finish(std::move(call), false, false);
    return KernelInvalidArgument;
  }
  const bool unzeroed = out->data != nullptr || out->length != 0 || out->reserved != 0;
  if (ConversionFailure().NextFails()) {
    call.result = KernelOutOfMemory;
    Finish(std::move(call), false, unzeroed);
    return KernelOutOfMemory;
  }
  if (code_page == quiran::NarrowTextCodePage) {
    const char* narrow = static_cast<const char*>(text);
    call.text_read = DecodeUtf8(std::string_view(narrow, std::strlen(narrow)));
    if (call.text_read.size() > max) {
      call.text_read.resize(max);
    }
  } else {
    call.text_read = ReadZeroTerminatedUtf16(static_cast<const ulk::wchar16*>(text), max);
  }
  if (Refused(call.text_read)) {
    call.result = KernelInvalidArgument;
    Finish(std::move(call), false, unzeroed);
    return KernelInvalidArgument;
  }
  auto* data = new ulk::wchar16[call.text_read.size() + 1];
  for (std::size_t i = 0; i < call.text_read.size(); ++i) {
    data[i] = static_cast<ulk::wchar16>(call.text_read[i]);
  }
  data[call.text_read.size()] = 0;
  {
    TextState& state = State();
    MutexLock lock(state.mutex);
    state.live.insert(data);
  }
  out->data = data;
  out->length = static_cast<std::uint32_t>(call.text_read.size());
  out->reserved = 0;
  call.result = KernelOk;
  Finish(std::move(call), true, unzeroed);
  return KernelOk;
}

std::int32_t ULK_CALL KernelStringCompare(quiran::KernelTextBuffer* left, std::uint32_t second,
                                          std::uint32_t max, const void* text,
                                          std::uint32_t byte_length, quiran::CodePage code_page,
                                          std::uint32_t seventh, std::uint32_t eighth) noexcept {
  TextCall call;
  call.function = TextFunction::Compare;
  call.buffer = left;
  call.text = text;
  call.args = {second, max, byte_length, Bits(code_page), seventh, eighth};
  bool valid = left != nullptr && (left->data != nullptr || left->length == 0) &&
               (text != nullptr || byte_length == 0);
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
  const std::u16string_view left_text = std::u16string_view(call.left_text).substr(0, max);
  const std::u16string_view right_text = std::u16string_view(call.text_read).substr(0, max);
  call.result = left_text == right_text ? KernelOk : KernelTextsDiffer;
  const std::int32_t result = call.result;
  Finish(std::move(call), true, false);
  return result;
}

ulk::platform::FailureSwitch& ConversionFailure() {
  static ulk::platform::FailureSwitch failure;  // constant-initialised: no order at start-up
  return failure;
}

TextFunctionCounts TextCounts() {
  TextState& state = State();
  MutexLock lock(state.mutex);
  TextFunctionCounts counts = state.counts;
  counts.live_buffers = state.live.size();
  return counts;
}

void ResetTextCounts() {
  TextState& state = State();
  MutexLock lock(state.mutex);
  state.counts = TextFunctionCounts();
  state.calls.clear();
}

std::vector<TextCall> TextCalls() {
  TextState& state = State();
  MutexLock lock(state.mutex);
  return state.calls;
}

void SetTextCallRecording(bool enabled) {
  State().recording = enabled;
}

void RefuseConversions(std::vector<std::u16string> texts) {
  Refusals& refusals = TheRefusals();
  MutexLock lock(refusals.mutex);
  refusals.texts = std::set<std::u16string>(texts.begin(), texts.end());
}

bool FreeKernelBuffer(void* memory) {
  TextState& state = State();
  {
    MutexLock lock(state.mutex);
    if (state.live.erase(memory) == 0) {
      ++state.counts.bad_frees;
      return false;
    }
    ++state.counts.frees;
  }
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

std::u16string ToU16(const ulk::wchar16* text, std::size_t length) {
  std::u16string units;
  units.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    units.push_back(static_cast<char16_t>(text[i]));
  }
  return units;
}

std::u16string BufferText(const quiran::KernelTextBuffer& buffer) {
  return buffer.data == nullptr ? std::u16string() : ToU16(buffer.data, buffer.length);
}

}  // namespace sim
