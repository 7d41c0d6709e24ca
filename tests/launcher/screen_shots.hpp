// Frames of the launcher's real window as images: read back from the GL back buffer, written as
// PNG files for a person to look at, and probed by pixel.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "kit/render_gl.hpp"
#include "kit/window.hpp"

namespace launcher_test {

struct Pixel {
  int r, g, b, a;
  bool operator==(const Pixel&) const = default;
};

struct Shot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top-down

  Pixel at(int x, int y) const {
    const std::uint8_t* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // Pixels of the rectangle that satisfy `pred`.
  int count(int x0, int y0, int x1, int y1, const std::function<bool(Pixel)>& pred) const {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += pred(at(x, y));
    return n;
  }
  int count_colour(int x0, int y0, int x1, int y1, std::uint32_t rgb, int tolerance = 2) const {
    const Pixel want{int(rgb >> 16 & 0xff), int(rgb >> 8 & 0xff), int(rgb & 0xff), 255};
    return count(x0, y0, x1, y1, [&](Pixel p) {
      return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
             std::abs(p.b - want.b) <= tolerance;
    });
  }
  double mean_luma(int x0, int y0, int x1, int y1) const {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const Pixel p = at(x, y);
        sum += 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
      }
    return sum / double((x1 - x0) * (y1 - y0));
  }

  // Through a stream: the path's own characters on every system (a wide name on Windows).
  bool write_png(const std::filesystem::path& path) const {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      return false;
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
          static_cast<std::ofstream*>(png_get_io_ptr(p))->write(reinterpret_cast<const char*>(data),
                                                                 std::streamsize(size));
        },
        [](png_structp p) { static_cast<std::ofstream*>(png_get_io_ptr(p))->flush(); });
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, &rgba[std::size_t(y) * std::size_t(width) * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    out.close();
    return bool(out);
  }
};

// The frame just painted, read back before the swap (call it from an after-paint hook).
inline Shot read_frame(kit::Window& w) {
  Shot shot;
  shot.width = int(w.viewport_size().width * w.scale_factor());
  shot.height = int(w.viewport_size().height * w.scale_factor());
  shot.rgba = w.renderer().read_pixels(0, 0, shot.width, shot.height);
  return shot;
}

// Draws one frame now and reads it back before the swap.
inline Shot capture(kit::Window& window) {
  Shot shot;
  window.set_after_paint([&](kit::Window& w) { shot = read_frame(w); });
  window.request_redraw();
  window.draw();
  window.set_after_paint(nullptr);
  return shot;
}

}  // namespace launcher_test
