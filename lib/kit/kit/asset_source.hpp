// Where the kit reads bundled files (SVG icons, images) from. The application installs one with
// `App::set_asset_source`; the bytes must stay valid for the life of the source (embedded data).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kit {

struct AssetSource {
  virtual ~AssetSource() = default;
  // None when no asset has this path. May be called from any thread.
  virtual std::optional<std::span<const std::uint8_t>> load(std::string_view path) const = 0;
};

}  // namespace kit
