// PNG decoding into 8-bit straight-alpha RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kit {

// Rows top-down, 4 bytes per pixel (r, g, b, a), straight alpha, no row padding.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  bool operator==(const RgbaImage&) const = default;
};

// Any PNG libpng reads (palette, grey, 16-bit, interlaced, tRNS) comes out as 8-bit RGBA.
// Data that is not a PNG, is truncated or would need more than 512 MiB is refused.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data);

struct PngHeader {
  int width = 0;
  int height = 0;
};
// The size from the header alone, with the same checks as decoding; nothing is decoded.
std::expected<PngHeader, std::string> read_png_header(std::span<const std::uint8_t> data);

}  // namespace kit
