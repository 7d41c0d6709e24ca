#include <cmath>
#include <vector>

#include "kit/canvas.hpp"

namespace kit {

// The pieces of a stroke abut instead of overlapping wherever a joint allows it (the renderer adds
// up the coverage of a path's pieces, so overlaps along an edge would show darker): at a joint
// both segments end on the point where their inner edges cross, and a bevel triangle fills the
// outer side. A joint too sharp for its short segments overlaps them instead, bevelled on both
// sides.
std::vector<Point> stroke_polyline(std::span<const Point> points, float width) {
  std::vector<Point> out;
  if (points.size() < 2 || width <= 0) return out;
  const float half = width / 2;
  struct Segment {
    Point a, b, n;  // n: the left normal, `half` long
    float len;
    Point a_left, a_right, b_left, b_right;
  };
  std::vector<Segment> segs;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    Point a = points[i], b = points[i + 1];
    float dx = b.x - a.x, dy = b.y - a.y;
    float len = std::sqrt(dx * dx + dy * dy);
    if (len <= 0) continue;
    Point n{-dy / len * half, dx / len * half};
    segs.push_back({a, b, n, len, a + n, a - n, b + n, b - n});
  }
  // Joints: where both segments are long enough, the inner corners meet; bevels as needed.
  std::vector<Point> bevels;
  for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
    Segment& s = segs[i];
    Segment& t = segs[i + 1];
    const Point p = s.b;
    const float cos_turn = (s.n.x * t.n.x + s.n.y * t.n.y) / (half * half);
    const float cross = s.n.x * t.n.y - s.n.y * t.n.x;
    // How far back along each segment the inner edges cross: half * tan(turn / 2).
    const float back = cos_turn > -0.999f ? half * std::sqrt(std::max(0.0f, (1 - cos_turn) / (1 + cos_turn))) : 1e30f;
    if (back <= 0.5f * std::min(s.len, t.len)) {
      const float k = 1 / (1 + cos_turn);
      const Point mid{(s.n.x + t.n.x) * k, (s.n.y + t.n.y) * k};
      if (cross >= 0) {  // turning to the left: the left side is inside
        s.b_left = t.a_left = p + mid;
        if (cross > 0) bevels.insert(bevels.end(), {s.b_right, t.a_right, p + mid});
      } else {
        s.b_right = t.a_right = p - mid;
        bevels.insert(bevels.end(), {s.b_left, t.a_left, p - mid});
      }
    } else {
      bevels.insert(bevels.end(), {p, s.b_left, t.a_left});
      bevels.insert(bevels.end(), {p, s.b_right, t.a_right});
    }
  }
  for (const Segment& s : segs)
    out.insert(out.end(), {s.a_left, s.b_left, s.b_right, s.a_left, s.b_right, s.a_right});
  out.insert(out.end(), bevels.begin(), bevels.end());
  return out;
}

}  // namespace kit
