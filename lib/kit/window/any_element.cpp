/*
 * Carries one type-erased element through layout, prepaint and paint, keeping the key and bounds
 * that later phases need. request_layout must come first, then prepaint, then paint; without an
 * element each returns at once.
 */
#include "kit/element.hpp"
#include "kit/text_element.hpp"
#include "kit/window.hpp"

namespace kit {

AnyElement::AnyElement(std::string text) : element_(std::make_unique<Text>(std::move(text))) {}

LayoutId AnyElement::request_layout(Window& window, App& app) {
  if (!element_) return layout_id_;
  key_ = window.begin_element(element_->element_id());
  layout_id_ = element_->request_layout(window, app);
  window.pop_key();
  return layout_id_;
}

void AnyElement::prepaint(Window& window, App& app) {
  if (!element_) return;
  bounds_ = window.layout_bounds(layout_id_);
  // The key from request_layout is pushed again, so the element works under the same key in this
  // phase.
  window.push_key(key_);
  window.push_element_bounds(bounds_);
  element_->prepaint(bounds_, window, app);
  window.pop_element_bounds();
  window.pop_key();
}

void AnyElement::paint(Window& window, App& app) {
  if (!element_) return;
  window.push_key(key_);
  window.push_element_bounds(bounds_);
  element_->paint(bounds_, window, app);
  window.pop_element_bounds();
  window.pop_key();
}

}  // namespace kit
