// Scenes drawn by the GL renderer in a real window, checked pixel by pixel.
#include <epoxy/gl.h>
#include <png.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string_view>

#include "gl_test_window.hpp"
#include "kit/image.hpp"
#include "kit/svg.hpp"

namespace kit::test {
namespace {

constexpr Rgba kRed = Rgba::hex(0xff0000ff);
constexpr Rgba kGreen = Rgba::hex(0x00ff00ff);
constexpr Rgba kBlue = Rgba::hex(0x0000ffff);
constexpr Rgba kFill = Rgba::hex(0x3080e0ff);
constexpr Rgba kInk = Rgba::hex(0xf0c020ff);

using RenderTest = GlWindowTest;

Quad solid_quad(Bounds b, Rgba c) {
  Quad q;
  q.bounds = b;
  q.background = Background::solid(c);
  return q;
}

Path triangle(Point a, Point b, Point c, Rgba color) {
  Path p;
  p.vertices = {a, b, c};
  p.color = color;
  return p;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(GlRendererCreate, FailsCleanlyWithoutAContext) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  auto r = GlRenderer::create();
  EXPECT_FALSE(r.has_value());
  SDL_Quit();
}

TEST_F(RenderTest, ClearsToTheBackground) {
  draw(Scene{});
  EXPECT_TRUE(near(at(0, 0), px(kBackground), 0));
  EXPECT_TRUE(near(at(319, 239), px(kBackground), 0));
}

TEST_F(RenderTest, RoundedQuadHasInsideBorderAndCutCorners) {
  Quad q = solid_quad({{60, 40}, {200, 120}}, kFill);
  q.radii = Corners::all(24);
  q.border_color = kRed;
  q.border_widths = Edges<float>::all(4);
  Scene scene;
  scene.push(q);
  draw(scene);

  EXPECT_TRUE(near(at(160, 100), px(kFill), 1)) << "inside";
  EXPECT_TRUE(near(at(61, 100), px(kRed), 1)) << "left border";
  EXPECT_TRUE(near(at(160, 158), px(kRed), 1)) << "bottom border";
  EXPECT_TRUE(near(at(65, 100), px(kFill), 1)) << "just inside the left border";
  // (61, 41) is 22 px from the corner circle's centre (84, 64) along the diagonal; well outside r = 24.
  EXPECT_TRUE(near(at(61, 41), px(kBackground), 1)) << "corner outside the radius";
  EXPECT_TRUE(near(at(59, 100), px(kBackground), 1)) << "left of the quad";
  // On the diagonal, inside the circle but in the border ring.
  EXPECT_TRUE(near(at(69, 49), px(kRed), 20)) << "rounded border";
}

TEST_F(RenderTest, BordersHaveTheirOwnWidthPerEdge) {
  Quad q = solid_quad({{40, 40}, {200, 120}}, kFill);
  q.border_color = kRed;
  q.border_widths = {2, 10, 0, 20};  // top, right, bottom, left
  Scene scene;
  scene.push(q);
  draw(scene);
  struct Case {
    int x, y;
    Rgba want;
    const char* where;
  } cases[] = {
      {140, 41, kRed, "top, 2 wide"},       {140, 43, kFill, "below the top border"},
      {235, 100, kRed, "right, 10 wide"},   {228, 100, kFill, "left of the right border"},
      {140, 159, kFill, "no bottom border"}, {58, 100, kRed, "left, 20 wide"},
      {61, 100, kFill, "right of the left border"},
  };
  for (const Case& c : cases) EXPECT_TRUE(near(at(c.x, c.y), px(c.want), 1)) << c.where;
}

TEST_F(RenderTest, ShadowDarkensBelowTheQuadAndFades) {
  Shadow sh;
  sh.bounds = {{60, 40}, {200, 120}};
  sh.radii = Corners::all(24);
  sh.shadow = {Rgba::black(0.8f), {0, 16}, 8, 0};
  Scene scene;
  scene.push(sh);
  Quad q = solid_quad(sh.bounds, kFill);
  q.radii = Corners::all(24);
  scene.push(q);
  draw(scene);

  EXPECT_TRUE(near(at(160, 100), px(kFill), 1)) << "the quad covers its own shadow";
  EXPECT_TRUE(near(at(61, 41), px(kBackground), 1)) << "no shadow above the offset box";
  // The shadow box ends at y = 176; sigma = 4.
  Px deep = at(160, 165), edge = at(160, 176), faded = at(160, 190);
  EXPECT_TRUE(near(deep, over(Rgba::black(), 0.8f, kBackground), 2)) << "10 px inside the shadow";
  EXPECT_TRUE(near(edge, over(Rgba::black(), 0.8f * 0.45f, kBackground), 4)) << "at the shadow's edge";
  EXPECT_TRUE(near(faded, px(kBackground), 1)) << "3.5 sigma beyond the edge";
  EXPECT_LT(deep.b, edge.b);
  EXPECT_LT(edge.b, faded.b);
  // Spread grows the box: with 10 px of spread the shadow reaches below 176 + 10.
  scene.clear();
  sh.shadow.spread_radius = 10;
  scene.push(sh);
  draw(scene);
  EXPECT_TRUE(near(at(160, 180), over(Rgba::black(), 0.8f, kBackground), 3));
}

TEST_F(RenderTest, ShadowEdgeFollowsTheGaussianOfHalfTheBlurRadius) {
  // Across a straight edge far from the corners a blurred box is the Gaussian's integral:
  // coverage = erfc(d / (sigma * sqrt 2)) / 2 at distance d outside, with sigma = blur / 2.
  Shadow sh;
  sh.bounds = {{40, 40}, {240, 160}};
  sh.shadow = {Rgba::black(), {}, 16, 0};
  Scene scene;
  scene.push(sh);
  draw(scene, 1, Rgba::white());
  const float sigma = 8;
  for (int d : {-20, -12, -8, -4, -1, 0, 4, 8, 12, 20}) {
    SCOPED_TRACE(d);
    float centre = float(d) + 0.5f;  // pixel centres sit half a pixel right of x = 280 + d
    // Inside the casting box nothing is shadowed: a translucent box must not show it.
    float coverage = d < 0 ? 0 : 0.5f * std::erfc(centre / (sigma * std::numbers::sqrt2_v<float>));
    EXPECT_TRUE(near(at(280 + d, 120), over(Rgba::black(), coverage, Rgba::white()), 3));
  }
}

TEST_F(RenderTest, LinearGradientRunsAlongItsAngle) {
  struct Case {
    float angle;
    int sx, sy;  // a pixel at the start of the gradient line
    int ex, ey;  // at its end
  } cases[] = {
      {90, 60, 120, 259, 120},   // left to right
      {180, 160, 70, 160, 169},  // top to bottom
      {0, 160, 169, 160, 70},    // bottom to top
      {270, 259, 120, 60, 120},  // right to left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    Quad q;
    q.bounds = {{60, 70}, {200, 100}};
    q.background = Background::linear_gradient(c.angle, kRed, kBlue);
    Scene scene;
    scene.push(q);
    draw(scene);
    EXPECT_TRUE(near(at(c.sx, c.sy), px(kRed), 4)) << "start";
    EXPECT_TRUE(near(at(c.ex, c.ey), px(kBlue), 4)) << "end";
    EXPECT_TRUE(near(at(160, 120), {128, 0, 128, 255}, 3)) << "middle";
  }
}

TEST_F(RenderTest, GradientToTransparentKeepsItsHue) {
  // Mixed premultiplied: half way is the accent at half alpha, not a darkened accent.
  Quad q;
  q.bounds = {{0, 0}, {320, 240}};
  q.background = Background::linear_gradient(90, kGreen.with_alpha(0), kGreen);
  Scene scene;
  scene.push(q);
  draw(scene, 1, Rgba::black());
  EXPECT_TRUE(near(at(160, 120), {0, 128, 0, 255}, 3));
}

TEST_F(RenderTest, ContentMaskClips) {
  struct Case {
    const char* name;
    Corners radii;
    int x, y;
    bool inside;
  } cases[] = {
      {"square clip, inside", {}, 150, 110, true},
      {"square clip, left of it", {}, 99, 110, false},
      {"square clip, below it", {}, 150, 160, false},
      {"square clip, its corner", {}, 100, 60, true},
      {"rounded clip, centre", Corners::all(30), 150, 110, true},
      {"rounded clip, middle of the left edge", Corners::all(30), 100, 110, true},
      {"rounded clip, cut corner", Corners::all(30), 101, 61, false},
      {"rounded clip, square corner kept", {0, 0, 30, 0}, 101, 61, true},
      {"rounded clip, bottom right cut", {0, 0, 30, 0}, 198, 158, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Quad q = solid_quad({{0, 0}, {320, 240}}, kFill);
    q.mask = {{{100, 60}, {100, 100}}, c.radii};
    Scene scene;
    scene.push(q);
    draw(scene);
    EXPECT_TRUE(near(at(c.x, c.y), px(c.inside ? kFill : kBackground), 1));
  }
}

TEST_F(RenderTest, QuadEdgesSnapToDevicePixels) {
  Scene scene;
  scene.push(solid_quad({{10.3f, 10.3f}, {20.4f, 20.4f}}, kFill));  // edges round to 10 and 31
  draw(scene);
  EXPECT_TRUE(near(at(10, 20), px(kFill), 0));
  EXPECT_TRUE(near(at(30, 20), px(kFill), 0));
  EXPECT_TRUE(near(at(9, 20), px(kBackground), 0));
  EXPECT_TRUE(near(at(31, 20), px(kBackground), 0));
}

TEST_F(RenderTest, ScaleFactorMapsLogicalToDevicePixels) {
  Scene scene;
  scene.push(solid_quad({{10, 10}, {20, 20}}, kFill));  // device 20..60 at scale 2
  draw(scene, 2);
  EXPECT_TRUE(near(at(20, 20), px(kFill), 0));
  EXPECT_TRUE(near(at(59, 59), px(kFill), 0));
  EXPECT_TRUE(near(at(19, 40), px(kBackground), 0));
  EXPECT_TRUE(near(at(60, 40), px(kBackground), 0));
}

TEST_F(RenderTest, MonochromeSpriteFromSvgIsTinted) {
  auto mask = rasterize_svg_alpha(
      bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5"/></svg>)"),
      64, 64);
  ASSERT_TRUE(mask.has_value()) << mask.error();
  AtlasTile tile = renderer().alpha_atlas().insert({AtlasKey::Source::Svg, 1, 64}, 64, 64, mask->pixels);
  ASSERT_NE(tile.texture, 0u);
  MonochromeSprite sprite;
  sprite.bounds = {{100, 80}, {64, 64}};
  sprite.color = kInk;
  sprite.tile = tile;
  Scene scene;
  scene.push(sprite);
  draw(scene);
  EXPECT_TRUE(near(at(132, 112), px(kInk), 1)) << "centre";
  EXPECT_TRUE(near(at(101, 81), px(kBackground), 1)) << "corner of the tile";
  EXPECT_TRUE(near(at(165, 112), px(kBackground), 1)) << "right of the tile";
  // Half-transparent tint covers half.
  scene.clear();
  sprite.color = kInk.with_alpha(0.5f);
  scene.push(sprite);
  draw(scene);
  EXPECT_TRUE(near(at(132, 112), over(kInk, 0.5f, kBackground), 2));
}

TEST_F(RenderTest, MonochromeSpriteTurnsClockwiseAboutItsCentre) {
  // Left half filled.
  std::vector<std::uint8_t> half(40 * 40, 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 20; ++x) half[std::size_t(y) * 40 + x] = 255;
  AtlasTile tile = renderer().alpha_atlas().insert({AtlasKey::Source::Other, 7, 40}, 40, 40, half);
  constexpr float kPi = std::numbers::pi_v<float>;
  struct Case {
    float rotation;
    int filled_x, filled_y;  // a point in the filled half after turning
    int empty_x, empty_y;
  } cases[] = {
      {0, 110, 120, 130, 120},           // filled left
      {kPi / 2, 120, 110, 120, 130},     // left turns to the top
      {kPi, 130, 120, 110, 120},         // to the right
      {-kPi / 2, 120, 130, 120, 110},    // to the bottom
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    MonochromeSprite sprite;
    sprite.bounds = {{100, 100}, {40, 40}};
    sprite.color = kInk;
    sprite.tile = tile;
    sprite.rotation = c.rotation;
    Scene scene;
    scene.push(sprite);
    draw(scene);
    EXPECT_TRUE(near(at(c.filled_x, c.filled_y), px(kInk), 2));
    EXPECT_TRUE(near(at(c.empty_x, c.empty_y), px(kBackground), 2));
  }
}

// A 20x20 PNG: left half opaque red, right half green at alpha 128.
std::vector<std::uint8_t> two_tone_png() {
  std::vector<std::uint8_t> rgba(20 * 20 * 4);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * 20 + x) * 4];
      if (x < 10) {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 255;
      } else {
        p[0] = 0, p[1] = 255, p[2] = 0, p[3] = 128;
      }
    }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 20;
  image.height = 20;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST_F(RenderTest, PolychromeSpriteFromPngAtHalfOpacity) {
  auto image = decode_png(two_tone_png());
  ASSERT_TRUE(image.has_value()) << image.error();
  AtlasTile tile = renderer().rgba_atlas().insert({AtlasKey::Source::Image, 3}, image->width, image->height,
                                                  image->pixels);
  PolychromeSprite sprite;
  sprite.bounds = {{100, 100}, {100, 100}};  // scaled up five times
  sprite.tile = tile;
  sprite.opacity = 0.5f;
  Scene scene;
  scene.push(sprite);
  draw(scene);
  EXPECT_TRUE(near(at(120, 150), over(kRed, 0.5f, kBackground), 2)) << "opaque half";
  EXPECT_TRUE(near(at(180, 150), over(kGreen, 0.5f * 128 / 255.0f, kBackground), 2)) << "translucent half";
  EXPECT_TRUE(near(at(99, 150), px(kBackground), 0)) << "outside";

  scene.clear();
  sprite.opacity = 1;
  sprite.radii = Corners::all(30);
  scene.push(sprite);
  draw(scene);
  EXPECT_TRUE(near(at(101, 101), px(kBackground), 1)) << "rounded corner";
  EXPECT_TRUE(near(at(120, 150), px(kRed), 2));
}

