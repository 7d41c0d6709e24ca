// One loaded face: the bytes (kept alive by a HarfBuzz blob), the FreeType face that
// rasterises it and the HarfBuzz font that shapes it. Internal to the text module.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

namespace kit::text {

struct Face {
  hb_blob_t* blob = nullptr;  // one reference held by this face
  FT_Face ft = nullptr;
  hb_face_t* hb_face = nullptr;
  hb_font_t* hb_font = nullptr;  // scaled to font units
  std::string family;
  std::uint16_t weight = 400;
  float upem = 1000;
  float ascent_em = 0;   // above the baseline, in ems
  float descent_em = 0;  // below the baseline, in ems
  bool system = false;

  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face();

  bool has_char(char32_t cp) const { return FT_Get_Char_Index(ft, cp) != 0; }
};

// Every face in the blob (a collection gives several). The blob reference is the caller's;
// each face takes its own.
std::expected<std::vector<std::unique_ptr<Face>>, std::string> load_faces(FT_Library lib, hb_blob_t* blob);

// One face of a system font file, or none when it cannot be used for drawing.
std::unique_ptr<Face> load_system_face(FT_Library lib, const std::string& path, int index);

}  // namespace kit::text
