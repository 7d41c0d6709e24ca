// What the screens need drawn right, in a real window: overlay margins, gradient stops,
// fractional line heights, minified images, and the painting faults a side-by-side comparison
// with another renderer showed (each case the smallest scene that shows it).
//
// KIT_TEST_SHOT_DIR=<folder> saves each scene as a PNG there, to look at.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <set>

#include "kit/canvas.hpp"
#include "kit/deferred.hpp"
#include "kit/div.hpp"
#include "kit/img_element.hpp"
#include "kit/svg_element.hpp"
#include "kit/text_element.hpp"
#include "kit/view.hpp"
#include "kit_window_harness.hpp"

using kit::AnyElement;
using kit::App;
using kit::Bounds;
using kit::Rgba;
using kit::Window;
using kit_test::Rgba8;

namespace {

constexpr Rgba kRed = Rgba::hex(0xff0000ff);
constexpr Rgba kBlue = Rgba::hex(0x0000ffff);
constexpr Rgba kGreen = Rgba::hex(0x00ff00ff);
constexpr Rgba kWhite = Rgba::hex(0xffffffff);
constexpr Rgba kGrey = Rgba::hex(0x808080ff);

::testing::AssertionResult is_colour(const kit_test::Capture& c, int x, int y, int r, int g, int b, int tol = 3) {
  Rgba8 p = c.at(x, y);
  if (std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << p.r << "," << p.g << "," << p.b
                                       << "; wanted " << r << "," << g << "," << b;
}

// The pixels as a PNG file's bytes; empty when libpng fails.
std::vector<std::uint8_t> encode_png(const kit::RgbaImage& px) {
  png_image enc{};
  enc.version = PNG_IMAGE_VERSION;
  enc.width = png_uint_32(px.width);
  enc.height = png_uint_32(px.height);
  enc.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&enc, nullptr, &size, 0, px.pixels.data(), 0, nullptr)) return {};
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&enc, png.data(), &size, 0, px.pixels.data(), 0, nullptr)) return {};
  png.resize(size);
  return png;
}

void save_shot(const kit_test::Capture& c, const std::string& name) {
  const char* dir = std::getenv("KIT_TEST_SHOT_DIR");
  if (!dir) return;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(c.width);
  image.height = png_uint_32(c.height);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> opaque = c.rgba;
  for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
  png_image_write_to_file(&image, (std::string(dir) + "/" + name + ".png").c_str(), 0, opaque.data(), 0, nullptr);
}

class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = kit_test::Harness::open("kit paint test", [](Window&, App&) { return AnyElement(kit::div()); });
    ASSERT_TRUE(h_) << "no window";
    ASSERT_EQ(h_->window().scale_factor(), 1.0f);
  }
  // The tree inside a full-window grey root.
  kit_test::Capture draw(std::function<AnyElement()> tree, const std::string& shot) {
    h_->set_render([tree](Window&, App&) {
      return AnyElement(kit::div().size_full().relative().bg(kGrey).child(tree()));
    });
    auto c = h_->capture();
    save_shot(c, shot);
    return c;
  }
  std::unique_ptr<kit_test::Harness> h_;
};

// A deferred child sits its margins away from the anchor on the anchored sides; the margins on
// the other sides change nothing.
TEST_F(PaintTest, DeferredChildKeepsItsMarginsFromItsAnchor) {
  struct Case {
    const char* name;
    kit::Corner corner;
    float top, right, bottom, left;  // margins
    float x, y;                      // where the 100 x 50 box must land, anchored at (400, 300)
  } cases[] = {
      {"bottom margin above a bottom anchor", kit::Corner::BottomLeft, 0, 0, 8, 0, 400, 300 - 8 - 50},
      {"top and left margins from a top-left anchor", kit::Corner::TopLeft, 6, 30, 30, 12, 412, 306},
      {"right margin left of a right anchor", kit::Corner::TopRight, 0, 10, 0, 40, 400 - 10 - 100, 300},
      {"both margins from a bottom-right anchor", kit::Corner::BottomRight, 20, 4, 8, 20, 296, 242},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = draw([k] {
      return kit::deferred(kit::div().w(100).h(50).bg(kRed).mt(k.top).mr(k.right).mb(k.bottom).ml(k.left))
          .position({400, 300})
          .anchor(k.corner);
    }, "deferred-margins");
    const int x = int(k.x), y = int(k.y);
    EXPECT_TRUE(is_colour(c, x, y, 255, 0, 0)) << "top-left pixel of the box";
    EXPECT_TRUE(is_colour(c, x + 99, y + 49, 255, 0, 0)) << "bottom-right pixel of the box";
    EXPECT_TRUE(is_colour(c, x - 1, y + 25, 128, 128, 128)) << "left of the box";
    EXPECT_TRUE(is_colour(c, x + 100, y + 25, 128, 128, 128)) << "right of the box";
    EXPECT_TRUE(is_colour(c, x + 50, y - 1, 128, 128, 128)) << "above the box";
    EXPECT_TRUE(is_colour(c, x + 50, y + 50, 128, 128, 128)) << "below the box";
  }
}

