#include <atomic>

#include "kit/img_element.hpp"

namespace kit {

namespace {
std::uint64_t next_image_id() {
  static std::atomic<std::uint64_t> next{1};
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

std::expected<RgbaImage, std::string> Image::take_pixels() const {
  if (pixels_) {
    RgbaImage out = std::move(*pixels_);
    pixels_.reset();
    return out;
  }
  if (png_.empty()) return std::unexpected("the image's pixels were handed to a renderer already");
  auto decoded = ahead_.valid() ? ahead_.get() : decode_png(png_);
  if (!decoded) return std::unexpected(decoded.error());
  if (decoded->width != width_ || decoded->height != height_) return std::unexpected("PNG size differs from its header");
  return decoded;
}

void Image::decode_ahead() const {
  if (pixels_ || png_.empty() || ahead_.valid()) return;
  ahead_ = std::async(std::launch::async, [this] { return decode_png(png_); });
}

}  // namespace kit
