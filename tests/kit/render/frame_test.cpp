// Scene -> GPU instance conversion and batching, without GL.
#include <gtest/gtest.h>

#include "render/frame.hpp"

namespace kit::gpu {
namespace {

// Opaque, so a primitive made by the helpers below is not dropped for transparency unless a test
// changes its colour.
constexpr Rgba kInk = Rgba::hex(0x336699ff);

Quad quad(Bounds b) {
  Quad q;
  q.bounds = b;
  q.background = Background::solid(kInk);
  return q;
}

// A texture of 0 makes a sprite that the frame must drop; the other tests pass non-zero names.
MonochromeSprite mono(std::uint32_t texture) {
  MonochromeSprite m;
  m.bounds = {{10, 10}, {8, 8}};
  m.color = kInk;
  m.tile = {texture, {{0, 0}, {8, 8}}};
  return m;
}

// A right triangle covering x to x + 10 and 10 to 20 vertically; the area checks below rely on
// these extents.
Path tri(float x) {
  Path p;
  p.vertices = {{x, 10}, {x + 10, 10}, {x, 20}};
  p.color = kInk;
  return p;
}

// The part of a batch that can be compared exactly. Area and opacity are left out and checked
// separately where they matter.
struct Shape {
  Kind kind;
  std::uint32_t texture;
  std::size_t first;
  std::size_t count;
};

std::vector<Shape> shapes(const Frame& f) {
  std::vector<Shape> out;
  for (const Batch& b : f.batches) out.push_back({b.kind, b.texture, b.first, b.count});
  return out;
}

// The lowest of a piece's edge lines at (x, y): 0.5 on its outline, more inside, less outside.
float edge_at(const PathPiece& p, float x, float y) {
  float v = 1e9f;
  for (int i = 0; i < 4; ++i) v = std::min(v, p.edge_a[i] * x + p.edge_b[i] * y + p.edge_c[i]);
  return v;
}
int edges_of(const PathPiece& p) {
  int n = 0;
  for (int i = 0; i < 4; ++i) n += p.edge_a[i] != 0 || p.edge_b[i] != 0;
  return n;
}
float left_of(const PathPiece& p) { return std::min({p.strip[0], p.strip[2], p.strip[4], p.strip[6]}); }

// Comparing two vectors of Shape needs this operator, which is found through the namespace of
// Shape.
bool operator==(const Shape& a, const Shape& b) {
  return a.kind == b.kind && a.texture == b.texture && a.first == b.first && a.count == b.count;
}

TEST(Frame, BatchesRunsOfOneKindAndTextureInPaintOrder) {
  Scene scene;
  scene.push(quad({{0, 0}, {10, 10}}));
  scene.push(quad({{20, 0}, {10, 10}}));
  scene.push(mono(5));
  scene.push(mono(5));
  scene.push(mono(6));  // another texture
  scene.push(tri(0));
  scene.push(tri(30));
  scene.push(quad({{40, 0}, {10, 10}}));
  Frame f;
  f.build(scene, 1, 320, 240);
  std::vector<Shape> want = {
      {Kind::Quad, 0, 0, 2}, {Kind::Mono, 5, 0, 2}, {Kind::Mono, 6, 2, 1}, {Kind::Path, 0, 0, 1}, {Kind::Quad, 0, 2, 1},
  };
  EXPECT_EQ(shapes(f), want);
  ASSERT_EQ(f.path_runs.size(), 1u) << "two paths under one clip: one run";
  EXPECT_EQ(f.path_runs[0].count, 2u);
  // The batch's layer area covers both triangles (and a pixel of margin), no more.
  const Box& area = f.batches[3].area;
  EXPECT_FLOAT_EQ(area.l, 0);
  EXPECT_FLOAT_EQ(area.r, 41);
  EXPECT_FLOAT_EQ(area.t, 9);
  EXPECT_FLOAT_EQ(area.b, 21);
}

TEST(Frame, BuildingAgainStartsAfresh) {
  Scene scene;
  scene.push(quad({{0, 0}, {10, 10}}));
  Frame f;
  f.build(scene, 1, 320, 240);
  // A second build must replace the first result; appending to it would leave two quads.
  f.build(scene, 1, 320, 240);
  EXPECT_EQ(f.quads.size(), 1u);
  EXPECT_EQ(f.batches.size(), 1u);
}

TEST(Frame, DropsWhatCannotShow) {
  struct Case {
    const char* name;
    Primitive prim;
  };
  // Each primitive here is made invisible in one particular way, so a failure points to the rule
  // that was missed. This clip starts at 50, while the quad ends at 10.
  Quad clipped_away = quad({{0, 0}, {10, 10}});
  clipped_away.mask.bounds = {{50, 50}, {10, 10}};
  Quad clear = quad({{0, 0}, {10, 10}});
  clear.background = Background::solid(Rgba::transparent());
  clear.border_widths = Edges<float>::all(2);  // widths without a visible colour
  Shadow no_colour;
  no_colour.bounds = {{0, 0}, {10, 10}};
  Path two_vertices = tri(0);
  two_vertices.vertices.pop_back();
  Path far_away = tri(1000);
  MonochromeSprite no_texture = mono(0);
  PolychromeSprite invisible;
  invisible.bounds = {{0, 0}, {10, 10}};
  // The tile is valid, which leaves the zero opacity as the only reason to drop the sprite.
  invisible.tile = {3, {{0, 0}, {10, 10}}};
  invisible.opacity = 0;
  Case cases[] = {
      {"quad outside its clip", clipped_away},
      {"transparent quad", clear},
      {"shadow without colour", no_colour},
      {"path without a whole triangle", two_vertices},
      {"path off screen", far_away},
      {"sprite without a texture", no_texture},
      {"sprite at opacity 0", invisible},
      {"quad left of the screen", quad({{-40, 0}, {20, 20}})},
  };
  for (const Case& c : cases) {
    // A fresh scene and frame keep one case from hiding or causing a failure in the next.
    Scene scene;
    scene.push(c.prim);
    Frame f;
    f.build(scene, 1, 320, 240);
    EXPECT_TRUE(f.batches.empty()) << c.name;
  }
}

TEST(Frame, KeepsWholeTrianglesOnly) {
  Path p = tri(0);
  p.vertices.push_back({1, 1});  // a stray vertex
  Scene scene;
  scene.push(p);
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.path_runs.size(), 1u);
  EXPECT_EQ(f.path_runs[0].count, 1u);
  EXPECT_EQ(f.path_pieces.size(), 1u);
}

TEST(Frame, PathsUnderAnotherClipStartANewRunInTheSameBatch) {
  Scene scene;
  scene.push(tri(0));
  scene.push(tri(20));
  Path clipped = tri(40);
  clipped.mask = {{{40, 0}, {5, 50}}, {}};
  scene.push(clipped);
  scene.push(tri(60));  // back to the full clip: a run of its own again
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.batches.size(), 1u) << "one offscreen layer pass";
  ASSERT_EQ(f.path_runs.size(), 3u);
  EXPECT_EQ(f.path_runs[0].count, 2u);
  EXPECT_EQ(f.path_runs[1].first, 2u);
  EXPECT_FLOAT_EQ(f.path_runs[1].clip[2], 5);
  EXPECT_EQ(f.path_runs[2].first, 3u);
}

