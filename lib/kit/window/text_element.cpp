/*
 * Measures and paints a block of text. The layout request captures the text and the current style
 * in shared state, which the measuring callback and the later paint both shape from. Painting
 * shapes again at the final width, so the two passes must wrap alike.
 */
#include "kit/text_element.hpp"

#include <algorithm>
#include <cmath>

#include "kit/text_system.hpp"
#include "kit/window.hpp"

namespace kit {

struct Text::Shared {
  std::string text;
  TextStyle style;
  TextSystem* system = nullptr;

  std::vector<ShapedLine> shape(std::optional<float> wrap) const {
    TextRun run{text.size(), style.font(), style.color, std::nullopt};
    // NoWrap drops the limit here, so measuring and painting both obey it.
    if (style.white_space == WhiteSpace::NoWrap) wrap.reset();
    return system->shape_text(text, style.font_size, std::span<const TextRun>(&run, 1), wrap);
  }
};

namespace {
float widest(const std::vector<ShapedLine>& lines) {
  float w = 0;
  for (const ShapedLine& l : lines) w = std::max(w, l.width());
  return w;
}
}  // namespace

LayoutId Text::request_layout(Window& window, App&) {
  shared_ = std::make_shared<Shared>(Shared{std::move(text_), window.text_style(), &window.text_system()});
  float lh = window.line_height();
  return window.request_measured_layout(
      Style{}, [s = shared_, lh](std::optional<float> known_w, std::optional<float>, Size available) -> Size {
        std::optional<float> wrap = known_w;
        // A width fixed by layout wins over the available one; an infinite available width means
        // no wrapping.
        if (!wrap && std::isfinite(available.width)) wrap = available.width;
        auto lines = s->shape(wrap);
        // A little slack so the same width wraps the same way again at paint time.
        float w = known_w ? *known_w : std::ceil(widest(lines) + 0.01f);
        // Empty text still takes the height of one line.
        return {w, lh * float(std::max<std::size_t>(1, lines.size()))};
      });
}

void Text::paint(Bounds bounds, Window& window, App&) {
  if (!shared_) return;
  float lh = window.line_height();
  // The extra half pixel keeps a box rounded slightly narrower from wrapping a line that fitted
  // when measured.
  auto lines = shared_->shape(bounds.size.width + 0.5f);
  float y = bounds.origin.y;
  for (const ShapedLine& line : lines) {
    float x = bounds.origin.x;
    // In a box 100 wide, a line of 60 starts 20 in when centred and 40 in when right-aligned.
    if (shared_->style.align == TextAlign::Center) x += (bounds.size.width - line.width()) / 2;
    if (shared_->style.align == TextAlign::Right) x += bounds.size.width - line.width();
    window.paint_line(line, {x, y}, lh);
    y += lh;
  }
}

}  // namespace kit
