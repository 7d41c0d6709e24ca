/*
 * Answers position queries on a shaped line by walking its runs and glyphs in stored order. The
 * data is immutable behind a shared pointer, which both constructors set, so the queries read it
 * without a null check.
 */
#include "kit/shaped_line.hpp"

namespace kit {

namespace {
// All default-built lines share this one object.
const std::shared_ptr<const ShapedLine::Data>& empty_data() {
  static const auto data = std::make_shared<const ShapedLine::Data>();
  return data;
}
}  // namespace

ShapedLine::ShapedLine() : data_(empty_data()) {}

ShapedLine::ShapedLine(Data data) : data_(std::make_shared<const Data>(std::move(data))) {}

// An index inside a cluster gives the next glyph: with glyphs at 0 and 3, index 1 returns the x of
// 3.
float ShapedLine::x_for_index(std::size_t index) const {
  for (const ShapedRun& run : data_->runs)
    for (const ShapedGlyph& g : run.glyphs)
      if (g.index >= index) return g.position.x;
  return data_->width;
}

std::size_t ShapedLine::closest_index_for_x(float x) const {
  std::size_t prev_index = 0;
  float prev_x = 0;
  for (const ShapedRun& run : data_->runs) {
    for (const ShapedGlyph& g : run.glyphs) {
      // With glyphs at x 0 and 10, 6 picks the second and 4 the first; a tie at 5 stays with the
      // earlier one.
      if (g.position.x >= x) return g.position.x - x < x - prev_x ? g.index : prev_index;
      prev_index = g.index;
      prev_x = g.position.x;
    }
  }
  if (data_->len == 1) return x > data_->width / 2 ? 1 : 0;
  return data_->len;
}

std::optional<std::size_t> ShapedLine::index_for_x(float x) const {
  // The right edge is exclusive, so a line of zero width has no index.
  if (x < 0 || x >= data_->width) return std::nullopt;
  std::size_t found = 0;
  for (const ShapedRun& run : data_->runs)
    for (const ShapedGlyph& g : run.glyphs)
      if (g.position.x <= x) found = g.index;
  return found;
}

bool ShapedLine::operator==(const ShapedLine& o) const {
  // Lines sharing data skip the deep comparison.
  if (data_ == o.data_) return true;
  const Data& a = *data_;
  const Data& b = *o.data_;
  return a.width == b.width && a.font_size == b.font_size && a.ascent == b.ascent && a.descent == b.descent &&
         a.len == b.len && a.runs == b.runs && a.decorations == b.decorations;
}

}  // namespace kit
