// Every colour and text style of the window. INK, PANEL and ACCENT are always drawn with an
// alpha given at the place of use: take them through `with_alpha8`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kit/div.hpp"
#include "kit/geometry.hpp"
#include "kit/svg_element.hpp"

namespace vorn_launcher::palette {

inline constexpr kit::Rgba BASE = kit::Rgba::hex(0x0E1117FF);
inline constexpr kit::Rgba INK = kit::Rgba::hex(0x07080CFF);
inline constexpr kit::Rgba PANEL = kit::Rgba::hex(0x0A0C12FF);
inline constexpr kit::Rgba DARK = kit::Rgba::hex(0x080A0ED1);
inline constexpr kit::Rgba SECONDARY = kit::Rgba::hex(0x464A5661);
inline constexpr kit::Rgba SECONDARY_OPEN = kit::Rgba::hex(0x6E727E75);
inline constexpr kit::Rgba DANGER = kit::Rgba::hex(0xEF5D4FFF);
inline constexpr kit::Rgba ACCENT = kit::Rgba::hex(0x5EC8FFFF);
inline constexpr kit::Rgba TEXT = kit::Rgba::hex(0xFFFFFFFF);
inline constexpr kit::Rgba TEXT_SOFT = kit::Rgba::hex(0xFFFFFFB3);
inline constexpr kit::Rgba TEXT_MUTED = kit::Rgba::hex(0xFFFFFF6B);
inline constexpr kit::Rgba HAIRLINE = kit::Rgba::hex(0xFFFFFF24);
inline constexpr kit::Rgba ROW_HOVER = kit::Rgba::hex(0xFFFFFF14);
inline constexpr kit::Rgba CONTROL_HOVER = kit::Rgba::hex(0xFFFFFF1A);
inline constexpr kit::Rgba BUTTON_INK = kit::Rgba::hex(0x111318FF);
inline constexpr kit::Rgba BUTTON_HOVER = kit::Rgba::hex(0xF2EFE8FF);

// The colour with an 8-bit alpha (0x55 and the like, as the design writes them).
constexpr kit::Rgba with_alpha8(kit::Rgba c, std::uint8_t alpha) { return c.with_alpha(float(alpha) / 255.0f); }

// Back to 0xRRGGBBAA, rounding each channel to the nearest 8-bit value.
constexpr std::uint32_t to_hex(kit::Rgba c) {
  const auto ch = [](float v) {
    const float clamped = v < 0 ? 0 : (v > 1 ? 1 : v);
    return static_cast<std::uint32_t>(clamped * 255.0f + 0.5f);
  };
  return (ch(c.r) << 24) | (ch(c.g) << 16) | (ch(c.b) << 8) | ch(c.a);
}

}  // namespace vorn_launcher::palette

namespace vorn_launcher {

// A box with the text in "Barlow Uppercase" 600 at `size`; the line height stays the kit's.
kit::Div caps_text(std::string text, float size);
// A box with the text in "Barlow" 500 at `size`, line height 1.4 x size.
kit::Div body_text(std::shared_ptr<const std::string> text, float size);
// "Barlow" 500, 16 px, line height 22.4 px.
kit::Div paragraph_text(const char* text);
// The asset drawn in a square of `size`, filled with `color`.
kit::Svg icon(std::string path, float size, kit::Rgba color);

}  // namespace vorn_launcher
