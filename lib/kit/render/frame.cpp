#include "frame.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace kit::gpu {

namespace {

void put4(float* dst, float a, float b, float c, float d) {
  dst[0] = a;
  dst[1] = b;
  dst[2] = c;
  dst[3] = d;
}
void put_color(float* dst, Rgba c) { put4(dst, c.r, c.g, c.b, c.a); }
// Edges become origin and size: {10, 20, 30, 50} is stored as 10, 20, 20, 30.
void put_box(float* dst, Box b) { put4(dst, b.l, b.t, b.r - b.l, b.b - b.t); }
void put_corners(float* dst, Corners c, float s) {
  put4(dst, c.top_left * s, c.top_right * s, c.bottom_right * s, c.bottom_left * s);
}

Box device_box(const Bounds& b, float s) { return {b.left() * s, b.top() * s, b.right() * s, b.bottom() * s}; }

// Edges on whole device pixels so flat edges come out crisp; nothing that has a size
// disappears.
Box snapped(Box b) {
  // Rounding edges rather than sizes makes neighbours share a pixel line: 0 to 10.5 and 10.5 to 20
  // both meet at 11. A box from 10.2 to 10.4 would round to nothing, so it is widened to 10 to 11.
  Box out{std::round(b.l), std::round(b.t), std::round(b.r), std::round(b.b)};
  if (out.r <= out.l && b.r > b.l) out.r = out.l + 1;
  if (out.b <= out.t && b.b > b.t) out.b = out.t + 1;
  return out;
}

// A clip in device pixels, with radii running clockwise from the top left.
struct Clip {
  Box box;
  float radii[4];
};

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h = (h ^ v) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 29);
}

std::uint64_t hash_bytes(std::uint64_t h, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (; size >= 8; size -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = mix(h, w);
  }
  if (size > 0) {
    std::uint64_t w = 0;
    std::memcpy(&w, p, size);
    h = mix(h, w);
  }
  return h;
}

}  // namespace

