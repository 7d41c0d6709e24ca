// The drift's sprite cutting, the geometry of a frame and the random draws, without a window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "assets.hpp"
#include "drift/drift.hpp"

using namespace vorn_launcher::drift;

namespace {

// A sheet of `tiles` x 2 tiles, all transparent.
kit::RgbaImage blank_sheet(int tiles) {
  return {16 * tiles, 32, std::vector<std::uint8_t>(std::size_t(16 * tiles * 32 * 4), 0)};
}
void set(kit::RgbaImage& img, int x, int y, std::array<std::uint8_t, 4> rgba) {
  std::copy(rgba.begin(), rgba.end(), img.pixels.begin() + std::ptrdiff_t((y * img.width + x) * 4));
}

TEST(TileRuns, CutsRowsIntoRunsOfEqualPixelsByColour) {
  kit::RgbaImage sheet = blank_sheet(2);
  const std::array<std::uint8_t, 4> red{200, 10, 10, 255}, red_half{200, 10, 10, 128}, blue{10, 10, 200, 255},
      faint{10, 200, 10, 127};
  // Tile (1, 1): row 0 red x3, then the same red at alpha 128 (a new run, the same entry), blue.
  for (int x = 0; x < 3; ++x) set(sheet, 16 + x, 16, red);
  for (int x = 3; x < 5; ++x) set(sheet, 16 + x, 16, red_half);
  set(sheet, 16 + 5, 16, blue);
  // Row 2: a pixel at alpha 127 is not drawn; a whole row of blue.
  set(sheet, 16 + 0, 18, faint);
  for (int x = 0; x < 16; ++x) set(sheet, 16 + x, 19, blue);
  // Row 15, the last column: red.
  set(sheet, 16 + 15, 31, red);
  // Tile (0, 1) and (1, 0) hold other pixels that must not leak in.
  set(sheet, 15, 16, blue);
  set(sheet, 16, 15, blue);

  const std::vector<ColourRuns> runs = tile_runs(sheet, 1, 1);
  const std::vector<ColourRuns> expected = {
      {200, 10, 10, {{0, 0, 3}, {3, 0, 2}, {15, 15, 1}}},
      {10, 10, 200, {{5, 0, 1}, {0, 3, 16}}},
  };
  EXPECT_EQ(runs, expected);
  EXPECT_TRUE(tile_runs(sheet, 0, 0).empty());
  EXPECT_EQ(tile_runs(sheet, 1, 0), (std::vector<ColourRuns>{{10, 10, 200, {{0, 15, 1}}}}));
}

TEST(SpriteSheet, TheEmbeddedSheetGivesTwelveSpritesWithABlinkEach) {
  const std::vector<Sprite>& all = sprites();
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(&sprites(), &all) << "cut once";
  auto sheet = kit::decode_png(vorn_launcher::assets::embedded_data("kelms.png"));
  ASSERT_TRUE(sheet);
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (int look = 0; look < 2; ++look) {
      const auto& colours = look ? all[i].blink : all[i].frame;
      // The runs cover exactly the tile's opaque pixels, each once.
      std::set<std::pair<int, int>> covered;
      for (const ColourRuns& c : colours)
        for (const vorn_launcher::drift::Run& r : c.runs) {
          ASSERT_GE(r.len, 1);
          ASSERT_LE(r.x + r.len, 16);
          ASSERT_LE(r.y, 15);
          for (int x = r.x; x < r.x + r.len; ++x) {
            EXPECT_TRUE(covered.insert({x, r.y}).second);
            const std::uint8_t* p = &sheet->pixels[std::size_t(((16 * look + r.y) * sheet->width + 16 * int(i) + x) * 4)];
            EXPECT_EQ((std::array<std::uint8_t, 3>{p[0], p[1], p[2]}), (std::array<std::uint8_t, 3>{c.r, c.g, c.b}));
          }
        }
      int opaque = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
          opaque += sheet->pixels[std::size_t(((16 * look + y) * sheet->width + 16 * int(i) + x) * 4 + 3)] >= 128;
      EXPECT_EQ(int(covered.size()), opaque) << "sprite " << i << " look " << look;
      EXPECT_GT(opaque, 60) << "sprite " << i;
    }
    EXPECT_NE(all[i].frame, all[i].blink) << "sprite " << i << " blinks";
  }
}