TEST_F(RenderTest, TransparentTexelsDoNotDarkenTheirNeighbours) {
  // Opaque red next to transparent black, stretched: filtering straight colours would blend
  // the black in and give a dark red half way; premultiplied texels give red at half alpha.
  const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 0, 0};
  AtlasTile tile = renderer().rgba_atlas().insert({AtlasKey::Source::Image, 9}, 2, 1, pixels);
  PolychromeSprite sprite;
  sprite.bounds = {{100, 100}, {100, 50}};
  sprite.tile = tile;
  Scene scene;
  scene.push(sprite);
  draw(scene, 1, Rgba::black());
  EXPECT_TRUE(near(at(112, 125), px(kRed), 3));
  EXPECT_TRUE(near(at(150, 125), {125, 0, 0, 255}, 6));
  EXPECT_TRUE(near(at(188, 125), px(Rgba::black()), 3));
}

TEST_F(RenderTest, TrianglePathIsFilledWithAntialiasedEdges) {
  Scene scene;
  scene.push(triangle({40, 200}, {160, 40}, {280, 200}, kInk));
  draw(scene);
  EXPECT_TRUE(near(at(160, 150), px(kInk), 0)) << "inside";
  EXPECT_TRUE(near(at(40, 40), px(kBackground), 0)) << "outside";
  EXPECT_TRUE(near(at(160, 210), px(kBackground), 0)) << "below";
  // Along the slanted edge some pixels are partly covered.
  int partial = 0;
  for (int x = 90; x < 110; ++x) {
    Px p = at(x, 120);
    if (!near(p, px(kInk), 8) && !near(p, px(kBackground), 8)) ++partial;
  }
  EXPECT_GE(partial, 1);
}

