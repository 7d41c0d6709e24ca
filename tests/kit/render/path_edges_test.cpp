// Path edges against a 16 x 16 supersampled reference of the same triangles: rotated cell grids
// built like the drift's sprites, thin strokes and a spinner arc, drawn in a real window.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

#include "gl_test_window.hpp"
#include "kit/canvas.hpp"

namespace kit::test {
namespace {

constexpr Rgba kBlack = Rgba::black();
constexpr Rgba kRed = Rgba::hex(0xff2010ff);
constexpr Rgba kBlue = Rgba::hex(0x2040ffff);
constexpr Rgba kWhite = Rgba::hex(0xffffffff);

using PathEdgesTest = GlWindowTest;

bool inside(Point p, Point a, Point b, Point c) {
  auto side = [](Point o, Point u, Point v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
  float d0 = side(a, b, p), d1 = side(b, c, p), d2 = side(c, a, p);
  return (d0 >= 0 && d1 >= 0 && d2 >= 0) || (d0 <= 0 && d1 <= 0 && d2 <= 0);
}

// RGB of each pixel in 0..1: 256 samples a pixel, each taking the colour of the last path
// (in paint order) with a triangle over it, else the background; the average of the samples.
std::vector<float> reference(const std::vector<Path>& paths, int w, int h, Rgba background) {
  std::vector<float> out(std::size_t(w) * h * 3, 0.0f);
  struct Tri {
    Point a, b, c;
    float l, t, r, bt;
    std::size_t path;
  };
  std::vector<Tri> tris;
  for (std::size_t k = 0; k < paths.size(); ++k) {
    const auto& v = paths[k].vertices;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
      tris.push_back({v[i], v[i + 1], v[i + 2], std::min({v[i].x, v[i + 1].x, v[i + 2].x}),
                      std::min({v[i].y, v[i + 1].y, v[i + 2].y}), std::max({v[i].x, v[i + 1].x, v[i + 2].x}),
                      std::max({v[i].y, v[i + 1].y, v[i + 2].y}), k});
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::vector<const Tri*> near_tris;
      for (const Tri& t : tris)
        if (t.r >= x && t.l <= x + 1 && t.bt >= y && t.t <= y + 1) near_tris.push_back(&t);
      float* o = &out[(std::size_t(y) * w + x) * 3];
      if (near_tris.empty()) {
        o[0] = background.r, o[1] = background.g, o[2] = background.b;
        continue;
      }
      for (int j = 0; j < 16; ++j) {
        for (int i = 0; i < 16; ++i) {
          Point p{x + (i + 0.5f) / 16, y + (j + 0.5f) / 16};
          Rgba c = background;
          for (auto it = near_tris.rbegin(); it != near_tris.rend(); ++it) {
            if (inside(p, (*it)->a, (*it)->b, (*it)->c)) {
              c = paths[(*it)->path].color;
              break;
            }
          }
          o[0] += c.r / 256, o[1] += c.g / 256, o[2] += c.b / 256;
        }
      }
    }
  }
  return out;
}

// A 10 x 10 grid of cells of two colours in horizontal runs, turned by `angle` about `centre`,
// as the drift lays out its sprites: each cell overlaps its neighbours by 0.02 of a cell.
std::vector<Path> cell_grid(Point centre, float cell, float angle) {
  auto colour_of = [](int x, int y) { return ((x / 3 + y / 2) % 3 == 0) ? 0 : ((x + 2 * y) % 5 < 2 ? 1 : 2); };
  std::vector<Path> paths(2);
  paths[0].color = kRed;
  paths[1].color = kBlue;
  const float cs = std::cos(angle), sn = std::sin(angle);
  auto rot = [&](float a, float b) { return Point{centre.x + a * cs - b * sn, centre.y + a * sn + b * cs}; };
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10;) {
      int c = colour_of(x, y), len = 1;
      while (x + len < 10 && colour_of(x + len, y) == c) ++len;
      if (c < 2) {
        float x0 = (x - 0.02f - 5) * cell, x1 = (x + len + 0.02f - 5) * cell;
        float y0 = (y - 0.02f - 5) * cell, y1 = (y + 1.02f - 5) * cell;
        auto& v = paths[std::size_t(c)].vertices;
        v.insert(v.end(), {rot(x0, y0), rot(x1, y0), rot(x1, y1), rot(x0, y0), rot(x1, y1), rot(x0, y1)});
      }
      x += len;
    }
  }
  return paths;
}