// The pieces carry the straight colour; the alpha is the run's, applied once per pixel.
TEST(Frame, PathColoursGoToThePiecesAndTheAlphaToTheRun) {
  Path p = tri(0);
  p.color = {1, 0.5f, 0, 0.5f};
  Scene scene;
  scene.push(p);
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.path_pieces.size(), 1u);
  const std::uint8_t* c = f.path_pieces[0].color;
  EXPECT_EQ(int(c[0]), 255);
  EXPECT_EQ(int(c[1]), 128);
  EXPECT_EQ(int(c[2]), 0);
  ASSERT_EQ(f.path_runs.size(), 1u);
  EXPECT_FLOAT_EQ(f.path_runs[0].alpha, 0.5f);
}

// Two triangles in a row sharing an edge become one convex piece; a pair that would not be
// convex, or that shares only a corner, stays two triangles. Opaque paths share a run drawn
// front to back; a translucent one has a run of its own.
TEST(Frame, PathPiecesPairTrianglesIntoQuadsAndRunFrontToBack) {
  struct Case {
    const char* name;
    std::vector<Point> vertices;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"a cell (two triangles on a diagonal)", {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {4, 4}, {0, 4}}, 1},
      {"a stroke segment (a0 b0 b1, a0 b1 a1)", {{0, 0}, {10, 0}, {10, 2}, {0, 0}, {10, 2}, {0, 2}}, 1},
      {"not convex", {{0, 0}, {4, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 4}}, 2},
      {"a corner only", {{0, 0}, {4, 0}, {4, 4}, {4, 4}, {8, 4}, {8, 8}}, 2},
      {"three triangles", {{0, 0}, {4, 0}, {4, 4}, {0, 0}, {4, 4}, {0, 4}, {9, 9}, {12, 9}, {9, 12}}, 2},
  };
  for (const Case& c : cases) {
    Path p;
    p.vertices = c.vertices;
    p.color = kInk;
    Scene scene;
    scene.push(p);
    Frame f;
    f.build(scene, 1, 320, 240);
    EXPECT_EQ(f.path_pieces.size(), c.pieces) << c.name;
    if (c.pieces == 1) {
      const PathPiece& piece = f.path_pieces[0];
      EXPECT_EQ(edges_of(piece), 4) << c.name;
      // Every corner on the outline, none of the diagonal inside it as an edge: its middle is
      // well inside.
      for (Point v : c.vertices) EXPECT_NEAR(edge_at(piece, v.x, v.y), 0.5f, 1e-4) << c.name;
      const Point a = c.vertices[0], b = c.vertices[2];
      EXPECT_GT(edge_at(piece, (a.x + b.x) / 2, (a.y + b.y) / 2), 1.4f) << c.name;
    }
    int edges = 0;
    for (const PathPiece& piece : f.path_pieces) edges += edges_of(piece);
    EXPECT_EQ(edges, c.pieces == 1 ? 4 : c.vertices.size() == 9 ? 7 : 6) << c.name;
  }

  Scene scene;
  scene.push(tri(0));
  scene.push(tri(20));  // on top of the first: drawn first
  Path glass = tri(40);
  glass.color.a = 0.5f;
  scene.push(glass);
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.path_runs.size(), 2u);
  EXPECT_EQ(f.path_runs[0].count, 2u);
  EXPECT_NEAR(left_of(f.path_pieces[0]), 20, 2);
  EXPECT_NEAR(left_of(f.path_pieces[1]), 0, 2);
  EXPECT_EQ(f.path_runs[1].count, 1u);
  EXPECT_FLOAT_EQ(f.path_runs[1].alpha, 0.5f);
}

