// The fonts Windows has: every scalable face in its Fonts folder, with the characters each
// covers, read once on a worker (FreeType opens a few hundred files there).
#include <ft2build.h>
#include FT_FREETYPE_H
#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>

#include "system_fonts.hpp"

namespace kit::text {

struct SystemFonts::Lib {
  struct FaceCover {
    SystemFontFile file;
    int rank = 0;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive, ascending
    bool has(char32_t cp) const {
      // upper_bound finds the first range starting after `cp`, so only the one before it can hold
      // it. With 0x20-0x7E and 0xA0-0xFF, 0x80 lands on the second range; the first ends at 0x7E,
      // so the answer is no.
      auto it = std::upper_bound(ranges.begin(), ranges.end(), cp,
                                 [](char32_t c, const auto& r) { return c < r.first; });
      return it != ranges.begin() && cp <= std::prev(it)->second;
    }
  };
  std::vector<FaceCover> faces;  // best first
};

namespace {

// The sans-serif faces first, as fontconfig's "sans-serif" would put them; then the rest by name.
int rank_of(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  static constexpr std::array<std::string_view, 8> preferred{"segoeui.ttf", "arial.ttf",    "tahoma.ttf",
                                                             "seguisym.ttf", "msyh.ttc",    "yugothm.ttc",
                                                             "malgun.ttf",   "seguiemj.ttf"};
  for (std::size_t i = 0; i < preferred.size(); ++i)
    if (name == preferred[i]) return int(i);
  // An unlisted name ranks 8, after all the preferred ones, which take 0 to 7.
  return int(preferred.size());
}

std::filesystem::path fonts_folder() {
  wchar_t dir[MAX_PATH];
  // When the buffer is too small the call returns the size it needs and not a length, so a result
  // of MAX_PATH or more means `dir` holds no path.
  UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::filesystem::path(dir) / L"Fonts";
}

// FreeType gives characters in ascending order and glyph 0 at the end, so neighbours merge into
// the last range and the result is sorted as has() needs. Characters 0x41, 0x42, 0x43 and 0x61
// become 0x41-0x43 and 0x61-0x61.
void cover_face(FT_Face face, std::vector<std::pair<char32_t, char32_t>>& ranges) {
  FT_UInt glyph = 0;
  FT_ULong c = FT_Get_First_Char(face, &glyph);
  while (glyph != 0) {
    if (!ranges.empty() && ranges.back().second + 1 == char32_t(c))
      ranges.back().second = char32_t(c);
    else
      ranges.emplace_back(char32_t(c), char32_t(c));
    c = FT_Get_Next_Char(face, c, &glyph);
  }
}

// Uses a FreeType library of its own, since this may run on the loading thread while another
// library is in use elsewhere. No face outlives the call: only paths, indexes and ranges are kept.
SystemFonts::Lib* load_lib() {
  auto folder = fonts_folder();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return nullptr;
  FT_Library ft = nullptr;
  if (FT_Init_FreeType(&ft) != 0) return nullptr;
  auto* lib = new SystemFonts::Lib;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    auto ext = entry.path().extension().u8string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char8_t c) { return char8_t(std::tolower(c)); });
    if (ext != u8".ttf" && ext != u8".ttc" && ext != u8".otf") continue;
    // FreeType opens narrow paths in the ANSI code page; the Fonts folder's names are ASCII.
    std::string path = entry.path().string();
    // The real count is known once the first face is open: a collection of four raises it from 1
    // to 4, and the loop goes on.
    FT_Long count = 1;
    for (FT_Long index = 0; index < count; ++index) {
      FT_Face face = nullptr;
      if (FT_New_Face(ft, path.c_str(), index, &face) != 0) break;
      count = face->num_faces;
      if (FT_IS_SCALABLE(face) && face->charmap) {
        SystemFonts::Lib::FaceCover cover{{path, int(index)}, rank_of(entry.path().filename().string()), {}};
        cover_face(face, cover.ranges);
        if (!cover.ranges.empty()) lib->faces.push_back(std::move(cover));
      }
      FT_Done_Face(face);
    }
  }
  FT_Done_FreeType(ft);
  // Faces of one collection compare equal, and the stable sort leaves them in index order.
  std::stable_sort(lib->faces.begin(), lib->faces.end(), [](const auto& a, const auto& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.file.path < b.file.path;
  });
  return lib;
}

}  // namespace

SystemFonts::Lib* SystemFonts::load() { return load_lib(); }

void SystemFonts::destroy(Lib* lib) { delete lib; }

// The faces are already sorted best first, so the first four that cover the character are the
// answer.
std::vector<SystemFontFile> SystemFonts::find(Lib& lib, char32_t cp) {
  std::vector<SystemFontFile> out;
  for (const auto& face : lib.faces) {
    if (out.size() >= 4) break;
    if (face.has(cp)) out.push_back(face.file);
  }
  return out;
}

}  // namespace kit::text
