/*
 * Builds the field's element tree on each render and animates its border ring. Render first brings
 * the stored focus state in line with the window, since the hover style and the ring depend on it,
 * then attaches the action and mouse listeners, styles the box and adds the text element, plus a
 * reveal button for a secret field. The ring animation takes its id from the count of focus
 * changes, so the id changes when focus does and not on other redraws.
 */
#include <algorithm>

#include "field/field.hpp"
#include "field/field_element.hpp"
#include "kit/div.hpp"
#include "kit/window.hpp"
#include "launcher/animations.hpp"
#include "launcher/widgets.hpp"
#include "palette.hpp"

namespace vorn_launcher::field {

namespace {

// An action listener that runs `handler` as an update of the field.
template <class A>
std::function<void(const A&, kit::Window&, kit::App&)> on(const Field::Cx& cx, void (Field::*handler)(const A&, Field::Cx&)) {
  // Drops the window argument, which these handlers don't take. show_character_palette needs it
  // and therefore gets a listener of its own in render.
  return cx.listener([handler](Field& f, const A& a, kit::Window&, Field::Cx& c) { (f.*handler)(a, c); });
}

}  // namespace

// One curve serves both directions: b climbs from 0 to 1 on focus and falls from 1 to 0 on blur.
// The border's alpha thus moves between 0.1 and 0.85 and the shadow's between 0 and 0.16. An error
// overrides this with a fixed border colour and no shadow, whatever e is.
kit::Div animate_field_ring(bool focused, bool error, kit::Div box, float e) {
  const float b = focused ? e : 1 - e;
  if (error) return std::move(box).border_color(palette::DANGER);
  return std::move(box)
      .border_color(kit::Rgba::white(0.75f * b + 0.1f))
      .shadow(kit::BoxShadow{kit::Rgba::white(std::clamp(0.16f * b, 0.0f, 1.0f)), {0, 0}, 10 * b, b});
}

kit::AnyElement Field::render(kit::Window& window, Cx& cx) {
  // Focus bookkeeping first: it drives the blink and the ring.
  sync_focus(window, cx);
  // Subscribes once, on the first render, as render runs repeatedly. The callback holds the field
  // weakly because the field itself keeps the subscription. Both this callback and render call
  // sync_focus, which returns early when nothing changed, so one change is counted once.
  if (!focus_watch) {
    focus_watch = window.observe_focus([weak = cx.weak_entity()](const kit::FocusChange&, kit::Window& w, kit::App& app) {
      weak.update(app, [&](Field& f, Cx& c) { f.sync_focus(w, c); });
    });
  }
  const bool in_error = error;
  const std::uint64_t ring_key = focus_changes;

  kit::Div box = kit::div().key_context("Field").track_focus(focus_handle).cursor_text();
  box.on_action<Backspace>(on(cx, &Field::backspace))
      .on_action<Delete>(on(cx, &Field::delete_))
      .on_action<Left>(on(cx, &Field::left))
      .on_action<Right>(on(cx, &Field::right))
      .on_action<SelectLeft>(on(cx, &Field::select_left))
      .on_action<SelectRight>(on(cx, &Field::select_right))
      .on_action<SelectAll>(on(cx, &Field::select_all))
      .on_action<Home>(on(cx, &Field::home))
      .on_action<End>(on(cx, &Field::end))
      .on_action<ShowCharacterPalette>(cx.listener(
          [](Field& f, const ShowCharacterPalette& a, kit::Window& w, Cx& c) { f.show_character_palette(a, w, c); }))
      .on_action<Paste>(on(cx, &Field::paste))
      .on_action<Cut>(on(cx, &Field::cut))
      .on_action<Copy>(on(cx, &Field::copy));
  // A release outside the box must end the drag too; otherwise is_selecting would stay true and
  // later moves would go on selecting.
  box.on_mouse_down(kit::MouseButton::Left,
                    cx.listener([](Field& f, const kit::MouseDownEvent& e, kit::Window& w, Cx& c) { f.on_mouse_down(e, w, c); }))
      .on_mouse_up(kit::MouseButton::Left,
                   cx.listener([](Field& f, const kit::MouseUpEvent& e, kit::Window& w, Cx& c) { f.on_mouse_up(e, w, c); }))
      .on_mouse_up_out(kit::MouseButton::Left,
                       cx.listener([](Field& f, const kit::MouseUpEvent& e, kit::Window& w, Cx& c) { f.on_mouse_up(e, w, c); }))
      .on_mouse_move(
          cx.listener([](Field& f, const kit::MouseMoveEvent& e, kit::Window& w, Cx& c) { f.on_mouse_move(e, w, c); }));
  box.flex()
      .flex_row()
      .items_center()
      .h(48)
      .px(14)
      .gap(10)
      .border(2)
      .rounded(6)
      .bg(palette::DARK)
      .font_family("Barlow")
      .font_weight(500)
      .text_size(17)
      .line_height(26)
      .text_color(palette::TEXT);
  // Hover recolours the border only while the field has neither focus nor an error, so it doesn't
  // compete with the colours of those states.
  if (!focused && !in_error) box.hover([](kit::Style& s) { s.border_color = kit::Rgba::hex(0xFFFFFF33); });

  // Never scrolled: whatever runs past the right edge is cut off, the caret included.
  box.child(kit::div().flex_1().min_w(0).overflow_hidden().child(FieldElement(cx.weak_entity())));
  // `secret` decides whether the button exists, `masked` only which icon it shows. flex_none keeps
  // its size while the text beside it gives way.
  if (secret) {
    box.child(kit::div()
                  .id("reveal")
                  .flex_none()
                  .cursor_pointer()
                  .opacity(0.6f)
                  .hover([](kit::Style& s) { s.opacity = 1; })
                  .on_mouse_down(kit::MouseButton::Left, stop_mouse_down)
                  .on_click(cx.listener(
                      [](Field& f, const kit::ClickEvent& e, kit::Window& w, Cx& c) { f.toggle_reveal(e, w, c); }))
                  .child(icon(masked ? "glyphs/eye.svg" : "glyphs/eye-off.svg", 20, palette::TEXT)));
  }

  const bool ring_focused = focused;
  // At a count of 0 or 1 the animation is practically instant. Otherwise a field first drawn
  // without focus would show a lit ring fading out over 0.18 s, because b is 1 when e is 0.
  return std::move(box).with_animation(
      kit::AnimationId("field-ring", ring_key),
      kit::Animation(ring_key < 2 ? 0.001 : 0.18).with_easing(ease_out_cubic),
      [ring_focused, in_error](kit::Div d, float e) { return animate_field_ring(ring_focused, in_error, std::move(d), e); });
}

}  // namespace vorn_launcher::field
