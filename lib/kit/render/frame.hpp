// One frame's GPU input: the scene converted to device pixels, culled, and cut into batches
// of consecutive primitives of one kind (and one texture). No GL here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kit/scene.hpp"

namespace kit::gpu {

// The drawing kinds first (one GL program each), then the layer marks.
enum class Kind : std::uint8_t { Shadow, Quad, Mono, Poly, Path, Count, LayerBegin = Count, LayerEnd };
constexpr std::size_t kKinds = std::size_t(Kind::Count);

// `limit` (x, y, w, h): the part of the primitive an instance draws; a primitive over several
// changed parts of a frame is drawn as an instance for each.
struct QuadInstance {
  float bounds[4], clip[4], clip_radii[4], color0[4], color1[4], border_color[4], border[4], radii[4], gradient[4];
  float limit[4];
};
struct ShadowInstance {
  float bounds[4], clip[4], clip_radii[4], color[4], radii[4], sigma;
  float box[4], box_radii[4];  // the casting box: the shadow shows only outside it
  float limit[4];
};
struct MonoInstance {
  float bounds[4], clip[4], clip_radii[4], color[4], uv[4], rotation;
  float limit[4];
};
struct PolyInstance {
  float bounds[4], clip[4], clip_radii[4], uv[4], radii[4], opacity;
  float limit[4];
};
// Device-pixel rectangle, edges not size.
struct Box {
  float l, t, r, b;
  bool empty() const { return r <= l || b <= t; }
  Box meet(Box o) const { return {std::max(l, o.l), std::max(t, o.t), std::min(r, o.r), std::min(b, o.b)}; }
  Box join(Box o) const { return {std::min(l, o.l), std::min(t, o.t), std::max(r, o.r), std::max(b, o.b)}; }
  Box grow(float d) const { return {l - d, t - d, r + d, b + d}; }
};

// A piece of a path: a triangle, or two triangles in a row that share an edge and make a convex
// quadrilateral (the drift's cells, a stroke's segments), drawn as one so that the shared edge
// leaves no trace. Set up here once per piece, so the vertex shader only picks a corner:
// `strip`, the outline pushed out by half a pixel in triangle-strip order (a triangle repeats
// its last corner); per edge i the line whose value at a pixel centre is 0.5 plus the distance
// inside the edge (a x + b y + c, the four edges side by side); per sharp corner the same for a
// cut square to its bisector; `most`, the most of a pixel it can cover (a sliver or a crumb
// covers less than its edges' ramps say). Colour: straight RGB.
struct PathPiece {
  float strip[8];
  float edge_a[4], edge_b[4], edge_c[4];
  float tip_a[4], tip_b[4], tip_c[4];
  std::uint8_t color[4];
  float most;
};
// Consecutive path pieces under one clip and of one alpha, drawn front to back into the
// coverage layer (each pixel takes at most full coverage), then laid over the frame: one run.
struct PathRun {
  std::size_t first;
  std::size_t count;
  float clip[4], clip_radii[4];
  float alpha;
  Box area;  // where its pieces land, clipped
};

struct Batch {
  Kind kind;
  std::uint32_t texture;  // 0 for kinds without one
  std::size_t first;  // instances; for paths, runs
  std::size_t count;
  Box area;  // paths and layers: what the layer covers (for a layer, on both of its marks)
  float opacity = 1;  // layers
};

// One drawn primitive as the frame sees it: a hash of everything that reaches its pixels (its
// instance, texture and the opacity layers around it) and where it lands. The renderer compares
// frames by these to redraw only what changed.
struct Mark {
  std::uint64_t look;
  Box area;
};

// Instance arrays per kind in paint order; batches index into them.
struct Frame {
  std::vector<ShadowInstance> shadows;
  std::vector<QuadInstance> quads;
  std::vector<MonoInstance> monos;
  std::vector<PolyInstance> polys;
  std::vector<PathPiece> path_pieces;
  std::vector<PathRun> path_runs;
  std::vector<Batch> batches;
  std::vector<Mark> marks;  // in paint order
  // Where each quad, shadow, monochrome and polychrome instance lands (paths have none).
  std::vector<Box> quad_areas, shadow_areas, poly_areas, mono_areas;

  // Replaces the contents (keeping the allocations) with `scene` at `scale` for a framebuffer
  // of fb_w x fb_h device pixels.
  void build(const Scene& scene, float scale, int fb_w, int fb_h);

  std::vector<Point> points;  // scratch: one path's corners in device pixels

  // Keeps only the parts of quads, shadows and sprites within `rects` (disjoint rows
  // of `tile` pixels high, top to bottom): an instance for each rectangle a primitive meets.
  void limit_to(const std::vector<Box>& rects, int tile);

 private:
  // A layer around `only` (its one batch) drawn as that primitive with its alpha scaled instead;
  // false where that would not give the same pixels.
  bool fold_opacity(const Batch& only, float opacity);
  void add_path_pieces(const Point* corners, std::size_t n, const std::uint8_t* rgb, std::uint64_t salt, Box clip);
};

}  // namespace kit::gpu
