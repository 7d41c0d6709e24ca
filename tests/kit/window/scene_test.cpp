// Small element trees drawn in a real window; the colours at chosen points show that the layout
// placed each box where its style says and that it was painted as styled.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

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
using kit::Rgba;
using kit::Window;
using kit_test::Rgba8;

namespace {

// Draws small element trees in a harness window and compares the pixels read back with expected
// colours. Tests hand SceneTest::draw a closure that builds a tree; draw puts it on a grey
// full-window root and returns a capture, whose points near and is_colour judge within a
// tolerance. Expected coordinates are worked out by hand from the styles, so a change to a size or
// offset needs new sample points too. The two action tests use draw only to put their handlers and
// focus in place, then dispatch to the window and check a log.
constexpr Rgba kRed = Rgba::hex(0xff0000ff);
constexpr Rgba kGreen = Rgba::hex(0x00ff00ff);
constexpr Rgba kBlue = Rgba::hex(0x0000ffff);
constexpr Rgba kWhite = Rgba::hex(0xffffffff);
constexpr Rgba kGrey = Rgba::hex(0x808080ff);

// The tolerance is inclusive and applies to each channel on its own: with 12, a grey of 128
// matches anything from 116 to 140. Alpha is not compared.
bool near(Rgba8 p, int r, int g, int b, int tol = 12) {
  return std::abs(p.r - r) <= tol && std::abs(p.g - g) <= tol && std::abs(p.b - b) <= tol;
}

::testing::AssertionResult is_colour(const kit_test::Capture& c, int x, int y, int r, int g, int b, int tol = 12) {
  Rgba8 p = c.at(x, y);
  // An AssertionResult lets EXPECT_TRUE print the colour it found, and it still converts to bool
  // where a test only searches for a colour.
  if (near(p, r, g, b, tol)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << p.r << "," << p.g << "," << p.b
                                       << "; wanted " << r << "," << g << "," << b;
}

// googletest builds a new fixture for each test, so every test gets its own window, assets and
// handlers.
class SceneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The empty div is only a placeholder until draw sets the tree under test.
    h_ = kit_test::Harness::open("kit scene test", [](Window&, App&) { return AnyElement(kit::div()); });
    // A fatal failure in SetUp keeps the test body from running, so the bodies use h_ without
    // checking it.
    ASSERT_TRUE(h_) << "no window";
    // Tests use layout coordinates directly as pixel coordinates, which holds only at scale 1; at
    // scale 2 a box at x 100 would start at pixel 200.
    ASSERT_EQ(h_->window().scale_factor(), 1.0f);
  }
  // The tree inside a full-window grey root.
  kit_test::Capture draw(std::function<AnyElement()> tree) {
    // The builder is copied into the render callback, because the callback outlives this call: a
    // later h_->capture() can render the same tree again without going through draw.
    h_->set_render([tree](Window&, App&) {
      return AnyElement(kit::div().size_full().relative().bg(kGrey).child(tree()));
    });
    return h_->capture();
  }
  std::unique_ptr<kit_test::Harness> h_;
};

TEST_F(SceneTest, RoundedBoxWithBorderAndShadow) {
  auto c = draw([] {
    return kit::div().absolute().left(100).top(100).w(200).h(100).bg(kRed).rounded(20).border(4).border_color(kBlue)
        .shadow(kit::BoxShadow{Rgba::black(0.8f), {0, 12}, 6, 0});
  });
  // The box covers 100..300 x 100..200 and its border is the outer 4 pixels, so x 102 and y 101
  // lie on the border and the centre is plain fill.
  EXPECT_TRUE(is_colour(c, 200, 150, 255, 0, 0));   // fill
  EXPECT_TRUE(is_colour(c, 102, 150, 0, 0, 255));   // left border
  EXPECT_TRUE(is_colour(c, 200, 101, 0, 0, 255));   // top border
  // The corner's circle is centred on (120, 120) with radius 20, and (101, 101) is about 27 away.
  // The test asks only that neither border nor fill shows there, not for exact grey, which leaves
  // room for a trace of shadow.
  EXPECT_FALSE(near(c.at(101, 101), 0, 0, 255));    // outside the rounded corner
  EXPECT_FALSE(near(c.at(101, 101), 255, 0, 0));
  // The box ends at y 200 and its shadow, moved down by 12, at about 212, so row 206 shows shadow
  // without box. Plain grey would read 128.
  EXPECT_LT(c.at(200, 206).r, 100);                  // the shadow below the box darkens the grey
  EXPECT_TRUE(is_colour(c, 200, 60, 128, 128, 128)); // well above: untouched
  EXPECT_TRUE(is_colour(c, 400, 150, 128, 128, 128));
}

TEST_F(SceneTest, LinearGradientRunsAlongItsAngle) {
  auto c = draw([] {
    return kit::div().absolute().left(0).top(0).w(400).h(100).bg(kit::Background::linear_gradient(90, kRed, kBlue));
  });
  // The ends are sampled a few pixels in: at x 4 of 400 the mix is about 1 % blue, so red is still
  // near 252. Halfway, each of the two is near 128.
  Rgba8 left = c.at(4, 50), mid = c.at(200, 50), right = c.at(395, 50);
  EXPECT_GT(left.r, 230);
  EXPECT_LT(left.b, 25);
  EXPECT_GT(right.b, 230);
  EXPECT_LT(right.r, 25);
  EXPECT_NEAR(mid.r, 128, 20);
  EXPECT_NEAR(mid.b, 128, 20);
}

