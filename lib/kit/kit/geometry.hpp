// Plain geometry and colour values shared by every module of the kit.
// Coordinates are logical pixels, y down, origin at the window's top-left corner.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kit {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
  Point operator*(float s) const { return {x * s, y * s}; }
};

struct Size {
  float width = 0;
  float height = 0;
  bool operator==(const Size&) const = default;
};

struct Bounds {
  Point origin;
  Size size;
  bool operator==(const Bounds&) const = default;

  // The corners are not reordered: a must be the top-left one. Corners (10, 0) and (4, 5) give a
  // width of -6, which is_empty reports as empty.
  static Bounds from_corners(Point a, Point b) { return {{a.x, a.y}, {b.x - a.x, b.y - a.y}}; }
  float left() const { return origin.x; }
  float top() const { return origin.y; }
  float right() const { return origin.x + size.width; }
  float bottom() const { return origin.y + size.height; }
  Point center() const { return {origin.x + size.width / 2, origin.y + size.height / 2}; }
  // Edges count as inside.
  bool contains(Point p) const { return p.x >= left() && p.x <= right() && p.y >= top() && p.y <= bottom(); }
  // A negative size counts as empty too, so results of from_corners and inset can be tested here
  // without clamping first.
  bool is_empty() const { return size.width <= 0 || size.height <= 0; }
  Bounds intersect(const Bounds& o) const {
    float l = std::max(left(), o.left()), t = std::max(top(), o.top());
    float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
    // Boxes that do not overlap would give a negative extent, so it is clamped to 0. Spans 0 to 10
    // and 20 to 30 give left 20, right 10 and width 0. Boxes that merely touch also come out
    // empty.
    return {{l, t}, {std::max(0.0f, r - l), std::max(0.0f, b - t)}};
  }
  // Each side moves by d, hence twice d off the size; a negative d grows the box. Nothing is
  // clamped: a width of 10 inset by 6 becomes -2.
  Bounds inset(float d) const { return {{origin.x + d, origin.y + d}, {size.width - 2 * d, size.height - 2 * d}}; }
  Bounds offset(Point d) const { return {origin + d, size}; }
};

// Aggregate initialisation follows the field order: top, right, bottom, left.
template <class T>
struct Edges {
  T top{};
  T right{};
  T bottom{};
  T left{};
  bool operator==(const Edges&) const = default;
  static Edges all(T v) { return {v, v, v, v}; }
};

struct Corners {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
  bool operator==(const Corners&) const = default;
  static Corners all(float r) { return {r, r, r, r}; }
  bool is_zero() const { return top_left == 0 && top_right == 0 && bottom_right == 0 && bottom_left == 0; }
};

// Straight (not premultiplied) colour, channels in [0, 1].
struct Rgba {
  float r = 0;
  float g = 0;
  float b = 0;
  float a = 0;
  bool operator==(const Rgba&) const = default;

  // 0xRRGGBBAA, the way colours are written in the design.
  static constexpr Rgba hex(std::uint32_t rrggbbaa) {
    // All eight digits are needed, as alpha is the lowest byte: 0xff0000 reads as green 1 with
    // alpha 0, while 0xff0000ff is opaque red.
    return {float((rrggbbaa >> 24) & 0xff) / 255.0f, float((rrggbbaa >> 16) & 0xff) / 255.0f,
            float((rrggbbaa >> 8) & 0xff) / 255.0f, float(rrggbbaa & 0xff) / 255.0f};
  }
  static constexpr Rgba white(float alpha = 1) { return {1, 1, 1, alpha}; }
  static constexpr Rgba black(float alpha = 1) { return {0, 0, 0, alpha}; }
  static constexpr Rgba transparent() { return {0, 0, 0, 0}; }
  constexpr Rgba with_alpha(float alpha) const { return {r, g, b, alpha}; }
  // Scales the existing alpha where with_alpha replaces it: alpha 0.5 faded by 0.5 gives 0.25. The
  // colour channels stay as they are because alpha is straight.
  constexpr Rgba fade(float factor) const { return {r, g, b, a * factor}; }
  bool is_transparent() const { return a <= 0; }
};

}  // namespace kit
