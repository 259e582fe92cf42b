/*
 * Converts between UTF-8 and UTF-16 and quotes UTF-8 text for output. The two directions treat bad
 * input differently: Utf8ToUtf16 stops and reports failure, while Utf16ToUtf8 replaces what it
 * cannot pair and carries on. Quoted and Plain work byte by byte on UTF-8 and do not check that it
 * is well formed.
 */
#include "tools/quiran_sim/utf8.h"

#include <cstdint>
#include <cstdio>

namespace quiran_sim {

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  out->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t code = 0;
    std::size_t extra = 0;
    std::uint32_t minimum = 0;
    // The lead byte fixes the length of the sequence. 0x80 to 0xBF are continuation bytes, 0xC0
    // and 0xC1 could only start overlong forms, and 0xF5 upwards lies beyond U+10FFFF, so these
    // are refused here.
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      code = lead & 0x1Fu;
      extra = 1;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      code = lead & 0x0Fu;
      extra = 2;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      code = lead & 0x07u;
      extra = 3;
      minimum = 0x10000;
    } else {
      return false;
    }
    // Guards the reads of text[i + k] below: a two-byte lead as the last byte leaves 1 byte with
    // extra at 1, and is refused.
    if (text.size() - i <= extra) {
      return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) {
        return false;
      }
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
      code = (code << 6) | (next & 0x3Fu);
    }
    // Catches what the lead byte alone cannot show: overlong forms such as E0 80 80, values past
    // the end such as F4 90 80 80, and encoded surrogates.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) {
      return false;
    }
    // U+1F600 becomes 0xF600 after the subtraction, which splits into 0x3D and 0x200 and gives the
    // pair D83D DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FFu)));
    } else {
      out->push_back(static_cast<char16_t>(code));
    }
    i += extra + 1;
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t code = text[i];
    // The bound on i + 1 comes before the read of text[i + 1], so a high surrogate at the very end
    // falls through to the replacement below.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code < 0xE000) {
      code = 0xFFFD;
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

std::string Plain(std::string_view utf8) {
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\' || byte < 0x20 || byte == 0x7F) {
      return Quoted(utf8);
    }
  }
  return std::string(utf8);
}

std::string Quoted(std::string_view utf8) {
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof(escape), "\\u%04x", static_cast<unsigned>(byte));
          out += escape;
        } else {
          out.push_back(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace quiran_sim
