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
  return std::shared_ptr<const Image>(new Image(std::move(pixels), next_image_id()));
}

std::expected<std::shared_ptr<const Image>, std::string> Image::from_png(std::span<const std::uint8_t> png) {
  auto decoded = decode_png(png);
  if (!decoded) return std::unexpected(decoded.error());
  return from_rgba(std::move(*decoded));
}

}  // namespace kit
