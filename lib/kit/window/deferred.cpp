#include "kit/deferred.hpp"

#include "kit/window.hpp"

namespace kit {

LayoutId Deferred::request_layout(Window& window, App& app) {
  child_root_ = child_.request_layout(window, app);
  // In its parent the overlay takes no room: a zero-size box at the parent's start corner.
  Style s;
  s.position = Position::Absolute;
  s.width = s.height = Length::px(0);
  return window.request_layout(s, {});
}

void Deferred::prepaint(Bounds bounds, Window& window, App&) {
  Point anchor = position_.value_or(bounds.origin) + offset_;
  index_ = window.defer(&child_, child_root_, anchor, static_cast<std::uint8_t>(anchor_));
}

void Deferred::paint(Bounds, Window& window, App&) { window.set_deferred_dispatch_parent(index_); }

}  // namespace kit