TEST(Frame, ScalesToDevicePixelsAndSnapsQuads) {
  Scene scene;
  Quad q = quad({{10.3f, 5.2f}, {20.4f, 0.1f}});
  q.radii = Corners::all(4);
  q.border_widths = Edges<float>::all(1);
  q.border_color = kInk;
  scene.push(q);
  Path p = tri(10);
  scene.push(p);
  Frame f;
  f.build(scene, 2, 640, 480);
  ASSERT_EQ(f.quads.size(), 1u);
  const QuadInstance& qi = f.quads[0];
  // 20.6 .. 61.4 rounds to 21 .. 61; 10.4 .. 10.6 would vanish and keeps one pixel.
  EXPECT_FLOAT_EQ(qi.bounds[0], 21);
  EXPECT_FLOAT_EQ(qi.bounds[2], 40);
  EXPECT_FLOAT_EQ(qi.bounds[1], 10);
  EXPECT_FLOAT_EQ(qi.bounds[3], 1);
  EXPECT_FLOAT_EQ(qi.radii[0], 8);
  EXPECT_FLOAT_EQ(qi.border[0], 2);
  ASSERT_EQ(f.path_pieces.size(), 1u);
  // (10, 10) (20, 10) (10, 20) at twice the size: its edges run through (40, 20) and (20, 40).
  EXPECT_NEAR(edge_at(f.path_pieces[0], 40, 20), 0.5f, 1e-4);
  EXPECT_NEAR(edge_at(f.path_pieces[0], 20, 40), 0.5f, 1e-4);
  EXPECT_NEAR(edge_at(f.path_pieces[0], 30, 30), 0.5f, 1e-4);
}

