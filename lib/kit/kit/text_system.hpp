// Fonts from bytes, family/weight matching, fallback, shaping of styled runs into lines,
// wrapping, and glyph rasterisation. One TextSystem per application; it is safe to call from
// several threads (one lock inside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/geometry.hpp"
#include "kit/shaped_line.hpp"
#include "kit/text_run.hpp"

namespace kit {

// An 8-bit coverage mask in device pixels. left/top place it relative to the pen position:
// left is to the right of the pen, top above the baseline. Empty (0 x 0) for blank glyphs.
struct GlyphRaster {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  std::vector<std::uint8_t> alpha;  // width * height, row by row
  bool empty() const { return width == 0 || height == 0; }
};

class TextSystem {
 public:
  TextSystem();
  ~TextSystem();
  TextSystem(const TextSystem&) = delete;
  TextSystem& operator=(const TextSystem&) = delete;

  // Loads the system-font fallback (fontconfig) on a worker now rather than at the first
  // character that needs it, which would be in the middle of a frame.
  void preload_system_fonts();

  // Registers every face of every file, or nothing: when one file is not a font, none of the
  // list is kept and the error names that file. A collection file gives all of its faces.
  std::expected<void, std::string> add_fonts(std::vector<std::vector<std::uint8_t>> files);

  // Exact family (case-sensitive), then the nearest weight by the CSS matching rule.
  // Only registered fonts take part, never system fallbacks.
  std::optional<FontId> resolve_font(const Font& font) const;

  // The family and weight a face was registered with (also for system fallback faces).
  std::optional<Font> font_of(FontId id) const;
  // The face the shaper would draw `cp` with when `primary` is wanted: primary, its family,
  // the other registered fonts, then system fonts. Primary again when nothing has it.
  FontId face_for_char(FontId primary, char32_t cp) const;

  // One line, no wrapping. Runs cover the text in order; bytes past the runs take the last
  // run's style. Positions are logical pixels at `font_size`.
  ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun> runs);

  // A paragraph: hard breaks at '\n', soft breaks at line-break opportunities so that each line
  // fits `wrap_width` (a word longer than the width is broken between characters). Lines hold
  // neither the '\n' nor the spaces at a soft break. "" gives one empty line.
  std::vector<ShapedLine> shape_text(std::string_view text, float font_size, std::span<const TextRun> runs,
                                     std::optional<float> wrap_width);
  // The same paragraph in at most `max_lines` lines (at least one). When it needs more, the last
  // line kept is cut after the last whole character (spaces before the cut dropped) that leaves
  // room within `wrap_width` for an ellipsis "…", in the style of the text before it, and ends
  // with the ellipsis.
  std::vector<ShapedLine> shape_text_clamped(std::string_view text, float font_size, std::span<const TextRun> runs,
                                             std::optional<float> wrap_width, std::size_t max_lines);

  // Distances above and below the baseline (both positive), logical pixels at `size`.
  float ascent(FontId font, float size) const;
  float descent(FontId font, float size) const;

  // None for an unknown face or a glyph that does not load.
  std::optional<GlyphRaster> rasterize_glyph(FontId font, std::uint32_t glyph_id, float size_px,
                                             float subpixel_x) const;

  // Shaped lines are kept while they are used: a line not asked for during one whole frame is
  // dropped at the end of the next.
  void end_frame();
  std::size_t cached_lines() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kit
