// Writes the librsvg renderings of the embedded icons that tests/assets/icons_look_test.cpp compares
// the kit's rasteriser against: the coverage (alpha) as an 8-bit grey PNG, one per icon and size,
// rendered exactly as the kit drew icons while it used librsvg (document fitted to the box,
// aspect ratio kept, centred). Run once by hand; the output is committed. Needs librsvg2-dev,
// which the build itself no longer uses.
//   g++ -std=c++20 -O2 tools/svg_reference/svg_reference.cpp \
//       -I tests/assets $(pkg-config --cflags --libs librsvg-2.0 libpng) -o /tmp/svg_reference
//   /tmp/svg_reference assets tests/assets/icons-librsvg
#include <cairo.h>
#include <librsvg/rsvg.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "icon_sizes.hpp"

namespace {

bool render(const std::string& svg_path, int w, int h, const std::string& out_path) {
  GError* error = nullptr;
  RsvgHandle* handle = rsvg_handle_new_from_file(svg_path.c_str(), &error);
  if (!handle) {
    std::fprintf(stderr, "%s: %s\n", svg_path.c_str(), error ? error->message : "unreadable");
    return false;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  RsvgRectangle viewport{0, 0, double(w), double(h)};
  bool ok = rsvg_handle_render_document(handle, cr, &viewport, &error);
  cairo_surface_flush(surface);
  std::vector<unsigned char> grey(std::size_t(w) * h);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride);
    for (int x = 0; x < w; ++x) grey[std::size_t(y) * w + x] = static_cast<unsigned char>(row[x] >> 24);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  if (!ok) return false;

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = unsigned(w);
  image.height = unsigned(h);
  image.format = PNG_FORMAT_GRAY;
  if (!png_image_write_to_file(&image, out_path.c_str(), 0, grey.data(), w, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", out_path.c_str(), image.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: svg_reference ASSETS_DIR OUT_DIR\n");
    return 2;
  }
  const std::string assets = argv[1], out = argv[2];
  int failed = 0;
  for (const vorn_icons::IconSize& c : vorn_icons::kIconSizes) {
    const std::string name = vorn_icons::reference_name(c);
    if (!render(assets + "/" + c.path, c.width, c.height, out + "/" + name)) ++failed;
  }
  return failed ? 1 : 0;
}