TEST(Frame, ShadowBoxTakesOffsetSpreadAndHalfTheBlur) {
  Shadow sh;
  sh.bounds = {{100, 100}, {50, 40}};
  sh.radii = {6, 0, 6, 6};
  // In order: colour, offset, blur and spread.
  sh.shadow = {Rgba::black(0.5f), {3, 4}, 10, 2};
  Scene scene;
  scene.push(sh);
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.shadows.size(), 1u);
  const ShadowInstance& si = f.shadows[0];
  // The offset moves the box and the spread pushes every side outward: 100 + 3 - 2 = 101 and 100 +
  // 4 - 2 = 102, with sizes 50 + 4 and 40 + 4. The blur of 10 only sets sigma.
  EXPECT_FLOAT_EQ(si.bounds[0], 101);
  EXPECT_FLOAT_EQ(si.bounds[1], 102);
  EXPECT_FLOAT_EQ(si.bounds[2], 54);
  EXPECT_FLOAT_EQ(si.bounds[3], 44);
  EXPECT_FLOAT_EQ(si.sigma, 5);
  EXPECT_FLOAT_EQ(si.radii[0], 8) << "rounded corners grow with the spread";
  EXPECT_FLOAT_EQ(si.radii[1], 0) << "square corners stay square";
}

TEST(Frame, UnboundedSquareClipIsBroughtNearTheScreen) {
  Scene scene;
  scene.push(quad({{0, 0}, {10, 10}}));  // default mask: +-1e9
  Quad rounded = quad({{0, 0}, {10, 10}});
  // This clip also reaches far past the screen, but cutting it to the screen would move its
  // rounded corners into view.
  rounded.mask = {{{-1000, -1000}, {3000, 3000}}, Corners::all(500)};
  scene.push(rounded);
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.quads.size(), 2u);
  // Near 1e9 neighbouring floats are 64 apart, too coarse for pixel edges. The clip may stay up to
  // 16 pixels larger than the screen, as that cuts off nothing visible.
  EXPECT_GE(f.quads[0].clip[0], -16);
  EXPECT_LE(f.quads[0].clip[0] + f.quads[0].clip[2], 320 + 16);
  EXPECT_FLOAT_EQ(f.quads[1].clip[0], -1000) << "a rounded clip keeps its corners where they are";
}

}  // namespace
}  // namespace kit::gpu

