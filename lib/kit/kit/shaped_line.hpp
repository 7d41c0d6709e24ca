// One shaped line of text: glyphs by face with their positions, and the index queries that
// caret placement, selection and hit-testing are built on. A cheap-to-copy immutable value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kit/geometry.hpp"
#include "kit/text_run.hpp"

namespace kit {

struct ShapedGlyph {
  std::uint32_t glyph_id = 0;
  Point position;         // x from the line start, y from the baseline (down), logical pixels
  std::size_t index = 0;  // byte index of the glyph's cluster in the line's text
  bool operator==(const ShapedGlyph&) const = default;
};

// Consecutive glyphs drawn with one face.
struct ShapedRun {
  FontId font;
  std::vector<ShapedGlyph> glyphs;
  bool operator==(const ShapedRun&) const = default;
};

class ShapedLine {
 public:
  // What a painter needs for each styled range: glyphs whose index lies in [start, end) take the
  // colour; the underline spans x_for_index(start) to x_for_index(end).
  struct Decoration {
    std::size_t start = 0;
    std::size_t end = 0;
    Rgba color;
    std::optional<UnderlineStyle> underline;
    bool operator==(const Decoration&) const = default;
  };

  struct Data {
    float width = 0;
    float font_size = 0;
    float ascent = 0;
    float descent = 0;
    std::size_t len = 0;
    std::vector<ShapedRun> runs;
    std::vector<Decoration> decorations;
  };

  ShapedLine();  // the empty line
  explicit ShapedLine(Data data);

  float width() const { return data_->width; }
  float font_size() const { return data_->font_size; }
  float ascent() const { return data_->ascent; }    // above the baseline, positive
  float descent() const { return data_->descent; }  // below the baseline, positive
  std::size_t len() const { return data_->len; }    // bytes of the shaped text
  const std::vector<ShapedRun>& runs() const { return data_->runs; }
  const std::vector<Decoration>& decorations() const { return data_->decorations; }

  // The left edge of the first glyph whose index is at or after `index`, or the full width
  // when there is none.
  float x_for_index(std::size_t index) const;

  // The boundary nearest to x. Walking the glyphs, at the first whose left edge is at or right
  // of x: that glyph's index when x is strictly nearer its edge than the previous glyph's edge
  // (0 and index 0 before the first glyph), else the previous glyph's index. When no edge is at
  // or right of x: len(), except that a one-byte line gives 1 only beyond half its width.
  std::size_t closest_index_for_x(float x) const;

  // The glyph under x: none when x < 0 or x >= width(); else the index of the last glyph whose
  // left edge is at or left of x, or 0 when there is none.
  std::optional<std::size_t> index_for_x(float x) const;

  bool operator==(const ShapedLine& o) const;

 private:
  std::shared_ptr<const Data> data_;
};

}  // namespace kit
