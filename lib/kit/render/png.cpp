// libpng's simplified API keeps its setjmp inside libpng, so a corrupt file comes back as a
// failed call instead of a longjmp through our frames.
#include <png.h>

#include <cstring>
#include <limits>

#include "kit/image.hpp"

namespace kit {

namespace {
constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;

std::string png_error(const png_image& image, const char* fallback) {
  if (image.message[0] != '\0') return std::string(image.message, strnlen(image.message, sizeof image.message));
  return fallback;
}

// png_image_free is safe on an image that libpng already released.
struct ImageGuard {
  png_image* image;
  ~ImageGuard() { png_image_free(image); }
};

// Reads the header into `image` and checks what decoding it would take.
std::expected<void, std::string> begin_read(png_image& image, std::span<const std::uint8_t> data) {
  if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return std::unexpected("not a PNG file");
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
    return std::unexpected("PNG header: " + png_error(image, "unreadable"));
  if (image.width == 0 || image.height == 0 ||
      image.width > std::uint32_t(std::numeric_limits<int>::max() / 4) ||
      image.height > std::uint32_t(std::numeric_limits<int>::max()))
    return std::unexpected("PNG has unusable dimensions");
  if (std::uint64_t(image.width) * image.height * 4 > kMaxDecodedBytes) return std::unexpected("PNG is too large to decode");
  return {};
}
}  // namespace

std::expected<PngHeader, std::string> read_png_header(std::span<const std::uint8_t> data) {
  png_image image{};  // zeroed: the guard frees it on every path
  ImageGuard guard{&image};
  if (auto ok = begin_read(image, data); !ok) return std::unexpected(ok.error());
  return PngHeader{int(image.width), int(image.height)};
}

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data) {
  png_image image{};  // zeroed: the guard frees it on every path
  ImageGuard guard{&image};
  if (auto ok = begin_read(image, data); !ok) return std::unexpected(ok.error());
  std::uint64_t bytes = std::uint64_t(image.width) * image.height * 4;

  image.format = PNG_FORMAT_RGBA;
  // Without a gAMA chunk libpng would take 16-bit samples as linear light and brighten them;
  // encoders write them in sRGB like 8-bit ones.
  image.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  RgbaImage out;
  out.width = int(image.width);
  out.height = int(image.height);
  out.pixels.resize(bytes);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr))
    return std::unexpected("PNG data: " + png_error(image, "unreadable"));
  // Warnings (e.g. a bad CRC in an ancillary chunk) leave a usable image.
  if (PNG_IMAGE_FAILED(image)) return std::unexpected("PNG data: " + png_error(image, "unreadable"));
  return out;
}

}  // namespace kit
