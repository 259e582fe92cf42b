// The one UTF-8 decoder in both of its modes, and the encoder back.
#include "sim/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using sim::MalformedUtf8;

// Runs each byte string through both modes and compares with two expected results, because the
// modes differ only for malformed text: one substitutes, the other gives no text at all.
TEST(Utf8, DecodesInBothModes) {
  struct Case {
    const char* what;
    std::string bytes;
    /// Replace mode: each byte that starts no well-formed sequence is one U+FFFD.
    std::u16string replaced;
    /// Refuse mode: nothing for malformed text.
    std::optional<std::u16string> refused;
  };
  const std::u16string bad = u"\uFFFD";
  // The well-formed rows sit on the limits of each sequence length. In the malformed rows every
  // rejected byte counts on its own: E2 82 at the end gives two U+FFFD, and in C3 ( C3 A9 only the
  // first byte is replaced, since decoding resumes at the next one.
  const Case cases[] = {
      {"empty", "", u"", u""},
      {"one byte", "a\x7F", u"a\x7F", u"a\x7F"},
      {"two bytes, lowest and highest", "\xC2\x80\xDF\xBF", u"\u0080\u07FF", u"\u0080\u07FF"},
      {"three bytes, lowest", "\xE0\xA0\x80", u"\u0800", u"\u0800"},
      {"three bytes, around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000",
       u"\uD7FF\uE000"},
      {"three bytes, highest", "\xEF\xBF\xBF", u"\uFFFF", u"\uFFFF"},
      {"four bytes, lowest, as a pair", "\xF0\x90\x80\x80", u"\U00010000", u"\U00010000"},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
      {"zero inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
       std::u16string(u"a\0b", 3)},
      {"overlong two bytes", "\xC0\xAF", bad + bad, std::nullopt},
      {"overlong two bytes, C1", "\xC1\xBF", bad + bad, std::nullopt},
      {"overlong three bytes", "\xE0\x80\xAF", bad + bad + bad, std::nullopt},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", bad + bad + bad + bad, std::nullopt},
      {"high surrogate", "\xED\xA0\x80", bad + bad + bad, std::nullopt},
      {"low surrogate", "\xED\xBF\xBF", bad + bad + bad, std::nullopt},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad, std::nullopt},
      {"lead F5", "\xF5\x80\x80\x80", bad + bad + bad + bad, std::nullopt},
      {"lead FF", "x\xFFy", u"x" + bad + u"y", std::nullopt},
      {"lone continuation", "\x80", bad, std::nullopt},
      {"cut short at the end", "ok\xE2\x82", u"ok" + bad + bad, std::nullopt},
      {"cut short by a letter", "\xF0\x9F\x98x", bad + bad + bad + u"x", std::nullopt},
      {"lead alone", "\xC3", bad, std::nullopt},
      {"good after bad", "\xC3(\xC3\xA9", bad + u"(\u00E9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sim::DecodeUtf8(c.bytes, MalformedUtf8::Replace), c.replaced) << c.what;
    // Leaving the mode out must mean Replace.
    EXPECT_EQ(sim::DecodeUtf8(c.bytes), c.replaced) << c.what;
    EXPECT_EQ(sim::DecodeUtf8(c.bytes, MalformedUtf8::Refuse), c.refused) << c.what;
    // Only well-formed text can make the round trip. A replaced byte would encode as EF BF BD and
    // not as the byte that was read.
    if (c.refused) {
      EXPECT_EQ(sim::EncodeUtf8(*c.refused), c.bytes) << c.what;
    }
  }
}

TEST(Utf8, ReadsNoByteBeyondTheView) {
  // The sequence goes on in memory, but not in the view: it is cut short.
  const std::string_view euro_cut("\xE2\x82\xAC", 2);
  // The view ends after E2 82, although AC follows in the literal. A decoder that read on would
  // return the euro sign and not two replacements.
  EXPECT_EQ(sim::DecodeUtf8(euro_cut), u"\uFFFD\uFFFD");
  EXPECT_EQ(sim::DecodeUtf8(euro_cut, MalformedUtf8::Refuse), std::nullopt);
}

TEST(Utf8, EncodesUnpairedSurrogatesAsReplacement) {
  // A pair counts only as high then low. D83D alone, DE00 before a letter, and the two in reverse
  // order each give EF BF BD, the UTF-8 form of U+FFFD, per unpaired unit.
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xD83D'), "\xEF\xBF\xBD"},
      {std::u16string(1, u'\xDE00') + u"a",
       "\xEF\xBF\xBD"
       "a"},
      {std::u16string{u'\xDE00', u'\xD83D'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sim::EncodeUtf8(c.text), c.bytes);
  }
}

}  // namespace
