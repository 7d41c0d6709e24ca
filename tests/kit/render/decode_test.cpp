// PNG decoding and SVG rasterisation: pure functions, no display needed.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <string_view>
#include <vector>

#include "kit/image.hpp"
#include "kit/svg.hpp"

namespace kit {
namespace {

// Copies the characters as raw bytes; an empty view gives an empty vector.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// What goes into a test PNG: rows of raw samples in the file's own format.
struct TestPng {
  // The cases below fill these members by position, so reordering them changes what each case
  // means.
  int width = 0;
  int height = 0;
  int color_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  bool interlaced = false;
  // encode() hands these buffers to libpng as they are, so each row must hold all the bytes that
  // width, colour type and bit depth call for. Three 2-bit samples fit in one byte, while three
  // 16-bit grey samples need six.
  std::vector<std::vector<std::uint8_t>> rows;
  std::vector<png_color> palette;
  std::vector<std::uint8_t> trns;  // palette alpha
};

// libpng calls this with successive pieces of the file. The io pointer is the output vector that
// encode() registered, and each piece goes on its end.
void append(png_structp png, png_bytep data, png_size_t len) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + len);
}

// Writes the image into memory through append(). On a libpng error it records a test failure and
// returns an empty vector, which callers can tell from a real file.
std::vector<std::uint8_t> encode(const TestPng& img) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a non-zero result, so this has to be in place
  // before the writing calls that follow.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  // The null argument is the flush callback; output to memory has nothing to flush.
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), img.bit_depth, img.color_type,
               img.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes the chunks that
  // precede the image data.
  if (!img.palette.empty()) png_set_PLTE(png, info, img.palette.data(), int(img.palette.size()));
  if (!img.trns.empty()) png_set_tRNS(png, info, img.trns.data(), int(img.trns.size()), nullptr);
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // libpng takes non-const row pointers, hence the cast. The pointers refer to the caller's rows,
  // which outlive the write.
  for (const auto& r : img.rows) rows.push_back(const_cast<png_bytep>(r.data()));
  // This call also carries out the interlace passes, so the rows are given whole and in normal
  // order even for Adam7.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct DecodeCase {
  const char* name;
  TestPng png;
  std::vector<std::uint8_t> rgba;  // expected, row after row
};

// The CRC of a PNG chunk, for patching a header by hand.
std::uint32_t chunk_crc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The subtraction turns the low bit into a mask, 0 or 0xffffffff, so the constant is mixed in
    // only when the bit shifted out is 1.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
  }
  return c ^ 0xffffffffu;
}

