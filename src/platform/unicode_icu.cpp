/*
 * Text helpers over ICU for UTF-8: grapheme clusters as views into the input, NFC normalisation,
 * character classes by first code point, and validation and repair. normalizeNFC and the character
 * tests check with isValidUTF8 before calling ICU; where ICU reports a failure the text comes back
 * unchanged or split by byte.
 */
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "tavra/platform/unicode.h"

namespace tavra::unicode {

namespace {

struct BreakIteratorCloser {
  void operator()(UBreakIterator* it) const noexcept { ubrk_close(it); }
};
struct UTextCloser {
  void operator()(UText* text) const noexcept { utext_close(text); }
};

}  // namespace

std::vector<std::string_view> graphemeClusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  if (text.empty()) return clusters;
  // ICU calls do nothing when `status` already holds a failure, so one check after both opens and
  // the setUText covers all three.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextCloser> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
  std::unique_ptr<UBreakIterator, BreakIteratorCloser> it(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
  if (U_SUCCESS(status)) ubrk_setUText(it.get(), utext.get(), &status);
  if (U_FAILURE(status)) {
    // Without ICU's rules fall back to one cluster per byte rather than losing text.
    for (std::size_t i = 0; i < text.size(); ++i) clusters.push_back(text.substr(i, 1));
    return clusters;
  }
  // With a UTF-8 UText, boundaries are byte offsets into `text`.
  int32_t start = ubrk_first(it.get());
  // E.g. "e", U+0301 (two bytes), "a" has boundaries 0, 3 and 4: a 3-byte cluster and a 1-byte
  // one.
  for (int32_t end = ubrk_next(it.get()); end != UBRK_DONE; end = ubrk_next(it.get())) {
    clusters.push_back(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    start = end;
  }
  return clusters;
}

std::string normalizeNFC(std::string_view text) {
  // Ill-formed input is returned as it is, since fromUTF8 would turn bad bytes into U+FFFD. The
  // check also refuses texts above INT32_MAX bytes, which keeps the int32_t cast below in range.
  if (!isValidUTF8(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  // Reset because a failed isNormalized leaves it failed, and normalize would then do nothing.
  status = U_ZERO_ERROR;
  icu::UnicodeString normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

namespace {

// The first code point of a well-formed, non-empty character; -1 otherwise.
UChar32 firstCodePoint(std::string_view character) noexcept {
  if (character.empty() || !isValidUTF8(character)) return -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
  // One code point takes at most 4 bytes, so U8_NEXT stops within the first; the text is known
  // valid, so `first` is non-negative.
  const auto length = static_cast<int32_t>(std::min<std::size_t>(character.size(), 4));
  int32_t i = 0;
  UChar32 first;
  U8_NEXT(bytes, i, length, first);
  return first;
}

}  // namespace

bool isLetterOrNumber(std::string_view character) noexcept {
  const UChar32 first = firstCodePoint(character);
  if (first < 0) return false;
  // Only the first code point counts: "a" with a combining mark is a letter, and any numeric type
  // qualifies, fractions and Roman numerals included.
  return u_hasBinaryProperty(first, UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isNumber(std::string_view character) noexcept {
  const UChar32 first = firstCodePoint(character);
  return first >= 0 && u_getIntPropertyValue(first, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isInvisible(char32_t codePoint) noexcept {
  const auto c = static_cast<UChar32>(codePoint);
  if (codePoint > 0x10FFFF) return false;
  switch (u_charType(c)) {
    case U_FORMAT_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      break;
  }
  // Default-ignorable code points count, save variation selectors such as U+FE0F, which change how
  // the preceding character is drawn.
  return u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
         !u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
}

bool isValidUTF8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for any ill-formed sequence, surrogates and overlong forms
    // included.
    if (c < 0) return false;
  }
  return true;
}

std::string repairedUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::string out;
  out.reserve(text.size() + 8);
  // U8_NEXT takes an int32_t length: walk longer texts in slices that end on a lead byte.
  std::size_t offset = 0;
  while (offset < text.size()) {
    std::size_t slice = std::min<std::size_t>(text.size() - offset, INT32_MAX);
    // Backs the slice end off trail bytes so no sequence is cut between slices; a run of trail
    // bytes with no lead keeps the full slice.
    if (offset + slice < text.size()) {
      while (slice > 0 && U8_IS_TRAIL(bytes[offset + slice])) --slice;
      if (slice == 0) slice = std::min<std::size_t>(text.size() - offset, INT32_MAX);
    }
    const auto length = static_cast<int32_t>(slice);
    int32_t i = 0;
    while (i < length) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(bytes + offset, i, length, c);
      if (c < 0) {
        // Each ill-formed sequence U8_NEXT consumes becomes one U+FFFD and valid ones are copied
        // as they were: "a\xFFb" gives "a", U+FFFD, "b".
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(offset + static_cast<std::size_t>(start),
                               static_cast<std::size_t>(i - start)));
      }
    }
    offset += slice;
  }
  return out;
}

}  // namespace tavra::unicode
