// The embedded SVG files served by path, the images and the Linux icon files.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "assets.hpp"
#include "kit/svg.hpp"

namespace assets = vorn_launcher::assets;

namespace {

// Binary mode keeps the CR LF endings that the tests compare. A file that cannot be opened gives
// an empty string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string text(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// The order counts: svg_paths() is compared with this list index by index, with the brand file
// after these thirteen.
const char* const kGlyphs[] = {"eye", "eye-off", "back",   "exit",    "menu",    "play",    "spin",
                               "user", "alert",  "folder", "hammer", "refresh", "download"};

TEST(EmbeddedAssets, ServesExactlyTheFourteenSvgFilesAsCommitted) {
  assets::EmbeddedAssets source;
  std::vector<std::string> expected;
  for (const char* g : kGlyphs) expected.push_back(std::string("glyphs/") + g + ".svg");
  expected.push_back("brand/tarvo-row.svg");
  // This has to stop the test on a wrong count, as the next loop indexes both lists up to 13.
  ASSERT_EQ(assets::svg_paths().size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) EXPECT_EQ(assets::svg_paths()[i], expected[i]);
  for (const std::string& path : expected) {
    auto bytes = source.load(path);
    ASSERT_TRUE(bytes) << path;
    const std::string svg = text(*bytes);
    EXPECT_EQ(svg, read_file(std::string(VORN_ASSETS_DIR) + "/" + path)) << path;
    EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\"")) << path;
    EXPECT_TRUE(svg.ends_with("</svg>\r\n")) << path << " ends in CR LF";
    // find gives the first line feed, so finding it at the last byte proves there is no earlier
    // one.
    EXPECT_EQ(svg.find('\n'), svg.size() - 1) << path << " is one line";
    EXPECT_EQ(svg.find("<text"), std::string::npos) << path << " draws no text";
    const bool brand = path.starts_with("brand/");
    EXPECT_NE(svg.find(brand ? "viewBox=\"0 0 2018.9 411.4\"" : "viewBox=\"0 0 24 24\""), std::string::npos) << path;
    EXPECT_NE(svg.find("\"#fff\""), std::string::npos) << path << " is white";
    // A second load must point at the same bytes; a fresh copy for each call would have another
    // address.
    EXPECT_EQ(source.load(path)->data(), bytes->data()) << "borrowed, not copied";
    // Each draws something and leaves the corners of its box free.
    auto mask = kit::rasterize_svg_alpha(*bytes, brand ? 491 : 48, brand ? 100 : 48);
    ASSERT_TRUE(mask) << path << ": " << mask.error();
    int covered = 0;
    for (std::uint8_t a : mask->pixels) covered += a > 128;
    // The bounds catch a blank drawing and a filled box alike. A 48 x 48 glyph has 2304 pixels, so
    // more than 115 and fewer than 1728 must be over half opaque.
    EXPECT_GT(covered, int(mask->pixels.size() / 20)) << path;
    EXPECT_LT(covered, int(mask->pixels.size() * 3 / 4)) << path;
  }
}

TEST(EmbeddedAssets, GivesNothingForAnyOtherPath) {
  assets::EmbeddedAssets source;
  // Near misses in case, slashes, spaces and line ends show that a path must match byte for byte.
  // The font and PNG names do exist for embedded_data, but this source serves only the SVG files.
  const char* const others[] = {"glyphs/Eye.svg",   "/glyphs/eye.svg",     "glyphs/eye",        "glyphs\\eye.svg",
                                " glyphs/eye.svg",  "glyphs/eye.svg ",     "glyphs//eye.svg",   "./glyphs/eye.svg",
                                "glyphs/eye.svg\r\n", "glyphs/",           "glyphs",            "",
                                "brand/Tarvo-row.svg", "fonts/Barlow-Medium.ttf", "kelms.png", "emblem.png",
                                "assets/kelms.png", "glyphs/eye.svg.svg"};
  for (const char* path : others) EXPECT_FALSE(source.load(path)) << '"' << path << '"';
  // The explicit length 15 takes in the NUL after the 14 characters; a plain C string would end
  // before it and name a real file.
  EXPECT_FALSE(source.load(std::string_view("glyphs/eye.svg\0", 15))) << "a trailing NUL";
}

// The values that one embedded PNG has to declare in its header.
struct PngCase {
  const char* name;
  int width, height;
  int colour_type;  // 6 RGBA, 2 RGB
};

