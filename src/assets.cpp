/*
 * Finds files built into the program by exact name, searching one table for SVGs and another for
 * the rest, and makes shared images from three of the PNGs. An unknown SVG path is an ordinary
 * empty result, but an unknown name in the other table, or a PNG that image_from() cannot decode,
 * ends the process with code 101. emblem(), wordmark() and backdrop() keep their first decoded
 * image in a static, while the load_ functions decode anew on every call.
 */
#include "assets.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vorn_embed/file.hpp"

namespace vorn_launcher::assets {

// Made by cmake/Embed.cmake in src/CMakeLists.txt.
std::span<const vorn_embed::File> svg_files();
std::span<const vorn_embed::File> data_files();

namespace {

// The views need not end in a zero byte, so their lengths go to printf as precisions. std::_Exit
// runs no destructors or exit handlers and may leave streams unflushed, hence the flush before it.
[[noreturn]] void build_fault(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "%.*s: %.*s\n", int(what.size()), what.data(), int(detail.size()), detail.data());
  std::fflush(stderr);
  std::_Exit(101);
}

std::shared_ptr<const kit::Image> image_from(std::string_view name) {
  auto image = kit::Image::from_png(embedded_data(name));
  if (!image) build_fault(std::string(name) + " is a PNG", image.error());
  return std::move(*image);
}

}  // namespace

std::optional<std::span<const std::uint8_t>> EmbeddedAssets::load(std::string_view path) const {
  for (const vorn_embed::File& f : svg_files())
    if (f.name == path) return f.bytes;
  return std::nullopt;
}

std::span<const std::string_view> svg_paths() {
  static const auto paths = [] {
    std::array<std::string_view, 14> out{};
    const auto files = svg_files();
    // The array size is fixed at 14, so this check must come before the copy, which would
    // otherwise write past the array or leave empty paths. Adding or removing an SVG means
    // changing the 14 too.
    if (files.size() != out.size()) build_fault("embedded SVG files", std::to_string(files.size()));
    std::transform(files.begin(), files.end(), out.begin(), [](const vorn_embed::File& f) { return f.name; });
    return out;
  }();
  return paths;
}

std::span<const std::uint8_t> embedded_data(std::string_view name) {
  for (const vorn_embed::File& f : data_files())
    if (f.name == name) return f.bytes;
  build_fault("an embedded file is missing", name);
}

std::shared_ptr<const kit::Image> load_emblem() { return image_from("emblem.png"); }
std::shared_ptr<const kit::Image> load_wordmark() { return image_from("wordmark.png"); }
std::shared_ptr<const kit::Image> load_backdrop() { return image_from("backdrop.png"); }

const std::shared_ptr<const kit::Image>& emblem() {
  static const auto image = load_emblem();
  return image;
}
const std::shared_ptr<const kit::Image>& wordmark() {
  static const auto image = load_wordmark();
  return image;
}
const std::shared_ptr<const kit::Image>& backdrop() {
  static const auto image = load_backdrop();
  return image;
}

kit::RgbaImage emblem_icon(int size) {
  // Decoded here from the embedded bytes: the shared image keeps no pixels once drawn.
  static const kit::RgbaImage src = [] {
    auto decoded = kit::decode_png(embedded_data("emblem.png"));
    return decoded ? std::move(*decoded) : kit::RgbaImage{};
  }();
  if (src.width <= 0) return {};
  // A size of 0 becomes 1, and 600 becomes 512 for a source 512 wide. std::clamp needs its upper
  // bound to be no less than its lower, so the width test has to come first.
  size = std::clamp(size, 1, src.width);
  kit::RgbaImage out{size, size, std::vector<std::uint8_t>(std::size_t(size) * std::size_t(size) * 4)};
  // Box filter over premultiplied colour, so transparent pixels add no dark fringe.
  for (int y = 0; y < size; ++y) {
    // Source rows y0 up to but not including y1 feed output row y: from 512 down to 48, row 0
    // takes 0 to 9 and row 1 takes 10 to 20. The max keeps at least one row when the source is
    // lower than size.
    const int y0 = y * src.height / size, y1 = std::max(y0 + 1, (y + 1) * src.height / size);
    for (int x = 0; x < size; ++x) {
      const int x0 = x * src.width / size, x1 = std::max(x0 + 1, (x + 1) * src.width / size);
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx) {
          const std::uint8_t* p = &src.pixels[(std::size_t(sy) * std::size_t(src.width) + std::size_t(sx)) * 4];
          const double alpha = p[3];
          r += p[0] * alpha;
          g += p[1] * alpha;
          b += p[2] * alpha;
          a += alpha;
        }
      std::uint8_t* q = &out.pixels[(std::size_t(y) * std::size_t(size) + std::size_t(x)) * 4];
      const double n = double(x1 - x0) * double(y1 - y0);
      // With no alpha at all the colour bytes stay at the zeros the vector began with, which
      // avoids dividing by zero. Otherwise colour is divided by summed alpha, but alpha by the
      // pixel count: one opaque red pixel among three clear ones gives red 255, alpha 64.
      if (a > 0) {
        q[0] = std::uint8_t(std::min(255.0, r / a + 0.5));
        q[1] = std::uint8_t(std::min(255.0, g / a + 0.5));
        q[2] = std::uint8_t(std::min(255.0, b / a + 0.5));
      }
      q[3] = std::uint8_t(std::min(255.0, a / n + 0.5));
    }
  }
  return out;
}

}  // namespace vorn_launcher::assets
