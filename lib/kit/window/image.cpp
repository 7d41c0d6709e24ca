/*
 * Images come from ready pixels or from a PNG, of which only the header is read at first, and
 * yield mip levels on request. Raw pixels can be taken once, while PNG bytes stay and can be
 * decoded again. A decode started early runs on another thread, and the next take waits for its
 * result.
 */
#include <algorithm>
#include <atomic>

#include "kit/img_element.hpp"

namespace kit {

namespace {
std::uint64_t next_image_id() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough, as only the number's uniqueness matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

std::shared_ptr<const Image> Image::from_rgba(RgbaImage pixels) {
  auto image = std::shared_ptr<Image>(new Image(pixels.width, pixels.height, next_image_id()));
  image->pixels_ = std::move(pixels);
  return image;
}

std::expected<std::shared_ptr<const Image>, std::string> Image::from_png(std::span<const std::uint8_t> png) {
  auto header = read_png_header(png);
  if (!header) return std::unexpected(header.error());
  auto image = std::shared_ptr<Image>(new Image(header->width, header->height, next_image_id()));
  image->png_.assign(png.begin(), png.end());
  return image;
}

namespace {
std::expected<std::vector<MipLevel>, std::string> levels_of(std::expected<RgbaImage, std::string> decoded, int width,
                                                            int height, int skip) {
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->width != width || decoded->height != height) return std::unexpected("PNG size differs from its header");
  return make_mip_levels(std::move(*decoded), skip);
}
}  // namespace

std::expected<std::vector<MipLevel>, std::string> Image::take_mip_levels(int skip_levels) const {
  if (pixels_) {
    // Moving out leaves the optional engaged; without the reset a second take would not reach the
    // error below.
    RgbaImage out = std::move(*pixels_);
    pixels_.reset();
    return make_mip_levels(std::move(out), skip_levels);
  }
  if (png_.empty()) return std::unexpected("the image's pixels were handed to a renderer already");
  if (!ahead_.valid()) return levels_of(decode_png(png_), width_, height_, skip_levels);
  // Made whole ahead: the levels this draw never samples are dropped.
  auto levels = ahead_.get();
  if (levels && !levels->empty()) {
    // The last level always stays: of 5 levels, a skip of 9 drops 4 and a negative skip none.
    const auto drop = std::min(std::size_t(std::max(skip_levels, 0)), levels->size() - 1);
    levels->erase(levels->begin(), levels->begin() + std::ptrdiff_t(drop));
  }
  return levels;
}

void Image::decode_ahead() const {
  if (pixels_ || png_.empty() || ahead_.valid()) return;
  // The task reads png_ through this, so the image must outlive it.
  ahead_ = std::async(std::launch::async, [this] { return levels_of(decode_png(png_), width_, height_, 0); });
}

}  // namespace kit