// A stop short of the end: the second colour holds from there on, and the first one before a
// first stop that is not at 0.
TEST_F(PaintTest, GradientStopsHoldTheirColoursBeyondThem) {
  const Rgba clear = kRed.fade(0);
  struct Case {
    const char* name;
    kit::Background bg;
    int before_x, before_r;  // a column that must still show the first colour (red channel)
    int from_x;              // from this column on, only the grey beneath shows
  } cases[] = {
      {"fades out by 62 %", kit::Background::linear_gradient(90, kRed, 0, clear, 0.62f), 1, 254, 310},
      {"fades out by 34 %", kit::Background::linear_gradient(90, kRed, 0, clear, 0.34f), 1, 254, 170},
      {"solid to 40 %, fades out by 80 %", kit::Background::linear_gradient(90, kRed, 0.4f, clear, 0.8f), 199, 255, 400},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = draw([k] { return kit::div().absolute().left(0).top(0).w(500).h(40).bg(k.bg); }, "gradient-stops");
    EXPECT_NEAR(c.at(k.before_x, 20).r, k.before_r, 3);
    EXPECT_LT(c.at(k.from_x - 20, 20).r, 250) << "fading before the stop";
    EXPECT_GT(c.at(k.from_x - 20, 20).r, 128) << "not yet gone before the stop";
    for (int x : {k.from_x, k.from_x + 1, (k.from_x + 500) / 2, 499})
      EXPECT_TRUE(is_colour(c, x, 20, 128, 128, 128, 0)) << "x " << x;
  }
  // The same along the vertical: 62 % of 200 rows.
  auto c = draw([clear] {
    return kit::div().absolute().left(0).top(0).w(40).h(200).bg(kit::Background::linear_gradient(180, kRed, 0, clear, 0.62f));
  }, "gradient-stops-vertical");
  EXPECT_GT(c.at(20, 1).r, 250);
  for (int y : {124, 125, 160, 199}) EXPECT_TRUE(is_colour(c, 20, y, 128, 128, 128, 0)) << "y " << y;
}

// Line heights keep their fraction: three lines of 22.4 make 67.2, and the next box starts there.
TEST_F(PaintTest, ThreeLinesAtLineHeight224Are672High) {
  auto below = std::make_shared<Bounds>();
  auto c = draw([below] {
    return kit::div().absolute().left(100).top(100).flex().flex_col().text_size(15).line_height(22.4f).text_color(kWhite)
        .child(kit::div().w(40).child(std::string("abc def ghi")))
        .child(kit::canvas([below](Bounds b, Window&, App&) { *below = b; }).w(10).h(10));
  }, "line-height");
  EXPECT_NEAR(below->top(), 100 + 3 * 22.4f, 1e-3f);
}

