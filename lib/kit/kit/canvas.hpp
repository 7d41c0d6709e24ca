// A box painted by callbacks: an optional prepaint step that returns a state, and a paint step
// that gets the bounds and that state and paints through the window (quads, filled triangle
// paths, strokes).
#pragma once

#include <functional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "kit/element.hpp"
#include "kit/styled.hpp"

namespace kit {

// Triangles (three vertices each) covering a polyline stroked `width` wide: one quad per segment
// with butt ends, and bevel triangles at every inner joint so that corners have no notch.
std::vector<Point> stroke_polyline(std::span<const Point> points, float width);

// The layout node of a canvas box. Defined with the window.
LayoutId request_canvas_layout(Window& window, const Style& style);

template <class State>
class Canvas : public Element, public Styled<Canvas<State>> {
 public:
  using Prepaint = std::function<State(Bounds, Window&, App&)>;
  using Paint = std::function<void(Bounds, State&, Window&, App&)>;
  Canvas(Prepaint prepaint, Paint paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}

  LayoutId request_layout(Window& window, App&) override { return request_canvas_layout(window, this->style_); }
  void prepaint(Bounds bounds, Window& window, App& app) override {
    if (prepaint_) state_ = prepaint_(bounds, window, app);
  }
  void paint(Bounds bounds, Window& window, App& app) override {
    if (paint_) paint_(bounds, state_, window, app);
  }

 private:
  Prepaint prepaint_;
  Paint paint_;
  State state_{};
};

template <class P, class F>
  requires std::is_invocable_v<P, Bounds, Window&, App&>
auto canvas(P prepaint, F paint) {
  using State = std::invoke_result_t<P, Bounds, Window&, App&>;
  return Canvas<State>(std::move(prepaint), std::move(paint));
}

// A canvas without prepaint state.
template <class F>
  requires std::is_invocable_v<F, Bounds, Window&, App&>
Canvas<std::monostate> canvas(F paint) {
  return Canvas<std::monostate>(nullptr, [paint = std::move(paint)](Bounds b, std::monostate&, Window& w, App& a) {
    paint(b, w, a);
  });
}

}  // namespace kit
