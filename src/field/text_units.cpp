/*
 * Converts between byte offsets, UTF-16 units, characters and grapheme clusters of a UTF-8 string.
 * The walking loops step by utf8_char_len, which is at least 1 inside the text, so they end even
 * on malformed bytes. The cluster functions make a UTF-16 copy with a table from units back to
 * bytes, let ICU find the boundary and map it back. That conversion covers the whole string, so a
 * single cluster step costs time in proportion to the text's length.
 */
#include "field/text_units.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace vorn_launcher::field {

namespace {

// Continuation bytes have the bit form 10xxxxxx: 0xA9 passes, the lead byte 0xC3 doesn't.
bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the valid sequence at i, or 0 when the bytes there are not one.
std::size_t valid_seq_len(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  // The lead byte alone fixes the length. 0x80 to 0xBF can't lead, 0xC0 and 0xC1 could only start
  // overlong forms, and 0xF5 upwards would exceed U+10FFFF.
  std::size_t n = 0;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // Must come before the loop, which would read past the view when the text ends in the middle of
  // a sequence.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if (!is_cont(b(k))) return 0;
  // Overlong forms, surrogates and values beyond U+10FFFF.
  if (c == 0xE0 && b(1) < 0xA0) return 0;
  // For example, ED A0 80 would decode to U+D800, the first surrogate.
  if (c == 0xED && b(1) > 0x9F) return 0;
  if (c == 0xF0 && b(1) < 0x90) return 0;
  if (c == 0xF4 && b(1) > 0x8F) return 0;
  return n;
}

icu::BreakIterator* grapheme_iterator() {
  // One iterator per thread (the UI thread in practice); only its text changes per call.
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // A null iterator stays null for the life of the thread; the cluster functions then step by
    // single characters.
    if (U_FAILURE(status)) bi.reset();
    return bi;
  }();
  return it.get();
}

// The text as UTF-16 with, for every unit index (and the end), the byte offset of the character
// it belongs to.
struct Utf16Text {
  icu::UnicodeString units;
  // One entry per unit plus one for the end. "a😀" has 3 units and 5 bytes, giving 0, 1, 1, 5.
  std::vector<std::size_t> byte_of_unit;
};

Utf16Text to_utf16(std::string_view s) {
  Utf16Text t;
  t.byte_of_unit.reserve(s.size() + 1);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_char_len(s, i);
    const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i + k])); };
    // A malformed byte also has length 1 and becomes one U+FFFD, a single unit, which agrees with
    // the count in utf16_units_before.
    std::uint32_t cp = 0xFFFD;
    switch (n) {
      case 1: cp = b(0) < 0x80 ? b(0) : 0xFFFD; break;
      case 2: cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
      case 3: cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
      case 4: cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
    }
    t.units.append(static_cast<UChar32>(cp));
    t.byte_of_unit.push_back(i);
    // Characters above U+FFFF take two units, and both must point to the same byte or later
    // entries would be shifted.
    if (cp > 0xFFFF) t.byte_of_unit.push_back(i);
    i += n;
  }
  t.byte_of_unit.push_back(s.size());
  return t;
}

// The first unit of the first character that starts at or after byte `o`.
std::int32_t first_unit_at_or_after(const Utf16Text& t, std::size_t o) {
  // With the table 0, 1, 1, 5, byte 1 gives unit 1, and byte 3, inside the emoji, gives unit 3.
  auto it = std::lower_bound(t.byte_of_unit.begin(), t.byte_of_unit.end(), o);
  return static_cast<std::int32_t>(it - t.byte_of_unit.begin());
}

// The last unit of the character that holds byte `o`.
std::int32_t unit_holding(const Utf16Text& t, std::size_t o) {
  // With the same table, bytes 1 to 4 all give unit 2, the second half of the pair.
  auto it = std::upper_bound(t.byte_of_unit.begin(), t.byte_of_unit.end(), o);
  return static_cast<std::int32_t>(it - t.byte_of_unit.begin()) - 1;
}

}  // namespace

std::size_t utf8_char_len(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  const std::size_t n = valid_seq_len(s, i);
  return n == 0 ? 1 : n;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = valid_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = valid_seq_len(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Stray continuation bytes are folded into the replacement just written: E2 82 followed by
      // "a" becomes one U+FFFD and "a", not two.
      ++i;
      while (i < s.size() && is_cont(static_cast<unsigned char>(s[i])) && valid_seq_len(s, i) == 0) ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::size_t utf16_units_before(std::string_view s, std::size_t byte) {
  // An offset inside a character counts that character whole: in "a😀" byte 1 gives 1, and bytes 2
  // to 5 give 3.
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size() && i < byte;) {
    const std::size_t n = utf8_char_len(s, i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::size_t bytes_before_utf16(std::string_view s, std::size_t unit) {
  // A unit in the middle of a surrogate pair rounds up to the character's end: unit 2 of "a😀"
  // gives byte 5.
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size() && units < unit) {
    const std::size_t n = utf8_char_len(s, i);
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return i;
}

std::size_t chars_before(std::string_view s, std::size_t byte) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size() && i < byte; i += utf8_char_len(s, i)) ++count;
  return count;
}

std::size_t offset_after_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += utf8_char_len(s, i);
  return i;
}

std::size_t char_count(std::string_view s) { return chars_before(s, s.size()); }

std::size_t floor_char_boundary(std::string_view s, std::size_t o) {
  // Also keeps the loop below from reading s[o] at or past the end.
  if (o >= s.size()) return s.size();
  while (o > 0 && is_cont(static_cast<unsigned char>(s[o]))) --o;
  return o;
}

std::size_t previous_grapheme(std::string_view s, std::size_t o) {
  if (s.empty() || o == 0) return 0;
  o = std::min(o, s.size());
  const Utf16Text t = to_utf16(s);
  icu::BreakIterator* bi = grapheme_iterator();
  // Units before u belong to characters that start before o.
  const std::int32_t u = first_unit_at_or_after(t, o);
  if (!bi) return t.byte_of_unit[static_cast<std::size_t>(std::max(0, u - 1))];
  bi->setText(t.units);
  // preceding looks strictly before u. For "e" plus the combining accent U+0301 (3 bytes) and o =
  // 3, u is 2 and the result is 0, so both characters are passed in one step.
  const std::int32_t b = bi->preceding(u);
  return b == icu::BreakIterator::DONE ? 0 : t.byte_of_unit[static_cast<std::size_t>(b)];
}

std::size_t next_grapheme(std::string_view s, std::size_t o) {
  if (o >= s.size()) return s.size();
  const Utf16Text t = to_utf16(s);
  icu::BreakIterator* bi = grapheme_iterator();
  // Starting from the character's last unit makes the search begin past its first half: in "a😀"
  // with o = 1, u is 2, the next boundary is unit 3 and the result byte 5.
  const std::int32_t u = unit_holding(t, o);
  if (!bi) return offset_after_chars(s, chars_before(s, o) + 1);
  bi->setText(t.units);
  const std::int32_t b = bi->following(u);
  return b == icu::BreakIterator::DONE ? s.size() : t.byte_of_unit[static_cast<std::size_t>(b)];
}

}  // namespace vorn_launcher::field
