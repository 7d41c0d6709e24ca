// Texture atlases: small bitmaps (glyphs, icons, images) packed on shelves of large textures.
// A full texture is never repacked; another one is added instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kit/image.hpp"
#include "kit/scene.hpp"

namespace kit {

// What a tile holds. Two keys with equal fields name the same bitmap.
struct AtlasKey {
  enum class Source : std::uint8_t { Glyph, Svg, Image, Other };
  Source source = Source::Other;
  std::uint64_t id = 0;          // font+glyph id, asset path hash, image id...
  std::uint32_t size_px = 0;     // rendered size in device pixels (font size, icon size)
  std::uint8_t subpixel_x = 0;   // glyph subpixel variant
  std::uint8_t subpixel_y = 0;
  bool operator==(const AtlasKey&) const = default;
};

struct AtlasKeyHash {
  std::size_t operator()(const AtlasKey& k) const noexcept;
};

// Integer rectangle in texels.
struct TexelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const TexelRect&) const = default;
};

// Shelf packing of one texture, no GL involved. Rectangles are kept `gap` texels apart so
// linear filtering never bleeds a neighbour into a tile.
class ShelfPacker {
 public:
  ShelfPacker(int width, int height, int gap = 1);
  std::optional<TexelRect> allocate(int w, int h);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Shelf {
    int y;
    int height;
    int used_x;
  };
  int width_;
  int height_;
  int gap_;
  int next_y_ = 0;
  std::vector<Shelf> shelves_;
};

// One level of a mipmapped picture: width x height texels of 1 or 4 bytes, rows top-down, RGBA
// premultiplied.
struct MipLevel {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> texels;
};

// A picture's mip levels from 1 / 2^skip_levels of its size down to 1 x 1, each the rounded mean
// of 2 x 2 texels of the one above (premultiplied), as a GL would make them. `pixels` are w x h
// texels of `bytes_per_texel` 1 (coverage) or 4 (straight-alpha RGBA). Needs no GL: a worker can
// make them ahead of the draw. Empty when the pixels are short or a side is not positive.
std::vector<MipLevel> make_mip_levels(int w, int h, std::span<const std::uint8_t> pixels, int bytes_per_texel,
                                      int skip_levels = 0);
// The same from RGBA pixels that are not needed any more; with no level skipped the whole picture
// is premultiplied in place as the first level, with no copy of it.
std::vector<MipLevel> make_mip_levels(RgbaImage&& picture, int skip_levels = 0);

// A set of GL textures of one format; AtlasTile::texture is the GL texture name. Needs the GL context current for every call and for
// destruction. Alpha atlases hold one byte of coverage per texel (GL_R8); RGBA atlases take
// straight-alpha pixels and store them premultiplied so linear filtering stays correct.
class Atlas {
 public:
  enum class Format : std::uint8_t { Alpha, Rgba };

  explicit Atlas(Format format, int page_size = 1024);
  ~Atlas();
  Atlas(const Atlas&) = delete;
  Atlas& operator=(const Atlas&) = delete;

  std::optional<AtlasTile> get(const AtlasKey& key) const;
  // Uploads w x h pixels (1 or 4 bytes each, rows top-down) and remembers them under `key`.
  // A key already present gives its tile back without uploading. Bitmaps larger than half a
  // page get a texture of their own (a full-window backdrop). Empty or short pixel data, or a
  // bitmap beyond the GL texture limit, gives a tile with texture 0, which draws nothing.
  AtlasTile insert(const AtlasKey& key, int w, int h, std::span<const std::uint8_t> pixels);
  // The same on a texture of its own with mipmaps, for pictures drawn smaller than they are:
  // sampled trilinearly they minify without aliasing, and no neighbour bleeds into the lower levels.
  // `skip_levels` leaves out that many of the largest levels (for a picture always drawn at most
  // 1 / 2^skip_levels of its size); the tile's texels are then those of the first level kept.
  AtlasTile insert_mipmapped(const AtlasKey& key, int w, int h, std::span<const std::uint8_t> pixels,
                             int skip_levels = 0);
  // The same with the levels made already (make_mip_levels, in this atlas's texel size): the
  // first one is the tile's texels.
  AtlasTile insert_mip_levels(const AtlasKey& key, std::span<const MipLevel> levels);
  // Forgets every tile and frees every texture.
  void clear();

  Format format() const { return format_; }
  std::size_t texture_count() const { return pages_.size() + own_textures_.size(); }
  std::size_t tile_count() const { return tiles_.size(); }
  // Grows with every upload and clear: texels drawn before may look different since.
  std::uint64_t changes() const { return changes_; }

 private:
  struct Page {
    std::uint32_t texture;
    ShelfPacker packer;
  };
  std::uint32_t new_texture(int w, int h);
  bool fits(int w, int h, std::span<const std::uint8_t> pixels) const;
  void upload(std::uint32_t texture, TexelRect r, std::span<const std::uint8_t> pixels);

  Format format_;
  int page_size_;
  std::vector<Page> pages_;
  std::vector<std::uint32_t> own_textures_;
  std::unordered_map<AtlasKey, AtlasTile, AtlasKeyHash> tiles_;
  std::uint64_t changes_ = 0;
};

}  // namespace kit