TEST(SpriteSheet, RefusesWhatIsNotASheet) {
  const std::uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
  EXPECT_FALSE(cut_sprite_sheet(junk));
  EXPECT_FALSE(cut_sprite_sheet({}));
  const auto png = vorn_launcher::assets::embedded_data("kelms.png");
  EXPECT_FALSE(cut_sprite_sheet(png.first(png.size() / 2))) << "a truncated file";
  // A picture one tile high has no blink row.
  std::ifstream in(std::string(VORN_ASSETS_DIR) + "/linux/icons/16x16/com.tarvo.vorn.launcher.png", std::ios::binary);
  const std::vector<std::uint8_t> icon{std::istreambuf_iterator<char>(in), {}};
  ASSERT_FALSE(icon.empty());
  auto cut = cut_sprite_sheet(icon);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "the sheet has no blink row");
}

TEST(SpriteRandom, IsAFixedDrawInTheUnitInterval) {
  std::set<float> seen;
  for (std::uint32_t i = 0; i < 34; ++i)
    for (std::uint32_t k = 0; k < 6; ++k) {
      const float r = sprite_random(i, k);
      EXPECT_GE(r, 0.0f);
      EXPECT_LE(r, 1.0f);
      seen.insert(r);
    }
  EXPECT_GT(seen.size(), 150u) << "the draws differ from sprite to sprite";
  EXPECT_EQ(sprite_random(16, 0), sprite_random(15, 16)) << "16·i + k is what is hashed";
  EXPECT_EQ(mix32(0x85EBCA6Bu), 0u) << "the mixer starts with the xor";
}

// One sprite: a single opaque 16 x 16 block of one colour; its blink look the same block in
// another colour when `blink_shows` (else the same colour, so that a layer is one path).
std::vector<Sprite> block_sprite(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool blink_shows = false) {
  ColourRuns rows{r, g, b, {}};
  for (std::uint8_t y = 0; y < 16; ++y) rows.runs.push_back({0, y, 16});
  ColourRuns other = rows;
  if (blink_shows) other.r = std::uint8_t(255 - r);
  return {Sprite{{rows}, {other}}};
}