// Paths draw at either scale, also inside an opacity layer, with partly covered pixels along a
// slanted edge.
TEST_F(RenderTest, PathsDrawAtEitherScaleAlsoInsideAnOpacityLayer) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    recreate_renderer();
    auto at_scale = [scale](float x, float y) { return Point{x / scale, y / scale}; };
    Scene scene;
    scene.push(triangle(at_scale(20, 20), at_scale(300, 20), at_scale(20, 220), kInk));
    scene.push(LayerBegin{0.5f});
    scene.push(triangle(at_scale(200, 120), at_scale(300, 120), at_scale(300, 220), kGreen));
    scene.push(LayerEnd{});
    draw(scene, scale);
    EXPECT_TRUE(near(at(60, 60), px(kInk), 1));
    EXPECT_TRUE(near(at(290, 200), over(kGreen, 0.5f, kBackground), 2));
    EXPECT_TRUE(near(at(310, 230), px(kBackground), 0));
    int partial = 0;
    for (int x = 30; x < 290; ++x) {
      int y = 220 - (x - 20) * 200 / 280;
      for (int dy = -2; dy <= 2; ++dy) {
        Px p = at(x, y + dy);
        if (!near(p, px(kInk), 2) && !near(p, px(kBackground), 2)) ++partial;
      }
    }
    EXPECT_GT(partial, 150);
    EXPECT_EQ(renderer().last_stats().gl_errors, 0u);
  }
}

