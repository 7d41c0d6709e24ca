#include "kit/text_element.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kit/text_system.hpp"
#include "kit/window.hpp"

namespace kit {

namespace {
float widest(const std::vector<ShapedLine>& lines) {
  float w = 0;
  for (const ShapedLine& l : lines) w = std::max(w, l.width());
  return w;
}
}  // namespace

struct Text::Shared {
  std::string text;
  TextStyle style;
  TextSystem* system = nullptr;

  TextRun run() const { return TextRun{text.size(), style.font(), style.color, std::nullopt}; }

  // The size to draw at in `width`: the style's, or with shrink to fit the largest size (in
  // sixteenths of a pixel) down to the minimum at which the widest hard line fits.
  float size_for(std::optional<float> width) const {
    const float full = style.font_size;
    if (!style.min_font_size || !width || *style.min_font_size >= full) return full;
    const TextRun r = run();
    auto widest_at = [&](float size) {
      return widest(system->shape_text(text, size, std::span<const TextRun>(&r, 1), std::nullopt));
    };
    const float floor = *style.min_font_size;
    float size = full;
    float w = widest_at(size);
    // Widths scale with the size, so one step lands on it; the loop only guards the rounding.
    for (int i = 0; i < 8 && w > *width && size > floor; ++i) {
      float next = std::floor(size * *width / w * 16) / 16;
      if (next >= size) next = size - 1.0f / 16;
      size = std::max(floor, next);
      w = widest_at(size);
    }
    return size;
  }

  std::vector<ShapedLine> shape(float size, std::optional<float> wrap, std::size_t max_lines) const {
    const TextRun r = run();
    if (style.white_space == WhiteSpace::NoWrap) wrap.reset();
    return system->shape_text_clamped(text, size, std::span<const TextRun>(&r, 1), wrap, max_lines);
  }

  std::size_t max_lines() const {
    return style.max_lines ? std::max<std::uint32_t>(1, *style.max_lines) : std::numeric_limits<std::size_t>::max();
  }
};

LayoutId Text::request_layout(Window& window, App&) {
  shared_ = std::make_shared<Shared>(Shared{std::move(text_), window.text_style(), &window.text_system()});
  float lh = window.line_height();
  return window.request_measured_layout(
      Style{}, [s = shared_, lh](std::optional<float> known_w, std::optional<float>, Size available) -> Size {
        std::optional<float> wrap = known_w;
        if (!wrap && std::isfinite(available.width)) wrap = available.width;
        auto lines = s->shape(s->size_for(wrap), wrap, s->max_lines());
        // A little slack so the same width wraps the same way again at paint time.
        float w = known_w ? *known_w : std::ceil(widest(lines) + 0.01f);
        return {w, lh * float(std::max<std::size_t>(1, lines.size()))};
      });
}

void Text::paint(Bounds bounds, Window& window, App&) {
  if (!shared_) return;
  float lh = window.line_height();
  std::size_t max_lines = shared_->max_lines();
  // A clamped text shows no more lines than its box holds.
  if (shared_->style.max_lines && lh > 0)
    max_lines = std::min(max_lines, std::max<std::size_t>(1, std::size_t((bounds.size.height + 0.01f) / lh)));
  auto lines = shared_->shape(shared_->size_for(bounds.size.width), bounds.size.width + 0.5f, max_lines);
  float y = bounds.origin.y;
  for (const ShapedLine& line : lines) {
    float x = bounds.origin.x;
    if (shared_->style.align == TextAlign::Center) x += (bounds.size.width - line.width()) / 2;
    if (shared_->style.align == TextAlign::Right) x += bounds.size.width - line.width();
    window.paint_line(line, {x, y}, lh);
    y += lh;
  }
}

}  // namespace kit
