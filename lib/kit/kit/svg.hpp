// SVG rasterisation to an 8-bit coverage mask. Icons are tinted on the GPU, so only the
// alpha of the drawing is kept.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kit {

// One byte of coverage per pixel, rows top-down, no row padding.
struct AlphaMask {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const AlphaMask&) const = default;
};

// Renders the document scaled to fit width_px x height_px (aspect ratio kept, centred).
// Caching per (asset, pixel size) is the caller's business.
std::expected<AlphaMask, std::string> rasterize_svg_alpha(std::span<const std::uint8_t> svg, int width_px,
                                                          int height_px);

}  // namespace kit
