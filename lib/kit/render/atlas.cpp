/*
 * Turns glyph and picture pixels into GL textures and remembers, per key, which texture and texel
 * rectangle holds them. Small tiles go through the shelf packer into shared pages, large ones get
 * a texture of their own, and mipmapped pictures get one with their levels computed on the CPU.
 * Colour pixels arrive with straight alpha and are premultiplied exactly once on the way, either
 * by the upload or by the mip builder. The mip and packing code is plain arithmetic, but creating,
 * filling, clearing and destroying an atlas calls GL, so the context that owns the textures must
 * be current.
 */
#include "kit/atlas.hpp"

#include <epoxy/gl.h>

#include <algorithm>

namespace kit {

namespace {
std::uint64_t mix64(std::uint64_t h) {  // splitmix64's finaliser
  h += 0x9e3779b97f4a7c15ull;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  return h ^ (h >> 31);
}

// Scales each colour by its alpha with rounding: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
// Running it twice on the same pixels darkens them. The size must be a multiple of 4, since the
// alpha is read at i + 3.
void premultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    unsigned a = rgba[i + 3];
    // At alpha 255 the formula gives back the same colour, so skipping changes no byte.
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) rgba[i + c] = std::uint8_t((rgba[i + c] * a + 127) / 255);
  }
}

// One mip level down from `src` (lw x lh, BPP bytes a texel): each texel the rounded mean of 2 x 2.
// `straight` RGBA rows are premultiplied as they are read, exactly as premultiply() would.
template <std::size_t BPP>
void halve_level(const std::uint8_t* src, int lw, int lh, bool straight, std::vector<std::uint8_t>& out) {
  // An odd size rounds down, so 5 x 3 becomes 2 x 1 and the last column and row are left out. The
  // clamps on the source rows and columns matter only for a side of 1, where the same texel is
  // read twice.
  const int nw = std::max(1, lw / 2), nh = std::max(1, lh / 2);
  out.resize(std::size_t(nw) * nh * BPP);
  const std::size_t row_bytes = std::size_t(lw) * BPP;
  std::vector<std::uint8_t> scratch(straight ? 2 * row_bytes : 0);
  for (int y = 0; y < nh; ++y) {
    const std::uint8_t* r0 = src + std::size_t(std::min(2 * y, lh - 1)) * row_bytes;
    const std::uint8_t* r1 = src + std::size_t(std::min(2 * y + 1, lh - 1)) * row_bytes;
    if (straight) {
      // An opaque row is its own premultiplied form (most rows of a photo).
      for (int k = 0; k < 2; ++k) {
        // A reference to the row pointer, so that `in = o` below redirects r0 or r1 to the
        // converted copy. The caller's pixels stay untouched, and each row has its own half of
        // `scratch`.
        const std::uint8_t*& in = k ? r1 : r0;
        bool opaque = true;
        for (std::size_t i = 3; i < row_bytes && opaque; i += 4) opaque = in[i] == 255;
        if (opaque) continue;
        std::uint8_t* o = scratch.data() + std::size_t(k) * row_bytes;
        for (std::size_t i = 0; i < row_bytes; i += 4) {
          const unsigned a = in[i + 3];
          for (std::size_t c = 0; c < 3; ++c) o[i + c] = std::uint8_t((in[i + c] * a + 127) / 255);
          o[i + 3] = std::uint8_t(a);
        }
        in = o;
      }
    }
    std::uint8_t* o = out.data() + std::size_t(y) * nw * BPP;
    for (int x = 0; x < nw; ++x) {
      const std::size_t x0 = std::size_t(std::min(2 * x, lw - 1)) * BPP, x1 = std::size_t(std::min(2 * x + 1, lw - 1)) * BPP;
      // The sum is taken in int, so four bytes cannot overflow, and the + 2 rounds to nearest: 10,
      // 11, 11, 12 give 46 / 4 = 11. Averaging premultiplied values keeps the colour of
      // transparent texels from bleeding into their neighbours.
      for (std::size_t c = 0; c < BPP; ++c)
        o[std::size_t(x) * BPP + c] = std::uint8_t((r0[x0 + c] + r0[x1 + c] + r1[x0 + c] + r1[x1 + c] + 2) / 4);
    }
  }
}
// `src` must not point into `out`, which is resized before it is read. One-byte texels have no
// alpha to apply, so `straight` is dropped for them.
void halve(int bpp, const std::uint8_t* src, int lw, int lh, bool straight, std::vector<std::uint8_t>& out) {
  if (bpp == 4) halve_level<4>(src, lw, lh, straight, out);
  else halve_level<1>(src, lw, lh, false, out);
}

