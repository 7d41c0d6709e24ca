/*
 * Draws the moving background from a single number, the drift time t. The sprite sheet is cut once
 * into runs of equal colour, and drift_paths() computes every position, angle and blink afresh
 * from t and the sprite's index, so no sprite has state of its own. A repeating task calls tick()
 * to advance t and ask for a redraw; render() then hands a copy of t to the canvas, which paints
 * the paths.
 */
#include "drift/drift.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "assets.hpp"
#include "kit/app.hpp"
#include "kit/canvas.hpp"
#include "kit/window.hpp"

namespace vorn_launcher::drift {

namespace {

constexpr int TILE = 16;
constexpr kit::Rgba BASE{22 / 255.0f, 29 / 255.0f, 44 / 255.0f, 1};

}  // namespace

// Each step can be undone (xor with a constant, xor with a right shift, multiplication by an odd
// number modulo 2^32), so different inputs never give the same output. The unsigned overflow is
// part of the mixing.
std::uint32_t mix32(std::uint32_t x) {
  x ^= 0x85EBCA6Bu;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return x;
}

// The same i and k give the same number on every call, which keeps a sprite steady from frame to
// frame. The result runs from 0 to 1 inclusive, since the largest hashes round up to 2^32 as a
// float.
float sprite_random(std::uint32_t i, std::uint32_t k) {
  return float(mix32((16 * i + k) * 0x9E3779B1u)) * 0x1p-32f;
}

// There is no bounds check here: the tile must lie wholly inside the sheet, which
// cut_sprite_sheet() ensures by its height test and by dividing the width.
std::vector<ColourRuns> tile_runs(const kit::RgbaImage& sheet, int tx, int ty) {
  std::vector<ColourRuns> out;
  auto pixel = [&](int x, int y) {
    return &sheet.pixels[(std::size_t(y) * std::size_t(sheet.width) + std::size_t(x)) * 4];
  };
  for (int y = 0; y < TILE; ++y) {
    const int py = TILE * ty + y;
    for (int x = 0; x < TILE;) {
      const std::uint8_t* p = pixel(TILE * tx + x, py);
      int len = 1;
      while (x + len < TILE && std::equal(p, p + 4, pixel(TILE * tx + x + len, py))) ++len;
      // Alpha splits runs but is not part of the colour entry: pixels of one colour with alpha
      // 255, 255, 200 make runs of length 2 and 1 under the same entry. A run below 128 is
      // dropped, yet x still steps over it.
      if (p[3] >= 128) {
        auto entry = std::find_if(out.begin(), out.end(),
                                  [&](const ColourRuns& c) { return c.r == p[0] && c.g == p[1] && c.b == p[2]; });
        if (entry == out.end()) entry = out.insert(out.end(), ColourRuns{p[0], p[1], p[2], {}});
        entry->runs.push_back({std::uint8_t(x), std::uint8_t(y), std::uint8_t(len)});
      }
      x += len;
    }
  }
  return out;
}

std::expected<std::vector<Sprite>, std::string> cut_sprite_sheet(std::span<const std::uint8_t> png) {
  auto sheet = kit::decode_png(png);
  if (!sheet) return std::unexpected(sheet.error());
  if (sheet->height < 2 * TILE) return std::unexpected("the sheet has no blink row");
  std::vector<Sprite> out;
  // Columns left over are ignored, so a sheet 40 pixels wide gives two sprites. One narrower than
  // 16 gives an empty list, not an error.
  for (int i = 0; i < sheet->width / TILE; ++i) out.push_back({tile_runs(*sheet, i, 0), tile_runs(*sheet, i, 1)});
  return out;
}

std::vector<Sprite> load_sprite_sheet() {
  auto cut = cut_sprite_sheet(assets::embedded_data("kelms.png"));
  if (!cut) {
    std::fprintf(stderr, "assets/kelms.png is a PNG: %s\n", cut.error().c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*cut);
}

const std::vector<Sprite>& sprites() {
  static const std::vector<Sprite> all = load_sprite_sheet();
  return all;
}

std::vector<kit::Path> drift_paths(float t, kit::Bounds bounds, std::span<const Sprite> sprites) {
  std::vector<kit::Path> out;
  if (sprites.empty()) return out;
  const auto n = std::uint32_t(sprites.size());
  const float s = bounds.size.width / REFERENCE_WIDTH;
  const float ox = bounds.origin.x, oy = bounds.origin.y;
  for (int d = 0; d < 3; ++d) {
    const Layer& layer = LAYERS[d];
    // One trip runs from a full sprite size below the reference area to a full size above it. For
    // size 26 the span is 802 and the centre goes from 776 to -26, so even a rotated sprite is
    // outside that area when it wraps.
    const float span = 2 * layer.size + REFERENCE_HEIGHT;
    const float cell = layer.size / 16 * s;
    struct Entry {
      std::uint8_t r, g, b;
      std::vector<kit::Point> vertices;
    };
    std::vector<Entry> entries;
    // Stepping by three deals the sprites out among the layers: 12 to the first and 11 to each of
    // the others.
    for (auto i = std::uint32_t(d); i < SPRITE_COUNT; i += 3) {
      const float y = layer.speed * t + sprite_random(i, 0) * span;
      const float pass = std::floor(y / span);
      // Negative passes saturate to 0, as a float-to-unsigned cast would.
      const std::uint32_t w = pass <= 0 ? 0 : pass >= 4294967295.0f ? 0xFFFFFFFFu : std::uint32_t(pass);
      // The pass number w picks the picture here and the column below, so both can change at the
      // wrap, while the sprite is out of the reference area.
      const Sprite& sprite = sprites[(5 * w + i) % n];
      const float cx = sprite_random(i, 1 + 7 * w) * REFERENCE_WIDTH * s + ox;
      const float cy = (pass * span - y + layer.size + REFERENCE_HEIGHT) * s + oy;
      const float angle = (2 * sprite_random(i, 3) - 1) * layer.spin * t + sprite_random(i, 2) * 6.2831855f;
      const float period = 3 + 4 * sprite_random(i, 4);
      // The period lies between 3 and 7 seconds and the eyes-shut frame shows for 0.14 of a second
      // in it. The random offset keeps sprites from blinking together.
      const bool blinking = std::fmod(sprite_random(i, 5) * period + t, period) < 0.14f;
      const float c = std::cos(angle), sn = std::sin(angle);
      auto rot = [&](float a, float b) { return kit::Point{cx + a * c - b * sn, cy + a * sn + b * c}; };
      for (const ColourRuns& colour : blinking ? sprite.blink : sprite.frame) {
        // Colours are gathered over all sprites of the layer, before mixing with the base, which
        // keeps the number of paths down to one per colour.
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
          return e.r == colour.r && e.g == colour.g && e.b == colour.b;
        });
        if (entry == entries.end()) entry = entries.insert(entries.end(), Entry{colour.r, colour.g, colour.b, {}});
        for (const Run& run : colour.runs) {
          // Each quad overlaps its neighbours by 0.02 cell so that no seams show between runs.
          const float x0 = (float(run.x) - 0.02f - 8) * cell, x1 = (float(run.x + run.len) + 0.02f - 8) * cell;
          const float y0 = (float(run.y) - 0.02f - 8) * cell, y1 = (float(run.y) + 1.02f - 8) * cell;
          const kit::Point a = rot(x0, y0), b = rot(x1, y0), cc = rot(x1, y1), e = rot(x0, y1);
          // Two triangles, a-b-cc and a-cc-e, make up the quad.
          entry->vertices.insert(entry->vertices.end(), {a, b, cc, a, cc, e});
        }
      }
    }
    for (Entry& e : entries) {
      // Blending towards the base here lets far layers look faint with opaque paths: a channel of
      // 255 in the first layer over base 22 becomes 0.35 + 0.65 * 22/255, about 0.41.
      auto channel = [&](std::uint8_t v, float base) { return float(v) / 255.0f * layer.mix + (1 - layer.mix) * base; };
      kit::Path path;
      path.vertices = std::move(e.vertices);
      path.color = {channel(e.r, BASE.r), channel(e.g, BASE.g), channel(e.b, BASE.b), 1};
      out.push_back(std::move(path));
    }
  }
  return out;
}