TEST_F(SceneTest, FlexRowPlacesChildrenWithPaddingAndGap) {
  auto c = draw([] {
    return kit::div().absolute().left(50).top(50).flex().flex_row().p(10).gap(20).items_center().bg(kWhite)
        .child(kit::div().w(40).h(40).bg(kRed))
        .child(kit::div().w(60).h(20).bg(kGreen))
        .child(kit::div().w(30).h(30).bg(kBlue));
  });
  // Red 60..100 x 60..100, green 120..180 centred (70..90), blue 200..230 (65..95).
  EXPECT_TRUE(is_colour(c, 61, 61, 255, 0, 0));
  EXPECT_TRUE(is_colour(c, 98, 98, 255, 0, 0));
  EXPECT_TRUE(is_colour(c, 110, 80, 255, 255, 255));  // the gap
  EXPECT_TRUE(is_colour(c, 150, 80, 0, 255, 0));
  // The row's content is as tall as its tallest child, 60..100, so a 20 pixel child centred in it
  // starts at 70 and row 66 still shows the white box.
  EXPECT_TRUE(is_colour(c, 150, 66, 255, 255, 255));  // above the centred green
  EXPECT_TRUE(is_colour(c, 215, 80, 0, 0, 255));
  // Blue ends at 230 and the padding runs to 240, so x 236 is white only if the box counts its
  // padding on the far side as well.
  EXPECT_TRUE(is_colour(c, 236, 80, 255, 255, 255));  // right padding
  EXPECT_TRUE(is_colour(c, 245, 80, 128, 128, 128)); // past the box (50 + 10 + 40 + 20 + 60 + 20 + 30 + 10 = 240)
}

TEST_F(SceneTest, OverflowHiddenClipsChildrenToRoundedCorners) {
  auto c = draw([] {
    return kit::div().absolute().left(100).top(100).w(100).h(100).rounded(40).overflow_hidden()
        .child(kit::div().absolute().left(-50).top(-50).w(300).h(300).bg(kRed));
  });
  // The parent has no background, so any red comes from the child, which covers 50..350 on both
  // axes and would show at every point below if it were not clipped.
  EXPECT_TRUE(is_colour(c, 150, 150, 255, 0, 0));
  EXPECT_TRUE(is_colour(c, 90, 150, 128, 128, 128));   // left of the clip
  EXPECT_TRUE(is_colour(c, 250, 250, 128, 128, 128));  // the child's own area, outside
  // The clip's corner circle is centred on (140, 140) with radius 40; (102, 102) is about 54 away,
  // so it is cut although it lies inside the square.
  EXPECT_TRUE(is_colour(c, 102, 102, 128, 128, 128));  // rounded corner of the clip
  // Between x 140 and 160 the top edge is straight, so the clip reaches row 100 there.
  EXPECT_TRUE(is_colour(c, 150, 102, 255, 0, 0));      // top edge middle is inside
}

TEST_F(SceneTest, OverflowXHiddenClipsOnlyHorizontally) {
  auto c = draw([] {
    return kit::div().absolute().left(100).top(100).w(100).h(100).overflow_x_hidden()
        .child(kit::div().absolute().left(-50).top(-50).w(200).h(200).bg(kRed));
  });
  // The child covers 50..250 on both axes and the box 100..200. Row 60 is above the box but within
  // its columns, while column 70 is within its rows but left of it.
  EXPECT_TRUE(is_colour(c, 150, 60, 255, 0, 0));    // above the box: not clipped vertically
  EXPECT_TRUE(is_colour(c, 70, 150, 128, 128, 128)); // left of it: clipped
}

TEST_F(SceneTest, OpacityMultipliesThroughDescendants) {
  auto c = draw([] {
    return kit::div().absolute().left(0).top(0).size(200, 200).bg(Rgba::black()).child(
        kit::div().opacity(0.5f).child(kit::div().opacity(0.5f).w(100).h(100).bg(kWhite)));
  });
  // The two halves multiply to 0.25, and 255 * 0.25 is about 64. If only one of them counted, the
  // value would be near 128.
  EXPECT_NEAR(c.at(50, 50).r, 64, 6);  // white at 0.25 over black
  // Inside the black parent but beyond the 100 x 100 white box, so nothing has lightened it.
  EXPECT_EQ(c.at(150, 150).r, 0);
}

TEST_F(SceneTest, OpacityFadesBothEndsOfAGradientThroughDescendants) {
  auto c = draw([] {
    return kit::div().absolute().left(0).top(0).w(400).h(200).bg(Rgba::black()).opacity(0.5f).child(
        kit::div().child(kit::div().w(400).h(100).bg(kit::Background::linear_gradient(90, kRed, kBlue))));
  });
  // If each box were faded on its own instead, the black parent would first turn the grey to 64
  // and the red would then give (255 + 64) / 2, about 160, which the tolerance of 4 tells apart
  // from 191.
  Rgba8 left = c.at(4, 50), right = c.at(395, 50), below = c.at(200, 150);
  // The element fades as one layer: the opaque gradient hides the black parent inside it, and
  // the layer at half over grey gives (255 + 128) / 2 and 128 / 2 at each end.
  EXPECT_NEAR(left.r, 191, 4);
  EXPECT_NEAR(left.b, 64, 4);
  EXPECT_NEAR(right.r, 64, 4);
  EXPECT_NEAR(right.b, 191, 4);
  EXPECT_NEAR(below.r, 64, 4) << "the black parent alone, at half over grey";
}