namespace kit::gpu {
namespace {

// A layer's marks enclose what is drawn inside it and take its area; what cannot show goes with
// its layer.
TEST(Frame, LayersEncloseTheirContentAndCoverItsArea) {
  struct Case {
    const char* name;
    std::vector<Primitive> prims;
    std::vector<Kind> kinds;
  };
  const Case cases[] = {
      {"one layer", {LayerBegin{0.5f}, quad({{10, 10}, {20, 20}}), quad({{15, 15}, {20, 20}}), LayerEnd{}},
       {Kind::LayerBegin, Kind::Quad, Kind::LayerEnd}},
      {"nested layers",
       {LayerBegin{0.5f}, quad({{10, 10}, {20, 20}}), LayerBegin{0.5f}, tri(40), quad({{40, 10}, {5, 5}}), LayerEnd{},
        LayerEnd{}},
       {Kind::LayerBegin, Kind::Quad, Kind::LayerBegin, Kind::Path, Kind::Quad, Kind::LayerEnd, Kind::LayerEnd}},
      {"a nested layer of one primitive goes, its parent stays",
       {LayerBegin{0.5f}, quad({{10, 10}, {20, 20}}), LayerBegin{0.5f}, tri(40), LayerEnd{}, LayerEnd{}},
       {Kind::LayerBegin, Kind::Quad, Kind::Path, Kind::LayerEnd}},
      {"an empty layer is dropped", {quad({{0, 0}, {5, 5}}), LayerBegin{0.5f}, LayerEnd{}}, {Kind::Quad}},
      {"a layer of off-screen content is dropped", {LayerBegin{0.5f}, quad({{-40, 0}, {20, 20}}), LayerEnd{}}, {}},
      {"a layer of no opacity drops all it holds",
       {LayerBegin{0}, quad({{10, 10}, {20, 20}}), LayerBegin{1}, tri(40), LayerEnd{}, LayerEnd{}, tri(80)},
       {Kind::Path}},
      {"a layer left open is closed", {LayerBegin{0.5f}, quad({{10, 10}, {20, 20}}), mono(3)},
       {Kind::LayerBegin, Kind::Quad, Kind::Mono, Kind::LayerEnd}},
      {"an end without a begin is ignored", {LayerEnd{}, quad({{10, 10}, {20, 20}})}, {Kind::Quad}},
      {"quads on both sides of a layer do not batch together",
       {quad({{0, 0}, {5, 5}}), LayerBegin{0.5f}, quad({{10, 10}, {5, 5}}), quad({{12, 12}, {5, 5}}), LayerEnd{},
        quad({{20, 20}, {5, 5}})},
       {Kind::Quad, Kind::LayerBegin, Kind::Quad, Kind::LayerEnd, Kind::Quad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    for (const Primitive& p : c.prims) scene.push(p);
    Frame f;
    f.build(scene, 1, 320, 240);
    std::vector<Kind> kinds;
    for (const Batch& b : f.batches) kinds.push_back(b.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
  // The area: the union of what is inside, with the antialiased rim, within the screen.
  Scene scene;
  scene.push(LayerBegin{0.25f});
  scene.push(quad({{10, 10}, {20, 20}}));
  scene.push(quad({{300, 200}, {40, 40}}));
  scene.push(LayerEnd{});
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.batches.size(), 3u);
  const Box want{9, 9, 320, 240};
  for (const Batch& b : {f.batches.front(), f.batches.back()}) {
    EXPECT_FLOAT_EQ(b.area.l, want.l);
    EXPECT_FLOAT_EQ(b.area.t, want.t);
    EXPECT_FLOAT_EQ(b.area.r, want.r);
    EXPECT_FLOAT_EQ(b.area.b, want.b);
    EXPECT_FLOAT_EQ(b.opacity, 0.25f);
  }
}

// A layer around a single primitive is drawn as that primitive with its alpha scaled, which gives
// the same pixels without the layer's offscreen pass; a bordered quad keeps its layer (its border
// is laid over its fill in the shader, so scaling both alphas is not the same).
TEST(Frame, ALayerOfOnePrimitiveFoldsIntoItsAlpha) {
  Quad bordered = quad({{10, 10}, {20, 20}});
  bordered.border_color = Rgba::hex(0xffffffff);
  bordered.border_widths = {1, 1, 1, 1};
  Quad gradient = quad({{10, 10}, {20, 20}});
  gradient.background = Background::linear_gradient(90, kInk, Rgba::hex(0x11223380));
  PolychromeSprite picture;
  picture.bounds = {{10, 10}, {8, 8}};
  picture.tile = {5, {{0, 0}, {8, 8}}};
  picture.opacity = 0.8f;
  Shadow shadow;
  shadow.bounds = {{10, 10}, {20, 20}};
  shadow.shadow.color = Rgba::hex(0x00000080);
  shadow.shadow.blur_radius = 4;
  struct Case {
    const char* name;
    Primitive prim;
    Kind kind;
    bool folds;
    float alpha;  // the primitive's alpha (or opacity) after the frame is built
    float alpha_end = 0;  // quads: the second stop's
  } cases[] = {
      {"quad", quad({{10, 10}, {20, 20}}), Kind::Quad, true, 0.5f, 0.5f},
      {"gradient quad: both stops", gradient, Kind::Quad, true, 0.5f, 0.5f * 0x80 / 255.0f},
      {"bordered quad", bordered, Kind::Quad, false, 1.0f, 1.0f},
      {"monochrome sprite", mono(3), Kind::Mono, true, 0.5f},
      {"polychrome sprite", picture, Kind::Poly, true, 0.4f},
      {"shadow", shadow, Kind::Shadow, true, 0.5f * 0x80 / 255.0f},
      {"path", tri(40), Kind::Path, true, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.push(LayerBegin{0.5f});
    scene.push(c.prim);
    scene.push(LayerEnd{});
    Frame f;
    f.build(scene, 1, 320, 240);
    std::vector<Kind> kinds;
    for (const Batch& b : f.batches) kinds.push_back(b.kind);
    const std::vector<Kind> want =
        c.folds ? std::vector<Kind>{c.kind} : std::vector<Kind>{Kind::LayerBegin, c.kind, Kind::LayerEnd};
    EXPECT_EQ(kinds, want);
    switch (c.kind) {
      case Kind::Quad:
        ASSERT_EQ(f.quads.size(), 1u);
        EXPECT_FLOAT_EQ(f.quads[0].color0[3], c.alpha);
        EXPECT_FLOAT_EQ(f.quads[0].color1[3], c.alpha_end);
        break;
      case Kind::Mono: EXPECT_FLOAT_EQ(f.monos[0].color[3], c.alpha); break;
      case Kind::Poly: EXPECT_FLOAT_EQ(f.polys[0].opacity, c.alpha); break;
      case Kind::Shadow: EXPECT_FLOAT_EQ(f.shadows[0].color[3], c.alpha); break;
      case Kind::Path: EXPECT_FLOAT_EQ(f.path_runs[0].alpha, c.alpha); break;
      default: break;
    }
  }
}

// A translucent path keeps a run of its own (its colour once per pixel); opaque paths under one
// clip share one, strokes too.
TEST(Frame, TranslucentPathsKeepRunsOfTheirOwn) {
  Scene scene;
  Path stroke = tri(10);
  stroke.cover_once = true;
  Path glass = tri(30);
  glass.color.a = 0.4f;
  scene.push(tri(0));
  scene.push(stroke);
  scene.push(glass);
  scene.push(glass);
  scene.push(tri(40));
  Frame f;
  f.build(scene, 1, 320, 240);
  ASSERT_EQ(f.path_runs.size(), 4u);
  EXPECT_EQ(f.path_runs[0].count, 2u);
  EXPECT_FLOAT_EQ(f.path_runs[0].alpha, 1);
  EXPECT_FLOAT_EQ(f.path_runs[1].alpha, 0.4f);
  EXPECT_FLOAT_EQ(f.path_runs[2].alpha, 0.4f);
  EXPECT_FLOAT_EQ(f.path_runs[3].alpha, 1);
  ASSERT_EQ(f.batches.size(), 1u) << "still one batch";
}

}  // namespace
}  // namespace kit::gpu