// A translucent path takes its colour once where its own triangles overlap, and a second
// translucent path over it blends again; an opaque path over another covers it, also along the
// edge they share (no background shows through the seam).
TEST_F(RenderTest, PathsTakeTheirColourOncePerPixel) {
  Rgba glass = kRed;
  glass.a = 0.5f;
  Path twice = triangle({20, 20}, {140, 20}, {20, 140}, glass);
  twice.vertices.insert(twice.vertices.end(), {{30, 30}, {150, 30}, {30, 150}});
  Path other = triangle({100, 20}, {200, 20}, {100, 120}, glass);
  // Two opaque cells of different colours meeting on a slanted line.
  Path left = triangle({200, 150}, {260, 140}, {240, 220}, kGreen);
  Path right = triangle({260, 140}, {300, 200}, {240, 220}, kBlue);
  Scene scene;
  scene.push(twice);
  scene.push(other);
  scene.push(left);
  scene.push(right);
  draw(scene);
  EXPECT_TRUE(near(at(40, 40), over(kRed, 0.5f, kBackground), 2)) << "overlap of one path";
  EXPECT_TRUE(near(at(25, 25), over(kRed, 0.5f, kBackground), 2)) << "one triangle of it";
  Rgba once = {0.5f * 1 + 0.5f * kBackground.r, 0.5f * kBackground.g, 0.5f * kBackground.b, 1};
  EXPECT_TRUE(near(at(110, 30), over(kRed, 0.5f, once), 2)) << "a second path blends again";
  // Along the shared edge green and blue add up: the background does not show.
  int checked = 0;
  for (int y = 150; y < 210; y += 3) {
    const float t = float(y - 140) / 80.0f;
    const int x = int(std::lround(260 - 20 * t));
    for (int dx = -1; dx <= 1; ++dx) {
      Px p = at(x + dx, y);
      EXPECT_NEAR(p.g + p.b, 255, 6) << "at " << x + dx << ", " << y << ": " << p;
      EXPECT_LE(p.r, 2);
      ++checked;
    }
  }
  EXPECT_GT(checked, 30);
}