// The 512 px emblem drawn at 44 px, a twelfth of its size, matches an area-averaged downscale:
// fine detail averages out instead of aliasing. A PNG is decoded only when first drawn, and
// nothing decoded stays in memory after the upload.
TEST_F(PaintTest, ImageMinifiedMatchesAReferenceDownscale) {
  constexpr int kSrc = 512, kDst = 44;
  kit::RgbaImage px{kSrc, kSrc, std::vector<std::uint8_t>(std::size_t(kSrc) * kSrc * 4)};
  for (int y = 0; y < kSrc; ++y)
    for (int x = 0; x < kSrc; ++x) {
      std::uint8_t* p = &px.pixels[(std::size_t(y) * kSrc + std::size_t(x)) * 4];
      // A disc of one-pixel checks (grey when averaged) on red, with a white bar of 24 px.
      const float dx = float(x) - 256, dy = float(y) - 256;
      const bool disc = dx * dx + dy * dy < 200.0f * 200.0f;
      const bool bar = y >= 40 && y < 64;
      const std::uint8_t check = ((x + y) & 1) ? 255 : 0;
      p[0] = bar ? 255 : disc ? check : 255;
      p[1] = bar ? 255 : disc ? check : 0;
      p[2] = bar ? 255 : disc ? check : 0;
      p[3] = 255;
    }
  const std::vector<std::uint8_t> png = encode_png(px);
  ASSERT_FALSE(png.empty());
  auto image = kit::Image::from_png(png);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ((*image)->width(), kSrc);
  EXPECT_FALSE((*image)->holds_pixels()) << "not decoded before its first draw";

  auto c = draw([img = *image] { return kit::img(img).absolute().left(100).top(100).size(kDst); }, "image-minified");
  EXPECT_FALSE((*image)->holds_pixels()) << "the decoded pixels are freed after the upload";

  double total = 0;
  int worst = 0;
  const double k = double(kSrc) / kDst;
  for (int y = 0; y < kDst; ++y)
    for (int x = 0; x < kDst; ++x) {
      // Area average of the source pixels under this destination pixel.
      double sum[3] = {0, 0, 0}, weight = 0;
      const double x0 = x * k, x1 = (x + 1) * k, y0 = y * k, y1 = (y + 1) * k;
      for (int sy = int(y0); sy < int(std::ceil(y1)); ++sy)
        for (int sx = int(x0); sx < int(std::ceil(x1)); ++sx) {
          const double w = (std::min(x1, sx + 1.0) - std::max(x0, double(sx))) *
                           (std::min(y1, sy + 1.0) - std::max(y0, double(sy)));
          const std::uint8_t* p = &px.pixels[(std::size_t(sy) * kSrc + std::size_t(sx)) * 4];
          for (int ch = 0; ch < 3; ++ch) sum[ch] += w * p[ch];
          weight += w;
        }
      const Rgba8 got = c.at(100 + x, 100 + y);
      const int diff[3] = {got.r - int(std::lround(sum[0] / weight)), got.g - int(std::lround(sum[1] / weight)),
                           got.b - int(std::lround(sum[2] / weight))};
      for (int d : diff) {
        total += std::abs(d);
        worst = std::max(worst, std::abs(d));
      }
    }
  EXPECT_LT(total / (kDst * kDst * 3), 6.0) << "mean error per channel";
  EXPECT_LT(worst, 64) << "largest error (at the edges of the disc and the bar)";
}

