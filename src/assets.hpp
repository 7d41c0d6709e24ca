// The data built into the program: the SVG files served to the kit by path, the images drawn by
// the screens, and the other embedded files (fonts, sprite sheet) by name. Nothing is read from
// the disk at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kit/asset_source.hpp"
#include "kit/image.hpp"
#include "kit/img_element.hpp"

namespace vorn_launcher::assets {

// The asset source of the application: the thirteen files under "glyphs/" and the logo row under
// "brand/", by exact, case-sensitive path, borrowed from the program image. Nothing else.
class EmbeddedAssets final : public kit::AssetSource {
 public:
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override;
};

// The paths EmbeddedAssets serves, in a fixed order.
std::span<const std::string_view> svg_paths();

// An embedded file that is not served as an asset ("fonts/...", "emblem.png", "wordmark.png",
// "backdrop.png", "kelms.png"); a name that is not built in is a fault of the build.
std::span<const std::uint8_t> embedded_data(std::string_view name);

// The images, each made once on first use and shared for the rest of the run.
std::shared_ptr<const kit::Image> load_emblem();
std::shared_ptr<const kit::Image> load_wordmark();
std::shared_ptr<const kit::Image> load_backdrop();
const std::shared_ptr<const kit::Image>& emblem();
const std::shared_ptr<const kit::Image>& wordmark();
const std::shared_ptr<const kit::Image>& backdrop();

// The emblem as the window icon: size x size RGBA pixels, straight alpha, averaged down from the
// embedded 512 x 512 picture (size 1 to 512).
kit::RgbaImage emblem_icon(int size);

}  // namespace vorn_launcher::assets