// A frame drawn after another redraws only the tiles where its primitives differ, and looks
// exactly as the same frame drawn by a fresh renderer.
TEST_F(RenderTest, AFrameRedrawsWhatChangedAndMatchesAFreshDraw) {
  Rgba glass = kGreen;
  glass.a = 0.6f;
  // A soft disc in the current renderer's alpha atlas, drawn as a sprite: a glyph's stand-in.
  auto disc = [this](Point at, Rgba color, float rotation) {
    std::vector<std::uint8_t> mask(24 * 24);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x)
        mask[std::size_t(y) * 24 + x] = std::uint8_t(std::clamp(12.5f - std::hypot(x - 11.5f, y - 11.5f), 0.0f, 1.0f) * (x < 12 ? 255 : 160));
    MonochromeSprite m;
    m.bounds = {at, {24, 24}};
    m.color = color;
    m.tile = renderer().alpha_atlas().insert({AtlasKey::Source::Other, 99, 24}, 24, 24, mask);
    m.rotation = rotation;
    return m;
  };
  // Sprites across tile edges (16 px), one of them turned, beside one that changes.
  auto sprites = [&](Scene& s, Rgba changing) {
    s.push(disc({150, 40}, kInk, 0.7f));
    s.push(disc({170, 52}, changing, 0));
    s.push(disc({186, 40}, kRed, 0));
  };
  auto base = [](Scene& s) {
    s.push(solid_quad({{0, 0}, {320, 240}}, kFill));
    Quad shade = solid_quad({{0, 0}, {320, 240}}, kBlue);
    shade.background = Background::linear_gradient(90, kBlue, 0, Rgba::transparent(), 1);
    s.push(shade);
  };
  struct Case {
    const char* name;
    std::function<void(Scene&)> before, after;
    bool all_redrawn;
  };
  const Case cases[] = {
      {"a path moves",
       [&](Scene& s) { base(s), s.push(triangle({40, 40}, {80, 40}, {40, 90}, kInk)); },
       [&](Scene& s) { base(s), s.push(triangle({47, 43}, {87, 43}, {47, 93}, kInk)); }, false},
      {"a quad changes colour",
       [&](Scene& s) { base(s), s.push(solid_quad({{200, 100}, {30, 30}}, kRed)); },
       [&](Scene& s) { base(s), s.push(solid_quad({{200, 100}, {30, 30}}, kGreen)); }, false},
      {"a layer fades",
       [&](Scene& s) {
         base(s), s.push(LayerBegin{0.5f}), s.push(solid_quad({{100, 60}, {40, 40}}, kRed)), s.push(LayerEnd{});
       },
       [&](Scene& s) {
         base(s), s.push(LayerBegin{0.8f}), s.push(solid_quad({{100, 60}, {40, 40}}, kRed)), s.push(LayerEnd{});
       },
       false},
      {"a translucent path leaves",
       [&](Scene& s) { base(s), s.push(triangle({150, 150}, {250, 150}, {150, 230}, glass)); },
       [&](Scene& s) { base(s); }, false},
      {"a sprite changes colour between sprites that stay",
       [&](Scene& s) { base(s), sprites(s, kGreen); },
       [&](Scene& s) { base(s), sprites(s, kBlue); }, false},
      {"two quads change places in paint order",
       [&](Scene& s) {
         base(s), s.push(solid_quad({{20, 20}, {40, 40}}, kRed)), s.push(solid_quad({{40, 40}, {40, 40}}, kGreen));
       },
       [&](Scene& s) {
         base(s), s.push(solid_quad({{40, 40}, {40, 40}}, kGreen)), s.push(solid_quad({{20, 20}, {40, 40}}, kRed));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recreate_renderer();
    Scene before, after;
    c.before(before);
    c.after(after);
    draw(before);
    draw(after);
    const std::size_t redrawn = renderer().last_stats().redrawn_pixels;
    std::vector<Px> kept;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) kept.push_back(at(x, y));
    if (c.all_redrawn)
      EXPECT_EQ(redrawn, std::size_t(kWidth) * kHeight);
    else
      EXPECT_LT(redrawn, std::size_t(kWidth) * kHeight / 4);
    EXPECT_GT(redrawn, 0u);
    draw(after);
    EXPECT_EQ(renderer().last_stats().redrawn_pixels, 0u) << "the same frame again";
    recreate_renderer();
    Scene fresh;  // made again: the sprites' tiles are the new renderer's
    c.after(fresh);
    draw(fresh);
    int differing = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        Px a = kept[std::size_t(y) * kWidth + x], b = at(x, y);
        if (a.r != b.r || a.g != b.g || a.b != b.b) ++differing;
      }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(renderer().last_stats().gl_errors, 0u);
  }
}

