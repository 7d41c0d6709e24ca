// nanosvg, compiled into this file alone. SDL2_image's copy leaves the C headers to the includer
// and marks its qsort callback SDLCALL.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifndef SDLCALL
#define SDLCALL
#endif
#define NSVG_EXPORT static
#define NANOSVG_IMPLEMENTATION
#include "nanosvg.h"
#define NANOSVGRAST_IMPLEMENTATION
#include "nanosvgrast.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "kit/svg.hpp"

namespace kit {

namespace {
// At this limit the cairo surface takes 8192 * 8192 * 4 bytes, 256 MiB, and the mask another 64
// MiB.
constexpr int kMaxSide = 8192;

// nanosvg samples five rows a pixel and flattens curves coarsely; drawing at three times the size
// with a finer tolerance and averaging down gives the edges and round caps of an exact-coverage
// rasteriser. Large targets, where that no longer shows, are drawn at their size.
constexpr int kSupersample = 3;
constexpr long kMaxSupersampledPixels = 1l << 22;
constexpr float kTolerance = 0.1f;  // in supersampled pixels

struct ImageFree {
  void operator()(NSVGimage* image) const { nsvgDelete(image); }
};
struct RasterizerFree {
  void operator()(NSVGrasterizer* r) const { nsvgDeleteRasterizer(r); }
};

// nanosvg reads whatever it can and never reports a malformed document, so a text without an
// <svg element or cut off inside a tag is refused here.
bool looks_like_svg(std::string_view text) {
  if (text.find("<svg") == std::string_view::npos) return false;
  std::size_t last = text.find_last_not_of(" \t\r\n");
  return last != std::string_view::npos && text[last] == '>';
}
}  // namespace

std::expected<AlphaMask, std::string> rasterize_svg_alpha(std::span<const std::uint8_t> svg, int width_px,
                                                          int height_px) {
  if (width_px <= 0 || height_px <= 0 || width_px > kMaxSide || height_px > kMaxSide)
    return std::unexpected("SVG target size out of range");
  if (svg.empty()) return std::unexpected("empty SVG");
  // nanosvg parses in place and needs the terminating NUL.
  std::string text(reinterpret_cast<const char*>(svg.data()), svg.size());
  if (!looks_like_svg(text)) return std::unexpected("SVG: not an SVG document");

  std::unique_ptr<NSVGimage, ImageFree> image(nsvgParse(text.data(), "px", 96.0f));
  if (!image) return std::unexpected("SVG: unreadable");
  if (!(image->width > 0) || !(image->height > 0)) return std::unexpected("SVG: the document has no size");
  std::unique_ptr<NSVGrasterizer, RasterizerFree> rast(nsvgCreateRasterizer());
  if (!rast) return std::unexpected("SVG: out of memory");

  const int k = long(width_px) * height_px * kSupersample * kSupersample <= kMaxSupersampledPixels ? kSupersample : 1;
  rast->tessTol = kTolerance;
  const int w = width_px * k, h = height_px * k;
  // Fitted to the box with the aspect ratio kept, centred.
  const float scale = std::min(float(w) / image->width, float(h) / image->height);
  const float tx = (float(w) - image->width * scale) / 2, ty = (float(h) - image->height * scale) / 2;
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  nsvgRasterize(rast.get(), image.get(), tx, ty, scale, rgba.data(), w, h, w * 4);

  AlphaMask mask{width_px, height_px, std::vector<std::uint8_t>(std::size_t(width_px) * height_px)};
  const int area = k * k;
  for (int y = 0; y < height_px; ++y) {
    for (int x = 0; x < width_px; ++x) {
      int sum = 0;
      for (int j = 0; j < k; ++j) {
        const std::uint8_t* row = rgba.data() + (std::size_t(y * k + j) * w + std::size_t(x) * k) * 4 + 3;
        for (int i = 0; i < k; ++i) sum += row[i * 4];
      }
      mask.pixels[std::size_t(y) * width_px + x] = std::uint8_t((sum + area / 2) / area);
    }
  }
  return mask;
}

}  // namespace kit