// Halves the last level until it is 1 x 1.
void add_lower_levels(std::vector<MipLevel>& levels, int bpp) {
  // Needs at least one level to start from. A side that reaches 1 stays there while the other
  // shrinks: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
  while (levels.back().width > 1 || levels.back().height > 1) {
    const MipLevel& above = levels.back();
    MipLevel below{std::max(1, above.width / 2), std::max(1, above.height / 2), {}};
    halve(bpp, above.texels.data(), above.width, above.height, false, below.texels);
    // `above` refers into the vector and may dangle after this push, so the new level is finished
    // first.
    levels.push_back(std::move(below));
  }
}
}  // namespace

// Gives a full chain down to 1 x 1, premultiplied for 4-byte texels, or an empty vector for a bad
// size, another bpp or too few pixels. The first level has the reduced size when levels are
// skipped: 1000 x 600 with 2 skipped starts at 250 x 150.
std::vector<MipLevel> make_mip_levels(int w, int h, std::span<const std::uint8_t> pixels, int bpp, int skip_levels) {
  if (w <= 0 || h <= 0 || (bpp != 1 && bpp != 4) || pixels.size() < std::size_t(w) * std::size_t(h) * std::size_t(bpp))
    return {};
  std::vector<MipLevel> levels;
  MipLevel first{w, h, {}};
  // The levels above `skip_levels` are never sampled where the picture is drawn that small: the
  // first one kept is made straight from the picture, without a premultiplied copy of it whole.
  if (skip_levels <= 0 || (w == 1 && h == 1)) {
    first.texels.assign(pixels.begin(), pixels.begin() + std::ptrdiff_t(std::size_t(w) * h * std::size_t(bpp)));
    if (bpp == 4) premultiply(first.texels);
  } else {
    // Only this first halving reads straight alpha. Its output is premultiplied, so the later ones
    // pass false.
    halve(bpp, pixels.data(), w, h, bpp == 4, first.texels);
    first.width = std::max(1, w / 2), first.height = std::max(1, h / 2);
    std::vector<std::uint8_t> next;
    // Starts at 1 because one level is already gone, and stops at 1 x 1 however large
    // `skip_levels` is.
    for (int l = 1; l < skip_levels && (first.width > 1 || first.height > 1); ++l) {
      halve(bpp, first.texels.data(), first.width, first.height, false, next);
      // Swapping lets the two buffers take turns as source and target.
      first.texels.swap(next);
      first.width = std::max(1, first.width / 2), first.height = std::max(1, first.height / 2);
    }
  }
  levels.push_back(std::move(first));
  add_lower_levels(levels, bpp);
  return levels;
}

// With nothing to skip, the picture's own buffer becomes the first level without a copy, and the
// picture is left moved-from. Too few pixels returns before the move.
std::vector<MipLevel> make_mip_levels(RgbaImage&& picture, int skip_levels) {
  if (skip_levels > 0) return make_mip_levels(picture.width, picture.height, picture.pixels, 4, skip_levels);
  const int w = picture.width, h = picture.height;
  if (w <= 0 || h <= 0 || picture.pixels.size() < std::size_t(w) * std::size_t(h) * 4) return {};
  std::vector<MipLevel> levels;
  levels.push_back({w, h, std::move(picture.pixels)});
  // Drops bytes beyond the picture, so the level holds exactly width x height texels.
  levels[0].texels.resize(std::size_t(w) * std::size_t(h) * 4);
  premultiply(levels[0].texels);
  add_lower_levels(levels, 4);
  return levels;
}