TEST_F(SceneTest, TintedSvgIconIsDrawnInItsBox) {
  // The asset has to be registered before draw, as the element names it only by its path.
  h_->assets().add("glyphs/dot.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10' viewBox='0 0 10 10'>"
                   "<circle cx='5' cy='5' r='5' fill='#000'/></svg>");
  auto c = draw([] { return kit::div().absolute().left(300).top(200).child(kit::svg("glyphs/dot.svg").size(40).color(kGreen)); });
  // The 10 unit circle is scaled to 40 pixels, giving centre (320, 220) and radius 20. The file
  // fills it with black, so green here shows that the element's colour replaces the file's own.
  EXPECT_TRUE(is_colour(c, 320, 220, 0, 255, 0));
  // This point is about 25 pixels from the centre, inside the icon's box but outside the circle.
  EXPECT_TRUE(is_colour(c, 302, 202, 128, 128, 128));  // the circle leaves the corners empty
  EXPECT_TRUE(is_colour(c, 345, 220, 128, 128, 128));
}

TEST_F(SceneTest, MissingSvgDrawsNothingAndTheRestStillDraws) {
  auto c = draw([] {
    return kit::div().absolute().left(0).top(0).flex().child(kit::svg("glyphs/none.svg").size(40).color(kGreen))
        .child(kit::div().w(40).h(40).bg(kRed));
  });
  // The missing icon still takes its 40 pixels in the row: the first 40 columns stay grey and the
  // red box begins at x 40, not at 0.
  EXPECT_TRUE(is_colour(c, 20, 20, 128, 128, 128));
  EXPECT_TRUE(is_colour(c, 60, 20, 255, 0, 0));
}

TEST_F(SceneTest, TextIsDrawnInItsColourInsideItsBoundsOnly) {
  auto c = draw([] {
    return kit::div().absolute().left(100).top(100).w(300).text_color(kWhite).text_size(32).line_height(40)
        .child("HELLO WORLD");
  });
  int inside = 0, outside = 0;
  // The whole window is scanned, not just the box, so a glyph drawn anywhere else would count as
  // outside.
  for (int y = 0; y < 600; y += 1)
    for (int x = 0; x < 960; x += 1) {
      Rgba8 p = c.at(x, y);
      // The threshold lies well above the grey of 128, so the background never counts as lit;
      // faint glyph edges are left out too.
      bool lit = p.r > 200 && p.g > 200 && p.b > 200;
      if (!lit) continue;
      // One line of height 40 in a box 300 wide gives the area 100..400 x 100..140, with the far
      // edges excluded.
      if (x >= 100 && x < 400 && y >= 100 && y < 140) ++inside;
      else ++outside;
    }
  EXPECT_GT(inside, 200);
  EXPECT_EQ(outside, 0);
}

TEST_F(SceneTest, TextInheritsItsStyleFromAnyAncestor) {
  // Rows lit in pure green: the text's colour comes from two boxes up.
  auto green_rows = [](const kit_test::Capture& c) {
    // The starting values are crossed on purpose: with no green row found, hi stays below lo and
    // the result is 0 instead of a meaningless span.
    int lo = 600, hi = -1;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 400; ++x) {
        Rgba8 p = c.at(x, y);
        if (p.g > 200 && p.r < 60 && p.b < 60) lo = std::min(lo, y), hi = std::max(hi, y);
      }
    return hi < lo ? 0 : hi - lo;
  };
  auto inherited = draw([] {
    return kit::div().absolute().left(10).top(10).text_color(kGreen).text_size(40).child(
        kit::div().child(kit::div().child("HH")));
  });
  auto refined = draw([] {
    return kit::div().absolute().left(10).top(10).text_color(kGreen).text_size(40).child(
        kit::div().child(kit::div().text_size(20).child("HH")));
  });
  // Cap height of Barlow is about 0.7 em: ~28 px at 40, ~14 px at 20; the colour stays.
  EXPECT_NEAR(green_rows(inherited), 28, 4);
  // The nearer text_size wins while the colour still comes from the outer box, so each property is
  // inherited on its own.
  EXPECT_NEAR(green_rows(refined), 14, 3);
}

