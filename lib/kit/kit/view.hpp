// An entity's view as a child element: `div().child(kit::view(entity))`. The entity renders its
// element when the tree is laid out, inside the window's current text style.
#pragma once

#include "kit/element.hpp"
#include "kit/entity.hpp"

namespace kit {

class ViewElement : public Element {
 public:
  explicit ViewElement(AnyView view) : view_(std::move(view)) {}
  LayoutId request_layout(Window& window, App& app) override {
    inner_ = view_.render_fn()(window, app);
    return inner_.request_layout(window, app);
  }
  void prepaint(Bounds, Window& window, App& app) override { inner_.prepaint(window, app); }
  void paint(Bounds, Window& window, App& app) override { inner_.paint(window, app); }

 private:
  AnyView view_;
  AnyElement inner_;
};

template <class T>
AnyElement view(const Entity<T>& entity) {
  return AnyElement(ViewElement(any_view<T, AnyElement>(entity)));
}

inline AnyElement view(AnyView v) { return AnyElement(ViewElement(std::move(v))); }

}  // namespace kit
