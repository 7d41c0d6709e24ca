// The index queries on hand-made lines, where every edge is an exact binary value.
#include "kit/shaped_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using kit::ShapedLine;

// Glyph i at left edge edges[i], with cluster index indices[i]; two runs when split is given.
ShapedLine line(std::vector<float> edges, std::vector<std::size_t> indices, float width, std::size_t len,
                std::size_t split = 0) {
  // Cluster indices are given separately from the edges, so a test can make a glyph stand for
  // several bytes.
  ShapedLine::Data d;
  d.width = width;
  d.len = len;
  d.runs.push_back({kit::FontId{0}, {}});
  for (std::size_t i = 0; i < edges.size(); ++i) {
    // A split of 0 counts as no split. With four edges and split 2, glyphs 0 and 1 stay under
    // FontId 0, and glyphs 2 and 3 go under FontId 1.
    if (split && i == split) d.runs.push_back({kit::FontId{1}, {}});
    d.runs.back().glyphs.push_back({std::uint32_t(i + 1), {edges[i], 0}, indices[i]});
  }
  return ShapedLine(std::move(d));
}

TEST(ShapedLine, XForIndexIsTheFirstGlyphAtOrAfter) {
  // "a" "é" "b": bytes 0, 1..2, 3.
  ShapedLine l = line({0, 8, 16}, {0, 1, 3}, 24, 4);
  // Index 2 falls inside the two-byte character, so it takes the edge of the next glyph, 16.
  // Indices 4 and 100 have no glyph at or after them and get the width, 24.
  const std::vector<std::pair<std::size_t, float>> cases = {{0, 0}, {1, 8}, {2, 16}, {3, 16}, {4, 24}, {100, 24}};
  for (auto [i, x] : cases) EXPECT_EQ(l.x_for_index(i), x) << "index " << i;
}

TEST(ShapedLine, ClosestIndexPrefersTheEarlierBoundaryOnATie) {
  ShapedLine l = line({0, 8, 16}, {0, 1, 2}, 24, 3);
  const std::vector<std::pair<float, std::size_t>> cases = {
      {-10, 0}, {0, 0},   {3, 0},  {4, 0},   // 4 is as near to 0 as to 8
      {4.5, 1}, {8, 1},   {11, 1}, {12, 1},  {12.5, 2}, {16, 2},
      {16.5, 3},                             // right of the last glyph's left edge
      {23, 3},  {24, 3},  {1000, 3},
  };
  for (auto [x, i] : cases) EXPECT_EQ(l.closest_index_for_x(x), i) << "x " << x;
}

TEST(ShapedLine, ClosestIndexWalksAcrossRuns) {
  // The run changes between the edges 8 and 16, whose midpoint is 12, so 11 and 13 must be weighed
  // against glyphs of different runs. 20 is a tie between 16 and 24 and gives 6. 25 is past the
  // last left edge, so it gives the length, 12.
  ShapedLine l = line({0, 8, 16, 24}, {0, 3, 6, 9}, 32, 12, 2);
  EXPECT_EQ(l.closest_index_for_x(13), 6u);
  EXPECT_EQ(l.closest_index_for_x(11), 3u);
  EXPECT_EQ(l.closest_index_for_x(20), 6u);
  EXPECT_EQ(l.closest_index_for_x(25), 12u);
}

TEST(ShapedLine, OneByteLineSplitsAtHalfItsWidth) {
  // With the rule for longer lines, any x right of edge 0 would give 1. Here 2 and 5 still give 0,
  // and the end starts only beyond 5.
  ShapedLine l = line({0}, {0}, 10, 1);
  const std::vector<std::pair<float, std::size_t>> cases = {{-1, 0}, {0, 0}, {2, 0}, {5, 0}, {5.5, 1}, {10, 1}, {30, 1}};
  for (auto [x, i] : cases) EXPECT_EQ(l.closest_index_for_x(x), i) << "x " << x;
}

TEST(ShapedLine, IndexForXIsTheGlyphUnderX) {
  ShapedLine l = line({0, 8, 16, 24}, {0, 3, 6, 9}, 32, 12, 2);
  // The right end is exclusive: 31.5 is still in the last glyph, while 32 equals the width and
  // gives none.
  const std::vector<std::pair<float, std::optional<std::size_t>>> cases = {
      {-0.5f, std::nullopt}, {0, 0}, {7.5f, 0}, {8, 3}, {15, 3}, {16, 6}, {31.5f, 9}, {32, std::nullopt},
      {40, std::nullopt},
  };
  for (auto [x, i] : cases) EXPECT_EQ(l.index_for_x(x), i) << "x " << x;
}

TEST(ShapedLine, IndexForXBeforeAnOffsetFirstGlyphIsZero) {
  // 1 is left of the first glyph's edge at 2 but not negative, so it counts as inside the line.
  ShapedLine l = line({2, 10}, {0, 1}, 16, 2);
  EXPECT_EQ(l.index_for_x(1), std::optional<std::size_t>(0));
}

TEST(ShapedLine, EmptyLineAnswersEveryQuery) {
  ShapedLine l;
  EXPECT_EQ(l.width(), 0);
  EXPECT_EQ(l.len(), 0u);
  EXPECT_EQ(l.x_for_index(0), 0);
  EXPECT_EQ(l.x_for_index(5), 0);
  EXPECT_EQ(l.closest_index_for_x(-3), 0u);
  EXPECT_EQ(l.closest_index_for_x(0), 0u);
  EXPECT_EQ(l.closest_index_for_x(50), 0u);
  EXPECT_EQ(l.index_for_x(0), std::nullopt);
  EXPECT_EQ(l.index_for_x(-1), std::nullopt);
}

TEST(ShapedLine, CopiesShareTheirGlyphs) {
  ShapedLine a = line({0, 8}, {0, 1}, 16, 2);
  ShapedLine b = a;
  // Comparing addresses shows that the copy refers to the same runs; equal contents alone would
  // not.
  EXPECT_EQ(&a.runs(), &b.runs());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, ShapedLine());
}

}  // namespace