TEST_F(SceneTest, TextWrapsToTheWidthItIsGiven) {
  auto lit_rows = [](const kit_test::Capture& c) {
    // The result is the distance from the first lit row to the last over all lines of text, so it
    // grows with each wrapped line.
    int lo = 600, hi = 0;
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 960; ++x)
        if (c.at(x, y).r > 200) lo = std::min(lo, y), hi = std::max(hi, y);
    return hi - lo;
  };
  auto wide = draw([] {
    return kit::div().absolute().left(10).top(10).w(900).text_color(kWhite).text_size(20).line_height(30)
        .child("one two three four five six");
  });
  auto narrow = draw([] {
    return kit::div().absolute().left(10).top(10).w(90).text_color(kWhite).text_size(20).line_height(30)
        .child("one two three four five six");
  });
  auto nowrap = draw([] {
    return kit::div().absolute().left(10).top(10).w(90).whitespace_nowrap().text_color(kWhite).text_size(20).line_height(30)
        .child("one two three four five six");
  });
  // A single line fits in its line height of 30. More than 60 rows takes at least three lines, as
  // two would end within 60. The last box is as narrow as the second, so only whitespace_nowrap
  // keeps it to one line.
  EXPECT_LT(lit_rows(wide), 30);
  EXPECT_GT(lit_rows(narrow), 60);
  EXPECT_LT(lit_rows(nowrap), 30);
}

TEST_F(SceneTest, CanvasPaintsTrianglePathsAndStrokes) {
  auto c = draw([] {
    return kit::canvas([](kit::Bounds b, Window& w, App&) {
             kit::Path p;
             p.color = kRed;
             p.vertices = {b.origin, {b.origin.x + 200, b.origin.y}, {b.origin.x, b.origin.y + 200}};
             w.paint_path(p);
             std::vector<kit::Point> line{{b.origin.x + 300, b.origin.y + 100}, {b.origin.x + 500, b.origin.y + 100}};
             w.paint_stroke(line, 6, kBlue);
           })
        .absolute().left(100).top(100).size(600, 300);
  });
  // The triangle's corners are (100, 100), (300, 100) and (100, 300), so its hypotenuse is x + y =
  // 400. The first point sums to 260 and is inside; the second sums to 520 and is outside, though
  // still within the bounding square.
  EXPECT_TRUE(is_colour(c, 130, 130, 255, 0, 0));
  EXPECT_TRUE(is_colour(c, 260, 260, 128, 128, 128));  // beyond the hypotenuse
  // The stroke runs along y 200 from x 400 to 600 and is 6 wide, covering rows 197..203, so row
  // 210 is clear of it.
  EXPECT_TRUE(is_colour(c, 500, 200, 0, 0, 255));
  EXPECT_TRUE(is_colour(c, 500, 210, 128, 128, 128));
}

// Records its passes; paints a quad over the bounds its prepaint saw.
class Probe : public kit::Element {
 public:
  // The log is borrowed, not owned, and has to outlive the drawing. All probes in a tree share it,
  // which is what makes the order between elements visible.
  Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  kit::LayoutId request_layout(Window& w, App&) override {
    log_->push_back(name_ + " layout");
    // A leaf of fixed size: the empty child list makes the expected positions depend only on the
    // row around it.
    kit::Style s;
    s.width = kit::Length::px(30);
    s.height = kit::Length::px(20);
    return w.request_layout(s, {});
  }
  void prepaint(kit::Bounds b, Window&, App&) override {
    log_->push_back(name_ + " prepaint");
    // Kept for paint, which checks that it is given the same bounds and draws over these.
    seen_ = b;
  }
  void paint(kit::Bounds b, Window& w, App&) override {
    // Differing bounds log another text, so a mismatch between the passes fails the comparison of
    // the whole log.
    log_->push_back(b == seen_ ? name_ + " paint" : name_ + " paint elsewhere");
    w.paint_quad(kit::Quad{.bounds = seen_, .background = kit::Background::solid(kGreen)});
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  kit::Bounds seen_;
};

TEST_F(SceneTest, CustomElementsAndCanvasesPrepaintEverythingBeforeAnythingPaints) {
  std::vector<std::string> log;
  // The builder copies this pointer, so probes and canvas callbacks write to the test's own vector
  // and not to a copy of it.
  auto* lp = &log;
  auto c = draw([lp] {
    return kit::div().absolute().left(100).top(100).flex().gap(10)
        .child(Probe("a", lp))
        .child(kit::canvas(
                   [lp](kit::Bounds b, Window&, App&) {
                     lp->push_back("canvas prepaint");
                     // What this callback returns reaches the paint callback as inner. It is set 5
                     // pixels in from the canvas's corner, so a paint that used the canvas's own
                     // bounds would show at x 142.
                     return kit::Bounds{b.origin + kit::Point{5, 5}, {10, 10}};  // the state paint gets
                   },
                   [lp](kit::Bounds, kit::Bounds& inner, Window& w, App&) {
                     lp->push_back("canvas paint");
                     w.paint_quad(kit::Quad{.bounds = inner, .background = kit::Background::solid(kBlue)});
                   })
                   .size(40))
        .child(Probe("b", lp));
  });
  // The log is compared whole, so an extra, missing or repeated pass fails as well as a wrong
  // order. The canvas has no layout entry because only its two callbacks write to the log.
  EXPECT_EQ(log, (std::vector<std::string>{"a layout", "b layout", "a prepaint", "canvas prepaint", "b prepaint",
                                           "a paint", "canvas paint", "b paint"}));
  // a at 100..130, the canvas at 140..180 (its quad at 145..155), b at 190..220.
  EXPECT_TRUE(is_colour(c, 115, 110, 0, 255, 0));
  EXPECT_TRUE(is_colour(c, 150, 110, 0, 0, 255));
  EXPECT_TRUE(is_colour(c, 142, 110, 128, 128, 128));
  EXPECT_TRUE(is_colour(c, 205, 110, 0, 255, 0));
}

TEST_F(SceneTest, ImageCoversOrContainsItsBox) {
  // A 40 x 20 image: left half red, right half blue.
  kit::RgbaImage px{40, 20, {}};
  // Pixels are appended row by row as four bytes each: red, green, blue, alpha.
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) {
      bool left = x < 20;
      px.pixels.insert(px.pixels.end(), {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255), 255});
    }
  auto image = kit::Image::from_rgba(px);
  auto c = draw([image] {
    return kit::div().absolute().left(0).top(0).flex().gap(10)
        .child(kit::img(image).object_fit(kit::ObjectFit::Contain).size(100))
        .child(kit::img(image).object_fit(kit::ObjectFit::Cover).size(100));
  });
  // Contain: 100 x 50 centred vertically (25..75).
  EXPECT_TRUE(is_colour(c, 10, 50, 255, 0, 0, 40));
  // Contain scales by the smaller ratio: 100 / 40 = 2.5 against 100 / 20 = 5, giving 100 x 50. Row
  // 10 is in the box but above the image, so it stays grey.
  EXPECT_TRUE(is_colour(c, 90, 50, 0, 0, 255, 40));
  EXPECT_TRUE(is_colour(c, 50, 10, 128, 128, 128));
  // Cover: the middle of the image (a 20 x 20 square, half red, half blue) fills the whole box.
  EXPECT_TRUE(is_colour(c, 115, 5, 255, 0, 0, 40));
  // Cover scales by 5 to 200 x 100 and loses 50 columns on each side. The second box spans
  // 110..210 after the gap, with red and blue meeting at x 160. The wide tolerance leaves room for
  // resampling.
  EXPECT_TRUE(is_colour(c, 205, 95, 0, 0, 255, 40));
}