// An opacity layer's texture is freed once no frame has used one for a while (said in the stats,
// once), and made again for the next fade, which draws as the first did.
TEST_F(RenderTest, OpacityLayersLeftUnusedAreFreedAndMadeAgain) {
  auto fade = [](Scene& s) {
    s.push(LayerBegin{0.5f});
    s.push(solid_quad({{20, 20}, {40, 40}}, kRed));
    s.push(solid_quad({{40, 40}, {40, 40}}, kGreen));
    s.push(LayerEnd{});
  };
  Scene faded, plain;
  fade(faded);
  plain.push(solid_quad({{100, 100}, {10, 10}}, kBlue));
  draw(faded);
  const Px overlap = at(50, 50);
  int freed = 0, first_freed_at = -1;
  for (int frame = 1; frame <= 200; ++frame) {
    plain.push(solid_quad({{float(frame % 50), 200}, {4, 4}}, kBlue));  // every frame draws something new
    draw(plain);
    if (renderer().last_stats().freed_targets) {
      ++freed;
      if (first_freed_at < 0) first_freed_at = frame;
    }
  }
  EXPECT_EQ(freed, 1);
  EXPECT_GT(first_freed_at, 30) << "not at once: fades come and go";
  EXPECT_LT(first_freed_at, 200);
  draw(faded);
  EXPECT_TRUE(near(at(50, 50), overlap, 0)) << "the layer made again draws as before";
  EXPECT_FALSE(renderer().last_stats().freed_targets);
  EXPECT_EQ(renderer().last_stats().gl_errors, 0u);
}

