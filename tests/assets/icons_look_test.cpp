// The embedded icons drawn by the kit's rasteriser look as they did under librsvg: every icon at
// every device size the screens draw it, compared pixel by pixel with librsvg's coverage
// (tests/assets/icons-librsvg, written by tools/svg_reference).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assets.hpp"
#include "icon_sizes.hpp"
#include "kit/svg.hpp"

namespace assets = vorn_launcher::assets;

namespace {

// Alpha differences out of 255. An icon drawn off by a pixel, with a missing cap or with
// polygonal round caps (nanosvg's own flattening) goes well past these.
constexpr double kMaxMeanDifference = 4.0;
constexpr int kMaxDifference = 64;

std::vector<std::uint8_t> read_grey_png(const std::string& path, int& w, int& h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
  w = int(image.width);
  h = int(image.height);
  return pixels;
}

TEST(IconsLook, AsUnderLibrsvgAtEverySizeTheScreensDraw) {
  assets::EmbeddedAssets source;
  double worst_mean = 0;
  int worst_max = 0;
  for (const vorn_icons::IconSize& c : vorn_icons::kIconSizes) {
    const std::string name = vorn_icons::reference_name(c);
    SCOPED_TRACE(name);
    int rw = 0, rh = 0;
    const auto reference = read_grey_png(std::string(VORN_ICON_REFERENCES_DIR) + "/" + name, rw, rh);
    ASSERT_FALSE(reference.empty()) << "no reference image";
    ASSERT_EQ(rw, c.width);
    ASSERT_EQ(rh, c.height);
    auto bytes = source.load(c.path);
    ASSERT_TRUE(bytes);
    auto mask = kit::rasterize_svg_alpha(*bytes, c.width, c.height);
    ASSERT_TRUE(mask) << mask.error();
    ASSERT_EQ(mask->pixels.size(), reference.size());
    long sum = 0;
    int max = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const int d = std::abs(int(mask->pixels[i]) - int(reference[i]));
      sum += d;
      max = std::max(max, d);
    }
    const double mean = double(sum) / double(reference.size());
    EXPECT_LE(mean, kMaxMeanDifference);
    EXPECT_LE(max, kMaxDifference);
    worst_mean = std::max(worst_mean, mean);
    worst_max = std::max(worst_max, max);
    if (std::getenv("VORN_ICON_DIFFS")) std::printf("%-24s mean %.2f max %d\n", name.c_str(), mean, max);
  }
  std::printf("worst mean difference %.2f/255, worst max difference %d/255 over %zu icon sizes\n", worst_mean,
              worst_max, vorn_icons::kIconSizes.size());
}

}  // namespace