TEST_F(SceneTest, ImageContainLetterboxesAndCoverCropsInsideItsBox) {
  // A 40 x 20 image: left half red, right half blue.
  kit::RgbaImage px{40, 20, {}};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x)
      px.pixels.insert(px.pixels.end(), {std::uint8_t(x < 20 ? 255 : 0), 0, std::uint8_t(x < 20 ? 0 : 255), 255});
  auto image = kit::Image::from_rgba(px);
  auto c = draw([image] {
    return kit::div().absolute().left(100).top(100).flex().gap(20)
        .child(kit::img(image).object_fit(kit::ObjectFit::Contain).size(100))
        .child(kit::img(image).object_fit(kit::ObjectFit::Cover).size(100));
  });
  // A point in the capture and the colour expected there.
  struct Case {
    int x, y, r, g, b;
  };
  for (Case k : {// Contain, box 100..200: the image is 100 x 50 at rows 125..175.
                 Case{125, 122, 128, 128, 128}, Case{125, 128, 255, 0, 0}, Case{175, 172, 0, 0, 255},
                 Case{175, 178, 128, 128, 128},
                 // Cover, box 220..320: the middle 20 x 20 of the image fills it, split at x 270.
                 Case{222, 102, 255, 0, 0}, Case{265, 150, 255, 0, 0}, Case{275, 150, 0, 0, 255},
                 Case{318, 198, 0, 0, 255},
                 // and nothing of the cropped rest shows around the box.
                 Case{217, 150, 128, 128, 128}, Case{323, 150, 128, 128, 128}, Case{270, 97, 128, 128, 128},
                 Case{270, 203, 128, 128, 128}}) {
    // Most points sit two or three pixels to either side of an edge, so a small shift or a wrong
    // scale fails. Uncropped, the Cover image would be 200 wide and span 170..370, which the
    // points at x 217 and 323 would catch.
    EXPECT_TRUE(is_colour(c, k.x, k.y, k.r, k.g, k.b, 30));
  }
}

TEST_F(SceneTest, DeferredOverlayIsDrawnOnTopAndKeptInsideTheWindow) {
  auto c = draw([] {
    // The anchor is 60 pixels from the right edge of the 960 pixel window, so an overlay 100 wide
    // cannot fit without moving 40 to the left.
    return kit::div().absolute().left(900).top(50).w(10).h(10)
        .child(kit::deferred(kit::div().w(100).h(40).bg(kBlue)).anchor(kit::Corner::TopLeft))
        .child(kit::div().absolute().left(-400).top(0).w(400).h(40).bg(kRed));
  });
  // Anchored at x 900, 100 wide: shifted left to end at the window's right edge (860..960).
  EXPECT_TRUE(is_colour(c, 955, 60, 0, 0, 255));
  EXPECT_TRUE(is_colour(c, 865, 60, 0, 0, 255));  // over the red box painted after it
  // The red box spans 500..900 and is still visible just left of the overlay, so the overlay moved
  // no further than it had to.
  EXPECT_TRUE(is_colour(c, 850, 60, 255, 0, 0));
}