// A GL error is counted with the frame it happened in and written to stderr only the first time.
TEST_F(RenderTest, GlErrorsAreCountedAndReportedOnce) {
  ::testing::internal::CaptureStderr();
  std::vector<std::size_t> counts;
  for (bool fault : {true, true, false}) {
    if (fault) glEnable(0x7fff);  // not a capability: GL_INVALID_ENUM
    draw(Scene{});
    counts.push_back(renderer().last_stats().gl_errors);
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(counts, (std::vector<std::size_t>{1, 1, 0}));
  std::size_t times = 0;
  for (std::size_t at = said.find("GL error"); at != std::string::npos; at = said.find("GL error", at + 1)) ++times;
  EXPECT_EQ(times, 1u) << said;
}

TEST_F(RenderTest, PathIsClippedByItsMask) {
  Path p = triangle({0, 0}, {320, 0}, {0, 240}, kInk);
  p.vertices.insert(p.vertices.end(), {{320, 0}, {320, 240}, {0, 240}});
  p.mask = {{{100, 60}, {100, 100}}, Corners::all(30)};
  Scene scene;
  scene.push(p);
  draw(scene);
  EXPECT_TRUE(near(at(150, 110), px(kInk), 0));
  EXPECT_TRUE(near(at(101, 61), px(kBackground), 1)) << "rounded corner of the clip";
  EXPECT_TRUE(near(at(50, 110), px(kBackground), 0));
}

TEST_F(RenderTest, BatchesKeepPaintOrder) {
  Scene scene;
  // 400 small quads, then 400 triangles, then quads over some of those triangles, then a path
  // over one of the last quads: four batches, each drawn after the one before.
  for (int i = 0; i < 400; ++i) {
    float x = float(i % 20) * 16, y = float(i / 20) * 12;
    scene.push(solid_quad({{x, y}, {16, 12}}, kRed));
  }
  for (int i = 0; i < 400; ++i) {
    float x = float(i % 20) * 16, y = float(i / 20) * 12;
    Path t = triangle({x, y}, {x + 16, y}, {x, y + 12}, kGreen);
    t.vertices.insert(t.vertices.end(), {{x + 16, y}, {x + 16, y + 12}, {x, y + 12}});
    scene.push(std::move(t));
  }
  scene.push(solid_quad({{100, 100}, {60, 60}}, kBlue));
  scene.push(solid_quad({{200, 100}, {60, 60}}, kBlue));
  scene.push(triangle({200, 100}, {260, 100}, {200, 160}, kInk));
  draw(scene);

  EXPECT_TRUE(near(at(8, 6), px(kGreen), 0)) << "a path over an earlier quad";
  EXPECT_TRUE(near(at(130, 130), px(kBlue), 0)) << "a quad over earlier paths";
  EXPECT_TRUE(near(at(210, 110), px(kInk), 0)) << "a path over an earlier quad, top-left half";
  EXPECT_TRUE(near(at(250, 150), px(kBlue), 0)) << "that quad's other half";
  EXPECT_EQ(renderer().last_stats().draw_calls, 1u + 2u + 1u + 2u);
  // Each green path's two triangles make one piece.
  EXPECT_EQ(renderer().last_stats().primitives, 400u + 400u + 2u + 1u);
}

TEST_F(RenderTest, SpritesOfDifferentTexturesBreakTheBatchButNotTheOrder) {
  std::vector<std::uint8_t> full(16 * 16, 255);
  Atlas& atlas = renderer().alpha_atlas();
  AtlasTile a = atlas.insert({AtlasKey::Source::Other, 1, 16}, 16, 16, full);
  // A bitmap over half a page gets its own texture.
  std::vector<std::uint8_t> big(600 * 600, 255);
  AtlasTile b = atlas.insert({AtlasKey::Source::Other, 2, 600}, 600, 600, big);
  ASSERT_NE(a.texture, b.texture);
  Scene scene;
  MonochromeSprite s;
  s.bounds = {{100, 100}, {40, 40}};
  s.tile = a;
  s.color = kRed;
  scene.push(s);
  s.tile = b;
  s.color = kBlue;
  s.bounds = {{120, 100}, {40, 40}};
  scene.push(s);
  s.tile = a;
  s.color = kGreen;
  s.bounds = {{140, 100}, {40, 40}};
  scene.push(s);
  draw(scene);
  EXPECT_TRUE(near(at(110, 120), px(kRed), 1));
  EXPECT_TRUE(near(at(130, 120), px(kBlue), 1));
  EXPECT_TRUE(near(at(150, 120), px(kGreen), 1));
  EXPECT_EQ(renderer().last_stats().draw_calls, 3u);
}

TEST_F(RenderTest, NothingOffScreenOrInvisibleIsDrawn) {
  Scene scene;
  scene.push(solid_quad({{400, 10}, {20, 20}}, kRed));                // right of the window
  scene.push(solid_quad({{10, 10}, {20, 20}}, Rgba::transparent()));  // invisible
  Quad clipped = solid_quad({{10, 10}, {20, 20}}, kRed);
  clipped.mask = {{{100, 100}, {10, 10}}, {}};
  scene.push(clipped);
  scene.push(triangle({-50, -50}, {-10, -50}, {-50, -10}, kRed));
  draw(scene);
  EXPECT_EQ(renderer().last_stats().draw_calls, 0u);
  EXPECT_TRUE(near(at(20, 20), px(kBackground), 0));
}

}  // namespace
}  // namespace kit::test
