/*
 * Turns styled UTF-8 text into positioned glyphs, wrapped lines and glyph bitmaps. shape() cuts a
 * line into segments of one face, picked by face_for() from the registered fonts and then the
 * system's, and has HarfBuzz shape each. paragraph() splits text at newlines, and wrap_line()
 * measures each line shaped whole before shaping its pieces. Results are kept in two frame caches,
 * which add_fonts() empties. The public calls take one mutex and then work through Impl, whose
 * methods expect it to be held.
 */
#include "kit/text_system.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "breaks.hpp"
#include "face.hpp"
#include FT_OUTLINE_H
#include "frame_cache.hpp"
#include "kit/text_font_match.hpp"
#include "system_fonts.hpp"

namespace kit {

using text::Face;

namespace {

// Characters that belong to the character before them and must be shaped with its face.
bool continues_cluster(UChar32 c) {
  // Joiners, skin-tone modifiers and tag characters are not marks by their Unicode category, so
  // the category test below would miss them.
  if (c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
      (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F))
    return true;
  auto t = u_charType(c);
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
}

// Moves an offset inside a character forward to the next character's first byte, or to the end of
// the text. In "é" (C3 A9) offset 1 becomes 2.
std::size_t snap_to_char(std::string_view s, std::size_t i) {
  while (i < s.size() && (std::uint8_t(s[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// The style used when the caller gives no runs. It is static because slice() keeps a pointer to
// it.
const TextRun& default_run() {
  static const TextRun run{0, Font{}, Rgba::black(), std::nullopt};
  return run;
}

// The runs made to cover exactly the text: clipped at its end, cut on character boundaries,
// the last one stretched over whatever the runs left out. Empty runs are dropped.
std::vector<TextRun> cover(std::string_view text, std::span<const TextRun> runs) {
  // For ten bytes of text, runs of 4 and 3 come out as 4 and 6.
  std::vector<TextRun> out;
  std::size_t pos = 0;
  for (const TextRun& r : runs) {
    if (pos >= text.size()) break;
    // A run that ends inside a character takes the whole of it, and the next run is counted from
    // there. In "éa", runs of 1 and 1 become "é" (2 bytes) and "a".
    std::size_t end = snap_to_char(text, std::min(text.size(), pos + r.len));
    if (end == pos) continue;
    out.push_back(r);
    out.back().len = end - pos;
    pos = end;
  }
  if (pos < text.size()) {
    // No run covered anything, so the last given style, or the default, is taken with length zero
    // before the whole text is added to it.
    if (out.empty()) {
      out.push_back(runs.empty() ? default_run() : runs.back());
      out.back().len = 0;
    }
    out.back().len += text.size() - pos;
  }
  return out;
}

// The runs of bytes [a, b) of covered runs; for an empty range, one empty run with the style
// found at a, so that the empty line still knows its font.
std::vector<TextRun> slice(std::span<const TextRun> covered, std::span<const TextRun> given, std::size_t a,
                           std::size_t b) {
  std::vector<TextRun> out;
  std::size_t pos = 0;
  const TextRun* at_a = nullptr;
  for (const TextRun& r : covered) {
    std::size_t s = pos, e = pos + r.len;
    pos = e;
    // A position on the border of two runs belongs to the second, since the first must end beyond
    // `a` to count.
    if (!at_a && a < e) at_a = &r;
    // The overlap of this run with the range: runs of 4 and 6 sliced at [2, 7) give lengths 2 and
    // 3.
    std::size_t lo = std::max(s, a), hi = std::min(e, b);
    if (lo < hi) {
      out.push_back(r);
      out.back().len = hi - lo;
    }
  }
  if (out.empty()) {
    // `at_a` is missing when `a` is the end of the text, where the last run's style carries on.
    // With no text at all there are no covered runs, and the first given run decides.
    const TextRun* style = at_a ? at_a : !covered.empty() ? &covered.back() : !given.empty() ? &given.front() : &default_run();
    out.push_back(*style);
    out.back().len = 0;
  }
  return out;
}

}  // namespace

// State and work behind the public class. Nothing in here locks, and the mutex is not recursive,
// so these methods must not call back into TextSystem's public ones.
struct TextSystem::Impl {
  std::mutex mu;
  FT_Library ft = nullptr;
  hb_buffer_t* buffer = nullptr;
  // A FontId is an index into this list, so faces are only appended, never removed or reordered,
  // until destruction. Registered and system faces share it and are told apart by `system`.
  std::vector<std::unique_ptr<Face>> faces;
  text::SystemFonts system_fonts;
  // The outcome of the system lookup for a character. An empty value records that no system face
  // has it, so the search is not repeated.
  std::unordered_map<char32_t, std::optional<std::uint32_t>> system_face_for_char;
  // Faces loaded from system files by path and index, with an empty value for a file that could
  // not be used. Unlike the map above it survives add_fonts(), because the ids stay valid and a
  // file need not be loaded twice.
  std::map<std::pair<std::string, int>, std::optional<std::uint32_t>> system_files;
  text::Breaks breaks;
  text::FrameCache<ShapedLine> lines;
  // A paragraph's lines and, for each, the byte offset in the paragraph where it starts.
  struct Paragraph {
    std::vector<ShapedLine> lines;
    // Kept apart because the starts cannot be summed from line lengths: newlines and the spaces
    // dropped at a wrap belong to no line.
    std::vector<std::size_t> starts;
  };
  text::FrameCache<Paragraph> paragraphs;

  Impl() {
    FT_Init_FreeType(&ft);
    buffer = hb_buffer_create();
  }
  ~Impl() {
    // The faces go first, since FT_Done_FreeType also frees the FreeType faces still open in the
    // library and would leave them holding dead handles.
    faces.clear();
    hb_buffer_destroy(buffer);
    if (ft) FT_Done_FreeType(ft);
  }

  const Face* face(FontId id) const { return id.value < faces.size() ? faces[id.value].get() : nullptr; }

  // Exact family match among registered faces, then the nearest weight. System faces are skipped,
  // so a fallback loaded earlier never answers for a requested family. nearest_weight() gives a
  // position in the filtered list, which `ids` maps back: if faces 0 and 3 match with weights 400
  // and 700, asking for 600 gives position 1 and so face 3.
  std::optional<std::uint32_t> resolve(const Font& font) const {
    std::vector<std::uint16_t> weights;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < faces.size(); ++i) {
      if (faces[i]->system || faces[i]->family != font.family) continue;
      weights.push_back(faces[i]->weight);
      ids.push_back(i);
    }
    auto k = nearest_weight(weights, font.weight);
    if (!k) return std::nullopt;
    return ids[*k];
  }

  // An unknown family draws with the first registered family, at the nearest weight.
  std::optional<std::uint32_t> primary_for(const Font& font) const {
    if (auto id = resolve(font)) return id;
    for (const auto& f : faces)
      if (!f->system) return resolve(Font{f->family, font.weight});
    return std::nullopt;
  }

  std::optional<std::uint32_t> system_face(const text::SystemFontFile& file) {
    auto key = std::make_pair(file.path, file.index);
    if (auto it = system_files.find(key); it != system_files.end()) return it->second;
    std::optional<std::uint32_t> id;
    if (auto f = text::load_system_face(ft, file.path, file.index)) {
      id = std::uint32_t(faces.size());
      faces.push_back(std::move(f));
    }
    system_files.emplace(key, id);
    return id;
  }

  // Tries the primary face, then its family's other faces, then the other registered families in
  // order of registration, and last the system. If nothing has the character the primary is
  // returned and draws its missing glyph. `primary` must be a valid index.
  std::uint32_t face_for(std::uint32_t primary, char32_t cp) {
    const Face& p = *faces[primary];
    if (p.has_char(cp)) return primary;
    for (std::uint32_t i = 0; i < faces.size(); ++i)
      if (!faces[i]->system && i != primary && faces[i]->family == p.family && faces[i]->has_char(cp)) return i;
    for (std::uint32_t i = 0; i < faces.size(); ++i)
      if (!faces[i]->system && faces[i]->family != p.family && faces[i]->has_char(cp)) return i;
    // No registered face has the character at this point, so the answer does not depend on
    // `primary` and the character alone is enough as the key.
    if (auto it = system_face_for_char.find(cp); it != system_face_for_char.end()) return it->second.value_or(primary);
    std::optional<std::uint32_t> found;
    // A system face already loaded saves asking fontconfig again for every character of a script.
    for (std::uint32_t i = 0; i < faces.size() && !found; ++i)
      if (faces[i]->system && faces[i]->has_char(cp)) found = i;
    if (!found) {
      for (const auto& file : system_fonts.fonts_for(cp)) {
        auto id = system_face(file);
        // A listed file may fail to load, or its loaded face may lack the character after all, so
        // the next candidate is tried.
        if (id && faces[*id]->has_char(cp)) {
          found = id;
          break;
        }
      }
    }
    system_face_for_char.emplace(cp, found);
    return found.value_or(primary);
  }

  // Shapes bytes [a, b) with one face and appends the glyphs to `runs`. `pen` is the x reached so
  // far on the line and carries on from segment to segment, in double so that rounding does not
  // build up.
  void shape_segment(std::string_view text, std::size_t a, std::size_t b, std::uint32_t face_id, float size,
                     double& pen, std::vector<ShapedRun>& runs) {
    const Face& f = *faces[face_id];
    hb_buffer_clear_contents(buffer);
    // HarfBuzz gets the whole text with the segment marked in it: it can see the neighbouring
    // characters, and the cluster values are byte offsets in the line, not in the segment.
    hb_buffer_add_utf8(buffer, text.data(), int(text.size()), unsigned(a), int(b - a));
    // Lines are laid out left to right in logical order; the index queries rely on it.
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(f.hb_font, buffer, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &n);
    if (n == 0) return;
    if (runs.empty() || runs.back().font.value != face_id) runs.push_back({FontId{face_id}, {}});
    auto& glyphs = runs.back().glyphs;
    // From font units to the font size: at 1000 units per em and size 20, an advance of 500 moves
    // the pen by 10.
    const double scale = double(size) / f.upem;
    for (unsigned k = 0; k < n; ++k) {
      // HarfBuzz's y grows upwards and the line's grows downwards, hence the minus sign.
      glyphs.push_back({info[k].codepoint,
                        Point{float(pen + pos[k].x_offset * scale), float(-pos[k].y_offset * scale)},
                        std::size_t(info[k].cluster)});
      pen += pos[k].x_advance * scale;
    }
  }

  // Shapes a single line without breaking it. The characters are walked run by run, a segment
  // stays open while the face is the same, and it is shaped once a character needs another face or
  // the text ends.
  ShapedLine shape(std::string_view text, float size, std::span<const TextRun> runs) {
    text::CacheKeyView key{text, size, runs, std::nullopt};
    if (const ShapedLine* hit = lines.find(key)) return *hit;

    ShapedLine::Data d;
    d.font_size = size;
    d.len = text.size();
    std::vector<TextRun> covered = cover(text, runs);
    // Segments of one face run across run boundaries: colours and underlines do not change
    // shaping, so kerning and ligatures carry on between them.
    double pen = 0;
    constexpr std::uint32_t none = UINT32_MAX;
    std::uint32_t current = none, current_primary = none;
    std::size_t seg = 0, start = 0;
    for (const TextRun& r : covered) {
      std::size_t end = start + r.len;
      d.decorations.push_back({start, end, r.color, r.underline});
      auto primary = primary_for(r.font);  // none only while no font is registered
      std::int32_t i = std::int32_t(start);
      while (primary && std::size_t(i) < end) {
        std::size_t at = std::size_t(i);
        UChar32 c = 0;
        U8_NEXT(text.data(), i, std::int32_t(end), c);
        // U8_NEXT gives a negative value for malformed UTF-8; a face is then looked up for the
        // replacement character.
        if (c < 0) c = 0xFFFD;
        // A mark stays with the face of its base. A space stays too if that face has one, so words
        // in a fallback script are not split at each space: "日 本" is one segment and not three.
        // When the wanted font changes the choice starts afresh.
        bool sticks = current != none && current_primary == *primary &&
                      (continues_cluster(c) || (u_isUWhiteSpace(c) && faces[current]->has_char(char32_t(c))));
        std::uint32_t f = sticks ? current : face_for(*primary, char32_t(c));
        // The open segment covers [seg, at) and is shaped before the new face takes over at this
        // character.
        if (current != none && f != current) {
          shape_segment(text, seg, at, current, size, pen, d.runs);
          seg = at;
        }
        if (current == none) seg = at;
        current = f;
        current_primary = *primary;
      }
      start = end;
    }
    // The covered runs reach the end of the text, so the last segment does too. With no text or no
    // registered font nothing was opened, and the width stays zero.
    if (current != none) shape_segment(text, seg, text.size(), current, size, pen, d.runs);
    d.width = float(pen);

    // The line's metrics are those of the fonts its runs ask for, not of fallbacks.
    auto metrics = [&](const Font& font) {
      if (auto id = primary_for(font)) {
        d.ascent = std::max(d.ascent, faces[*id]->ascent_em * size);
        d.descent = std::max(d.descent, faces[*id]->descent_em * size);
      }
    };
    for (const TextRun& r : covered) metrics(r.font);
    // An empty line has no covered runs and takes its height from the first run given.
    if (covered.empty()) metrics(runs.empty() ? default_run().font : runs.front().font);

    return lines.insert(key, ShapedLine(std::move(d)));
  }

  // The lines of one hard line starting at byte `base` of the paragraph, appended to `out`.
  void wrap_line(std::string_view line, float size, std::span<const TextRun> runs, std::optional<float> wrap,
                 std::size_t base, Paragraph& out) {
    // Fitting is measured on the line shaped whole; the pieces are shaped separately only when
    // they are emitted.
    ShapedLine full = shape(line, size, runs);
    if (!wrap || full.width() <= *wrap) {
      out.lines.push_back(full);
      out.starts.push_back(base);
      return;
    }
    const float width = *wrap;
    std::vector<TextRun> covered = cover(line, runs);
    // x of every byte offset, as x_for_index gives it, in one pass.
    std::vector<float> xs(line.size() + 1, full.width());
    {
      std::vector<const ShapedGlyph*> glyphs;
      for (const ShapedRun& r : full.runs())
        for (const ShapedGlyph& g : r.glyphs) glyphs.push_back(&g);
      std::size_t j = 0;
      for (std::size_t b = 0; b <= line.size(); ++b) {
        while (j < glyphs.size() && glyphs[j]->index < b) ++j;
        // Each offset takes the x of the first glyph at or after it, and those past the last glyph
        // keep the full width. If an "fi" ligature starts at 0 and the next glyph is at byte 2
        // with x 12, offsets 1 and 2 both get 12. This needs glyph indexes that ascend.
        if (j < glyphs.size()) xs[b] = glyphs[j]->position.x;
      }
    }
    auto w = [&](std::size_t s, std::size_t e) { return xs[e] - xs[s]; };
    // Blanks at the end of a piece do not count towards its width, so they never push a word to
    // the next line.
    auto trim = [&](std::size_t s, std::size_t e) {
      while (e > s && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      return e;
    };
    auto emit = [&](std::size_t s, std::size_t e) {
      auto part = slice(covered, runs, s, e);
      out.lines.push_back(shape(line.substr(s, e - s), size, part));
      out.starts.push_back(base + s);
    };
    const std::vector<std::size_t> opportunities = breaks.line_opportunities(line);
    std::vector<std::size_t> graphemes;
    std::size_t s = 0, first = 0;  // opportunities before `first` lie at or before s
    while (s < line.size()) {
      // The rest fits once its trailing blanks are ignored. They stay in the emitted text here,
      // while a line ended by a wrap loses them.
      if (w(s, trim(s, line.size())) <= width) {
        emit(s, line.size());
        break;
      }
      while (first < opportunities.size() && opportunities[first] <= s) ++first;
      // Takes the last opportunity that still fits. With characters 10 wide and a limit of 75,
      // "aaa bbb ccc" can break at 4 and 8: both fit, at 30 and 70 without the trailing space, so
      // bytes 0 to 7 are emitted and the next line starts at 8.
      std::optional<std::size_t> best;
      for (std::size_t k = first; k < opportunities.size(); ++k) {
        std::size_t o = opportunities[k];
        if (o >= line.size() || w(s, trim(s, o)) > width) break;
        best = o;
      }
      if (best) {
        // Spaces alone (left over after a broken word) make no line of their own.
        if (trim(s, *best) > s) emit(s, trim(s, *best));
        s = *best;
        continue;
      }
      // A word wider than the line: break it between characters, at least one per line.
      if (graphemes.empty()) graphemes = breaks.graphemes(line);
      std::optional<std::size_t> cut;
      for (std::size_t g : graphemes) {
        if (g <= s) continue;
        // The first boundary after `s` is taken even if it is too wide. That keeps `cut` set and
        // moves `s` forward on each round, so the loop ends however narrow the width.
        if (cut && w(s, g) > width) break;
        cut = g;
      }
      emit(s, *cut);
      s = *cut;
    }
  }

  // Splits at newlines and wraps each part. The reference points into the cache, so callers use or
  // copy it before they release the lock.
  const Paragraph& paragraph(std::string_view text, float font_size, std::span<const TextRun> runs,
                             std::optional<float> wrap_width) {
    text::CacheKeyView key{text, font_size, runs, wrap_width};
    if (const auto* hit = paragraphs.find(key)) return *hit;
    std::vector<TextRun> covered = cover(text, runs);
    Paragraph out;
    std::size_t start = 0;
    while (true) {
      std::size_t nl = text.find('\n', start);
      std::size_t end = nl == std::string_view::npos ? text.size() : nl;
      // The carriage return of a CRLF pair is left out of the line. "ab\r\n" gives "ab" and then
      // an empty line, since text after the last newline counts as a line even when there is none;
      // empty text likewise gives one.
      std::size_t content_end = end > start && text[end - 1] == '\r' ? end - 1 : end;
      auto part = slice(covered, runs, start, content_end);
      wrap_line(text.substr(start, content_end - start), font_size, part, wrap_width, start, out);
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    return paragraphs.insert(key, std::move(out));
  }

  // Line `k` of the paragraph, cut so that it ends in the ellipsis within `wrap` (when given).
  ShapedLine ellipsized(std::string_view text, float font_size, std::span<const TextRun> runs,
                        std::optional<float> wrap, const Paragraph& p, std::size_t k) {
    static constexpr std::string_view kEllipsis = "\u2026";
    const std::size_t start = p.starts[k];
    const std::string_view line = text.substr(start, p.lines[k].len());
    std::vector<TextRun> covered = cover(text, runs);
    // The text before a cut at `e` with the ellipsis after it, in the style of the text before it.
    auto with_ellipsis = [&](std::size_t e) {
      std::vector<TextRun> part = slice(covered, runs, start, start + e);
      // The ellipsis is added to the last run, so the runs again cover the joined text exactly. At
      // a cut of 0 that run is the empty one slice() returns, and the ellipsis still has a style.
      part.back().len += kEllipsis.size();
      std::string joined(line.substr(0, e));
      joined += kEllipsis;
      return shape(joined, font_size, part);
    };
    // Cuts lie between graphemes and are tried from the longest, so the first that fits keeps the
    // most text. Without a wrap width the whole line stays. At 0 the ellipsis is returned alone,
    // even if it is too wide.
    std::vector<std::size_t> cuts{0};
    for (std::size_t g : breaks.graphemes(line)) cuts.push_back(g);
    std::optional<std::size_t> tried;
    for (std::size_t i = cuts.size(); i-- > 0;) {
      std::size_t e = cuts[i];
      while (e > 0 && (line[e - 1] == ' ' || line[e - 1] == '\t')) --e;
      // Several cuts can trim to the same end: in "ab  " the cuts 4, 3 and 2 all give 2, which is
      // shaped once.
      if (tried == e) continue;
      tried = e;
      ShapedLine out = with_ellipsis(e);
      if (!wrap || out.width() <= *wrap || e == 0) return out;
    }
    return with_ellipsis(0);
  }
};

TextSystem::TextSystem() : impl_(std::make_unique<Impl>()) {}
TextSystem::~TextSystem() = default;

void TextSystem::preload_system_fonts() {
  std::lock_guard lock(impl_->mu);
  impl_->system_fonts.start_loading();
}

std::expected<void, std::string> TextSystem::add_fonts(std::vector<std::vector<std::uint8_t>> files) {
  std::lock_guard lock(impl_->mu);
  // Faces are collected here and registered only after all files have loaded, so an error in one
  // leaves the system as it was.
  std::vector<std::unique_ptr<Face>> loaded;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The blob owns the bytes from here on; every face keeps a reference to it.
    auto* bytes = new std::vector<std::uint8_t>(std::move(files[i]));
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes->data()), unsigned(bytes->size()),
                                     HB_MEMORY_MODE_READONLY, bytes,
                                     [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
    auto faces = text::load_faces(impl_->ft, blob);
    // Drops the reference from creation before the error check. If no face took one, this frees
    // the bytes.
    hb_blob_destroy(blob);
    if (!faces) return std::unexpected("font " + std::to_string(i + 1) + " of " + std::to_string(files.size()) + ": " + faces.error());
    for (auto& f : *faces) loaded.push_back(std::move(f));
  }
  for (auto& f : loaded) impl_->faces.push_back(std::move(f));
  // New faces can change how runs resolve and which fallback a character takes.
  impl_->system_face_for_char.clear();
  impl_->lines.clear();
  impl_->paragraphs.clear();
  return {};
}

// Unlike shaping, this does not fall back to another family: an unregistered one gives nothing.
std::optional<FontId> TextSystem::resolve_font(const Font& font) const {
  std::lock_guard lock(impl_->mu);
  if (auto id = impl_->resolve(font)) return FontId{*id};
  return std::nullopt;
}

std::optional<Font> TextSystem::font_of(FontId id) const {
  std::lock_guard lock(impl_->mu);
  const Face* f = impl_->face(id);
  if (!f) return std::nullopt;
  return Font{f->family, f->weight};
}

// Although const, this can load a system face and append it to the list. An unknown primary comes
// back unchanged.
FontId TextSystem::face_for_char(FontId primary, char32_t cp) const {
  std::lock_guard lock(impl_->mu);
  if (!impl_->face(primary)) return primary;
  return FontId{impl_->face_for(primary.value, cp)};
}

ShapedLine TextSystem::shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) {
  std::lock_guard lock(impl_->mu);
  return impl_->shape(text, font_size, runs);
}

std::vector<ShapedLine> TextSystem::shape_text(std::string_view text, float font_size, std::span<const TextRun> runs,
                                               std::optional<float> wrap_width) {
  std::lock_guard lock(impl_->mu);
  return impl_->paragraph(text, font_size, runs, wrap_width).lines;
}

std::vector<ShapedLine> TextSystem::shape_text_clamped(std::string_view text, float font_size,
                                                       std::span<const TextRun> runs, std::optional<float> wrap_width,
                                                       std::size_t max_lines) {
  std::lock_guard lock(impl_->mu);
  // A limit of zero is treated as one line.
  max_lines = std::max<std::size_t>(1, max_lines);
  const Impl::Paragraph& p = impl_->paragraph(text, font_size, runs, wrap_width);
  if (p.lines.size() <= max_lines) return p.lines;
  // Of five lines with a limit of three, the first two are kept as they are and the third is
  // rebuilt to end in the ellipsis.
  std::vector<ShapedLine> out(p.lines.begin(), p.lines.begin() + std::ptrdiff_t(max_lines - 1));
  out.push_back(impl_->ellipsized(text, font_size, runs, wrap_width, p, max_lines - 1));
  return out;
}

float TextSystem::ascent(FontId font, float size) const {
  std::lock_guard lock(impl_->mu);
  const Face* f = impl_->face(font);
  return f ? f->ascent_em * size : 0;
}

float TextSystem::descent(FontId font, float size) const {
  std::lock_guard lock(impl_->mu);
  const Face* f = impl_->face(font);
  return f ? f->descent_em * size : 0;
}

// Sets the size on the shared FreeType face and renders into its one glyph slot, so the lock is
// held until the pixels have been copied out.
std::optional<GlyphRaster> TextSystem::rasterize_glyph(FontId font, std::uint32_t glyph_id, float size_px,
                                                       float subpixel_x) const {
  std::lock_guard lock(impl_->mu);
  const Face* f = impl_->face(font);
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!f || !(size_px > 0)) return std::nullopt;
  FT_Face ft = f->ft;
  // FreeType takes sizes in 64ths of a point, and at 72 dpi a point is a pixel: 13.5 becomes 864.
  if (FT_Set_Char_Size(ft, 0, FT_F26Dot6(std::lround(size_px * 64)), 72, 72)) return std::nullopt;
  // Light hinting keeps the unhinted advances the shaper placed the glyphs with.
  if (FT_Load_Glyph(ft, glyph_id, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_LIGHT)) return std::nullopt;
  FT_GlyphSlot slot = ft->glyph;
  if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
    float frac = std::clamp(subpixel_x, 0.0f, 1.0f);
    // The outline is moved before rendering, so the fraction shows in the coverage: 0.25 of a
    // pixel is 16 units.
    FT_Outline_Translate(&slot->outline, FT_Pos(std::lround(frac * 64)), 0);
  }
  if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return std::nullopt;
  const FT_Bitmap& bm = slot->bitmap;
  GlyphRaster out;
  out.left = slot->bitmap_left;
  out.top = slot->bitmap_top;
  // A glyph without ink, such as a space, gives an empty raster; no value at all means failure.
  if (bm.width == 0 || bm.rows == 0) return out;
  out.width = int(bm.width);
  out.height = int(bm.rows);
  out.alpha.resize(std::size_t(out.width) * std::size_t(out.height));
  for (int y = 0; y < out.height; ++y) {
    // Rows in FreeType's bitmap may be padded, so each is found through the pitch and packed
    // tightly in the output.
    const unsigned char* row = bm.buffer + std::ptrdiff_t(y) * bm.pitch;
    for (int x = 0; x < out.width; ++x) {
      std::uint8_t v = 0;
      // Grey bitmaps hold a byte per pixel, and mono ones a bit per pixel with the highest first:
      // x = 10 is mask 0x20 of byte 1.
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
        v = row[x];
      else if (bm.pixel_mode == FT_PIXEL_MODE_MONO)
        v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      out.alpha[std::size_t(y) * std::size_t(out.width) + std::size_t(x)] = v;
    }
  }
  return out;
}

void TextSystem::end_frame() {
  std::lock_guard lock(impl_->mu);
  impl_->lines.end_frame();
  impl_->paragraphs.end_frame();
}

std::size_t TextSystem::cached_lines() const {
  std::lock_guard lock(impl_->mu);
  return impl_->lines.size();
}

}  // namespace kit