TEST_F(SceneTest, DeferredOverlayPutsTheChosenCornerOnTheAnchor) {
  struct Case {
    kit::Corner corner;
    int left, top;  // where the 100 x 40 overlay should land for the anchor (480, 300)
  };
  // The named corner lands on the anchor and the overlay extends away from it: for BottomRight,
  // 480 - 100 = 380 and 300 - 40 = 260. The anchor is far from every window edge, so nothing gets
  // shifted to fit.
  for (Case k : {Case{kit::Corner::TopLeft, 480, 300}, Case{kit::Corner::TopRight, 380, 300},
                 Case{kit::Corner::BottomLeft, 480, 260}, Case{kit::Corner::BottomRight, 380, 260}}) {
    auto c = draw([k] {
      return kit::div().absolute().left(480).top(300).child(kit::deferred(kit::div().w(100).h(40).bg(kBlue)).anchor(k.corner));
    });
    // Shows the corner's number in a failure, since the checks below are the same for each case.
    SCOPED_TRACE(int(k.corner));
    // Points just inside two opposite corners and just outside the left and bottom edges pin both
    // the position and the size.
    EXPECT_TRUE(is_colour(c, k.left + 2, k.top + 2, 0, 0, 255));
    EXPECT_TRUE(is_colour(c, k.left + 97, k.top + 37, 0, 0, 255));
    EXPECT_TRUE(is_colour(c, k.left - 3, k.top + 20, 128, 128, 128));
    EXPECT_TRUE(is_colour(c, k.left + 50, k.top + 43, 128, 128, 128));
  }
}

TEST_F(SceneTest, TextAlignPlacesLinesInTheBox) {
  // The average column of the lit pixels stands for the text's position, which spares the test
  // from knowing how wide the words are.
  auto mean_lit_x = [](const kit_test::Capture& c) {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 960; ++x)
        if (c.at(x, y).r > 200) sum += x, ++n;
    return n ? sum / n : -1;
  };
  auto at = [&](kit::TextAlign a) {
    return mean_lit_x(draw([a] {
      // A column stretches the text across its width; the text aligns its lines in that width.
      return kit::div().absolute().left(0).top(0).w(900).flex_col().text_align(a).text_color(kWhite).text_size(24)
          .child("centre me");
    }));
  };
  // In a box 900 wide, centred text averages about 450, while short text held to either side
  // averages near that side.
  EXPECT_LT(at(kit::TextAlign::Left), 150);
  EXPECT_NEAR(at(kit::TextAlign::Center), 450, 20);
  EXPECT_GT(at(kit::TextAlign::Right), 750);
}