// A PNG decoded ahead on a worker draws the very pixels of one decoded at its draw, and once
// uploaded keeps no decoded pixels and no decode; asking again while decoding starts nothing new,
// and ready-made pixels are not decoded at all. A broken PNG decoded ahead still fails at draw.
TEST_F(PaintTest, ImageDecodedAheadDrawsAsOneDecodedAtDraw) {
  constexpr int kW = 64, kH = 48;
  kit::RgbaImage px{kW, kH, std::vector<std::uint8_t>(std::size_t(kW) * kH * 4)};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      std::uint8_t* p = &px.pixels[(std::size_t(y) * kW + std::size_t(x)) * 4];
      p[0] = std::uint8_t(x * 4);
      p[1] = std::uint8_t(y * 5);
      p[2] = std::uint8_t((x * y) & 255);
      p[3] = std::uint8_t(x < 8 ? 128 : 255);
    }
  const std::vector<std::uint8_t> png = encode_png(px);
  ASSERT_FALSE(png.empty());

  auto at_draw = kit::Image::from_png(png);
  auto ahead = kit::Image::from_png(png);
  // Drawn at half size, the largest level is never sampled: left out either way.
  auto small_at_draw = kit::Image::from_png(png);
  auto small_ahead = kit::Image::from_png(png);
  ASSERT_TRUE(small_at_draw && small_ahead);
  (*small_ahead)->decode_ahead();
  std::vector<std::uint8_t> cut(png.begin(), png.begin() + 60);
  auto broken = kit::Image::from_png(cut);
  ASSERT_TRUE(at_draw && ahead && broken);
  (*ahead)->decode_ahead();
  (*ahead)->decode_ahead();
  (*broken)->decode_ahead();
  EXPECT_TRUE((*ahead)->decoding_ahead());
  EXPECT_FALSE((*at_draw)->decoding_ahead());
  auto ready = kit::Image::from_rgba(px);
  ready->decode_ahead();
  EXPECT_FALSE(ready->decoding_ahead()) << "ready-made pixels need no decode";

  std::string error;
  auto c = draw([a = *at_draw, b = *ahead, bad = *broken, sa = *small_at_draw, sb = *small_ahead, &error] {
    return kit::div().absolute().left(0).top(0).flex_col()
        .child(kit::div().flex_row()
            .child(kit::img(a).object_fit(kit::ObjectFit::Fill).w(kW).h(kH).flex_none())
            .child(kit::img(b).object_fit(kit::ObjectFit::Fill).w(kW).h(kH).flex_none())
            .child(kit::canvas([bad, &error](Bounds bounds, Window& w, App&) {
              auto drawn = w.paint_image(bounds, *bad, kit::ObjectFit::Fill, {});
              if (!drawn) error = drawn.error();
            }).w(kW).h(kH).flex_none()))
        .child(kit::div().flex_row()
            .child(kit::img(sa).object_fit(kit::ObjectFit::Fill).w(kW / 2).h(kH / 2).flex_none())
            .child(kit::img(sb).object_fit(kit::ObjectFit::Fill).w(kW / 2).h(kH / 2).flex_none()));
  }, "image-decoded-ahead");
  // Pixels of the w x h picture at (x, y) that differ from the one w to its right.
  auto differing = [&c](int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        const Rgba8 p = c.at(x, y), q = c.at(w + x, y);
        n += p.r != q.r || p.g != q.g || p.b != q.b;
      }
    return n;
  };
  EXPECT_EQ(differing(0, 0, kW, kH), 0);
  EXPECT_EQ(differing(0, kH, kW / 2, kH / 2), 0) << "the same levels kept from a decode ahead";
  EXPECT_TRUE(is_colour(c, 20, kH + 10, 162, 102, 62, 12)) << "the small picture itself is drawn";
  EXPECT_TRUE(is_colour(c, 40, 20, 160, 100, 32)) << "the picture itself is drawn";
  EXPECT_FALSE((*ahead)->decoding_ahead()) << "the decode is taken by the upload";
  EXPECT_FALSE((*ahead)->holds_pixels()) << "the decoded pixels are freed after the upload";
  EXPECT_FALSE(error.empty()) << "the broken PNG fails at its draw";
  EXPECT_TRUE(is_colour(c, 2 * kW + 32, 24, 128, 128, 128)) << "nothing drawn for the broken PNG";
}

// A PNG whose header reads but whose data is cut short fails at its first draw, draws nothing,
// and the frame goes on.
TEST_F(PaintTest, ImageThatFailsToDecodeDrawsNothing) {
  kit::RgbaImage px{64, 64, std::vector<std::uint8_t>(64 * 64 * 4, 255)};
  std::vector<std::uint8_t> png = encode_png(px);
  ASSERT_GT(png.size(), 60u);
  png.resize(60);  // the header and little else
  auto image = kit::Image::from_png(png);
  ASSERT_TRUE(image.has_value()) << "only the header is read when made";
  std::string error;
  auto c = draw([img = *image, &error] {
    return kit::div().absolute().left(0).top(0).child(
        kit::canvas([img, &error](Bounds b, Window& w, App&) {
          auto drawn = w.paint_image(b, *img, kit::ObjectFit::Fill, {});
          if (!drawn) error = drawn.error();
        }).size(64)).child(kit::div().size(20).bg(kRed));
  }, "image-broken");
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(is_colour(c, 32, 32, 128, 128, 128)) << "nothing drawn for it";
  EXPECT_TRUE(is_colour(c, 74, 10, 255, 0, 0)) << "the rest of the frame";
}