TEST(EmbeddedImages, HaveTheirFormatsAndSizes) {
  const PngCase cases[] = {{"emblem.png", 512, 512, 6},
                           {"wordmark.png", 1128, 360, 6},
                           {"backdrop.png", 1920, 1200, 2},
                           {"kelms.png", 192, 32, 6}};
  for (const PngCase& c : cases) {
    const auto png = assets::embedded_data(c.name);
    EXPECT_EQ(text(png), read_file(std::string(VORN_ASSETS_DIR) + "/" + c.name)) << c.name;
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the fixed offsets read
    // below are all in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(text(png.subspan(0, 8)), "\x89PNG\r\n\x1a\n") << c.name;
    EXPECT_EQ(text(png.subspan(12, 4)), "IHDR") << c.name;
    // PNG stores its sizes high byte first: the width 1128 is 00 00 04 68, that is 4 * 256 + 104.
    auto be32 = [&](std::size_t at) { return int(png[at]) << 24 | int(png[at + 1]) << 16 | int(png[at + 2]) << 8 | png[at + 3]; };
    EXPECT_EQ(be32(16), c.width) << c.name;
    EXPECT_EQ(be32(20), c.height) << c.name;
    EXPECT_EQ(png[24], 8) << c.name << ": 8 bits per channel";
    EXPECT_EQ(png[25], c.colour_type) << c.name;
    EXPECT_EQ(png[28], 0) << c.name << ": not interlaced";
  }
  auto sheet = kit::decode_png(assets::embedded_data("kelms.png"));
  ASSERT_TRUE(sheet);
  int opaque = 0;
  // Starting at 3 in steps of 4 visits the alpha bytes alone. Only 0 and 255 are allowed, so the
  // sprites have no half-transparent edges.
  for (std::size_t i = 3; i < sheet->pixels.size(); i += 4) {
    ASSERT_TRUE(sheet->pixels[i] == 0 || sheet->pixels[i] == 255) << "pixel " << i / 4;
    opaque += sheet->pixels[i] == 255;
  }
  // An average of more than 60 opaque pixels per look, or over 1440 of the sheet's 6144.
  EXPECT_GT(opaque, 12 * 2 * 60) << "twelve sprites, each in two looks";
}

TEST(EmbeddedImages, AreMadeOnceAndShared) {
  const auto& first = assets::wordmark();
  // Equal addresses show that the same shared_ptr object comes back; the next check compares the
  // image it points to.
  EXPECT_EQ(&assets::wordmark(), &first);
  EXPECT_EQ(assets::wordmark().get(), first.get()) << "one image value for every screen";
  EXPECT_NE(assets::load_wordmark().get(), first.get()) << "load_wordmark makes a new one";
  const std::pair<const std::shared_ptr<const kit::Image>&, kit::Size> images[] = {
      {assets::emblem(), {512, 512}}, {assets::wordmark(), {1128, 360}}, {assets::backdrop(), {1920, 1200}}};
  for (const auto& [image, size] : images) {
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), int(size.width));
    EXPECT_EQ(image->height(), int(size.height));
  }
  // The backdrop is dark: the launcher's light text sits on it.
  const auto backdrop = assets::backdrop()->take_pixels();
  ASSERT_TRUE(backdrop.has_value());
  const auto& px = backdrop->pixels;
  double sum = 0;
  // The weights add up to 1, so the brightness stays on the 0 to 255 scale of the channels: a
  // pixel of 22, 29, 44 counts as about 28.6. Alpha is left out.
  for (std::size_t i = 0; i < px.size(); i += 4) sum += 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
  EXPECT_LT(sum / double(px.size() / 4), 60.0);
}

TEST(EmblemIcon, IsTheEmblemAtTheAskedSize) {
  const auto decoded = assets::emblem()->take_pixels();
  ASSERT_TRUE(decoded.has_value());
  const kit::RgbaImage& full = *decoded;
  // Comparing whole images covers width, height and every pixel, so no resampling may alter the
  // picture at its own size.
  EXPECT_EQ(assets::emblem_icon(512), full) << "at full size, the pixels themselves";
  // Sizes such as 24, 48 and 100 do not divide 512 evenly, so scaling by fractional steps is
  // covered as well as halving.
  for (int size : {16, 24, 32, 48, 64, 128, 256, 100}) {
    const kit::RgbaImage icon = assets::emblem_icon(size);
    ASSERT_EQ(icon.width, size);
    ASSERT_EQ(icon.height, size);
    ASSERT_EQ(icon.pixels.size(), std::size_t(size * size * 4));
    auto at = [&](int x, int y) { return &icon.pixels[std::size_t(y * size + x) * 4]; };
    EXPECT_EQ(at(0, 0)[3], 0) << size << ": the corners stay transparent";
    EXPECT_EQ(at(size / 2, size / 4)[3], 255) << size << ": the crest is opaque";
    // The V's left arm is near white at every size.
    const std::uint8_t* arm = at(size * 17 / 50, size * 7 / 20);
    // The probe point scales with the icon, multiplying before dividing so that integer division
    // keeps its precision: size 16 looks at (5, 5), size 100 at (34, 35). The three channels must
    // average more than 170.
    EXPECT_GT(arm[0] + arm[1] + arm[2], 3 * 170) << size;
  }
}

TEST(LinuxIcons, DesktopEntryAndHicolorFiles) {
  const std::string entry = read_file(std::string(VORN_ASSETS_DIR) + "/linux/com.tarvo.vorn.launcher.desktop");
  // The line feeds around each entry pin it to a whole line, so "Name=Vorn" with more text after
  // it would not match. The group header has none in front, as it may open the file.
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Vorn\n", "\nExec=vorn-launcher\n",
                           "\nIcon=com.tarvo.vorn.launcher\n", "\nStartupWMClass=com.tarvo.vorn.launcher\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  // The name of each directory has to agree with the pixel size of the icon inside it.
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string name = std::to_string(size) + "x" + std::to_string(size);
    const std::string png = read_file(std::string(VORN_ASSETS_DIR) + "/linux/icons/" + name + "/com.tarvo.vorn.launcher.png");
    auto icon = kit::decode_png({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()});
    ASSERT_TRUE(icon) << name;
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->height, size);
  }
}

}  // namespace
