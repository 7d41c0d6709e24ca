// The style values text is shaped with: a font wanted by family and weight, and runs that
// give consecutive byte ranges of a UTF-8 text their font, colour and underline.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/geometry.hpp"

namespace kit {

// A registered face (or a system fallback face) of a TextSystem.
struct FontId {
  std::uint32_t value = 0;
  auto operator<=>(const FontId&) const = default;
};

struct Font {
  std::string family;
  std::uint16_t weight = 400;
  bool operator==(const Font&) const = default;
};

struct UnderlineStyle {
  Rgba color;
  float thickness = 1;
  bool wavy = false;
  bool operator==(const UnderlineStyle&) const = default;
};

struct TextRun {
  std::size_t len = 0;  // bytes of UTF-8
  Font font;
  Rgba color;
  std::optional<UnderlineStyle> underline;
  bool operator==(const TextRun&) const = default;
};

}  // namespace kit
