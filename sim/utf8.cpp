/*
 * Converts text between UTF-8 and UTF-16. Decoding takes one sequence at a time from SequenceAt
 * and passes its code point to AppendUtf16; what happens at a malformed byte is the caller's
 * choice. Encoding goes the other way, joins surrogate pairs and replaces a surrogate that stands
 * alone, so its output is well-formed UTF-8.
 */
#include "sim/utf8.h"

namespace sim {

namespace {

constexpr char16_t Replacement = 0xFFFD;

/// The length of the well-formed sequence at `bytes[at]` with its code point, or 0.
std::size_t SequenceAt(std::string_view bytes, std::size_t at, std::uint32_t* code_point) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  // The lead byte sets the length, the first payload bits and the least code point that needs this
  // length. For E2 82 AC the code starts as 2, becomes 0x82 and ends as 0x20AC.
  if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    code = lead & 0x1Fu;
    least = 0x80;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    code = lead & 0x0Fu;
    least = 0x800;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    code = lead & 0x07u;
    least = 0x10000;
  } else {
    return 0;  // a continuation byte, C0, C1 or F5 to FF
  }
  if (bytes.size() - at < length) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0u) != 0x80u) {
      return 0;
    }
    code = (code << 6) | (next & 0x3Fu);
  }
  // Refuses what the lead byte alone cannot show: overlong forms (E0 80 80 gives 0, below 0x800),
  // surrogates (ED A0 80 gives 0xD800) and values past the Unicode range (F4 90 80 80 gives
  // 0x110000).
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
    return 0;
  }
  *code_point = code;
  return length;
}

void AppendUtf16(std::uint32_t code_point, std::u16string* out) {
  if (code_point < 0x10000) {
    out->push_back(static_cast<char16_t>(code_point));
  } else {
    // For 0x1F600 the remainder is 0xF600, which splits into D83D and DE00.
    code_point -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FFu)));
  }
}

}  // namespace

std::optional<std::u16string> DecodeUtf8(std::string_view bytes, MalformedUtf8 malformed) {
  std::u16string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::uint32_t code_point = 0;
    const std::size_t length = SequenceAt(bytes, i, &code_point);
    if (length != 0) {
      AppendUtf16(code_point, &out);
      i += length;
    } else if (malformed == MalformedUtf8::Replace) {
      out.push_back(Replacement);
      // Moves on by one byte only, so a valid character after a broken sequence is kept: E2 82 41
      // gives two replacements and then "A".
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::u16string DecodeUtf8(std::string_view bytes) {
  // With Replace the other overload has no path to nullopt, so the dereference holds.
  return *DecodeUtf8(bytes, MalformedUtf8::Replace);
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    // A high surrogate counts only with a low one right behind it; both are then consumed as one
    // code point.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = Replacement;
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return out;
}

}  // namespace sim