float distance(kit::Point a, kit::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(DriftPaths, OnePathPerColourAndLayerScaledToTheCanvas) {
  const auto sprites = block_sprite(255, 255, 255);
  struct Canvas {
    kit::Bounds bounds;
    float scale;
  };
  for (const Canvas c : {Canvas{{{0, 0}, {960, 600}}, 0.8f}, Canvas{{{30, 40}, {1200, 750}}, 1.0f}}) {
    const std::vector<kit::Path> paths = drift_paths(0, c.bounds, sprites);
    ASSERT_EQ(paths.size(), 3u) << "one colour in each of the three layers";
    const int sprites_per_layer[] = {12, 11, 11};
    for (int d = 0; d < 3; ++d) {
      const kit::Path& p = paths[std::size_t(d)];
      ASSERT_EQ(p.vertices.size(), std::size_t(sprites_per_layer[d] * 16 * 6)) << "two triangles per run";
      // A white pixel is blended towards #161D2C by the layer's mix, fully opaque.
      const float mix = LAYERS[d].mix;
      EXPECT_NEAR(p.color.r, mix + (1 - mix) * 22 / 255.0f, 1e-5f);
      EXPECT_NEAR(p.color.g, mix + (1 - mix) * 29 / 255.0f, 1e-5f);
      EXPECT_NEAR(p.color.b, mix + (1 - mix) * 44 / 255.0f, 1e-5f);
      EXPECT_EQ(p.color.a, 1.0f);
      // Each sprite's first row is a quad 16.04 cells wide and 1.04 high (the 0.02 overlap).
      const float cell = LAYERS[d].size / 16 * c.scale;
      for (std::size_t s = 0; s < std::size_t(sprites_per_layer[d]); ++s) {
        const kit::Point* q = &p.vertices[s * 16 * 6];
        EXPECT_NEAR(distance(q[0], q[1]), 16.04f * cell, 1e-3f);
        EXPECT_NEAR(distance(q[1], q[2]), 1.04f * cell, 1e-3f);
        // The grid's centre (8, 8) sits within the reference frame's width, between the rows.
        const kit::Point first = q[0], last_row = p.vertices[s * 16 * 6 + 15 * 6 + 2];
        const kit::Point centre{(first.x + last_row.x) / 2, (first.y + last_row.y) / 2};
        EXPECT_GE(centre.x, c.bounds.left() - 1e-3f);
        EXPECT_LE(centre.x, c.bounds.left() + 1200 * c.scale + 1e-3f);
        EXPECT_GE(centre.y, c.bounds.top() - LAYERS[d].size * c.scale - 1e-3f);
        EXPECT_LE(centre.y, c.bounds.top() + (LAYERS[d].size + 750) * c.scale + 1e-3f);
      }
    }
  }
  EXPECT_TRUE(drift_paths(0, {{0, 0}, {960, 600}}, {}).empty()) << "nothing to draw without sprites";
}

TEST(DriftPaths, SpritesRiseWrapAndBlinkOverTime) {
  const auto sprites = block_sprite(255, 0, 0);
  const kit::Bounds bounds{{0, 0}, {1200, 750}};
  auto centre_of = [&](float t, int d, std::size_t s) {
    // A copy: a reference into the temporary vector would dangle.
    const kit::Path p = drift_paths(t, bounds, sprites).at(std::size_t(d));
    const kit::Point a = p.vertices[s * 96], b = p.vertices[s * 96 + 15 * 6 + 2];
    return kit::Point{(a.x + b.x) / 2, (a.y + b.y) / 2};
  };
  // The same picture on every start; the front layer rises 28 units a second.
  EXPECT_EQ(drift_paths(0, bounds, sprites).at(2).vertices, drift_paths(0, bounds, sprites).at(2).vertices);
  int wraps = 0;
  for (float t = 0; t < 31.5f; t += 0.5f) {
    const kit::Point now = centre_of(t, 2, 0), next = centre_of(t + 0.5f, 2, 0);
    if (next.y > now.y) {
      ++wraps;  // from above the top edge to below the bottom one, at a new place
      EXPECT_LT(now.y, -64 + 28 * 0.5f + 1e-2f);
      EXPECT_GT(next.y, 750 + 64 - 28 * 0.5f - 1e-2f);
    } else {
      EXPECT_NEAR(now.y - next.y, 14.0f, 1e-2f);
      EXPECT_NEAR(now.x, next.x, 1e-3f);
    }
  }
  EXPECT_EQ(wraps, 1) << "one pass lasts (2 * 64 + 750) / 28 s";
  // Blinks: each sprite shows its blink look for 0.14 s once in its own period of 3 to 7 s.
  const auto blinking = block_sprite(255, 0, 0, true);
  int blink_frames = 0, frames = 0;
  for (float t = 0; t < 60; t += 0.02f, ++frames) {
    for (const kit::Path& p : drift_paths(t, bounds, blinking))
      if (p.color.r < p.color.g + 0.3f) blink_frames += int(p.vertices.size() / 96);
  }
  const double share = double(blink_frames) / (frames * 34.0);
  EXPECT_GT(share, 0.14 / 7 * 0.8);
  EXPECT_LT(share, 0.14 / 3 * 1.2);
}

}  // namespace
