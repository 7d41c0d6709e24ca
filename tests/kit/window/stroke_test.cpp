// The stroke triangulation that canvas strokes are drawn with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "kit/canvas.hpp"

namespace {

// The smallest box around the vertices, whatever their order. The start values give way to the
// first point, so v must not be empty.
kit::Bounds hull(const std::vector<kit::Point>& v) {
  float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
  for (kit::Point p : v) l = std::min(l, p.x), t = std::min(t, p.y), r = std::max(r, p.x), b = std::max(b, p.y);
  return kit::Bounds::from_corners({l, t}, {r, b});
}

TEST(StrokePolyline, OneSegmentIsARectangleAsWideAsTheStroke) {
  std::vector<kit::Point> line{{10, 20}, {110, 20}};
  auto tris = kit::stroke_polyline(line, 4);
  ASSERT_EQ(tris.size(), 6u);
  // Half the width lies on each side of y 20, so y runs 18..22, and the ends stop at the end
  // points.
  EXPECT_EQ(hull(tris), (kit::Bounds{{10, 18}, {100, 4}}));
}

TEST(StrokePolyline, ADiagonalKeepsItsWidthAcrossTheLine) {
  std::vector<kit::Point> line{{0, 0}, {10, 10}};
  auto tris = kit::stroke_polyline(line, 1.2f);
  ASSERT_EQ(tris.size(), 6u);
  // Every corner lies 0.6 from the line y = x, on either side.
  int above = 0;
  for (kit::Point p : tris) {
    // A point's distance from the line y = x is |x - y| / sqrt(2).
    EXPECT_NEAR(std::abs(p.x - p.y) / std::sqrt(2.0f), 0.6f, 1e-5);
    above += p.y > p.x;
  }
  EXPECT_EQ(above, 3);
}

float area(const std::vector<kit::Point>& v) {
  float sum = 0;
  for (std::size_t i = 0; i + 2 < v.size(); i += 3)
    sum += std::abs((v[i + 1].x - v[i].x) * (v[i + 2].y - v[i].y) - (v[i + 1].y - v[i].y) * (v[i + 2].x - v[i].x)) / 2;
  return sum;
}

// At a joint the segments end where their inner edges cross and one bevel fills the outer side:
// the triangles abut, so their areas add up to the stroke's.
TEST(StrokePolyline, CornersGetBevelsAndRepeatedPointsAreSkipped) {
  std::vector<kit::Point> line{{0, 0}, {10, 0}, {10, 0}, {10, 10}};
  auto tris = kit::stroke_polyline(line, 2);
  EXPECT_EQ(tris.size(), 6u + 6u + 3u);  // two segments and the outer bevel
  EXPECT_EQ(hull(tris), (kit::Bounds{{-0.0f, -1}, {11, 11}}));
  // Two 10 x 2 arms overlapping on a 1 x 1 square, and the bevel's half square outside both.
  EXPECT_NEAR(area(tris), 20 + 20 - 1 + 0.5f, 1e-3);
}

// A sharp turn between short segments cannot end them on the inner crossing: they overlap, with
// bevels on both sides, and still cover the corner.
TEST(StrokePolyline, ASharpTurnOfShortSegmentsOverlapsThem) {
  std::vector<kit::Point> line{{0, 0}, {2, 0}, {0, 0.2f}};
  auto tris = kit::stroke_polyline(line, 2);
  EXPECT_EQ(tris.size(), 6u + 6u + 6u);
  EXPECT_EQ(tris.size() % 3, 0u);
}

TEST(StrokePolyline, NothingForTooFewPointsOrNoWidth) {
  std::vector<kit::Point> one{{1, 1}};
  std::vector<kit::Point> two{{1, 1}, {5, 5}};
  EXPECT_TRUE(kit::stroke_polyline(one, 2).empty());
  EXPECT_TRUE(kit::stroke_polyline(two, 0).empty());
}

}  // namespace