// The id is mixed before the other fields are folded in, so nearby ids with similar sizes or
// subpixel offsets do not simply cancel out in the XOR.
std::size_t AtlasKeyHash::operator()(const AtlasKey& k) const noexcept {
  std::uint64_t rest = std::uint64_t(k.size_px) << 32 | std::uint64_t(k.subpixel_x) << 16 |
                       std::uint64_t(k.subpixel_y) << 8 | std::uint64_t(k.source);
  return std::size_t(mix64(mix64(k.id) ^ rest));
}

ShelfPacker::ShelfPacker(int width, int height, int gap) : width_(width), height_(height), gap_(gap) {}

// Places tiles left to right on horizontal shelves and never takes one back. Returns nullopt when
// the tile does not fit, leaving the packer unchanged, so a smaller tile may still find room.
std::optional<TexelRect> ShelfPacker::allocate(int w, int h) {
  if (w <= 0 || h <= 0 || w > width_ || h > height_) return std::nullopt;
  // The gap is reserved to the right of and below a tile, but the fit tests use the bare w and h:
  // a tile may touch the page's far edge, where it has no neighbour to keep away from.
  int need_w = w + gap_, need_h = h + gap_;
  // The lowest shelf that fits wastes the least height.
  Shelf* best = nullptr;
  for (Shelf& s : shelves_) {
    if (s.height >= need_h && s.used_x + w <= width_ && (!best || s.height < best->height)) best = &s;
  }
  // A much taller shelf would waste a lot; prefer opening a new one while there is room.
  if (best && best->height > need_h + need_h / 2 && next_y_ + need_h <= height_ + gap_) best = nullptr;
  if (!best) {
    if (next_y_ + h > height_) {
      // No room for a new shelf: fall back to any shelf that fits at all.
      for (Shelf& s : shelves_)
        if (s.height >= need_h && s.used_x + w <= width_ && (!best || s.height < best->height)) best = &s;
      if (!best) return std::nullopt;
    } else {
      // The shelf takes the height of its first tile plus the gap. With a gap of 1, a tile 12 high
      // opens a shelf of 13, and a later tile of that height passes over shelves taller than 13 +
      // 6 = 19 while a new one fits.
      shelves_.push_back({next_y_, need_h, 0});
      next_y_ += need_h;
      best = &shelves_.back();
    }
  }
  TexelRect r{best->used_x, best->y, w, h};
  best->used_x += need_w;
  return r;
}

Atlas::Atlas(Format format, int page_size) : format_(format), page_size_(page_size) {}

Atlas::~Atlas() { clear(); }

// Tiles handed out earlier name deleted textures after this, so callers must look their keys up or
// insert them again.
void Atlas::clear() {
  ++changes_;
  for (const Page& p : pages_) glDeleteTextures(1, &p.texture);
  if (!own_textures_.empty()) glDeleteTextures(GLsizei(own_textures_.size()), own_textures_.data());
  pages_.clear();
  own_textures_.clear();
  tiles_.clear();
}

std::optional<AtlasTile> Atlas::get(const AtlasKey& key) const {
  auto it = tiles_.find(key);
  if (it == tiles_.end()) return std::nullopt;
  return it->second;
}

// Leaves the new texture bound. The linear minifying filter is needed because GL's default expects
// mip levels, which these textures do not have.
std::uint32_t Atlas::new_texture(int w, int h) {
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Zeroed so the gaps between tiles are transparent.
  std::size_t bpp = format_ == Format::Alpha ? 1 : 4;
  std::vector<std::uint8_t> zeros(std::size_t(w) * h * bpp, 0);
  // Rows are tightly packed. With GL's default alignment of 4, a one-byte row 5 texels wide would
  // be read as 8 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format_ == Format::Alpha)
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, zeros.data());
  else
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, zeros.data());
  return tex;
}

// `pixels` must hold the whole rectangle; insert() has checked that through fits().
void Atlas::upload(std::uint32_t texture, TexelRect r, std::span<const std::uint8_t> pixels) {
  ++changes_;
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (format_ == Format::Alpha) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.width, r.height, GL_RED, GL_UNSIGNED_BYTE, pixels.data());
    return;
  }
  // The caller's pixels are read-only, so colour is premultiplied in a copy.
  std::vector<std::uint8_t> premul(pixels.begin(), pixels.begin() + std::size_t(r.width) * r.height * 4);
  premultiply(premul);
  glTexSubImage2D(GL_TEXTURE_2D, 0, r.x, r.y, r.width, r.height, GL_RGBA, GL_UNSIGNED_BYTE, premul.data());
}

