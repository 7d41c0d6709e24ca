// Byte-level edits of TrueType/OpenType files (one face per file, not collections).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// A copy of the font whose family is `family`: the typographic family (name ID 16) and the
// legacy family (ID 1) become `family` (ID 1 keeps any style words that followed the old
// family, e.g. "Old SemiBold" -> "<family> SemiBold"), the full name (ID 4) and the PostScript
// name (ID 6) have their old family prefix replaced the same way, and the old PostScript name
// inside the unique ID (ID 3) becomes the new one. Every other table is copied
// unchanged; the directory's offsets and lengths, the name table's checksum and the head
// table's checksum adjustment are recomputed.
std::expected<std::vector<std::uint8_t>, std::string> rename_font_family(std::span<const std::uint8_t> ttf,
                                                                          std::string_view family);

// The font with its OS/2 width class set (5 = normal), in place.
std::expected<void, std::string> set_width_class(std::span<std::uint8_t> ttf, std::uint16_t width_class);

}  // namespace kit
