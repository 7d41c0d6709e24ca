/*
 * Supplies the launcher's font files, patching two of them in memory so that they carry another
 * family name. The patching walks the font's table directory, overwrites name text with text of
 * equal length and then sets the width class, so no table moves or grows. Directory entries are
 * read from the input while changes go to a copy, which is returned only if every step succeeds.
 */
#include "theme/fonts.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "assets.hpp"
#include "kit/text_font_file.hpp"
#include "unicode/ustring.h"

namespace vorn_launcher::theme {

namespace {

// Does no bounds check: the caller must make sure that at + 3 lies inside d.
std::uint32_t be32(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// Overwrites every non-overlapping match of `needle`, left to right; both have the same length.
void replace_all(std::span<std::uint8_t> bytes, std::span<const std::uint8_t> needle,
                 std::span<const std::uint8_t> replacement) {
  // An empty needle would match at the same place forever without moving on, so it has to be
  // turned away here.
  if (needle.empty() || needle.size() > bytes.size()) return;
  auto at = bytes.begin();
  while (true) {
    at = std::search(at, bytes.end(), needle.begin(), needle.end());
    if (at == bytes.end()) return;
    // Searching goes on after the written bytes, so a replacement is never matched again.
    at = std::copy(replacement.begin(), replacement.end(), at);
  }
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::vector<std::uint8_t> utf16be_bytes(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  if (utf8.empty()) return out;
  // At most one UTF-16 unit per UTF-8 byte.
  std::vector<UChar> units(utf8.size());
  std::int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // ASCII text fills the buffer exactly and leaves no room for a terminator; ICU reports that as a
  // warning, which U_FAILURE does not count as an error.
  u_strFromUTF8WithSub(units.data(), std::int32_t(units.size()), &length, utf8.data(), std::int32_t(utf8.size()),
                       0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return out;
  out.reserve(std::size_t(length) * 2);
  for (std::int32_t i = 0; i < length; ++i) {
    out.push_back(std::uint8_t(units[std::size_t(i)] >> 8));
    out.push_back(std::uint8_t(units[std::size_t(i)]));
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> derive_uppercase_font(std::span<const std::uint8_t> font) {
  if (font.size() < 12) return std::unexpected("too short for a font");
  const std::size_t tables = std::size_t(font[4]) << 8 | font[5];
  // The header takes 12 bytes and each directory record 16, so 10 tables need at least 172 bytes.
  // This check keeps the tag and be32 reads in the loop within the data.
  if (12 + 16 * tables > font.size()) return std::unexpected("table directory runs past the end");
  std::vector<std::uint8_t> out(font.begin(), font.end());
  bool has_os2 = false;
  // The longer word must come first: replacing "Cond" before it would turn "Condensed" into
  // "Upprensed". Both sides of a pair have equal length, 9 and 4 letters.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 2> pairs{
      {{"Condensed", "Uppercase"}, {"Cond", "Uppr"}}};
  for (std::size_t i = 0; i < tables; ++i) {
    const std::size_t at = 12 + 16 * i;
    const std::string_view tag(reinterpret_cast<const char*>(font.data() + at), 4);
    const std::size_t offset = be32(font, at + 8), length = be32(font, at + 12);
    // Subtracting the offset, already known to fit, avoids a sum of offset and length that could
    // overflow where size_t has 32 bits.
    if (offset > font.size() || length > font.size() - offset)
      return std::unexpected("table '" + std::string(tag) + "' runs past the end");
    if (tag == "name") {
      const std::span<std::uint8_t> name(out.data() + offset, length);
      for (const auto& [needle, replacement] : pairs) {
        replace_all(name, as_bytes(needle), as_bytes(replacement));
        replace_all(name, utf16be_bytes(needle), utf16be_bytes(replacement));
      }
    } else if (tag == "OS/2") {
      // The width class is the two bytes at offset 6 of this table, so 8 bytes are the least that
      // hold it.
      if (length < 8) return std::unexpected("OS/2 table too short");
      has_os2 = true;
    }
  }
  if (has_os2) {
    if (auto set = kit::set_width_class(out, 5); !set) return std::unexpected(set.error());
  }
  return out;
}

std::span<const std::uint8_t> embedded_font(EmbeddedFont font) {
  static constexpr std::array<std::string_view, 4> names{
      "fonts/Barlow-Medium.ttf", "fonts/Barlow-SemiBold.ttf", "fonts/BarlowCondensed-SemiBold.ttf",
      "fonts/BarlowCondensed-Bold.ttf"};
  // The enum value is the index, so the names must stay in the order of EmbeddedFont.
  return assets::embedded_data(names[std::size_t(font)]);
}

// Both derived faces are made before the list is begun, so a failure returns an error naming the
// face and never a partial list.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> launcher_fonts() {
  auto semibold = derive_uppercase_font(embedded_font(EmbeddedFont::BarlowCondensedSemiBold));
  if (!semibold) return std::unexpected("Barlow Condensed SemiBold: " + semibold.error());
  auto bold = derive_uppercase_font(embedded_font(EmbeddedFont::BarlowCondensedBold));
  if (!bold) return std::unexpected("Barlow Condensed Bold: " + bold.error());
  std::vector<std::vector<std::uint8_t>> fonts;
  for (EmbeddedFont f : {EmbeddedFont::BarlowMedium, EmbeddedFont::BarlowSemiBold}) {
    const auto bytes = embedded_font(f);
    fonts.emplace_back(bytes.begin(), bytes.end());
  }
  fonts.push_back(std::move(*semibold));
  fonts.push_back(std::move(*bold));
  return fonts;
}

}  // namespace vorn_launcher::theme
