/*
 * Tests of the Unicode helpers: splitting UTF-8 into grapheme clusters, NFC normalization, UTF-8
 * validity, whether one character is a letter or number, whether a code point is invisible, and
 * repair of ill-formed UTF-8. Ill-formed bytes recur as a case throughout. Each function is
 * checked to keep them, reject them or replace them, and never to drop bytes silently.
 */
#include "tavra/platform/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavra {
namespace {

using Clusters = std::vector<std::string>;

// Copies each view into an owned string so the result can be compared as a whole with a vector of
// expected strings.
Clusters clusters(std::string_view text) {
  Clusters out;
  for (std::string_view c : unicode::graphemeClusters(text)) out.emplace_back(c);
  return out;
}

// Empty text gives no clusters. A combining mark stays with the character before it, even a
// backslash, and CR LF is one cluster while a second LF is another.
TEST(UnicodeTest, GraphemeClusters) {
  const struct {
    std::string text;
    Clusters expected;
  } cases[] = {
      {"", {}},
      {"ab", {"a", "b"}},
      {"e\xCC\x81x", {"e\xCC\x81", "x"}},    // e + combining acute
      {"\\\xCC\x81.", {"\\\xCC\x81", "."}},  // a backslash carrying a mark
      {"\r\n\n", {"\r\n", "\n"}},            // CR LF is one character
      {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7!", {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", "!"}},  // a flag
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9",
       {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"}},
      {"\xED\x95\x9C", {"\xED\x95\x9C"}},  // a precomposed Hangul syllable
  };
  // The input is streamed on failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(clusters(c.text), c.expected) << c.text;
}

// No particular split is required here, only that joining the clusters gives back the input byte
// for byte, so nothing is lost or doubled.
TEST(UnicodeTest, IllFormedBytesStayInSomeCluster) {
  for (const std::string_view text : {"a\xFF"
                                      "b",
                                      "\xC3", "\xED\xA0\x80x", "\xE2\x82"}) {
    std::string joined;
    for (std::string_view c : unicode::graphemeClusters(text)) joined.append(c);
    EXPECT_EQ(joined, text);
  }
}

// Decomposed input is composed, text already in NFC and plain ASCII are left alone, and the
// three-character sequence composes into the same Hangul syllable used in the cluster test.
TEST(UnicodeTest, NormalizeNFC) {
  EXPECT_EQ(unicode::normalizeNFC("e\xCC\x81"), "\xC3\xA9");
  EXPECT_EQ(unicode::normalizeNFC("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(unicode::normalizeNFC("plain"), "plain");
  EXPECT_EQ(unicode::normalizeNFC(""), "");
  EXPECT_EQ(unicode::normalizeNFC("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"), "\xED\x95\x9C");
  EXPECT_EQ(unicode::normalizeNFC("a\xFF"), "a\xFF");  // ill-formed: unchanged
}

// The embedded NUL is built with an explicit length of 3; without it the string would end at the
// NUL and the case would test only "a".
TEST(UnicodeTest, ValidUTF8) {
  for (const std::string& text :
       {std::string(), std::string("ascii"), std::string("\xC3\xA9"), std::string("\xE2\x82\xAC"),
        std::string("\xF0\x9F\x98\x80"), std::string("\xF4\x8F\xBF\xBF"), std::string("a\0b", 3)}) {
    EXPECT_TRUE(unicode::isValidUTF8(text)) << text;
  }
  // Each of these must be refused as a whole: one bad, surplus or missing byte makes the entire
  // text invalid.
  for (const std::string_view text :
       {"\xFF", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC3", "\xE2\x82",
        "\x80", "\xF8\x88\x80\x80\x80"}) {
    EXPECT_FALSE(unicode::isValidUTF8(text)) << text;
  }
}

// The argument is a whole character as a string, so a decomposed é counts as a letter. The empty
// string, a lone combining accent and an ill-formed byte must all be false.
TEST(UnicodeTest, LettersAndNumbers) {
  for (const std::string_view character :
       {"a", "Z", "\xC3\xA9" /* é composed */, "e\xCC\x81" /* é decomposed */, "\xC3\x9F",
        "\xD0\x96" /* Cyrillic */, "\xE6\xBC\xA2" /* CJK */, "7", "\xD9\xA3" /* Arabic-Indic 3 */,
        "\xE2\x85\xA0" /* Roman numeral one */, "\xC2\xBD" /* one half */}) {
    EXPECT_TRUE(unicode::isLetterOrNumber(character)) << character;
  }
  for (const std::string_view character :
       {"", ".", " ", "/", "-", "_", "\t", "\xC2\xA0" /* no-break space */, "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80" /* emoji */, "\xCC\x81" /* lone combining accent */, "\xFF"}) {
    EXPECT_FALSE(unicode::isLetterOrNumber(character)) << character;
  }
}

TEST(UnicodeTest, Numbers) {
  for (const std::string_view character :
       {"0", "7", "\xD9\xA3" /* Arabic-Indic 3 */, "\xE2\x85\xA0" /* Roman numeral one */,
        "\xC2\xBD" /* one half */, "1\xCC\x81" /* 1 with a combining accent */}) {
    // A digit carrying a combining accent still counts as a number, while letters, CJK ideographs
    // and punctuation do not.
    EXPECT_TRUE(unicode::isNumber(character)) << character;
  }
  for (const std::string_view character :
       {"", "a", "\xC3\xA9", "\xE6\xBC\xA2" /* CJK */, ".", "-", "\xE2\x82\xAC", "\xFF"}) {
    EXPECT_FALSE(unicode::isNumber(character)) << character;
  }
}

// What shows nothing, or turns the text around it, as opposed to what people read.
TEST(UnicodeTest, InvisibleCharacters) {
  // These take single code points as char32_t rather than UTF-8 strings.
  for (const char32_t c : std::vector<char32_t>{
           0x202Eu, 0x202Au, 0x2066u, 0x2069u, 0x200Bu,  0x200Du,  0x200Fu, 0x061Cu,
           0x2060u, 0x2064u, 0xFEFFu, 0x00ADu, 0x180Eu,  0x2028u,  0x2029u, 0x115Fu,
           0x1160u, 0x3164u, 0xFFA0u, 0x034Fu, 0xE0001u, 0xE0041u, 0x2065u}) {
    EXPECT_TRUE(unicode::isInvisible(c)) << std::hex << std::uint32_t(c);
  }
  for (const char32_t c : std::vector<char32_t>{
           'a', ' ', 0x00A0u, 0x00E9u, 0x2014u, 0x2192u, 0x26A0u, 0xFE0Eu, 0xFE0Fu, 0xE0100u,
           0x05D0u, 0x0627u, 0x1F600u, 0x3000u, 0x110000u, 0xFFFFFFFFu}) {
    // 0x110000 and 0xFFFFFFFF lie beyond the Unicode range; they must give false rather than be
    // looked up as characters.
    EXPECT_FALSE(unicode::isInvisible(c)) << std::hex << std::uint32_t(c);
  }
}

TEST(UnicodeTest, RepairedUTF8) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},
      // A truncated sequence is one ill-formed subpart, then the next character stands.
      {"\xE2\x82x", "\xEF\xBF\xBDx"},
      // Bytes that can start nothing are each replaced on their own.
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  // Every repaired result must also pass isValidUTF8, so repair always yields valid text. Input
  // that is already valid, including the embedded NUL, comes back unchanged.
  for (const auto& c : cases) {
    const std::string repaired = unicode::repairedUTF8(c.text);
    EXPECT_EQ(repaired, c.expected) << c.text;
    EXPECT_TRUE(unicode::isValidUTF8(repaired)) << c.text;
  }
}

}  // namespace
}  // namespace tavra