void Frame::build(const Scene& scene, float s, int fb_w, int fb_h) {
  shadows.clear();
  quads.clear();
  monos.clear();
  polys.clear();
  path_pieces.clear();
  path_runs.clear();
  batches.clear();
  marks.clear();
  quad_areas.clear();
  shadow_areas.clear();
  poly_areas.clear();
  mono_areas.clear();
  const Box screen{0, 0, float(fb_w), float(fb_h)};

  auto clip_of = [&](const ContentMask& m) {
    // Snapped like quad edges, so a child clipped at a half-pixel edge meets its parent's
    // background on the same pixel and leaves no seam.
    Clip c{snapped(device_box(m.bounds, s)), {}};
    put_corners(c.radii, m.radii, s);
    // The unbounded default clip is far beyond float precision in the shader; with square
    // corners clamping it to the screen changes nothing.
    if (m.radii.is_zero()) c.box = c.box.meet(screen.grow(16));
    return c;
  };
  // Batch indices of the layers open at this point of the scene; each grows to hold what is
  // drawn inside it.
  std::vector<std::size_t> open_layers;
  auto grow_layer = [&](Box area) {
    if (!open_layers.empty()) batches[open_layers.back()].area = batches[open_layers.back()].area.join(area);
  };
  auto add = [&](Kind kind, std::uint32_t texture, std::size_t index, std::size_t count, Box area) {
    grow_layer(area);
    if (!batches.empty()) {
      Batch& last = batches.back();
      if (last.kind == kind && last.texture == texture && last.first + last.count == index) {
        last.count += count;
        last.area = last.area.join(area);
        return;
      }
    }
    batches.push_back({kind, texture, index, count, area});
  };
  auto close_layer = [&] {
    std::size_t at = open_layers.back();
    open_layers.pop_back();
    Box area = batches[at].area.meet(screen);
    // Nothing drawn inside shows: the layer goes.
    if (area.empty()) return batches.resize(at);
    // One primitive inside: its own alpha takes the layer's opacity, which gives the same pixels
    // without the layer's pass.
    if (batches.size() == at + 2 && fold_opacity(batches[at + 1], batches[at].opacity)) {
      batches.erase(batches.begin() + std::ptrdiff_t(at));
      return grow_layer(area);
    }
    batches[at].area = area;
    batches.push_back({Kind::LayerEnd, 0, 0, 0, area, batches[at].opacity});
    grow_layer(area);
  };
  int hidden_depth = 0;  // inside a layer of no opacity: nothing shows
  // The opacities of the layers open here, hashed: what is drawn inside looks different when
  // they change.
  std::vector<std::uint64_t> chain{0x51ed27u};
  auto mark = [&](Kind kind, std::uint32_t texture, const void* data, std::size_t size, Box area) {
    std::uint64_t h = mix(chain.back(), (std::uint64_t(kind) << 32) | texture);
    marks.push_back({hash_bytes(h, data, size), area.meet(screen)});
  };

  for (const Primitive& prim : scene.primitives()) {
    if (const auto* begin = std::get_if<LayerBegin>(&prim)) {
      if (hidden_depth > 0 || !(begin->opacity > 0)) {
        ++hidden_depth;
        continue;
      }
      open_layers.push_back(batches.size());
      batches.push_back({Kind::LayerBegin, 0, 0, 0, {1e30f, 1e30f, -1e30f, -1e30f}, std::min(begin->opacity, 1.0f)});
      float o = std::min(begin->opacity, 1.0f);
      std::uint32_t bits;
      std::memcpy(&bits, &o, 4);
      chain.push_back(mix(chain.back(), 0x1a7e0000'00000000ull | bits));
      continue;
    }
    if (std::holds_alternative<LayerEnd>(prim)) {
      if (hidden_depth > 0) {
        --hidden_depth;
        continue;
      }
      if (!open_layers.empty()) {
        close_layer();
        chain.pop_back();
      }  // else an end without a begin
      continue;
    }
    if (hidden_depth > 0) continue;
    if (const auto* q = std::get_if<Quad>(&prim)) {
      bool has_border = q->border_color.a > 0 && (q->border_widths.top > 0 || q->border_widths.right > 0 ||
                                                   q->border_widths.bottom > 0 || q->border_widths.left > 0);
      if (q->background.is_transparent() && !has_border) continue;
      Clip clip = clip_of(q->mask);
      Box box = snapped(device_box(q->bounds, s));
      if (box.empty() || box.meet(clip.box).meet(screen).empty()) continue;
      QuadInstance& qi = quads.emplace_back();
      put_box(qi.bounds, box);
      put_box(qi.clip, clip.box);
      std::memcpy(qi.clip_radii, clip.radii, sizeof clip.radii);
      put_color(qi.color0, q->background.color);
      bool gradient = q->background.kind == Background::Kind::LinearGradient;
      put_color(qi.color1, gradient ? q->background.color_end : q->background.color);
      put_color(qi.border_color, has_border ? q->border_color : Rgba::transparent());
      const Edges<float>& bw = q->border_widths;
      put4(qi.border, has_border ? bw.top * s : 0, has_border ? bw.right * s : 0, has_border ? bw.bottom * s : 0,
           has_border ? bw.left * s : 0);
      put_corners(qi.radii, q->radii, s);
      qi.gradient[0] = q->background.angle * std::numbers::pi_v<float> / 180.0f;
      qi.gradient[1] = gradient ? 1.0f : 0.0f;
      // Stops given out of order meet where the first one is, as in CSS.
      qi.gradient[2] = q->background.stop;
      qi.gradient[3] = std::max(q->background.stop, q->background.stop_end);
      add(Kind::Quad, 0, quads.size() - 1, 1, box.meet(clip.box).grow(1));
      put_box(qi.limit, screen.grow(2));
      mark(Kind::Quad, 0, &qi, sizeof qi, box.meet(clip.box).grow(1));
      quad_areas.push_back(box.meet(clip.box).grow(1));
    } else if (const auto* sh = std::get_if<Shadow>(&prim)) {
      if (sh->shadow.color.a <= 0) continue;
      float spread = sh->shadow.spread_radius;
      Box box = device_box(sh->bounds.offset(sh->shadow.offset).inset(-spread), s);
      if (box.empty()) continue;
      float sigma = std::max(sh->shadow.blur_radius, 0.0f) * 0.5f * s;
      Clip clip = clip_of(sh->mask);
      if (box.grow(3 * sigma + 1).meet(clip.box).meet(screen).empty()) continue;
      ShadowInstance& si = shadows.emplace_back();
      put_box(si.bounds, box);
      put_box(si.clip, clip.box);
      std::memcpy(si.clip_radii, clip.radii, sizeof clip.radii);
      put_color(si.color, sh->shadow.color);
      const Corners& r = sh->radii;
      auto grown = [&](float v) { return v > 0 ? std::max(0.0f, v + spread) * s : 0.0f; };
      put4(si.radii, grown(r.top_left), grown(r.top_right), grown(r.bottom_right), grown(r.bottom_left));
      si.sigma = sigma;
      put_box(si.box, snapped(device_box(sh->bounds, s)));
      put_corners(si.box_radii, r, s);
      add(Kind::Shadow, 0, shadows.size() - 1, 1, box.grow(3 * sigma + 1).meet(clip.box.grow(1)));
      put_box(si.limit, screen.grow(2));
      mark(Kind::Shadow, 0, &si, sizeof si, box.grow(3 * sigma + 1).meet(clip.box.grow(1)));
      shadow_areas.push_back(box.grow(3 * sigma + 1).meet(clip.box.grow(1)));
    } else if (const auto* m = std::get_if<MonochromeSprite>(&prim)) {
      if (m->tile.texture == 0 || m->color.a <= 0) continue;
      Box box = device_box(m->bounds, s);
      if (box.empty()) continue;
      Clip clip = clip_of(m->mask);
      // A turned sprite stays within the circle through its corners.
      float reach = m->rotation == 0 ? 0 : std::hypot(box.r - box.l, box.b - box.t) * 0.5f;
      if (box.grow(reach).meet(clip.box).meet(screen).empty()) continue;
      MonoInstance& mi = monos.emplace_back();
      put_box(mi.bounds, box);
      put_box(mi.clip, clip.box);
      std::memcpy(mi.clip_radii, clip.radii, sizeof clip.radii);
      put_color(mi.color, m->color);
      put4(mi.uv, m->tile.uv.origin.x, m->tile.uv.origin.y, m->tile.uv.size.width, m->tile.uv.size.height);
      mi.rotation = m->rotation;
      put_box(mi.limit, screen.grow(2));
      add(Kind::Mono, m->tile.texture, monos.size() - 1, 1, box.grow(reach + 1).meet(clip.box.grow(1)));
      mark(Kind::Mono, m->tile.texture, &mi, sizeof mi, box.grow(reach + 1).meet(clip.box.grow(1)));
      mono_areas.push_back(box.grow(reach + 1).meet(clip.box.grow(1)));
    } else if (const auto* p = std::get_if<PolychromeSprite>(&prim)) {
      if (p->tile.texture == 0 || p->opacity <= 0) continue;
      Box box = device_box(p->bounds, s);
      Clip clip = clip_of(p->mask);
      if (box.empty() || box.meet(clip.box).meet(screen).empty()) continue;
      PolyInstance& pi = polys.emplace_back();
      put_box(pi.bounds, box);
      put_box(pi.clip, clip.box);
      std::memcpy(pi.clip_radii, clip.radii, sizeof clip.radii);
      put4(pi.uv, p->tile.uv.origin.x, p->tile.uv.origin.y, p->tile.uv.size.width, p->tile.uv.size.height);
      put_corners(pi.radii, p->radii, s);
      pi.opacity = std::min(p->opacity, 1.0f);
      add(Kind::Poly, p->tile.texture, polys.size() - 1, 1, box.meet(clip.box).grow(1));
      put_box(pi.limit, screen.grow(2));
      mark(Kind::Poly, p->tile.texture, &pi, sizeof pi, box.meet(clip.box).grow(1));
      poly_areas.push_back(box.meet(clip.box).grow(1));
    } else if (const auto* path = std::get_if<Path>(&prim)) {
      std::size_t n = path->vertices.size() / 3 * 3;
      if (n == 0 || path->color.a <= 0) continue;
      Clip clip = clip_of(path->mask);
      // The extent is taken on the way: this loop sees every corner of the drift.
      points.resize(n);
      const Point* in = path->vertices.data();
      float lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
      for (std::size_t i = 0; i < n; ++i) {
        const float x = in[i].x * s, y = in[i].y * s;
        lo_x = std::min(lo_x, x);
        lo_y = std::min(lo_y, y);
        hi_x = std::max(hi_x, x);
        hi_y = std::max(hi_y, y);
        points[i] = {x, y};
      }
      // The antialiased rim reaches half a pixel beyond the corners.
      Box area = Box{lo_x, lo_y, hi_x, hi_y}.grow(1).meet(clip.box).meet(screen);
      if (area.empty()) continue;
      const Rgba c = path->color;
      const float alpha = std::min(c.a, 1.0f);
      auto unorm = [](float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
      const std::uint8_t rgb[4] = {unorm(c.r), unorm(c.g), unorm(c.b), 255};
      const std::size_t first = path_pieces.size();
      PathRun run{first, 0, {}, {}, alpha, area};
      put_box(run.clip, clip.box);
      std::memcpy(run.clip_radii, clip.radii, sizeof clip.radii);
      std::uint64_t salt = mix(chain.back(), std::uint64_t(Kind::Path) << 32);
      salt = hash_bytes(hash_bytes(hash_bytes(salt, &alpha, 4), run.clip, sizeof run.clip), run.clip_radii,
                        sizeof run.clip_radii);
      add_path_pieces(points.data(), n, rgb, salt, clip.box.grow(1).meet(screen));
      run.count = path_pieces.size() - first;
      // Opaque paths next to each other under the same clip draw as one run: front to back, each
      // pixel takes the colour of the topmost path for as much of it as that path covers. A
      // translucent path keeps a run of its own, so it takes its colour once per pixel.
      bool continues = !batches.empty() && batches.back().kind == Kind::Path && alpha >= 1 &&
                       path_runs.back().alpha >= 1;
      if (continues && std::memcmp(path_runs.back().clip, run.clip, sizeof run.clip) == 0 &&
          std::memcmp(path_runs.back().clip_radii, run.clip_radii, sizeof run.clip_radii) == 0) {
        path_runs.back().count += run.count;
        path_runs.back().area = path_runs.back().area.join(area);
        batches.back().area = batches.back().area.join(area);
        grow_layer(area);
      } else {
        path_runs.push_back(run);
        add(Kind::Path, 0, path_runs.size() - 1, 1, area);
      }
    }
  }
  // Layers left open by the scene end with it.
  while (!open_layers.empty()) close_layer();
  // Front to back: the topmost piece of a run is drawn first.
  for (const PathRun& run : path_runs)
    std::reverse(path_pieces.begin() + std::ptrdiff_t(run.first), path_pieces.begin() + std::ptrdiff_t(run.first + run.count));
}

bool Frame::fold_opacity(const Batch& only, float opacity) {
  if (only.count != 1) return false;
  switch (only.kind) {
    case Kind::Quad: {
      QuadInstance& q = quads[only.first];
      // A border is laid over the fill inside the shader: scaling both alphas is not the same.
      if (q.border_color[3] > 0 && (q.border[0] > 0 || q.border[1] > 0 || q.border[2] > 0 || q.border[3] > 0))
        return false;
      q.color0[3] *= opacity;
      q.color1[3] *= opacity;
      return true;
    }
    case Kind::Shadow: shadows[only.first].color[3] *= opacity; return true;
    case Kind::Mono: monos[only.first].color[3] *= opacity; return true;
    case Kind::Poly: polys[only.first].opacity *= opacity; return true;
    case Kind::Path: path_runs[only.first].alpha *= opacity; return true;
    default: return false;
  }
}

void Frame::limit_to(const std::vector<Box>& rects, int tile) {
  // The rectangles of each row of tiles.
  int rows = 0;
  for (const Box& r : rects) rows = std::max(rows, int(r.t) / tile + 1);
  std::vector<std::size_t> row_start(std::size_t(rows) + 1, rects.size());
  for (std::size_t i = rects.size(); i-- > 0;) row_start[std::size_t(int(rects[i].t) / tile)] = i;
  for (std::size_t r = std::size_t(rows); r-- > 0;) row_start[r] = std::min(row_start[r], row_start[r + 1]);
  auto limit = [&](Kind kind, auto& instances, const std::vector<Box>& areas) {
    std::remove_reference_t<decltype(instances)> out;
    out.reserve(instances.size());
    for (Batch& b : batches) {
      if (b.kind != kind) continue;
      const std::size_t first = out.size();
      for (std::size_t i = b.first; i < b.first + b.count; ++i) {
        const Box a = areas[i];
        const int r0 = std::max(0, int(std::floor(a.t)) / tile), r1 = std::min(rows - 1, int(std::ceil(a.b)) / tile);
        for (int r = r0; r <= r1; ++r) {
          for (std::size_t k = row_start[std::size_t(r)]; k < row_start[std::size_t(r) + 1]; ++k) {
            const Box m = rects[k].meet(a);
            if (m.empty()) continue;
            auto& copy = out.emplace_back(instances[i]);
            put_box(copy.limit, m);
          }
        }
      }
      b.first = first;
      b.count = out.size() - first;
    }
    instances.swap(out);
  };
  limit(Kind::Quad, quads, quad_areas);
  limit(Kind::Shadow, shadows, shadow_areas);
  limit(Kind::Poly, polys, poly_areas);
  limit(Kind::Mono, monos, mono_areas);
}

namespace {

bool same(Point a, Point b) { return a.x == b.x && a.y == b.y; }
float turn(Point a, Point b, Point c) { return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x); }

// The quadrilateral of triangles t and u when they share an edge and their union is convex.
bool as_quad(const Point* t, const Point* u, Point* q) {
  for (int i = 0; i < 3; ++i) {
    const Point a = t[i], b = t[(i + 1) % 3], c = t[(i + 2) % 3];
    for (int j = 0; j < 3; ++j) {
      const Point x = u[j], y = u[(j + 1) % 3], z = u[(j + 2) % 3];
      if (!((same(a, y) && same(b, x)) || (same(a, x) && same(b, y)))) continue;
      q[0] = b, q[1] = c, q[2] = a, q[3] = z;
      const float t0 = turn(q[0], q[1], q[2]), t1 = turn(q[1], q[2], q[3]), t2 = turn(q[2], q[3], q[0]),
                  t3 = turn(q[3], q[0], q[1]);
      return (t0 > 0 && t1 > 0 && t2 > 0 && t3 > 0) || (t0 < 0 && t1 < 0 && t2 < 0 && t3 < 0);
    }
  }
  return false;
}

}  // namespace

namespace {

// The edge and corner lines and the pushed-out outline of a convex piece of n corners.
void set_up_piece(PathPiece& piece, const Point* p, int n) {
  float cx = 0, cy = 0;
  for (int i = 0; i < n; ++i) cx += p[i].x / float(n), cy += p[i].y / float(n);
  Point normal[4] = {};
  for (int i = 0; i < 4; ++i) {
    piece.edge_a[i] = piece.edge_b[i] = piece.tip_a[i] = piece.tip_b[i] = 0;
    piece.edge_c[i] = piece.tip_c[i] = 1;
  }
  for (int i = 0; i < n; ++i) {
    const Point a = p[i], b = p[(i + 1) % n];
    const float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy);
    Point m = len > 0 ? Point{dy / len, -dx / len} : Point{0, 0};
    if (m.x * (cx - a.x) + m.y * (cy - a.y) > 0) m = {-m.x, -m.y};  // outward
    normal[i] = m;
    piece.edge_a[i] = -m.x;
    piece.edge_b[i] = -m.y;
    piece.edge_c[i] = 0.5f + m.x * a.x + m.y * a.y;
  }
  // Beyond a sharp corner both of its edges are near for a long way: it is cut off square to
  // its bisector, half a pixel out.
  for (int i = 0; i < n; ++i) {
    const Point c = p[i], u0 = p[(i + n - 1) % n], w0 = p[(i + 1) % n];
    float ux = u0.x - c.x, uy = u0.y - c.y, wx = w0.x - c.x, wy = w0.y - c.y;
    const float lu = std::sqrt(ux * ux + uy * uy), lw = std::sqrt(wx * wx + wy * wy);
    if (lu <= 0 || lw <= 0) continue;
    ux /= lu, uy /= lu, wx /= lw, wy /= lw;
    if (ux * wx + uy * wy < 0.2f) continue;
    float bx = ux + wx, by = uy + wy;
    const float lb = std::sqrt(bx * bx + by * by);
    bx /= lb, by /= lb;
    piece.tip_a[i] = bx;
    piece.tip_b[i] = by;
    piece.tip_c[i] = 0.5f - bx * c.x - by * c.y;
  }
  float width = 1, area = 0;
  for (int i = 0; i < n; ++i) {
    float reach = 0;
    for (int j = 0; j < n; ++j)
      reach = std::max(reach, -(normal[i].x * (p[j].x - p[i].x) + normal[i].y * (p[j].y - p[i].y)));
    width = std::min(width, reach);
    area += p[i].x * p[(i + 1) % n].y - p[i].y * p[(i + 1) % n].x;
  }
  piece.most = std::min(width, std::abs(area) * 0.5f);
  // Each corner moves to where its two edges, pushed out by half a pixel, meet; no further than
  // two pixels at a sharp corner.
  Point out[4];
  for (int k = 0; k < n; ++k) {
    const Point a = normal[(k + n - 1) % n], b = normal[k];
    const float det = a.x * b.y - a.y * b.x;
    Point t = std::abs(det) > 1e-4f ? Point{(b.y - a.y) * 0.5f / det, (a.x - b.x) * 0.5f / det}
                                    : Point{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
    const float lt = std::sqrt(t.x * t.x + t.y * t.y);
    if (lt > 2) t = {t.x * 2 / lt, t.y * 2 / lt};
    out[k] = {p[k].x + t.x, p[k].y + t.y};
  }
  if (n == 3) out[3] = out[2];
  // Strip order: 0, 1, 3, 2 (a triangle's second triangle is empty).
  const Point strip[4] = {out[0], out[1], n == 4 ? out[3] : out[2], out[2]};
  for (int k = 0; k < 4; ++k) {
    piece.strip[2 * k] = strip[k].x;
    piece.strip[2 * k + 1] = strip[k].y;
  }
}

}  // namespace

void Frame::add_path_pieces(const Point* p, std::size_t n, const std::uint8_t* rgb, std::uint64_t salt, Box clip) {
  for (std::size_t i = 0; i + 2 < n; i += 3) {
    PathPiece& piece = path_pieces.emplace_back();
    std::memcpy(piece.color, rgb, 4);
    Point q[4];
    int corners = 3;
    if (i + 5 < n && as_quad(p + i, p + i + 3, q)) {
      corners = 4;
      i += 3;
    } else {
      q[0] = p[i], q[1] = p[i + 1], q[2] = p[i + 2], q[3] = p[i + 2];
    }
    set_up_piece(piece, q, corners);
    Box box{1e30f, 1e30f, -1e30f, -1e30f};
    for (const Point& c : q) box = box.join({c.x, c.y, c.x, c.y});
    // Its look: the corners and the colour (the rest follows from them). The antialiased rim
    // and a cut sharp corner stay within a pixel and a half of the corners.
    std::uint64_t look = hash_bytes(salt, q, sizeof q);
    look = hash_bytes(look, rgb, 4);
    marks.push_back({look, box.grow(2).meet(clip)});
  }
}

}  // namespace kit::gpu
