/*
 * Turns a polyline into a flat triangle list: two triangles for each segment that has length, and
 * two more where it meets the one before.
 */
#include <cmath>
#include <optional>

#include "kit/canvas.hpp"

namespace kit {

std::vector<Point> stroke_polyline(std::span<const Point> points, float width) {
  std::vector<Point> out;
  if (points.size() < 2 || width <= 0) return out;
  const float half = width / 2;
  auto normal = [half](Point a, Point b) -> std::optional<Point> {
    float dx = b.x - a.x, dy = b.y - a.y;
    float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0) return std::nullopt;
    return Point{-dy / len * half, dx / len * half};
  };
  std::optional<Point> prev_n;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    Point a = points[i], b = points[i + 1];
    auto n = normal(a, b);
    // A repeated point has no direction. Skipping it keeps prev_n, so the next joint still bevels
    // against the last real segment.
    if (!n) continue;
    // Width 2 from (0,0) to (10,0) gives the normal (0,1) and corners (0,1), (0,-1), (10,1),
    // (10,-1).
    Point a0 = a + *n, a1 = a - *n, b0 = b + *n, b1 = b - *n;
    out.insert(out.end(), {a0, b0, b1, a0, b1, a1});
    // Bevel the joint with the previous segment: both outer corners and the joint point.
    if (prev_n) {
      out.insert(out.end(), {a, a + *prev_n, a0});
      out.insert(out.end(), {a, a - *prev_n, a1});
    }
    prev_n = n;
  }
  return out;
}

}  // namespace kit
