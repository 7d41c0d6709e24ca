// One frame's drawing, in paint order. Built by the window while painting the element tree,
// drawn by the GL renderer. Everything is in logical pixels; the renderer applies the scale factor.
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "kit/geometry.hpp"

namespace kit {

// A clip rectangle, optionally rounded (the progress bar clips its fill to rounded corners).
struct ContentMask {
  Bounds bounds{{-1e9f, -1e9f}, {2e9f, 2e9f}};
  Corners radii;
  bool operator==(const ContentMask&) const = default;
};

// Solid colour, or a two-stop linear gradient. The angle is in degrees, CSS convention:
// 0 points up, 90 points right. The stops sit at fractions of the gradient line across the box
// (0 and 1 unless given); before the first stop its colour holds, after the second stop the
// second colour holds.
struct Background {
  enum class Kind : std::uint8_t { Solid, LinearGradient };
  Kind kind = Kind::Solid;
  Rgba color;        // solid colour, or the first stop
  Rgba color_end;    // the second stop of a gradient
  float angle = 180; // gradient direction
  float stop = 0;    // where the first colour stops holding
  float stop_end = 1;  // where the second colour starts holding
  bool operator==(const Background&) const = default;

  static Background solid(Rgba c) { return {Kind::Solid, c, c, 180}; }
  static Background linear_gradient(float angle_deg, Rgba from, Rgba to) { return {Kind::LinearGradient, from, to, angle_deg}; }
  static Background linear_gradient(float angle_deg, Rgba from, float from_at, Rgba to, float to_at) {
    return {Kind::LinearGradient, from, to, angle_deg, from_at, to_at};
  }
  bool is_transparent() const { return color.a <= 0 && (kind == Kind::Solid || color_end.a <= 0); }
};

struct BoxShadow {
  Rgba color;
  Point offset;
  float blur_radius = 0;
  float spread_radius = 0;
  bool operator==(const BoxShadow&) const = default;
};

// Rounded rectangle with optional border. Drawn by one SDF shader.
struct Quad {
  Bounds bounds;
  ContentMask mask;
  Background background;
  Rgba border_color;
  Edges<float> border_widths;
  Corners radii;
};

// The shadow of a rounded rectangle (drawn before the rectangle itself).
struct Shadow {
  Bounds bounds;  // the box that casts the shadow, before offset and spread
  ContentMask mask;
  Corners radii;
  BoxShadow shadow;
};

// A rectangle of a texture atlas.
struct AtlasTile {
  std::uint32_t texture = 0;  // renderer's texture id
  Bounds uv;                  // in texels of that texture
  bool operator==(const AtlasTile&) const = default;
};

// An alpha mask (glyph or icon) filled with a colour, optionally rotated about its centre.
struct MonochromeSprite {
  Bounds bounds;
  ContentMask mask;
  Rgba color;
  AtlasTile tile;
  float rotation = 0;  // radians, clockwise
};

// An RGBA image (straight alpha), drawn with an opacity and optional rounded corners.
struct PolychromeSprite {
  Bounds bounds;
  ContentMask mask;
  AtlasTile tile;
  Corners radii;
  float opacity = 1;
};

// Filled triangles of one colour (three vertices per triangle), or the triangulated outline
// of a stroke. Antialiased by edge coverage; each pixel takes the colour once.
struct Path {
  std::vector<Point> vertices;
  ContentMask mask;
  Rgba color;
  // Each pixel takes the colour once, however many of the triangles cover it: a stroke's
  // segments overlap at the joints, and a translucent stroke must blend evenly. (Every path is
  // drawn so now; the flag stays for the painting code that asks for it.)
  bool cover_once = false;
};

// Everything between a LayerBegin and its LayerEnd is drawn into a layer of its own, which is
// then laid over what lies beneath with the opacity: overlapping children of a fading element
// do not show through each other. Layers nest.
struct LayerBegin {
  float opacity = 1;
};
struct LayerEnd {};

using Primitive = std::variant<Shadow, Quad, MonochromeSprite, PolychromeSprite, Path, LayerBegin, LayerEnd>;

class Scene {
 public:
  void clear() { primitives_.clear(); }
  void push(Primitive p) { primitives_.push_back(std::move(p)); }
  const std::vector<Primitive>& primitives() const { return primitives_; }
  std::size_t size() const { return primitives_.size(); }

 private:
  std::vector<Primitive> primitives_;
};

}  // namespace kit