// A bordered clipping box clips at the inner edge of its border, with the radius less the
// border width: a child never covers the border or its rounded corners.
TEST_F(PaintTest, BorderedClipKeepsItsChildOffTheBorder) {
  auto c = draw([] {
    return kit::div().absolute().left(100).top(100).w(100).h(100).rounded(20).border(6).border_color(kBlue)
        .overflow_hidden().child(kit::div().absolute().left(-50).top(-50).w(300).h(300).bg(kRed));
  }, "bordered-clip");
  struct Case {
    int x, y, r, g, b;
    const char* where;
  } cases[] = {
      {103, 150, 0, 0, 255, "left border"},     {196, 150, 0, 0, 255, "right border"},
      {150, 103, 0, 0, 255, "top border"},      {150, 196, 0, 0, 255, "bottom border"},
      {107, 107, 0, 0, 255, "rounded corner of the border ring, inside the outer curve"},
      {150, 150, 255, 0, 0, "the child inside"}, {107, 150, 255, 0, 0, "just inside the left border"},
      {101, 101, 128, 128, 128, "outside the outer curve"},
  };
  for (const Case& k : cases) EXPECT_TRUE(is_colour(c, k.x, k.y, k.r, k.g, k.b, 8)) << k.where;
}

// The shadow is drawn outside its box only: a translucent box shows the grey beneath it, not
// its own shadow.
TEST_F(PaintTest, TranslucentBoxShowsNoShadowUnderIt) {
  auto c = draw([] {
    return kit::div().absolute().left(100).top(100).w(200).h(100).rounded(12).bg(kWhite.fade(0.5f))
        .shadow(kit::BoxShadow{Rgba::black(0.8f), {0, 0}, 20, 4});
  }, "translucent-shadow");
  for (auto [x, y] : {std::pair{200, 150}, {104, 150}, {296, 150}, {200, 104}, {200, 196}})
    EXPECT_TRUE(is_colour(c, x, y, 192, 192, 192)) << "white at half over grey at " << x << ", " << y;
  EXPECT_LT(c.at(200, 206).r, 100) << "the shadow outside the box";
  EXPECT_LT(c.at(94, 150).r, 100);
}

// Element opacity applies to the element as one layer: where two opaque children overlap only
// the upper one shows, at the element's opacity.
TEST_F(PaintTest, GroupOpacityOverTwoOverlappingChildren) {
  auto c = draw([] {
    return kit::div().absolute().left(100).top(100).w(200).h(100).opacity(0.5f)
        .child(kit::div().absolute().left(0).top(0).w(120).h(100).bg(kRed))
        .child(kit::div().absolute().left(80).top(0).w(120).h(100).bg(kBlue));
  }, "group-opacity");
  EXPECT_TRUE(is_colour(c, 140, 150, 192, 64, 64)) << "red alone";
  EXPECT_TRUE(is_colour(c, 200, 150, 64, 64, 192)) << "the overlap shows blue only, not red through it";
  EXPECT_TRUE(is_colour(c, 260, 150, 64, 64, 192)) << "blue alone";
  // Nested: a child at half inside the parent at half gives a quarter.
  c = draw([] {
    return kit::div().absolute().left(100).top(100).w(200).h(100).opacity(0.5f)
        .child(kit::div().absolute().left(0).top(0).w(200).h(100).bg(kRed).opacity(0.5f));
  }, "group-opacity-nested");
  EXPECT_TRUE(is_colour(c, 150, 150, 160, 96, 96));
  // No opacity: nothing drawn at all.
  c = draw([] { return kit::div().absolute().left(100).top(100).w(200).h(100).opacity(0).bg(kRed); }, "opacity-zero");
  EXPECT_TRUE(is_colour(c, 150, 150, 128, 128, 128, 0));
}

// A translucent stroke covers each pixel once: its joints are no brighter than its segments.
TEST_F(PaintTest, TranslucentStrokeIsEven) {
  const std::vector<kit::Point> zigzag = {{100, 300}, {160, 200}, {220, 300}, {280, 200}, {340, 300}, {400, 260}};
  auto c = draw([zigzag] {
    return kit::canvas([zigzag](Bounds, Window& w, App&) { w.paint_stroke(zigzag, 8, kWhite.fade(0.5f)); }).size_full();
  }, "translucent-stroke");
  // On every joint and at the middle of every segment, on the centre line.
  for (std::size_t i = 0; i + 1 < zigzag.size(); ++i) {
    if (i > 0) {
      EXPECT_TRUE(is_colour(c, int(zigzag[i].x), int(zigzag[i].y), 192, 192, 192, 2)) << "joint " << i;
    }
    kit::Point m{(zigzag[i].x + zigzag[i + 1].x) / 2, (zigzag[i].y + zigzag[i + 1].y) / 2};
    EXPECT_TRUE(is_colour(c, int(m.x), int(m.y), 192, 192, 192, 2)) << "middle of segment " << i;
  }
}

