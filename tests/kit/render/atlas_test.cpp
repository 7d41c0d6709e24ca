// Shelf packing on its own, and atlases whose tiles are drawn back from real GL textures.
#include <random>
#include <unordered_set>

#include <epoxy/gl.h>

#include "gl_test_window.hpp"
#include "kit/atlas.hpp"

namespace kit::test {
namespace {

// Each side's far edge is pushed out by the gap and compared strictly, so rectangles exactly that
// far apart do not count as overlapping: with gap 1, a tile at x 0 of width 10 and one at x 11
// give 11 < 11, which is false.
bool overlap_with_gap(const TexelRect& a, const TexelRect& b, int gap) {
  return a.x < b.x + b.width + gap && b.x < a.x + a.width + gap && a.y < b.y + b.height + gap &&
         b.y < a.y + a.height + gap;
}

TEST(ShelfPacker, PlacesRectanglesApartAndInside) {
  ShelfPacker packer(256, 256);
  // The fixed seed repeats the same sizes on each run with a given standard library, so a failing
  // tile number can be reproduced.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> side(1, 40);
  std::vector<TexelRect> placed;
  for (int i = 0; i < 400; ++i) {
    auto r = packer.allocate(side(rng), side(rng));
    // A refusal does not end the loop, because a smaller rectangle may still fit where a larger
    // one did not.
    if (!r) continue;
    EXPECT_GE(r->x, 0);
    EXPECT_GE(r->y, 0);
    EXPECT_LE(r->x + r->width, 256);
    EXPECT_LE(r->y + r->height, 256);
    for (const TexelRect& o : placed) ASSERT_FALSE(overlap_with_gap(*r, o, 1)) << "tile " << i;
    placed.push_back(*r);
  }
  // Packing fills a fair share of the page before running out.
  long area = 0;
  // The cast widens before the multiplication, so the area is summed as long throughout.
  for (const TexelRect& r : placed) area += long(r.width) * r.height;
  // The requests must outgrow the page for this to mean anything: sides average 20.5, so 400 tiles
  // ask for about 168,000 texels of the 65,536 there are. At least 32,768 must end up covered,
  // gaps not counted.
  EXPECT_GT(area, 256L * 256 / 2);
}

TEST(ShelfPacker, RefusesWhatDoesNotFit) {
  struct Case {
    int w, h;
  } cases[] = {{0, 10}, {10, 0}, {-1, 5}, {65, 10}, {10, 65}};
  for (const Case& c : cases) {
    // A new packer for each case, so a refusal comes from the size itself and not from space taken
    // earlier.
    ShelfPacker packer(64, 64);
    EXPECT_FALSE(packer.allocate(c.w, c.h).has_value()) << c.w << "x" << c.h;
  }
  ShelfPacker packer(64, 64);
  // The gap is owed between tiles only; demanding it at the page edge as well would refuse this
  // one.
  EXPECT_TRUE(packer.allocate(64, 64).has_value()) << "exactly the page";
  EXPECT_FALSE(packer.allocate(1, 1).has_value()) << "then full";
}

TEST(ShelfPacker, ReusesShelvesOfSimilarHeight) {
  ShelfPacker packer(100, 100);
  auto a = packer.allocate(10, 20);
  auto b = packer.allocate(10, 18);  // fits the first shelf
  auto c = packer.allocate(10, 5);   // far shorter: a shelf of its own
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(b->y, a->y);
  // The 10 texels of the first tile's width plus one texel of gap.
  EXPECT_EQ(b->x, a->x + 11);
  EXPECT_NE(c->y, a->y);
}

TEST(AtlasKey, EqualKeysHashAlikeAndFieldsMatter) {
  AtlasKey base{AtlasKey::Source::Glyph, 42, 16, 1, 0};
  AtlasKeyHash hash;
  // The copy shows that the hash depends on the key's values and not on the object's address.
  EXPECT_EQ(hash(base), hash(AtlasKey(base)));
  std::unordered_set<std::size_t> seen{hash(base)};
  // Each variant differs from the base in exactly one field, so a field left out of the comparison
  // or the hash fails on its own line.
  AtlasKey variants[] = {
      {AtlasKey::Source::Svg, 42, 16, 1, 0}, {AtlasKey::Source::Glyph, 43, 16, 1, 0},
      {AtlasKey::Source::Glyph, 42, 17, 1, 0}, {AtlasKey::Source::Glyph, 42, 16, 2, 0},
      {AtlasKey::Source::Glyph, 42, 16, 1, 1},
  };
  for (const AtlasKey& k : variants) {
    EXPECT_NE(k, base);
    // Stricter than a hash has to be: these five must differ from the base and from one another,
    // though a collision would still be legal for a hash set.
    EXPECT_TRUE(seen.insert(hash(k)).second);
  }
}

using AtlasTest = GlWindowTest;

TEST_F(AtlasTest, RemembersTilesAndAddsTexturesWhenFull) {
  Atlas atlas(Atlas::Format::Alpha, 64);
  // One byte per texel in the alpha format, so 900 bytes make a full tile.
  std::vector<std::uint8_t> tile(30 * 30, 255);
  AtlasKey first{AtlasKey::Source::Glyph, 0, 30};
  EXPECT_FALSE(atlas.get(first).has_value());
  AtlasTile t0 = atlas.insert(first, 30, 30, tile);
  EXPECT_NE(t0.texture, 0u);
  EXPECT_EQ(atlas.get(first), t0);
  EXPECT_EQ(atlas.insert(first, 30, 30, tile), t0) << "a known key is not uploaded again";
  // A 64-texel page holds four 30x30 tiles (with their gaps); the fifth opens a new page.
  std::vector<AtlasTile> tiles{t0};
  // Ids run on from the first tile's 0, so the index in the vector equals the id: tiles[3] is the
  // fourth and last on the first page, tiles[4] the fifth.
  for (std::uint64_t id = 1; id < 5; ++id) tiles.push_back(atlas.insert({AtlasKey::Source::Glyph, id, 30}, 30, 30, tile));
  EXPECT_EQ(atlas.texture_count(), 2u);
  EXPECT_EQ(tiles[3].texture, t0.texture);
  EXPECT_NE(tiles[4].texture, t0.texture);
  EXPECT_EQ(atlas.tile_count(), 5u);
  atlas.clear();
  EXPECT_EQ(atlas.texture_count(), 0u);
  EXPECT_FALSE(atlas.get(first).has_value());
}

TEST_F(AtlasTest, BadInputGivesAnEmptyTile) {
  Atlas atlas(Atlas::Format::Rgba, 64);
  // 399 bytes, one fewer than a 10x10 RGBA tile needs; this is what makes the 10x10 case below
  // bad.
  std::vector<std::uint8_t> short_data(10 * 10 * 4 - 1);
  struct Case {
    int w, h;
  } cases[] = {{0, 10}, {10, -2}, {10, 10}, {1 << 20, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(atlas.insert({AtlasKey::Source::Image, 1}, c.w, c.h, short_data).texture, 0u) << c.w << "x" << c.h;
  }
  // All four cases share one key, and a failed insert must not leave it behind as a known tile.
  EXPECT_EQ(atlas.tile_count(), 0u);
}

TEST_F(AtlasTest, TilesDrawTheirOwnPixels) {
  // Tiles of distinct colours spread over several pages and a texture of its own; each must
  // come back from the right place.
  Atlas& atlas = renderer().rgba_atlas();
  struct Item {
    AtlasTile tile;
    Rgba color;
  };
  std::vector<Item> items;
  const Rgba colors[] = {Rgba::hex(0xff0000ff), Rgba::hex(0x00ff00ff), Rgba::hex(0x0000ffff),
                         Rgba::hex(0xffff00ff), Rgba::hex(0x00ffffff), Rgba::hex(0xff00ffff)};
  for (std::uint64_t i = 0; i < 30; ++i) {
    // The channels of these colours are all 0 or 1, so the truncating conversion to bytes below
    // loses nothing.
    Rgba c = colors[i % 6];
    int side = i == 29 ? 700 : 200;  // the last one is beyond half a page
    std::vector<std::uint8_t> px_data;
    px_data.reserve(std::size_t(side) * side * 4);
    for (int k = 0; k < side * side; ++k)
      px_data.insert(px_data.end(), {std::uint8_t(c.r * 255), std::uint8_t(c.g * 255), std::uint8_t(c.b * 255), 255});
    items.push_back({atlas.insert({AtlasKey::Source::Image, i}, side, side, px_data), c});
  }
  EXPECT_GE(atlas.texture_count(), 3u);
  // Drawing starts only after every insert is done, so a later upload that overwrote an earlier
  // tile would show here.
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    PolychromeSprite s;
    s.bounds = {{100, 100}, {50, 50}};
    s.tile = items[i].tile;
    Scene scene;
    scene.push(s);
    draw(scene);
    EXPECT_TRUE(near(at(101, 101), px(items[i].color), 2));
    // The centre must match exactly, while the points near the corners are allowed 2 for filtering
    // at the tile's rim.
    EXPECT_TRUE(near(at(125, 125), px(items[i].color), 0));
    EXPECT_TRUE(near(at(148, 148), px(items[i].color), 2));
  }
}

// Every level of a mipmapped picture, read back: its size and its texels (premultiplied RGBA).
std::vector<std::vector<std::uint8_t>> read_levels(const AtlasTile& tile, std::vector<std::pair<int, int>>& sizes) {
  std::vector<std::vector<std::uint8_t>> levels;
  glBindTexture(GL_TEXTURE_2D, tile.texture);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // No level count is asked for: a level that was never defined reports size 0, which ends the
  // loop. Sizes are appended, so the caller passes an empty vector.
  for (int l = 0;; ++l) {
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, l, GL_TEXTURE_HEIGHT, &h);
    if (w == 0 || h == 0) break;
    sizes.emplace_back(w, h);
    levels.emplace_back(std::size_t(w) * h * 4);
    glGetTexImage(GL_TEXTURE_2D, l, GL_RGBA, GL_UNSIGNED_BYTE, levels.back().data());
  }
  return levels;
}

TEST_F(AtlasTest, MipmappedPicturesHaveEveryLevelDownToOneTexel) {
  // Each side halves rounding down and stops at 1, so 5x3 goes to 2x1 and then 1x1.
  struct Case {
    int w, h;
    std::vector<std::pair<int, int>> sizes;
  } cases[] = {{8, 8, {{8, 8}, {4, 4}, {2, 2}, {1, 1}}},
               {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
               {1, 7, {{1, 7}, {1, 3}, {1, 1}}},
               {1, 1, {{1, 1}}}};
  Atlas atlas(Atlas::Format::Rgba, 64);
  std::uint64_t id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    std::vector<std::uint8_t> teal;
    // With a single colour every average must return that colour exactly, so a texel read from
    // outside an odd-sized level would stand out.
    for (int k = 0; k < c.w * c.h; ++k) teal.insert(teal.end(), {20, 160, 140, 255});
    AtlasTile tile = atlas.insert_mipmapped({AtlasKey::Source::Image, ++id}, c.w, c.h, teal);
    ASSERT_NE(tile.texture, 0u);
    std::vector<std::pair<int, int>> sizes;
    auto levels = read_levels(tile, sizes);
    EXPECT_EQ(sizes, c.sizes);
    for (std::size_t l = 0; l < levels.size(); ++l)
      for (std::size_t i = 0; i < levels[l].size(); i += 4)
        ASSERT_EQ(std::vector<int>(levels[l].begin() + long(i), levels[l].begin() + long(i) + 4),
                  (std::vector<int>{20, 160, 140, 255}))
            << "level " << l << " texel " << i / 4;
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AtlasTest, MipmapLevelsAverageColourWeightedByCoverage) {
  // One opaque white texel and three transparent ones that carry red: the level below is a
  // quarter-covered grey, with no red from the transparent texels.
  const std::vector<std::uint8_t> picture = {255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0};
  Atlas atlas(Atlas::Format::Rgba, 64);
  AtlasTile tile = atlas.insert_mipmapped({AtlasKey::Source::Image, 1}, 2, 2, picture);
  std::vector<std::pair<int, int>> sizes;
  auto levels = read_levels(tile, sizes);
  ASSERT_EQ(levels.size(), 2u);
  // Level 0 is already premultiplied: the red of the transparent second texel has become 0.
  EXPECT_EQ(std::vector<int>(levels[0].begin(), levels[0].begin() + 8), (std::vector<int>{255, 255, 255, 255, 0, 0, 0, 0}));
  // One covered texel in four gives 255 / 4 = 63.75 in all four channels, alpha included;
  // averaging the straight colours would leave red at 255.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(levels[1][std::size_t(c)], 64, 1) << "channel " << c;
}

TEST_F(AtlasTest, SkippedLevelsLeaveTheSameLowerLevels) {
  // Straight alpha and odd sizes: the levels kept are texel for texel those of the whole chain,
  // and the tile's texels are the first kept level's.
  struct Case {
    int w, h, skip;
    bool opaque;
  } cases[] = {{37, 21, 1, false}, {37, 21, 3, false}, {64, 64, 2, false}, {64, 64, 2, true},
               {5, 3, 2, false},   {4, 4, 9, false}};
  Atlas atlas(Atlas::Format::Rgba, 64);
  std::uint64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " skip " + std::to_string(c.skip));
    std::vector<std::uint8_t> picture;
    for (int k = 0; k < c.w * c.h; ++k)
      picture.insert(picture.end(), {std::uint8_t(k * 37), std::uint8_t(k * 11 + 5), std::uint8_t(255 - k * 3),
                                     std::uint8_t(c.opaque || k % 7 == 0 ? 255 : k * 53)});
    std::vector<std::pair<int, int>> all_sizes, kept_sizes;
    // The whole chain and the shortened one go in under different keys, since a known key could
    // hand back the first picture.
    const auto all = read_levels(atlas.insert_mipmapped({AtlasKey::Source::Image, ++id}, c.w, c.h, picture), all_sizes);
    const AtlasTile tile = atlas.insert_mipmapped({AtlasKey::Source::Image, ++id}, c.w, c.h, picture, c.skip);
    const auto kept = read_levels(tile, kept_sizes);
    // The last level is kept however large the skip: 4x4 has three levels, so a skip of 9 counts
    // as 2 and leaves the 1x1.
    const std::size_t skipped = std::min(std::size_t(c.skip), all.size() - 1);
    ASSERT_EQ(kept.size(), all.size() - skipped);
    for (std::size_t l = 0; l < kept.size(); ++l) {
      EXPECT_EQ(kept_sizes[l], all_sizes[l + skipped]) << "level " << l;
      EXPECT_EQ(kept[l], all[l + skipped]) << "level " << l;
    }
    // The tile's size is in texels of the first kept level, not in 0..1: 37x21 with one level
    // skipped gives 18 by 10.
    EXPECT_EQ(tile.uv.size.width, float(kept_sizes[0].first));
    EXPECT_EQ(tile.uv.size.height, float(kept_sizes[0].second));
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(AtlasTest, MipmappedPictureDrawnFarSmallerKeepsItsColour) {
  // Drawn at an eighth of its size it samples the lower levels: an incomplete chain draws black.
  Atlas& atlas = renderer().rgba_atlas();
  const Rgba green = Rgba::hex(0x30c060ff);
  std::vector<std::uint8_t> pixels;
  for (int k = 0; k < 256 * 256; ++k)
    pixels.insert(pixels.end(), {std::uint8_t(0x30), std::uint8_t(0xc0), std::uint8_t(0x60), 255});
  PolychromeSprite s;
  // 256 texels across 32 pixels is 8 texels to a pixel, which calls for level 3 of the chain.
  s.bounds = {{100, 100}, {32, 32}};
  s.tile = atlas.insert_mipmapped({AtlasKey::Source::Image, 77}, 256, 256, pixels);
  Scene scene;
  scene.push(s);
  draw(scene);
  EXPECT_TRUE(near(at(116, 116), px(green), 1));
  EXPECT_TRUE(near(at(101, 130), px(green), 1));
}

}  // namespace
}  // namespace kit::test