void paint_drift(float t, kit::Bounds bounds, kit::Window& window) {
  for (kit::Path& path : drift_paths(t, bounds, sprites())) window.paint_path(std::move(path));
}

Drift::Drift(kit::Window& window, Cx& cx) {
  const kit::WindowHandle handle{window.sdl_window_id()};
  kit::App& app = cx.app();
  // The task holds a window handle and a weak entity, not the objects themselves, and looks them
  // up at every tick, because either may be gone by then.
  tick_task = cx.executor().every(TICK, [&app, handle, weak = cx.weak_entity()]() {
    auto* w = dynamic_cast<kit::Window*>(app.window(handle));
    if (!w) return false;
    const bool active = w->is_active();
    return weak.update([&](Drift& drift, Cx& c) { drift.tick(c.executor().now(), active, c); });
  });
  last = cx.executor().now();
}

void Drift::tick(kit::Instant now, bool window_active, Cx& cx) {
  if (window_active) {
    const float dt = now > last ? std::chrono::duration<float>(now - last).count() : 0.0f;
    t += std::min(dt, 0.1f);
    cx.notify();
  }
  // This moves on while the window is inactive too, so the time spent away is not added to t on
  // return.
  last = now;
}

kit::AnyElement Drift::render(kit::Window&, Cx&) {
  const float at = t;
  return kit::AnyElement(
      kit::canvas([at](kit::Bounds bounds, kit::Window& window, kit::App&) { paint_drift(at, bounds, window); })
          .size_full());
}

}  // namespace vorn_launcher::drift
