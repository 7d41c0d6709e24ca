/*
 * Lays out, paints and wires up a styled box with children. The listener functions only store
 * closures; paint runs them once the box's hitbox exists, and they then register handlers with the
 * window. A frame goes through request_layout, prepaint and paint in that order, and each pushes
 * the text style around the children so that they inherit it. request_layout stores the key that
 * paint uses for the hitbox and clicks. paint moves listeners and actions out, so a Div is good
 * for one paint.
 */
#include "kit/div.hpp"

#include <algorithm>

#include "kit/window.hpp"

namespace kit {

// The handler returns true when the listener ran. `over` limits it to events while the hitbox is
// hovered; without it the phase and button suffice.
template <class E>
void Div::add_button_listener(MouseButton b, DispatchPhase phase, bool over, Listener<E> f) {
  interactions_.push_back([b, phase, over, f = std::move(f)](Window& w, HitboxId hb, Bounds) mutable {
    w.on_mouse_event<E>([b, phase, over, hb, f = std::move(f)](const E& e, DispatchPhase ph, Window& w, App& a) {
      if (ph != phase || e.button != b || (over && !w.is_hovered(hb))) return false;
      f(e, w, a);
      return true;
    });
  });
}

// Tests the event's position against the painted bounds, not the hitbox, and only in the capture
// phase. With no button given, any button counts.
template <class E>
void Div::add_outside_listener(std::optional<MouseButton> b, Listener<E> f) {
  interactions_.push_back([b, f = std::move(f)](Window& w, HitboxId, Bounds bounds) mutable {
    w.on_mouse_event<E>([b, bounds, f = std::move(f)](const E& e, DispatchPhase ph, Window& w, App& a) {
      if (ph != DispatchPhase::Capture || (b && e.button != *b) || bounds.contains(e.position)) return false;
      f(e, w, a);
      return true;
    });
  });
}

void Div::add_move_listener(DispatchPhase phase, Listener<MouseMoveEvent> f) {
  interactions_.push_back([phase, f = std::move(f)](Window& w, HitboxId hb, Bounds) mutable {
    w.on_mouse_event<MouseMoveEvent>(
        [phase, hb, f = std::move(f)](const MouseMoveEvent& e, DispatchPhase ph, Window& w, App& a) {
          if (ph != phase || !w.is_hovered(hb)) return false;
          f(e, w, a);
          return true;
        });
  });
}

// The templates are defined in this source file, so the event types used from other files need
// instantiating here.
template void Div::add_button_listener<MouseDownEvent>(MouseButton, DispatchPhase, bool, Listener<MouseDownEvent>);
template void Div::add_button_listener<MouseUpEvent>(MouseButton, DispatchPhase, bool, Listener<MouseUpEvent>);
template void Div::add_outside_listener<MouseDownEvent>(std::optional<MouseButton>, Listener<MouseDownEvent>);
template void Div::add_outside_listener<MouseUpEvent>(std::optional<MouseButton>, Listener<MouseUpEvent>);

// Decides whether paint inserts a hitbox at all. The stored listeners run only in that case, so a
// new feature that needs a hitbox must be added to this test.
bool Div::interactive() const {
  return hover_ || active_ || occlude_ || drag_area_ || style_.cursor || !interactions_.empty() || !click_listeners_.empty();
}

LayoutId Div::request_layout(Window& window, App& app) {
  // Both tests below go by key, since this frame's hitbox does not exist until paint. Changing the
  // style here, before layout, lets the two looks alter size as well.
  key_ = window.current_key();
  // Hover and pressed looks go over everything else, the animator's output included.
  if (hover_ && window.was_hovered(key_)) hover_(style_);
  if (active_ && window.is_pressed(key_)) active_(style_);
  window.push_text_style(style_.text);
  std::vector<LayoutId> ids;
  ids.reserve(children_.size());
  // Children of a hidden box get no layout, which is why prepaint and paint return early for the
  // same display value.
  if (style_.display != Display::None)
    for (AnyElement& c : children_) ids.push_back(c.request_layout(window, app));
  window.pop_text_style();
  return window.request_layout(style_, ids);
}

namespace {
// Children are clipped to the padding box, so they never cover the border; its corners are
// rounded by the radius less the wider border at that corner.
ContentMask clip_of(const Style& s, Bounds outer_box, const ContentMask& outer) {
  const Edges<float>& bw = s.border_widths;
  Bounds b{{outer_box.origin.x + bw.left, outer_box.origin.y + bw.top},
           {std::max(0.0f, outer_box.size.width - bw.left - bw.right),
            std::max(0.0f, outer_box.size.height - bw.top - bw.bottom)}};
  ContentMask m;
  m.bounds = outer.bounds;
  if (s.overflow_x == Overflow::Clip) {
    m.bounds.origin.x = b.origin.x;
    m.bounds.size.width = b.size.width;
  }
  if (s.overflow_y == Overflow::Clip) {
    m.bounds.origin.y = b.origin.y;
    m.bounds.size.height = b.size.height;
  }
  // Rounding applies only when both axes clip. A radius of 8 with borders of 2 and 3 leaves 5, and
  // a border wider than the radius leaves 0.
  if (s.overflow_x == Overflow::Clip && s.overflow_y == Overflow::Clip) {
    const Corners& r = s.corner_radii;
    auto less = [](float radius, float a, float b) { return std::max(0.0f, radius - std::max(a, b)); };
    m.radii = {less(r.top_left, bw.top, bw.left), less(r.top_right, bw.top, bw.right),
               less(r.bottom_right, bw.bottom, bw.right), less(r.bottom_left, bw.bottom, bw.left)};
  }
  return m;
}
}  // namespace

void Div::prepaint(Bounds bounds, Window& window, App& app) {
  if (style_.display == Display::None) return;
  bool clip = style_.overflow_x == Overflow::Clip || style_.overflow_y == Overflow::Clip;
  if (clip) window.push_content_mask(clip_of(style_, bounds, window.content_mask()));
  window.push_text_style(style_.text);
  for (AnyElement& c : children_) c.prepaint(window, app);
  window.pop_text_style();
  if (clip) window.pop_content_mask();
}

void Div::paint(Bounds bounds, Window& window, App& app) {
  if (style_.display == Display::None) return;
  window.push_opacity(style_.opacity);
  if (style_.box_shadow && !style_.box_shadow->color.is_transparent())
    window.paint_shadow(Shadow{bounds, {}, style_.corner_radii, *style_.box_shadow});
  bool has_border = style_.border_widths != Edges<float>{} && !style_.border_color.is_transparent();
  if ((style_.background && !style_.background->is_transparent()) || has_border) {
    Quad q;
    q.bounds = bounds;
    q.background = style_.background.value_or(Background::solid(Rgba::transparent()));
    q.border_color = style_.border_color;
    q.border_widths = style_.border_widths;
    q.radii = style_.corner_radii;
    window.paint_quad(std::move(q));
  }
  if (interactive()) {
    HitboxId hb = window.insert_hitbox(bounds, key_, occlude_);
    if (drag_area_) window.mark_drag_area(hb);
    if (style_.cursor) window.set_cursor_style(*style_.cursor, hb);
    for (Interaction& i : interactions_) i(window, hb, bounds);
    for (auto& f : click_listeners_) window.on_click(hb, key_, std::move(f));
  }
  // The node surrounds the children, so theirs nest inside it; a box with no context, focus or
  // actions adds none.
  bool node = key_context_ || focus_ || !actions_.empty();
  if (node) {
    window.push_dispatch_node(key_context_, focus_);
    for (ActionListener& a : actions_) window.on_action(a.type, a.phase, std::move(a.fn));
  }
  // Pushed after the box's own shadow and quad, so the mask limits the children but not the
  // border.
  bool clip = style_.overflow_x == Overflow::Clip || style_.overflow_y == Overflow::Clip;
  if (clip) window.push_content_mask(clip_of(style_, bounds, window.content_mask()));
  window.push_text_style(style_.text);
  for (AnyElement& c : children_) c.paint(window, app);
  window.pop_text_style();
  if (clip) window.pop_content_mask();
  if (node) window.pop_dispatch_node();
  window.pop_opacity();
}

}  // namespace kit
