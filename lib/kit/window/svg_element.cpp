#include "kit/svg_element.hpp"

#include "kit/window.hpp"

namespace kit {

LayoutId Svg::request_layout(Window& window, App&) {
  resolved_color_ = color_.value_or(window.text_style().color);
  return window.request_layout(style_, {});
}

void Svg::paint(Bounds bounds, Window& window, App&) {
  window.push_opacity(style_.opacity);
  // A missing or broken icon draws nothing; the rest of the frame goes on.
  (void)window.paint_svg(bounds, path_, resolved_color_, rotation_);
  window.pop_opacity();
}

}  // namespace kit