bool Atlas::fits(int w, int h, std::span<const std::uint8_t> pixels) const {
  std::size_t bpp = format_ == Format::Alpha ? 1 : 4;
  // The sign test comes first, because a negative side would turn into a huge unsigned number in
  // the product.
  if (w <= 0 || h <= 0 || pixels.size() < std::size_t(w) * h * bpp) return false;
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  return w <= max_size && h <= max_size;
}

AtlasTile Atlas::insert_mipmapped(const AtlasKey& key, int w, int h, std::span<const std::uint8_t> pixels,
                                  int skip_levels) {
  // Looked up before the levels are built, so a picture already held costs no scaling.
  if (auto found = get(key)) return *found;
  if (!fits(w, h, pixels)) return {};
  const auto levels = make_mip_levels(w, h, pixels, format_ == Format::Alpha ? 1 : 4, skip_levels);
  return insert_mip_levels(key, levels);
}

AtlasTile Atlas::insert_mip_levels(const AtlasKey& key, std::span<const MipLevel> levels) {
  if (auto found = get(key)) return *found;
  if (levels.empty()) return {};
  const std::size_t bpp = format_ == Format::Alpha ? 1 : 4;
  if (!fits(levels[0].width, levels[0].height, levels[0].texels)) return {};
  // Every level uploaded whole: no zeroed texture first, and no glGenerateMipmap, which a
  // software GL (llvmpipe) carries out by drawing, compiling shaders for it on the frame that
  // first shows the picture.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  // Recorded at once, so clear() deletes it with the other textures that are not pages.
  own_textures_.push_back(texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // This filter samples between levels, so GL needs the chain complete down to 1 x 1, as
  // make_mip_levels() builds it.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (std::size_t l = 0; l < levels.size(); ++l) {
    const MipLevel& level = levels[l];
    if (level.texels.size() < std::size_t(level.width) * std::size_t(level.height) * bpp) break;
    if (format_ == Format::Alpha)
      glTexImage2D(GL_TEXTURE_2D, GLint(l), GL_R8, level.width, level.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                   level.texels.data());
    else
      glTexImage2D(GL_TEXTURE_2D, GLint(l), GL_RGBA8, level.width, level.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   level.texels.data());
  }
  // The rectangle is in texels of the first level kept, not of the original picture: 1000 x 600
  // with one level skipped gives 500 x 300.
  AtlasTile tile{texture, {{0, 0}, {float(levels[0].width), float(levels[0].height)}}};
  tiles_.emplace(key, tile);
  return tile;
}

AtlasTile Atlas::insert(const AtlasKey& key, int w, int h, std::span<const std::uint8_t> pixels) {
  // A known key returns its old tile and ignores the new pixels; changed content needs a different
  // key or a clear().
  if (auto found = get(key)) return *found;
  if (!fits(w, h, pixels)) return {};
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);

  int page = std::min(page_size_, int(max_size));
  TexelRect rect{0, 0, w, h};
  std::uint32_t texture = 0;
  // On a page of 1024, a tile 513 wide gets its own texture while 512 x 512 still goes into a
  // page, so one big tile cannot use up most of a shared page.
  if (w > page / 2 || h > page / 2) {
    texture = new_texture(w, h);
    own_textures_.push_back(texture);
  } else {
    for (Page& p : pages_) {
      if (auto r = p.packer.allocate(w, h)) {
        rect = *r;
        texture = p.texture;
        break;
      }
    }
    // GL never hands out 0 as a texture name, so 0 here means that no existing page had room.
    if (texture == 0) {
      pages_.push_back({new_texture(page, page), ShelfPacker(page, page)});
      // Dereferenced without a test, as a tile of at most half the page each way fits a new page.
      rect = *pages_.back().packer.allocate(w, h);
      texture = pages_.back().texture;
    }
  }
  upload(texture, rect, pixels);
  AtlasTile tile{texture, {{float(rect.x), float(rect.y)}, {float(rect.width), float(rect.height)}}};
  tiles_.emplace(key, tile);
  return tile;
}

}  // namespace kit
