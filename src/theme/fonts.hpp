// The launcher's four fonts: two Barlow faces as stored, and the two condensed faces moved into
// the family "Barlow Uppercase" by rewriting their names in place.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_launcher::theme {

// The text as UTF-16 code units, two bytes each, high byte first (surrogate pairs above U+FFFF).
// Invalid UTF-8 sequences become U+FFFD.
std::vector<std::uint8_t> utf16be_bytes(std::string_view utf8);

// A copy of the font with "Condensed" and then "Cond" replaced by "Uppercase" and "Uppr" across
// the raw bytes of its "name" table (8-bit and UTF-16BE forms alike), and its OS/2 width class
// set to 5. Sizes, offsets and checksums stay as they were. A font without a "name" or "OS/2"
// table keeps that part unchanged. A directory or table running past the end of the data is an
// error: the input is left untouched.
std::expected<std::vector<std::uint8_t>, std::string> derive_uppercase_font(std::span<const std::uint8_t> font);

// The embedded font files, by registration order.
enum class EmbeddedFont { BarlowMedium, BarlowSemiBold, BarlowCondensedSemiBold, BarlowCondensedBold };
std::span<const std::uint8_t> embedded_font(EmbeddedFont font);

// The four files for the text system's one registration call: Barlow Medium and SemiBold as
// stored, then the derived copies of Condensed SemiBold and Condensed Bold.
std::expected<std::vector<std::vector<std::uint8_t>>, std::string> launcher_fonts();

}  // namespace vorn_launcher::theme