Path stroke(std::vector<Point> points, float width) {
  Path p;
  p.vertices = stroke_polyline(points, width);
  p.color = kWhite;
  p.cover_once = true;
  return p;
}

struct Case {
  std::string name;
  std::vector<Path> paths;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (float cell : {3.2f, 1.3f}) {
    for (float angle : {0.0f, 0.1f, 0.6f, 0.785398f, 1.3f, 2.9f}) {
      out.push_back({"cells of " + std::to_string(cell) + " px turned " + std::to_string(angle),
                     cell_grid({160.3f, 120.6f}, cell, angle)});
    }
  }
  // The window controls' glyphs: 1.2 px strokes.
  out.push_back({"close cross", {stroke({{150, 110}, {160, 120}}, 1.2f), stroke({{160, 110}, {150, 120}}, 1.2f)}});
  out.push_back({"minimise bar", {stroke({{150.5f, 115.3f}, {170.5f, 115.3f}}, 1.2f)}});
  out.push_back({"thin slant", {stroke({{100, 100}, {220, 131}}, 1.0f)}});
  std::vector<Point> arc;
  for (int i = 0; i <= 24; ++i) {
    float a = 0.3f + i * (1.5f * std::numbers::pi_v<float>) / 24;
    arc.push_back({160 + 8 * std::cos(a), 120 + 8 * std::sin(a)});
  }
  out.push_back({"spinner arc", {stroke(arc, 2.0f)}});
  std::vector<Point> zigzag;
  for (int i = 0; i <= 8; ++i) zigzag.push_back({120.0f + i * 10, i % 2 ? 100.0f : 140.0f});
  out.push_back({"zigzag joints", {stroke(zigzag, 1.5f)}});
  return out;
}

// Every pixel's error is its largest channel difference to the reference (0..1). Edge pixels are
// those the reference covers only partly; their mean error and the worst pixel of the frame are
// held to bounds, and printed.
TEST_F(PathEdgesTest, EdgesMatchASupersampledReference) {
  double worst_mean = 0, worst_pixel = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Scene scene;
    for (const Path& p : c.paths) scene.push(p);
    draw(scene, 1, kBlack);
    const std::vector<float> ref = reference(c.paths, kWidth, kHeight, kBlack);
    double sum = 0, worst = 0;
    int edge = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const float* r = &ref[(std::size_t(y) * kWidth + x) * 3];
        Px got = at(x, y);
        double e = std::max({std::abs(got.r / 255.0 - r[0]), std::abs(got.g / 255.0 - r[1]),
                             std::abs(got.b / 255.0 - r[2])});
        worst = std::max(worst, e);
        bool pure = false;
        for (Rgba k : {kBlack, kRed, kBlue, kWhite})
          pure = pure || (std::abs(r[0] - k.r) < 1e-4f && std::abs(r[1] - k.g) < 1e-4f && std::abs(r[2] - k.b) < 1e-4f);
        if (!pure) {
          sum += e;
          ++edge;
        }
      }
    }
    ASSERT_GT(edge, 0);
    const double mean = sum / edge;
    std::printf("path edges: %-32s edge pixels %5d  mean error %.4f  worst pixel %.3f\n", c.name.c_str(), edge, mean,
                worst);
    EXPECT_LE(mean, 0.04);
    EXPECT_LE(worst, 0.18);
    worst_mean = std::max(worst_mean, mean);
    worst_pixel = std::max(worst_pixel, worst);
  }
  std::printf("path edges: all cases: largest mean error %.4f, worst pixel %.3f\n", worst_mean, worst_pixel);
}

}  // namespace
}  // namespace kit::test