std::vector<DecodeCase> decode_cases() {
  std::vector<DecodeCase> cases;
  cases.push_back({"rgb 8-bit",
                   {2, 1, PNG_COLOR_TYPE_RGB, 8, false, {{255, 0, 0, 10, 20, 30}}, {}, {}},
                   {255, 0, 0, 255, 10, 20, 30, 255}});
  cases.push_back({"rgba 8-bit keeps straight alpha",
                   {2, 1, PNG_COLOR_TYPE_RGBA, 8, false, {{200, 100, 50, 128, 1, 2, 3, 0}}, {}, {}},
                   {200, 100, 50, 128, 1, 2, 3, 0}});
  // Samples are packed from the high bits down, so the single byte holds indices 0, 1 and 2. The
  // tRNS entries give their alphas 255, 0 and 128, and the fully transparent pixel still keeps its
  // green.
  cases.push_back({"palette 2-bit with tRNS",
                   {3, 1, PNG_COLOR_TYPE_PALETTE, 2, false,
                    {{0b00'01'10'00}},  // indices 0, 1, 2, padding
                    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                    {255, 0, 128}},
                   {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128}});
  // Samples of 16 bits are stored high byte first, so 0x80, 0x00 is 32768 and becomes 128 in 8
  // bits.
  cases.push_back({"grey 16-bit",
                   {3, 1, PNG_COLOR_TYPE_GRAY, 16, false, {{0x00, 0x00, 0xff, 0xff, 0x80, 0x00}}, {}, {}},
                   {0, 0, 0, 255, 255, 255, 255, 255, 128, 128, 128, 255}});
  cases.push_back({"grey 8-bit with alpha",
                   {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, {{77, 200}}, {}, {}},
                   {77, 77, 77, 200}});
  cases.push_back({"rgb 16-bit",
                   {1, 1, PNG_COLOR_TYPE_RGB, 16, false, {{0xff, 0xff, 0x00, 0x00, 0x00, 0x00}}, {}, {}},
                   {255, 0, 0, 255}});
  cases.push_back({"rgba 16-bit stays straight",
                   {1, 1, PNG_COLOR_TYPE_RGBA, 16, false, {{0xff, 0xff, 0x80, 0x00, 0x00, 0x00, 0x80, 0x00}}, {}, {}},
                   {255, 128, 0, 128}});
  // Adam7 over a 9x9 image with a different value in each pixel.
  TestPng interlaced{9, 9, PNG_COLOR_TYPE_GRAY, 8, true, {}, {}, {}};
  std::vector<std::uint8_t> want;
  for (int y = 0; y < 9; ++y) {
    std::vector<std::uint8_t> row;
    for (int x = 0; x < 9; ++x) {
      // The values run from 0 to 80, so they fit a byte without repeating, and a pixel put in the
      // wrong place changes the result. Nine pixels a side also reach past Adam7's 8x8 pattern.
      auto v = std::uint8_t(y * 9 + x);
      row.push_back(v);
      want.insert(want.end(), {v, v, v, 255});
    }
    interlaced.rows.push_back(row);
  }
  cases.push_back({"interlaced grey", interlaced, want});
  return cases;
}

TEST(DecodePng, ConvertsEveryLayoutTo8BitRgba) {
  for (const DecodeCase& c : decode_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = encode(c.png);
    // An empty file means encode() has already failed, so decoding it would only add a misleading
    // second error.
    ASSERT_FALSE(file.empty());
    auto image = decode_png(file);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, c.png.width);
    EXPECT_EQ(image->height, c.png.height);
    EXPECT_EQ(image->pixels, c.rgba);
  }
}

TEST(DecodePng, RefusesWhatIsNotACompletePng) {
  TestPng big{64, 64, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
  for (int y = 0; y < 64; ++y) {
    std::vector<std::uint8_t> row;
    // The sum wraps modulo 256 in the cast.
    for (int x = 0; x < 64 * 3; ++x) row.push_back(std::uint8_t(x * 7 + y * 13));  // hard to compress
    big.rows.push_back(row);
  }
  std::vector<std::uint8_t> good = encode(big);
  // The damaged variants below prove something only if the intact file decodes.
  ASSERT_TRUE(decode_png(good).has_value());

  std::vector<std::uint8_t> corrupt = good;
  // Xor with a non-zero value is sure to change the byte. The middle of the file is meant to fall
  // in the image data, well past the header.
  corrupt[corrupt.size() / 2] ^= 0xff;
  corrupt[corrupt.size() / 2 + 1] ^= 0x55;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"text", bytes("hello, this is not an image at all")},
      {"a JPEG signature", {0xff, 0xd8, 0xff, 0xe0, 0, 0x10, 'J', 'F', 'I', 'F', 0}},
      {"signature only", {good.begin(), good.begin() + 8}},
      {"cut inside the header", {good.begin(), good.begin() + 20}},
      {"cut inside the image data", {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)}},
      {"image data damaged", corrupt},
  };
  // The 8-byte cut leaves just the PNG signature. The 20-byte cut ends right after the width:
  // signature 8, chunk length 4, chunk type 4, width 4.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_png(c.data);
    EXPECT_FALSE(image.has_value());
    // The error may be read only when there is no value, and it must then say something.
    if (!image) {
      EXPECT_FALSE(image.error().empty());
    }
  }
}

