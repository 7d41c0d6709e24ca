// Walking UTF-8 text by characters, UTF-16 code units and grapheme clusters. Offsets are byte
// offsets; the text is valid UTF-8 (the field repairs what it is given before storing it).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_launcher::field {

// Bytes of the character that starts at `i` (1 for a byte that starts no valid sequence).
std::size_t utf8_char_len(std::string_view s, std::size_t i);

// Invalid sequences become U+FFFD; valid text comes back unchanged.
bool is_valid_utf8(std::string_view s);
std::string repair_utf8(std::string_view s);

// UTF-16 length of the characters whose first byte lies before `byte`.
std::size_t utf16_units_before(std::string_view s, std::size_t byte);
// UTF-8 length of the characters whose first UTF-16 unit lies before `unit`; the text's length
// for a unit beyond it.
std::size_t bytes_before_utf16(std::string_view s, std::size_t unit);

// Characters whose first byte lies before `byte`.
std::size_t chars_before(std::string_view s, std::size_t byte);
// The offset just after the first `n` characters, or the text's length.
std::size_t offset_after_chars(std::string_view s, std::size_t n);
std::size_t char_count(std::string_view s);
// The start of the character that holds byte `o` (`o` itself on a boundary), at most the length.
std::size_t floor_char_boundary(std::string_view s, std::size_t o);

// Extended grapheme clusters (ICU's character break iterator, root locale): the start of the
// last cluster that starts before `o` (0 when none), and the start of the first cluster that
// starts after `o` (the text's length when none).
std::size_t previous_grapheme(std::string_view s, std::size_t o);
std::size_t next_grapheme(std::string_view s, std::size_t o);

}  // namespace vorn_launcher::field
