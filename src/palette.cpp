/*
 * Each helper starts a fresh kit element, sets its type style or colour in one chain and returns
 * it by value, so a caller can keep chaining onto it.
 */
#include "palette.hpp"

#include "kit/text_element.hpp"

namespace vorn_launcher {

kit::Div caps_text(std::string text, float size) {
  return kit::div().font_family("Barlow Uppercase").font_weight(600).text_size(size).child(kit::text(std::move(text)));
}

// A null `text` gives a box holding an empty string; size 20 gives a line height of 28.
kit::Div body_text(std::shared_ptr<const std::string> text, float size) {
  return kit::div()
      .font_family("Barlow")
      .font_weight(500)
      .text_size(size)
      .line_height(size * 1.4f)
      .child(kit::text(text ? *text : std::string()));
}

kit::Div paragraph_text(const char* text) {
  return kit::div().font_family("Barlow").font_weight(500).text_size(16).line_height(22.4f).child(kit::text(text));
}

kit::Svg icon(std::string path, float size, kit::Rgba color) { return kit::svg(std::move(path)).size(size).color(color); }

}  // namespace vorn_launcher
