// The embedded icons at the device sizes the screens draw them, at scale 1 and 2: the glyphs at
// 14, 16, 18, 20 and 22 logical pixels, the logo row at 68.698 x 14. Shared by the look test and
// the tool that wrote its librsvg references (tools/svg_reference).
#pragma once

#include <array>
#include <string>

namespace vorn_icons {

struct IconSize {
  const char* path;  // under assets/
  int width, height;
};

inline constexpr const char* kGlyphNames[] = {"alert", "back",  "download", "exit", "eye",  "eye-off", "folder",
                                              "hammer", "menu", "play",     "refresh", "spin", "user"};
inline constexpr int kGlyphSides[] = {14, 16, 18, 20, 22, 28, 32, 36, 40, 44};

inline const std::array<IconSize, std::size(kGlyphNames) * std::size(kGlyphSides) + 2> kIconSizes = [] {
  std::array<IconSize, std::size(kGlyphNames) * std::size(kGlyphSides) + 2> all{};
  static std::array<std::string, std::size(kGlyphNames)> paths;
  std::size_t i = 0;
  for (std::size_t g = 0; g < std::size(kGlyphNames); ++g) {
    paths[g] = std::string("glyphs/") + kGlyphNames[g] + ".svg";
    for (int side : kGlyphSides) all[i++] = {paths[g].c_str(), side, side};
  }
  all[i++] = {"brand/tarvo-row.svg", 69, 14};
  all[i++] = {"brand/tarvo-row.svg", 137, 28};
  return all;
}();

// "glyphs/eye.svg" at 20 x 20 -> "eye-20x20.png"
inline std::string reference_name(const IconSize& c) {
  std::string p = c.path;
  p = p.substr(p.find('/') + 1);
  p = p.substr(0, p.size() - 4);
  return p + "-" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
}

}  // namespace vorn_icons
