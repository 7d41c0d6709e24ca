// Painting glyphs, SVG icons and images: rasterised at device size and cached in the
// renderer's atlases.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "frame.hpp"
#include "kit/app.hpp"
#include "kit/img_element.hpp"
#include "kit/render_gl.hpp"
#include "kit/svg.hpp"
#include "kit/text_system.hpp"

namespace kit {

namespace {
// Turns text lines, SVG icons and images into sprites for the scene. Each paint method builds an
// atlas key from what decides the pixels, looks for a cached tile, rasterises or decodes on a
// miss, and passes a sprite on to paint_sprite() or paint_image_sprite(), which add the clip mask.
// SVGs and images that fail are remembered in caches_->failed and report an error without another
// try, while glyphs without pixels are cached as empty slots. Glyphs and icons are snapped in
// device pixels, then divided by the scale.
std::uint64_t fnv(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}
// The mask (w x h device pixels) is laid on whole device pixels, also when the box is centred on
// a half pixel or turned by quarter turns, so that every texel lands on one pixel and stays
// sharp. Other angles keep the snapped centre.
Bounds svg_placement(Bounds box, int w, int h, float rotation, float s) {
  const float quarter = rotation / (std::numbers::pi_v<float> / 2);
  // An odd number of quarter turns swaps width and height on screen, which changes where the edges
  // fall.
  const bool sideways = std::abs(quarter - std::round(quarter)) < 1e-3f && (long(std::round(quarter)) & 1) != 0;
  const float shown_w = float(sideways ? h : w), shown_h = float(sideways ? w : h);
  const float cx = (box.origin.x + box.size.width / 2) * s, cy = (box.origin.y + box.size.height / 2) * s;
  // At scale 1, a 20 x 15 mask centred at (20, 17.5) and turned once shows as 15 x 20. Its corner
  // (12.5, 7.5) rounds to (13, 8), so the centre moves to (20.5, 18).
  const float left = std::round(cx - shown_w / 2), top = std::round(cy - shown_h / 2);
  const float centre_x = left + shown_w / 2, centre_y = top + shown_h / 2;
  // The box returned is the unturned one around the snapped centre; the sprite carries the
  // rotation separately.
  return {{(centre_x - float(w) / 2) / s, (centre_y - float(h) / 2) / s}, {float(w) / s, float(h) / s}};
}

}  // namespace

void Window::paint_line(const ShapedLine& line, Point origin, float line_height) {
  TextSystem& ts = text_system();
  const float s = scale_;
  // Centres ascent plus descent in the line: height 20, ascent 12 and descent 4 put the baseline
  // 14 below the origin. It is then rounded to a device pixel.
  float baseline = origin.y + (line_height - (line.ascent() + line.descent())) / 2 + line.ascent();
  baseline = std::round(baseline * s) / s;
  const auto& decorations = line.decorations();
  const Rgba fallback = text_style().color;
  auto color_at = [&](std::size_t index) {
    for (const auto& d : decorations)
      if (index >= d.start && index < d.end) return d.color;
    // An index outside every decoration takes the last one's colour; the text style's colour
    // serves only lines without decorations.
    return decorations.empty() ? fallback : decorations.back().color;
  };
  const float size_px = line.font_size() * s;
  const std::uint32_t size_key = std::bit_cast<std::uint32_t>(size_px);
  for (const ShapedRun& run : line.runs()) {
    for (const ShapedGlyph& g : run.glyphs) {
      float dx = (origin.x + g.position.x) * s;
      float ix = std::floor(dx);
      // Glyphs are cached at four horizontal positions within a pixel. At dx = 10.3 this gives 1,
      // a quarter pixel; at 10.9 it gives 4, which becomes position 0 of pixel 11.
      int sub = int(std::round((dx - ix) * 4));
      if (sub == 4) {
        sub = 0;
        ix += 1;
      }
      AtlasKey key{AtlasKey::Source::Glyph, (std::uint64_t(run.font.value) << 32) | g.glyph_id, size_key,
                   std::uint8_t(sub), 0};
      auto it = caches_->glyphs.find(key);
      if (it == caches_->glyphs.end()) {
        GlyphSlot slot;
        // A glyph that fails or has no pixels, such as a space, leaves the slot empty. It is
        // cached all the same, so it is not rasterised again for each draw.
        if (auto r = ts.rasterize_glyph(run.font, g.glyph_id, size_px, float(sub) / 4); r && !r->empty()) {
          slot.tile = renderer_->alpha_atlas().insert(key, r->width, r->height, r->alpha);
          slot.left = r->left;
          slot.top = r->top;
          slot.width = r->width;
          slot.height = r->height;
        }
        it = caches_->glyphs.emplace(key, slot).first;
      }
      const GlyphSlot& slot = it->second;
      if (slot.width == 0) continue;
      float by = (baseline + g.position.y) * s;
      MonochromeSprite sprite;
      // The slot's left and top place the bitmap relative to the pen position and baseline, with
      // top counted upwards.
      sprite.bounds = {{(ix + float(slot.left)) / s, (std::round(by) - float(slot.top)) / s},
                       {float(slot.width) / s, float(slot.height) / s}};
      sprite.color = color_at(g.index);
      sprite.tile = slot.tile;
      paint_sprite(sprite);
    }
  }
  for (const auto& d : decorations) {
    if (!d.underline || d.end <= d.start) continue;
    float x0 = line.x_for_index(d.start), x1 = line.x_for_index(d.end);
    Quad q;
    q.bounds = {{origin.x + x0, baseline + std::max(1.0f, line.descent() * 0.35f)},
                {x1 - x0, std::max(1.0f / s, d.underline->thickness)}};
    q.background = Background::solid(d.underline->color.is_transparent() ? d.color : d.underline->color);
    paint_quad(q);
  }
}

std::expected<void, std::string> Window::paint_svg(Bounds bounds, const std::string& path, Rgba color,
                                                   float rotation) {
  int w = int(std::round(bounds.size.width * scale_)), h = int(std::round(bounds.size.height * scale_));
  // An icon that rounds to no pixels is not an error, and must not reach the rasteriser.
  if (w <= 0 || h <= 0) return {};
  // Width and height share one field, 16 bits each, so every size below 65536 has its own tile.
  // Colour and rotation are left out because the sprite applies them to the same alpha mask.
  AtlasKey key{AtlasKey::Source::Svg, fnv(path), std::uint32_t(w) << 16 | std::uint32_t(h), 0, 0};
  if (caches_->failed.contains(key)) return std::unexpected("svg " + path + " did not load");
  Atlas& atlas = renderer_->alpha_atlas();
  auto tile = atlas.get(key);
  if (!tile) {
    auto bytes = app_.load_asset(path);
    if (!bytes) {
      caches_->failed.insert(key);
      return std::unexpected("no asset " + path);
    }
    auto mask = rasterize_svg_alpha(*bytes, w, h);
    if (!mask) {
      caches_->failed.insert(key);
      return std::unexpected(mask.error());
    }
    tile = atlas.insert(key, mask->width, mask->height, mask->pixels);
  }
  MonochromeSprite sprite;
  sprite.bounds = svg_placement(bounds, w, h, rotation, scale_);
  sprite.color = color;
  sprite.tile = *tile;
  sprite.rotation = rotation;
  paint_sprite(sprite);
  return {};
}

std::expected<void, std::string> Window::paint_image(Bounds bounds, const Image& image, ObjectFit fit, Corners radii) {
  if (image.width() <= 0 || image.height() <= 0 || bounds.is_empty()) return {};
  // Drawn at d device pixels per image pixel, levels above 1 / 2^skip are never sampled: they
  // are left out of the texture (a backdrop shown at half its size keeps a quarter of the texels).
  const float iw0 = float(image.width()), ih0 = float(image.height());
  const float dx = bounds.size.width / iw0 * scale_, dy = bounds.size.height / ih0 * scale_;
  const float d = fit == ObjectFit::Contain ? std::min(dx, dy) : std::max(dx, dy);
  int skip = 0;
  while (skip < 16 && d * float(2 << skip) <= 1.0001f) ++skip;
  auto key_for = [&](int s) { return AtlasKey{AtlasKey::Source::Image, image.id(), std::uint32_t(s), 0, 0}; };
  AtlasKey key = key_for(skip);
  if (caches_->failed.contains(key_for(0))) return std::unexpected("image did not decode");
  Atlas& atlas = renderer_->rgba_atlas();
  std::optional<AtlasTile> tile_found;
  for (int s = skip; s >= 0 && !tile_found; --s) tile_found = atlas.get(key_for(s));
  if (!tile_found) {
    // Decoded here, at its first draw, unless decoded ahead; the pixels are freed when this
    // scope ends.
    auto levels = image.take_mip_levels(skip);
    if (!levels) {
      // Pixels handed over already: a coarser texture made for a smaller draw is the best there is.
      for (int s = skip + 1; s <= 16 && !tile_found; ++s) tile_found = atlas.get(key_for(s));
      if (!tile_found) {
        caches_->failed.insert(key_for(0));
        return std::unexpected(levels.error());
      }
    } else {
      tile_found = atlas.insert_mip_levels(key, *levels);
    }
  }
  AtlasTile tile = *tile_found;
  PolychromeSprite sprite;
  sprite.tile = tile;
  sprite.radii = radii;
  sprite.bounds = bounds;
  float iw = float(image.width()), ih = float(image.height());
  if (fit == ObjectFit::Contain) {
    float k = std::min(bounds.size.width / iw, bounds.size.height / ih);
    Size s{iw * k, ih * k};
    sprite.bounds = {{bounds.origin.x + (bounds.size.width - s.width) / 2,
                      bounds.origin.y + (bounds.size.height - s.height) / 2}, s};
  } else if (fit == ObjectFit::Cover) {
    // The box is filled; the part of the image that shows is centred, the rest cropped.
    float k = std::max(bounds.size.width / iw, bounds.size.height / ih);
    float vw = bounds.size.width / k, vh = bounds.size.height / k;
    float sx = tile.uv.size.width / iw, sy = tile.uv.size.height / ih;
    sprite.tile.uv = {{tile.uv.origin.x + (iw - vw) / 2 * sx, tile.uv.origin.y + (ih - vh) / 2 * sy},
                      {vw * sx, vh * sy}};
  }
  paint_image_sprite(sprite);
  return {};
}

}  // namespace kit