// Path edges on a shallow slope get many coverage levels, not the five of 4x multisampling.
TEST_F(PaintTest, ShallowPathEdgeIsSmooth) {
  auto c = draw([] {
    return kit::canvas([](Bounds, Window& w, App&) {
      kit::Path p;
      // The top edge climbs one pixel every 24 px.
      p.vertices = {{100, 200}, {580, 180}, {580, 260}, {100, 200}, {580, 260}, {100, 260}};
      p.color = kWhite;
      w.paint_path(std::move(p));
    }).size_full();
  }, "shallow-edge");
  std::set<int> levels;
  for (int x = 100; x < 580; ++x)
    for (int y = 178; y < 202; ++y) {
      const int v = c.at(x, y).r;
      if (v > 130 && v < 253) levels.insert(v);
    }
  EXPECT_GE(levels.size(), 12u) << "distinct partial coverages along the edge";
}

// An icon centred in an odd-sized box lands on whole pixels: every pixel of a square icon is
// fully lit, also turned by quarter turns.
TEST_F(PaintTest, IconInAnOddBoxIsCrisp) {
  h_->assets().add("glyphs/bar.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='6' viewBox='0 0 10 6'>"
                   "<rect width='10' height='6' fill='#000'/></svg>");
  for (float turn : {0.0f, 0.5f, 1.0f, 1.5f}) {
    SCOPED_TRACE(turn);
    auto c = draw([turn] {
      return kit::div().absolute().left(100).top(100).w(21).h(21).flex().items_center().justify_center()
          .child(kit::svg("glyphs/bar.svg").w(10).h(6).color(kGreen).rotate(turn * std::numbers::pi_v<float>));
    }, "crisp-icon");
    int lit = 0, partial = 0;
    for (int y = 95; y < 126; ++y)
      for (int x = 95; x < 126; ++x) {
        const Rgba8 p = c.at(x, y);
        if (p.g >= 254 && p.r <= 1) ++lit;
        else if (p.g != 128 || p.r != 128) ++partial;
      }
    EXPECT_EQ(lit, 60);
    EXPECT_EQ(partial, 0);
  }
}

// A clipping parent with a background and a child that fills it, at half-pixel positions: the
// child covers the parent's last column and row, with no seam of the parent's colour.
TEST_F(PaintTest, NoSeamBetweenAClippingParentAndItsChild) {
  for (float at : {100.5f, 100.25f, 100.75f}) {
    SCOPED_TRACE(at);
    auto c = draw([at] {
      return kit::div().absolute().left(at).top(at).w(50.5f).h(50.5f).bg(kBlue).overflow_hidden()
          .child(kit::div().size_full().bg(kRed));
    }, "no-seam");
    for (int i = 95; i < 160; ++i)
      for (auto [x, y] : {std::pair{i, 125}, {125, i}}) {
        const Rgba8 p = c.at(x, y);
        EXPECT_LE(p.b, 128) << "the parent shows at " << x << ", " << y << ": " << p.r << "," << p.g << "," << p.b;
      }
  }
}

