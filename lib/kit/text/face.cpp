/*
 * Builds Face objects from font bytes. Both loaders go through make_face, which opens a FreeType
 * face and a HarfBuzz font over the same blob and then reads metrics, family and weight.
 * load_faces wants every face of the file or fails with a message, while load_system_face takes
 * one face and returns null on failure. The FT_Library must outlive the faces, because their
 * destructor calls FT_Done_Face.
 */
#include "face.hpp"

#include <string>

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H
#include FT_TRUETYPE_IDS_H
#include <hb-ot.h>

namespace kit::text {

// The blob goes last, since FreeType reads its memory in place until FT_Done_Face. The null checks
// allow for a face that make_face gave up on halfway.
Face::~Face() {
  if (hb_font) hb_font_destroy(hb_font);
  if (hb_face) hb_face_destroy(hb_face);
  if (ft) FT_Done_Face(ft);
  if (blob) hb_blob_destroy(blob);
}

namespace {

// Converts big-endian UTF-16 to UTF-8; an odd last byte is ignored.
std::string utf8_of_utf16be(const FT_Byte* s, FT_UInt len) {
  std::string out;
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  };
  for (FT_UInt i = 0; i + 1 < len; i += 2) {
    char32_t u = char32_t(s[i] << 8 | s[i + 1]);
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < len) {
      char32_t lo = char32_t(s[i + 2] << 8 | s[i + 3]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        // D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which put() writes as F0 9F
        // 98 80.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    put(u);
  }
  return out;
}

// The family the face calls itself: the typographic family, else the legacy one; Windows
// English names first, then any Unicode name, then a Macintosh Roman one.
std::string family_name(FT_Face ft) {
  FT_UInt count = FT_Get_Sfnt_Name_Count(ft);
  // The id is the outer loop, so a typographic family of the lowest rank still beats a legacy
  // family of the highest.
  for (FT_UShort id : {FT_UShort(TT_NAME_ID_TYPOGRAPHIC_FAMILY), FT_UShort(TT_NAME_ID_FONT_FAMILY)}) {
    int best_rank = 0;
    std::string best;
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName n;
      if (FT_Get_Sfnt_Name(ft, i, &n) != 0 || n.name_id != id || n.string_len == 0) continue;
      int rank = 0;
      if (n.platform_id == TT_PLATFORM_MICROSOFT && (n.encoding_id == TT_MS_ID_UNICODE_CS || n.encoding_id == TT_MS_ID_UCS_4))
        rank = n.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES ? 4 : 3;
      else if (n.platform_id == TT_PLATFORM_APPLE_UNICODE)
        rank = 2;
      else if (n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN)
        rank = 1;
      // Rank 0 marks an encoding that is not read and never passes this test. Among equal ranks
      // the first record wins.
      if (rank <= best_rank) continue;
      best_rank = rank;
      best = rank >= 2 ? utf8_of_utf16be(n.string, n.string_len)
                       : std::string(reinterpret_cast<const char*>(n.string), n.string_len);
    }
    if (!best.empty()) return best;
  }
  // FreeType's own family name may be null, which must not reach std::string.
  return ft->family_name ? ft->family_name : "";
}

std::uint16_t weight_class(FT_Face ft) {
  auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
  // FreeType sets version to 0xFFFF when the font has no usable OS/2 table; the bold style flag
  // then decides between 700 and 400.
  if (os2 && os2->version != 0xFFFF && os2->usWeightClass > 0) {
    std::uint16_t w = os2->usWeightClass;
    return w < 10 ? std::uint16_t(w * 100) : w;  // a few old fonts store 1..9
  }
  return (ft->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
}

// On failure returns null with the FreeType code in error. The caller keeps its own blob reference
// either way.
std::unique_ptr<Face> make_face(FT_Library lib, hb_blob_t* blob, FT_Long index, FT_Error& error) {
  unsigned size = 0;
  const char* data = hb_blob_get_data(blob, &size);
  auto face = std::make_unique<Face>();
  error = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data), FT_Long(size), index, &face->ft);
  if (error) {
    // Keeps the destructor from passing a face that was never opened to FT_Done_Face.
    face->ft = nullptr;
    return nullptr;
  }
  face->blob = hb_blob_reference(blob);
  face->hb_face = hb_face_create(blob, unsigned(index));
  face->hb_font = hb_font_create(face->hb_face);
  unsigned upem = hb_face_get_upem(face->hb_face);
  // With the scale equal to the units per em, HarfBuzz positions come out in font units, and
  // dividing by upem gives ems.
  hb_font_set_scale(face->hb_font, int(upem), int(upem));
  face->upem = float(upem);
  hb_position_t asc = 0, desc = 0;
  hb_ot_metrics_get_position_with_fallback(face->hb_font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &asc);
  hb_ot_metrics_get_position_with_fallback(face->hb_font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &desc);
  face->ascent_em = float(asc) / face->upem;
  // The descender is normally negative, so it is negated: with upem 1000, -200 becomes 0.2.
  face->descent_em = float(-desc) / face->upem;
  face->family = family_name(face->ft);
  face->weight = weight_class(face->ft);
  return face;
}

}  // namespace

std::expected<std::vector<std::unique_ptr<Face>>, std::string> load_faces(FT_Library lib, hb_blob_t* blob) {
  FT_Error error = 0;
  auto first = make_face(lib, blob, 0, error);
  if (!first) return std::unexpected("not a font (FreeType error " + std::to_string(error) + ")");
  // FreeType also opens formats without sfnt tables, such as Type 1.
  if (!FT_IS_SFNT(first->ft)) return std::unexpected("not a TrueType or OpenType font");
  FT_Long count = first->ft->num_faces;
  std::vector<std::unique_ptr<Face>> out;
  out.push_back(std::move(first));
  // The first face tells how many there are. One bad face fails the whole file, and the faces
  // already loaded are released with out.
  for (FT_Long i = 1; i < count; ++i) {
    auto f = make_face(lib, blob, i, error);
    if (!f) return std::unexpected("face " + std::to_string(i) + " of " + std::to_string(count) +
                                      " does not load (FreeType error " + std::to_string(error) + ")");
    out.push_back(std::move(f));
  }
  return out;
}

std::unique_ptr<Face> load_system_face(FT_Library lib, const std::string& path, int index) {
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) return nullptr;
  FT_Error error = 0;
  auto face = make_face(lib, blob, index, error);
  // A successful face holds its own reference, so this leaves it as the owner; after a failure it
  // drops the last one.
  hb_blob_destroy(blob);
  // Bitmap-only faces (colour emoji) cannot be drawn as coverage at any size.
  if (!face || !FT_IS_SFNT(face->ft) || !FT_IS_SCALABLE(face->ft)) return nullptr;
  face->system = true;
  return face;
}

}  // namespace kit::text
