// Images: a decoded RGBA picture shared by value (decoded once, uploaded once per renderer) and
// the element that draws it scaled to contain or to cover its box.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/atlas.hpp"
#include "kit/element.hpp"
#include "kit/image.hpp"
#include "kit/styled.hpp"

namespace kit {

// A picture for drawing. A PNG is only checked at its header when made, decoded at its first
// draw and uploaded; the decoded pixels are freed once on the GPU (the encoded bytes stay, so
// another renderer can decode it again). Pixels handed over ready-made move to the first
// renderer that draws them. Used on the UI thread (decode_ahead's worker reads only the PNG bytes).
class Image {
 public:
  static std::shared_ptr<const Image> from_rgba(RgbaImage pixels);
  // Fails at once when the bytes have no readable PNG header; a fault in the data shows at draw.
  static std::expected<std::shared_ptr<const Image>, std::string> from_png(std::span<const std::uint8_t> png);

  int width() const { return width_; }
  int height() const { return height_; }
  // Unique per image; the atlas key.
  std::uint64_t id() const { return id_; }
  // The picture's mip levels for an upload, from 1 / 2^skip_levels of its size down
  // (make_mip_levels). Nothing decoded stays behind. Waits for a decode_ahead still under way.
  std::expected<std::vector<MipLevel>, std::string> take_mip_levels(int skip_levels) const;
  // Starts decoding the PNG and making its mip levels on a worker thread, so that the first
  // draw finds them ready (e.g. while the window and its GL context are made). Does nothing for
  // ready-made pixels or when a decode is under way already; the levels stay in memory until
  // taken.
  void decode_ahead() const;
  // Whether a decode_ahead has started and its pixels are not taken yet.
  bool decoding_ahead() const { return ahead_.valid(); }
  // Whether decoded pixels are held in memory now.
  bool holds_pixels() const { return pixels_.has_value(); }

 private:
  Image(int width, int height, std::uint64_t id) : width_(width), height_(height), id_(id) {}
  int width_;
  int height_;
  std::uint64_t id_;
  std::vector<std::uint8_t> png_;
  mutable std::optional<RgbaImage> pixels_;
  // After png_: destroyed first, its destructor waits for the worker that reads png_.
  mutable std::future<std::expected<std::vector<MipLevel>, std::string>> ahead_;
};

enum class ObjectFit : std::uint8_t { Contain, Cover, Fill };

class Img : public Element, public Styled<Img> {
 public:
  explicit Img(std::shared_ptr<const Image> image) : image_(std::move(image)) {}

  KIT_BUILDER_PLAIN(Img, object_fit, (ObjectFit f), fit_ = f)

  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::shared_ptr<const Image> image_;
  ObjectFit fit_ = ObjectFit::Contain;
};

inline Img img(std::shared_ptr<const Image> image) { return Img(std::move(image)); }

}  // namespace kit