// Where light text lies on the grey root: its bounding box and its lines (bands of rows with
// ink, apart by at least three empty rows).
struct Ink {
  int left = 1 << 20, right = -1, top = 1 << 20, bottom = -1;
  std::vector<std::pair<int, int>> lines;  // first and last row of each
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

Ink ink_in(const kit_test::Capture& c, int x0, int y0, int x1, int y1) {
  Ink ink;
  int last_row = -100;
  for (int y = y0; y < y1; ++y) {
    bool any = false;
    for (int x = x0; x < x1; ++x) {
      if (c.at(x, y).r < 170) continue;
      any = true;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
    }
    if (!any) continue;
    ink.top = std::min(ink.top, y);
    ink.bottom = y;
    if (y - last_row > 3) ink.lines.push_back({y, y});
    ink.lines.back().second = y;
    last_row = y;
  }
  return ink;
}

// A line too wide for its box is drawn smaller, at the largest size that fits, down to the
// floor; below the floor it keeps the floor and runs out of both sides alike.
TEST_F(PaintTest, ShrinkToFitKeepsOneLineInItsBox) {
  struct Case {
    const char* name;
    int letters;
    float floor;
    bool shrinks;
    bool overflows;
  };
  const Case cases[] = {{"fits", 8, 10, false, false}, {"too wide", 20, 10, true, false}, {"past the floor", 30, 15, true, true}};
  // Box: 300 wide at x 100, 60 high at y 100.
  auto draw_w = [&](int letters, std::optional<float> floor, const std::string& shot) {
    return draw([letters, floor] {
      kit::Div box = kit::div().absolute().left(100).top(100).w(300).h(60).flex().items_center().justify_center()
                         .text_size(30).text_color(kWhite).whitespace_nowrap().text_center();
      if (floor) box.shrink_text_to_fit(*floor);
      return std::move(box).child(std::string(std::size_t(letters), 'W'));
    }, shot);
  };
  const Ink full = ink_in(draw_w(4, std::nullopt, "shrink-reference"), 0, 0, 960, 600);
  ASSERT_EQ(full.lines.size(), 1u);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Ink ink = ink_in(draw_w(k.letters, k.floor, std::string("shrink-") + k.name), 0, 0, 960, 600);
    ASSERT_EQ(ink.lines.size(), 1u) << "one line";
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 130, 2) << "centred in the box's height";
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 250, 2) << "centred in the box's width";
    if (!k.shrinks) {
      EXPECT_EQ(ink.height(), full.height()) << "drawn at its size";
    }
    if (k.shrinks && !k.overflows) {
      EXPECT_LT(ink.height(), full.height());
      EXPECT_GE(ink.left, 100);
      EXPECT_LE(ink.right, 399);
      EXPECT_GE(ink.width(), 294) << "the largest size that fits uses the width";
    }
    if (k.overflows) {
      EXPECT_NEAR(ink.height(), full.height() * k.floor / 30, 1.5) << "at the floor";
      EXPECT_LT(ink.left, 100);
      EXPECT_GT(ink.right, 399);
    }
  }
}

// A clamped text shows at most its number of lines and no more than its box holds, the last
// ending in an ellipsis (three dots on the baseline at the line's end); its box is as high as
// the lines it shows.
TEST_F(PaintTest, ClampedTextShowsNoMoreLinesThanItsBoxHolds) {
  const std::string words = "WMW MWM WMW MWM WMW MWM WMW MWM WMW MWM WMW MWM WMW MWM";
  struct Case {
    const char* name;
    std::uint32_t max_lines;
    std::optional<float> height;
    std::size_t shown;
  };
  const Case cases[] = {{"three of many", 3, std::nullopt, 3}, {"two fit the box", 5, 60.0f, 2}, {"one", 1, std::nullopt, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto below = std::make_shared<Bounds>();
    auto c = draw([&k, below, words] {
      kit::Div text = kit::div().w(160).text_size(20).line_height(25).text_color(kWhite).line_clamp(k.max_lines).child(words);
      if (k.height) text.h(*k.height);
      return kit::div().absolute().left(100).top(100).flex().flex_col()
          .child(std::move(text))
          .child(kit::canvas([below](Bounds b, Window&, App&) { *below = b; }).w(10).h(10));
    }, std::string("clamp-") + k.name);
    const Ink ink = ink_in(c, 90, 90, 300, 400);
    ASSERT_EQ(ink.lines.size(), k.shown);
    EXPECT_LE(ink.right, 260) << "within the box's width";
    if (!k.height) {
      EXPECT_NEAR(below->top(), 100 + 25 * float(k.shown), 1e-3f);
    }
    // The end of the last line: three dots, low on the line, where letters would reach up.
    const auto [top, bottom] = ink.lines.back();
    int right = -1;
    for (int y = top; y <= bottom; ++y)
      for (int x = 100; x < 262; ++x)
        if (c.at(x, y).r >= 170) right = std::max(right, x);
    int high = 0, dots = 0;
    bool in_dot = false;
    for (int x = right - 14; x <= right; ++x) {
      bool low_ink = false;
      for (int y = top; y <= bottom; ++y) {
        if (c.at(x, y).r < 170) continue;
        if (y < bottom - 4) ++high;
        else low_ink = true;
      }
      if (low_ink && !in_dot) ++dots;
      in_dot = low_ink;
    }
    EXPECT_EQ(high, 0) << "letters, not dots, at the end of the last line";
    EXPECT_EQ(dots, 3);
  }
}

}  // namespace