// Degenerate input breaks nothing: the red box after it still shows, and what has nothing to
// show draws nothing (white would be its colour).
TEST_F(SceneTest, DegenerateElementsBreakNothing) {
  h_->assets().add("glyphs/broken.svg", "<svg this is not");
  kit::RgbaImage empty{0, 0, {}};
  kit::RgbaImage short_buffer{10, 10, {1, 2, 3}};  // fewer bytes than 10 x 10 pixels need
  // An empty buffer is no PNG, so decoding has to report failure through the result instead of
  // returning an image.
  auto not_png = kit::Image::from_png(std::span<const std::uint8_t>());
  ASSERT_FALSE(not_png.has_value());
  // Each case builds its element afresh through make, as a builder may run for more than one
  // frame. may_draw marks cases where white pixels are legitimate, so only the red box is checked
  // for them.
  struct Case {
    const char* name;
    std::function<AnyElement()> make;
    bool may_draw = false;
  };
  auto text = [](kit::Div box, std::string words) {
    return AnyElement(std::move(box).text_color(kWhite).child(std::move(words)));
  };
  // from_rgba is called while the tree is being built, so a bad buffer is met on the same path as
  // in a real render.
  auto picture = [](const kit::RgbaImage& px) { return kit::img(kit::Image::from_rgba(px)); };
  const std::vector<Case> cases = {
      {"empty text", [text] { return text(kit::div(), ""); }},
      // Its words overflow the box, one to a line, as they should.
      {"text in a zero-width box", [text] { return text(kit::div().w(0), "no room here"); }, true},
      {"text in a box of no size", [text] { return text(kit::div().size(0).overflow_hidden(), "x"); }},
      {"text of size zero", [text] { return text(kit::div().text_size(0), "tiny"); }},
      {"text of negative size", [text] { return text(kit::div().text_size(-8), "tiny"); }},
      {"glyphs larger than an atlas",
       [text] { return text(kit::div().w(60).h(60).overflow_hidden().text_size(5000), "W"); }, true},
      {"icon of no size", [] { return AnyElement(kit::svg("glyphs/broken.svg").size(0).color(kWhite)); }},
      {"missing icon, turned",
       [] { return AnyElement(kit::svg("glyphs/none.svg").size(20).rotate(1.5f).color(kWhite)); }},
      {"icon that is not SVG", [] { return AnyElement(kit::svg("glyphs/broken.svg").size(20).color(kWhite)); }},
      {"icon without a path", [] { return AnyElement(kit::svg().size(20).color(kWhite)); }},
      {"image without pixels", [=] { return AnyElement(picture(empty).size(20)); }},
      {"image with a short buffer", [=] { return AnyElement(picture(short_buffer).size(20)); }},
      {"no image", [] { return AnyElement(kit::img(nullptr).size(20)); }},
      {"image of no size", [=] { return AnyElement(picture(short_buffer).object_fit(kit::ObjectFit::Cover).size(0)); }},
      {"canvas of no size", [] {
         return AnyElement(kit::canvas([](kit::Bounds b, Window& w, App&) {
           // A stroke needs two points to have a segment; with one, the path below and the default
           // quad, this canvas makes three paint calls that have nothing to show.
           std::vector<kit::Point> one{b.origin};
           w.paint_stroke(one, 4, kWhite);
           w.paint_path(kit::Path{});
           w.paint_quad(kit::Quad{});
         }).size(0));
       }},
      {"empty overlay", [] { return AnyElement(kit::deferred(kit::div())); }},
      {"negative size", [] { return AnyElement(kit::div().w(-40).h(-40).bg(kWhite).rounded(10)); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto make = k.make;
    auto c = draw([make] {
      return kit::div().absolute().left(0).top(0).flex().child(make()).child(kit::div().w(40).h(40).bg(kRed));
    });
    bool red = false;
    // The element before the red box may take up any width, so its place is searched for along one
    // row: after a 20 pixel icon it starts at x 20, after a 60 pixel box at x 60.
    for (int x = 0; x < 120 && !red; ++x) red = is_colour(c, x, 20, 255, 0, 0);
    EXPECT_TRUE(red);
    if (k.may_draw) continue;
    // ASSERT stops at the first white pixel; EXPECT could report up to 120 * 60 = 7200 of them for
    // one case.
    for (int x = 0; x < 120; ++x)
      for (int y = 0; y < 60; ++y) ASSERT_FALSE(near(c.at(x, y), 255, 255, 255, 40)) << x << ", " << y;
  }
}

// A view whose only state is its colour. render reads it anew each time, so a change shows once
// another frame is drawn.
struct Swatch {
  kit::Rgba colour;
  kit::AnyElement render(Window&, kit::Context<Swatch>&) { return kit::div().size(50).bg(colour); }
};

TEST_F(SceneTest, AViewRendersItsEntityAndItsNotifyAsksForAFrame) {
  auto swatch = h_->app().new_entity<Swatch>([](kit::Context<Swatch>&) { return Swatch{kRed}; });
  auto c = draw([swatch] { return kit::div().absolute().left(10).top(10).child(kit::view(swatch)); });
  EXPECT_TRUE(is_colour(c, 30, 30, 255, 0, 0));
  // The baseline for the check after the update: with no draw pending here, a pending one later
  // must come from the update and its notify.
  EXPECT_FALSE(h_->window().needs_draw());
  swatch.update(h_->app(), [](Swatch& s, kit::Context<Swatch>& cx) {
    s.colour = kBlue;
    cx.notify();
  });
  EXPECT_TRUE(h_->window().needs_draw());
  // Captures without a new call to draw: the stored builder still holds the same entity handle, so
  // the blue comes from the entity's changed state and not from a new tree.
  c = h_->capture();
  EXPECT_TRUE(is_colour(c, 30, 30, 0, 0, 255));
}

// An action type without data, shared by the two tests below; handlers are registered for it by
// type.
KIT_ACTION(Nudge, "test::Nudge");

TEST_F(SceneTest, ActionsInsideAnOverlayBubbleThroughTheElementsAroundItsSite) {
  kit::FocusHandle item = h_->app().new_focus_handle();
  // Focus is given to the handle first; track_focus ties the handle to an element when the tree is
  // drawn. Dispatch then starts from that element.
  h_->window().focus(item);
  std::vector<std::string> log;
  auto note = [&log](std::string what) {
    return std::function<void(const Nudge&, Window&, App&)>([&log, what](const Nudge&, Window&, App&) { log.push_back(what); });
  };
  draw([&] {
    return kit::div().key_context("Menu").on_action<Nudge>(note("menu")).child(
        kit::deferred(kit::div().key_context("Item").track_focus(item).w(40).h(40).on_action<Nudge>(note("item"))));
  });
  // The path runs from outermost to innermost. The overlay is drawn after the rest, but its
  // contexts still nest under the element that contains it in the tree.
  EXPECT_EQ(h_->window().context_path(), (std::vector<std::string>{"Menu", "Item"}));
  h_->window().dispatch_action(Nudge{});
  // Bubbling goes the other way, from the focused element out, and crosses the overlay's edge into
  // the menu.
  EXPECT_EQ(log, (std::vector<std::string>{"item", "menu"}));
}

TEST_F(SceneTest, ActionsRunGlobalCaptureThenCaptureThenBubbleThenGlobalBubbleAndStopEndsThem) {
  kit::FocusHandle inner = h_->app().new_focus_handle();
  h_->window().focus(inner);
  std::vector<std::string> log;
  // While empty it equals no handler's name, so the action runs its full course.
  std::string stop_at;
  // One global handler is called in both phases, before and after the elements' handlers, and
  // tells them apart by the phase it is given.
  h_->app().on_action<Nudge>([&log](const Nudge&, kit::DispatchPhase p, App&) {
    log.push_back(p == kit::DispatchPhase::Capture ? "global capture" : "global bubble");
  });
  auto note = [&](std::string what) {
    // what is copied because it is a parameter of note and ends with that call. log and stop_at
    // are held by reference, so the loop below can change the stopping point without drawing
    // again.
    return std::function<void(const Nudge&, Window&, App&)>([&, what](const Nudge&, Window& w, App&) {
      log.push_back(what);
      if (what == stop_at) w.stop_propagation();
    });
  };
  draw([&] {
    return kit::div().capture_action<Nudge>(note("outer capture")).on_action<Nudge>(note("outer bubble"))
        .child(kit::div().track_focus(inner).capture_action<Nudge>(note("inner capture"))
                   .on_action<Nudge>(note("inner bubble")));
  });
  struct Case {
    std::string stop_at;
    std::vector<std::string> want;
  };
  // Stopping ends everything that would follow, in the same phase and the next: after "outer
  // capture" neither the inner element nor the global bubble step is reached.
  for (const Case& c : std::vector<Case>{
           {"", {"global capture", "outer capture", "inner capture", "inner bubble", "outer bubble", "global bubble"}},
           {"outer capture", {"global capture", "outer capture"}},
           {"inner bubble", {"global capture", "outer capture", "inner capture", "inner bubble"}}}) {
    // The handlers append to one log, so without clearing it each case would also see the entries
    // of the case before.
    log.clear();
    stop_at = c.stop_at;
    h_->window().dispatch_action(Nudge{});
    EXPECT_EQ(log, c.want) << "stopping at '" << c.stop_at << "'";
  }
}

TEST_F(SceneTest, SvgRotationTurnsTheIconAboutItsCentre) {
  // A bar over the left quarter of the icon; turned half a circle it lies over the right quarter.
  h_->assets().add("glyphs/bar.svg",
                   "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>"
                   "<rect x='0' y='0' width='10' height='40' fill='#000'/></svg>");
  auto upright = draw([] { return kit::div().absolute().left(100).top(100).child(kit::svg("glyphs/bar.svg").size(40).color(kGreen)); });
  // The icon covers 100..140 and the bar 100..110. Half a turn, pi radians, about the centre (120,
  // 120) moves the bar to 130..140, so the two sampled columns swap colours.
  auto turned = draw([] {
    return kit::div().absolute().left(100).top(100).child(
        kit::svg("glyphs/bar.svg").size(40).color(kGreen).rotate(std::numbers::pi_v<float>));
  });
  EXPECT_TRUE(is_colour(upright, 104, 120, 0, 255, 0));
  EXPECT_TRUE(is_colour(upright, 135, 120, 128, 128, 128));
  EXPECT_TRUE(is_colour(turned, 104, 120, 128, 128, 128));
  EXPECT_TRUE(is_colour(turned, 135, 120, 0, 255, 0));
}

TEST_F(SceneTest, PaintedLinesTakeTheirRunsColoursAndUnderlines) {
  // "aaaa" red, "bbbb" green and underlined, "cccc" blue, in one shaped line.
  auto c = draw([] {
    return kit::canvas([](kit::Bounds b, Window& w, App&) {
             // Each run covers four characters, and together the three lengths add up to the
             // twelve in the text.
             kit::Font font{"Barlow", 500};
             std::vector<kit::TextRun> runs{{4, font, kRed, std::nullopt},
                                            {4, font, kGreen, kit::UnderlineStyle{kGreen, 2, false}},
                                            {4, font, kBlue, std::nullopt}};
             auto line = w.text_system().shape_line("aaaabbbbcccc", 40, runs);
             w.paint_line(line, b.origin, 50);
           })
        .absolute().left(100).top(100).size(600, 60);
  });
  // Which colours show in which third of the line, and where the underline runs.
  auto count = [&](int x0, int x1, int y0, int y1, int r, int g, int b) {
    // Ranges leave out their upper ends, so neighbouring thirds share no column. The tolerance of
    // 60 also counts pixels a little blended at glyph edges.
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += near(c.at(x, y), r, g, b, 60);
    return n;
  };
  // Four a's are shaped alone to learn where the first run ends. The same width serves as the step
  // for the other two, whose letters may differ in width, so those checks only ask for more than
  // 20 pixels of the right colour.
  auto first = h_->app().text_system().shape_line("aaaa", 40, std::vector<kit::TextRun>{{4, {"Barlow", 500}, kRed, {}}});
  int w4 = int(first.width());
  EXPECT_GT(count(100, 100 + w4, 100, 150, 255, 0, 0), 20);
  EXPECT_EQ(count(100, 100 + w4, 100, 150, 0, 255, 0), 0);
  EXPECT_GT(count(100 + w4, 100 + 2 * w4, 100, 140, 0, 255, 0), 20);
  EXPECT_GT(count(100 + 2 * w4, 100 + 3 * w4, 100, 150, 0, 0, 255), 20);
  // The underline: green pixels below the baseline under the middle run only.
  int below_mid = count(100 + w4 + 2, 100 + 2 * w4 - 2, 138, 150, 0, 255, 0);
  // Both ranges are drawn in by 2 pixels at each side, so that a glyph or underline end from the
  // neighbouring run is not counted.
  int below_first = count(100 + 2, 100 + w4 - 2, 138, 150, 0, 255, 0);
  // An underline 2 thick along the whole run gives close to 2 * w4 pixels, so w4 / 2 leaves ample
  // margin while a few stray pixels would not reach it.
  EXPECT_GT(below_mid, w4 / 2);
  EXPECT_EQ(below_first, 0);
}

}  // namespace
