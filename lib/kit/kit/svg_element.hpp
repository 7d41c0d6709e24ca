// An SVG icon from the app's asset source, drawn as a tinted alpha mask at device resolution
// (cached in the alpha atlas per path and pixel size), optionally rotated about its centre.
#pragma once

#include <optional>
#include <string>

#include "kit/animation.hpp"
#include "kit/element.hpp"
#include "kit/styled.hpp"

namespace kit {

class Svg : public Element, public Styled<Svg> {
 public:
  Svg() = default;
  explicit Svg(std::string path) : path_(std::move(path)) {}

  KIT_BUILDER_PLAIN(Svg, path, (std::string p), path_ = std::move(p))
  // The fill; without one the inherited text colour.
  KIT_BUILDER_PLAIN(Svg, color, (Rgba c), color_ = c)
  // Radians, clockwise.
  KIT_BUILDER_PLAIN(Svg, rotate, (float radians), rotation_ = radians)

  AnimationElement<Svg> with_animation(AnimationId id, Animation animation,
                                       std::function<Svg(Svg, float)> animator) &&;

  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::string path_;
  std::optional<Rgba> color_;
  Rgba resolved_color_;
  float rotation_ = 0;
};

inline Svg svg(std::string path = {}) { return Svg(std::move(path)); }

inline AnimationElement<Svg> Svg::with_animation(AnimationId id, Animation animation,
                                               std::function<Svg(Svg, float)> animator) && {
  return AnimationElement<Svg>(std::move(*this), std::move(id), std::move(animation), std::move(animator));
}

}  // namespace kit
