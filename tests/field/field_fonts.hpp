// The field's font, shaped without a window: lines like the ones the text element draws.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kit/text_system.hpp"

namespace field_test {

inline std::vector<std::uint8_t> asset_bytes(const std::string& relative) {
  std::ifstream in(std::string(VORN_ASSETS_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::vector<std::uint8_t>> barlow_fonts() {
  return {asset_bytes("fonts/Barlow-Medium.ttf"), asset_bytes("fonts/Barlow-SemiBold.ttf"),
          asset_bytes("fonts/BarlowCondensed-SemiBold.ttf"), asset_bytes("fonts/BarlowCondensed-Bold.ttf")};
}

inline std::shared_ptr<kit::TextSystem> field_text_system() {
  auto ts = std::make_shared<kit::TextSystem>();
  auto added = ts->add_fonts(barlow_fonts());
  EXPECT_TRUE(added) << (added ? "" : added.error());
  return ts;
}

// Barlow 500 at 17 px, white: the field's text style.
inline kit::ShapedLine shape_field_line(kit::TextSystem& ts, std::string_view text) {
  const kit::TextRun run{text.size(), kit::Font{"Barlow", 500}, kit::Rgba::white(), std::nullopt};
  return ts.shape_line(text, 17, std::span<const kit::TextRun>(&run, 1));
}

}  // namespace field_test
