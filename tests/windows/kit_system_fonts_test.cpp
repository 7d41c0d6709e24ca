// The fallback for characters the embedded fonts lack comes from the faces in the Windows Fonts
// folder. Wine's prefix has none of its own there, so the test puts one in.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/text_system.hpp"

namespace {

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::filesystem::path fonts_folder() {
  wchar_t dir[MAX_PATH];
  GetWindowsDirectoryW(dir, MAX_PATH);
  return std::filesystem::path(dir) / L"Fonts";
}

TEST(KitSystemFonts, CharacterTheEmbeddedFontsLackComesFromTheFontsFolder) {
  auto folder = fonts_folder();
  std::filesystem::create_directories(folder);
  auto dejavu = folder / L"DejaVuSans.ttf";
  if (!std::filesystem::exists(dejavu)) {
    ASSERT_TRUE(CopyFileW(L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSans.ttf", dejavu.c_str(), TRUE))
        << "no DejaVu Sans on the host to put in the Fonts folder";
  }

  kit::TextSystem text;
  std::vector<std::vector<std::uint8_t>> fonts;
  fonts.push_back(read_file(std::string(VORN_ASSETS_DIR) + "/fonts/Barlow-Medium.ttf"));
  ASSERT_TRUE(text.add_fonts(std::move(fonts)));
  text.preload_system_fonts();
  auto barlow = text.resolve_font(kit::Font{"Barlow", 500});
  ASSERT_TRUE(barlow);

  // Latin stays with Barlow; Hebrew alef is not in it.
  EXPECT_EQ(text.face_for_char(*barlow, U'a'), *barlow);
  auto alef = text.face_for_char(*barlow, U'\u05D0');
  ASSERT_NE(alef, *barlow) << "no system face for U+05D0";
  auto font = text.font_of(alef);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->family, "DejaVu Sans");
  // A character no face has falls back to the primary.
  EXPECT_EQ(text.face_for_char(*barlow, char32_t(0x10FFFD)), *barlow);
}

}  // namespace
