/*
 * Turns an SVG document into an 8-bit alpha mask of a requested pixel size. librsvg draws the
 * bytes onto a cairo ARGB32 surface, and only the alpha of each pixel is copied out, so colours
 * are dropped. The deleters let unique_ptr release the C objects on each early return, and
 * failures come back as text.
 */
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <memory>

#include "kit/svg.hpp"

namespace kit {

namespace {
// At this limit the cairo surface takes 8192 * 8192 * 4 bytes, 256 MiB, and the mask another 64
// MiB.
constexpr int kMaxSide = 8192;

struct HandleFree {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of error: the message is copied out before the free. A null error gives the
// fallback.
std::string take_error(GError* error, const char* fallback) {
  std::string msg = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return msg;
}
}  // namespace

std::expected<AlphaMask, std::string> rasterize_svg_alpha(std::span<const std::uint8_t> svg, int width_px,
                                                          int height_px) {
  if (width_px <= 0 || height_px <= 0 || width_px > kMaxSide || height_px > kMaxSide)
    return std::unexpected("SVG target size out of range");
  if (svg.empty()) return std::unexpected("empty SVG");

  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, HandleFree> handle(rsvg_handle_new_from_data(svg.data(), svg.size(), &error));
  if (!handle) return std::unexpected("SVG: " + take_error(error, "unreadable"));

  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_px, height_px));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::unexpected("SVG: no cairo surface");
  std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));

  RsvgRectangle viewport{0, 0, double(width_px), double(height_px)};
  if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
    return std::unexpected("SVG: " + take_error(error, "render failed"));
  // Drawing must be flushed before the pixels are read directly.
  cairo_surface_flush(surface.get());

  // ARGB32 is native-endian 32-bit words with alpha in the top byte.
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  // The stride is in bytes and may exceed 4 * width_px, so rows are found through it.
  int stride = cairo_image_surface_get_stride(surface.get());
  AlphaMask mask{width_px, height_px, std::vector<std::uint8_t>(std::size_t(width_px) * height_px)};
  for (int y = 0; y < height_px; ++y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (int x = 0; x < width_px; ++x) mask.pixels[std::size_t(y) * width_px + x] = std::uint8_t(row[x] >> 24);
  }
  return mask;
}

}  // namespace kit