TEST(DecodePng, RefusesDimensionsBeyondTheMemoryLimit) {
  // A valid header claiming 100000 x 100000 pixels (40 GB decoded), with no data.
  TestPng tiny{1, 1, PNG_COLOR_TYPE_GRAY, 8, false, {{0}}, {}, {}};
  std::vector<std::uint8_t> file = encode(tiny);
  // Patch IHDR's width and height (bytes 16..23) and its CRC.
  for (int i : {16, 20}) {
    // 0x000186a0 is 100000, stored high byte first as PNG requires.
    file[i] = 0x00, file[i + 1] = 0x01, file[i + 2] = 0x86, file[i + 3] = 0xa0;
  }
  // The CRC covers the 4-byte chunk type at offset 12 and the 13 data bytes, 17 in all, and is
  // stored straight after them at offset 29. Without a matching CRC the file could be refused as
  // damaged before its size is considered.
  std::uint32_t crc = chunk_crc(file.data() + 12, 17);
  for (int i = 0; i < 4; ++i) file[29 + i] = std::uint8_t(crc >> (24 - 8 * i));
  auto image = decode_png(file);
  ASSERT_FALSE(image.has_value());
  // Checking the message makes sure that the size is the reason for the refusal.
  EXPECT_NE(image.error().find("large"), std::string::npos) << image.error();
}

// The circle touches all four sides of its view box, so only the corners stay empty. Its fill is
// neither black nor white, to show that colour leaves the mask unchanged.
constexpr std::string_view kCircle =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5" fill="#123456"/></svg>)";

TEST(RasterizeSvg, KeepsTheCoverageOfTheDrawing) {
  auto mask = rasterize_svg_alpha(bytes(kCircle), 32, 32);
  ASSERT_TRUE(mask.has_value()) << mask.error();
  ASSERT_EQ(mask->width, 32);
  ASSERT_EQ(mask->height, 32);
  ASSERT_EQ(mask->pixels.size(), 32u * 32u);
  // The mask has one byte per pixel and no row padding, as the size check above confirms.
  auto at = [&](int x, int y) { return int(mask->pixels[std::size_t(y) * 32 + x]); };
  EXPECT_EQ(at(16, 16), 255) << "the fill colour does not matter, only coverage";
  EXPECT_EQ(at(0, 0), 0);
  EXPECT_EQ(at(31, 31), 0);
  // At this scale the radius is 16 pixels, and the rim drops by about 0.03 of a pixel across this
  // one, so coverage is partial but close to full.
  int edge = at(16, 0);  // the top of the circle crosses this row
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255);
}

TEST(RasterizeSvg, FitsTheDocumentKeepingItsAspect) {
  // A 2:1 document filled completely, drawn into a square: centred with empty bands.
  auto mask = rasterize_svg_alpha(
      bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"><rect width="20" height="10"/></svg>)"),
      40, 40);
  ASSERT_TRUE(mask.has_value()) << mask.error();
  auto at = [&](int x, int y) { return int(mask->pixels[std::size_t(y) * 40 + x]); };
  // The scale is 2, limited by the width, so the drawing is 40x20 and fills rows 10 to 29. Rows 5
  // and 35 lie in the empty bands, and column 0 shows that there is no band at the side.
  EXPECT_EQ(at(20, 5), 0);
  EXPECT_EQ(at(20, 20), 255);
  EXPECT_EQ(at(0, 20), 255);
  EXPECT_EQ(at(20, 35), 0);
}

TEST(RasterizeSvg, RefusesBadInput) {
  struct Case {
    const char* name;
    std::string_view svg;
    int w, h;
  } cases[] = {
      {"not XML", "this is not an svg", 16, 16},
      {"unclosed element", R"(<svg xmlns="http://www.w3.org/2000/svg"><circle r="3")", 16, 16},
      {"empty", "", 16, 16},
      {"zero width", kCircle, 0, 16},
      {"negative height", kCircle, 16, -1},
      {"absurd size", kCircle, 100000, 16},
  };
  // The last three cases use a valid drawing, so only the requested size can make them fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto mask = rasterize_svg_alpha(bytes(c.svg), c.w, c.h);
    EXPECT_FALSE(mask.has_value());
  }
}

}  // namespace
}  // namespace kit
