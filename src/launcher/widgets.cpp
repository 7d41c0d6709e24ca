/*
 * Builds the boxes that the launcher's screens are assembled from, together with the press and
 * click handlers they carry. Most builders return an unfinished kit::Div, so a caller can chain
 * more settings, and a later setting such as a height replaces the one made here. brand_column
 * joins finished elements into the side column, wrapping each in a box that the entrance animation
 * moves. The functions keep no state between calls: the animation generation, texts and actions
 * all come from the caller, and listeners own what they capture because they run after the builder
 * has returned.
 */
#include "launcher/widgets.hpp"

#include <algorithm>

#include "build_settings.hpp"
#include "field/field.hpp"
#include "kit/app.hpp"
#include "kit/svg_element.hpp"
#include "kit/text_element.hpp"
#include "kit/view.hpp"
#include "kit/window.hpp"
#include "launcher/animations.hpp"
#include "palette.hpp"

namespace vorn_launcher {

// The kit calls bubble-phase listeners only for presses over the box, so the conditions of the
// handlers below already hold when they run.
void stop_mouse_down(const kit::MouseDownEvent&, kit::Window& window, kit::App&) { window.stop_propagation(); }

// The press is stopped before the button is looked at, so right and middle presses on the strip do
// not reach what lies beneath either; only a left press goes on to move the window.
void drag_window(const kit::MouseDownEvent& event, kit::Window& window, kit::App&) {
  window.stop_propagation();
  if (event.button != kit::MouseButton::Left) return;
  if (window.drag_area_hit(event.position)) return;  // the kit moves the window from its drag areas
  window.start_move();
}

// The listener owns the text and passes it on without moving it out, so each further click writes
// the same text again.
kit::Listener<kit::ClickEvent> copy_text(std::string text) {
  return [text = std::move(text)](const kit::ClickEvent&, kit::Window&, kit::App& app) {
    app.write_clipboard_text(text);
  };
}

// The click is stopped first, so the window is not touched again after an action such as
// close_window has run. The action must not be empty, since calling an empty std::function throws.
kit::Listener<kit::ClickEvent> stop_then_call(WindowAction action) {
  return [action = std::move(action)](const kit::ClickEvent&, kit::Window& window, kit::App& app) {
    window.stop_propagation();
    action(window, app);
  };
}

void minimize_window(kit::Window& window, kit::App&) { window.minimize(); }
void close_window(kit::Window& window, kit::App&) { window.close(); }

namespace {

// The relatively positioned box that a rise entrance moves.
kit::Div rise_box(kit::AnyElement element) { return kit::div().relative().flex().flex_col().child(std::move(element)); }

// Generation and index together form the animation's id, while its timing comes from the index
// alone. The same position thus rises the same way in every generation.
kit::AnyElement rising(std::uint64_t generation, std::uint32_t index, kit::Div box) {
  return kit::AnyElement(
      std::move(box).with_animation(rise_id(generation, index), rise_animation(index), animate_rise));
}

}  // namespace

// The shape and type shared by the buttons. It sets no id, colour, width or listener, so used
// alone it is inert; callers that want a live button add those.
kit::Div button_base() {
  return kit::div()
      .h(52)
      .px(20)
      .flex()
      .flex_row()
      .items_center()
      .justify_center()
      .gap(10)
      .rounded(6)
      .font_family("Barlow Uppercase")
      .font_weight(700)
      .text_size(22);
}

// Hover replaces the background and pressing lowers the opacity. They change different properties,
// so a pressed button shows the hover colour at 88%.
kit::Div primary_button(std::string id) {
  return button_base()
      .id(std::move(id))
      .bg(palette::TEXT)
      .text_color(palette::BUTTON_INK)
      .cursor_pointer()
      .hover([](kit::Style& s) { s.background = kit::Background::solid(palette::BUTTON_HOVER); })
      .active([](kit::Style& s) { s.opacity = 0.88f; });
}

// An icon also changes the lettering: with one the label goes through caps_text, without one it is
// shown as written. Hover recolours the box's text only, since the icon is given its own colour.
kit::Div link_button(std::string id, std::string label, std::optional<std::string> icon_path) {
  kit::Div link = kit::div()
                      .id(std::move(id))
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(6)
                      .text_size(15)
                      .font_weight(500)
                      .text_color(palette::TEXT_SOFT)
                      .cursor_pointer()
                      .hover([](kit::Style& s) { s.text.color = palette::TEXT; });
  if (icon_path) {
    link.child(icon(std::move(*icon_path), 14, palette::TEXT_SOFT));
    link.child(caps_text(std::move(label), 15));
  } else {
    link.child(kit::div().child(kit::text(std::move(label))));
  }
  return link;
}

// The message takes all the width the badge leaves. min_w(0) lets it become narrower than its
// longest word or line, which would otherwise push the badge out of the row.
kit::Div headline_row(std::shared_ptr<const std::string> message, std::optional<std::string> badge, bool warn) {
  kit::Div row = kit::div().flex().flex_row().justify_between().items_end().gap(12);
  row.child(body_text(std::move(message), 16)
                .font_weight(600)
                .flex_1()
                .min_w(0)
                .text_color(warn ? palette::DANGER : palette::TEXT_SOFT));
  if (badge) row.child(caps_text(std::move(*badge), 18).font_weight(700));
  return row;
}

// The row stores no input itself: kit::view shows the entity passed in, so the typed text stays
// with the caller's field when the row is built again.
kit::Div field_row(const char* label, const kit::Entity<field::Field>& field) {
  return kit::div()
      .flex()
      .flex_col()
      .gap(6)
      .child(caps_text(label, 14).text_color(palette::TEXT_MUTED))
      .child(kit::view(field));
}

// occlude() keeps the mouse from reaching what the menu covers, so hovering or clicking a row does
// not also act on the element below it.
kit::Div menu_box(std::string id, kit::Listener<kit::MouseDownEvent> close) {
  return kit::div()
      .id(std::move(id))
      .flex()
      .flex_col()
      .min_w(220)
      .p(4)
      .rounded(6)
      .bg(palette::with_alpha8(palette::PANEL, 0xF0))
      .occlude()
      .on_mouse_down_out(std::move(close));
}

// The danger flag colours both icon and label but leaves the hover background alone. The row does
// nothing until the caller adds a click listener.
kit::Div menu_row(std::string id, std::string icon_path, std::string label, bool danger) {
  const kit::Rgba c = danger ? palette::DANGER : palette::TEXT;
  return kit::div()
      .id(std::move(id))
      .h(40)
      .px(12)
      .flex()
      .flex_row()
      .items_center()
      .gap(10)
      .rounded(6)
      .cursor_pointer()
      .hover([](kit::Style& s) { s.background = kit::Background::solid(palette::ROW_HOVER); })
      .child(icon(std::move(icon_path), 18, c))
      .child(caps_text(std::move(label), 19).text_color(c));
}

std::string launcher_caption() { return "LAUNCHER " + std::string(LAUNCHER_VERSION); }

kit::Div brand_column(std::uint64_t generation, std::vector<kit::AnyElement> children,
                      std::optional<std::size_t> gives_way) {
  kit::Div items = kit::div().flex().flex_col().gap(14);
  for (std::size_t i = 0; i < children.size(); ++i) {
    // An empty optional equals no index, so without gives_way every child gets 0 and keeps its
    // height; an index past the end has the same effect. With 3 of six children, only the fourth
    // gets 1. The factor goes on the outer box because that is the column's direct flex child, and
    // the box is a flex column itself, so the lack is passed on to its content.
    kit::Div box = rise_box(std::move(children[i])).flex_shrink(gives_way == i ? 1.0f : 0.0f);
    items.child(rising(generation, std::uint32_t(i), std::move(box)));
  }
  // The automatic top margin takes up the free height and pushes the footer to the bottom;
  // flex_none keeps it whole when there is none left.
  kit::Div footer = kit::div()
                        .flex_none()
                        .mt_auto()
                        .flex()
                        .flex_row()
                        .justify_between()
                        .items_center()
                        .child(icon("brand/tarvo-row.svg", 14, palette::TEXT_MUTED).size(68.698f, 14).flex_none())
                        .child(caps_text(launcher_caption(), 14).text_color(palette::TEXT_MUTED));
  // Pinned at top and bottom, the column is as tall as its positioned parent, so that parent needs
  // relative(). This fixed height is what makes a child give way at all; a column sized by its
  // content would simply grow.
  return kit::div()
      .absolute()
      .top(0)
      .bottom(0)
      .left(0)
      .w(404)
      .bg(palette::with_alpha8(palette::PANEL, 0xD6))
      .pt(52)
      .px(48)
      .pb(26)
      .flex()
      .flex_col()
      .child(std::move(items))
      .child(std::move(footer));
}

// Only the width is used as the side length, so the bounds should be square. For a 10 by 10 box at
// (0, 0) the cross runs from (0, 0) to (10, 10) and from (10, 0) to (0, 10), and the bar from (0,
// 5) to (10, 5).
void paint_window_glyph(bool close, kit::Bounds bounds, kit::Window& window) {
  const float x = bounds.origin.x;
  const float y = bounds.origin.y;
  const float s = bounds.size.width;
  // Window::paint_stroke applies the opacity in force.
  if (close) {
    const kit::Point a[] = {{x, y}, {x + s, y + s}};
    const kit::Point b[] = {{x + s, y}, {x, y + s}};
    window.paint_stroke(a, 1.2f, palette::TEXT);
    window.paint_stroke(b, 1.2f, palette::TEXT);
  } else {
    const kit::Point m[] = {{x, y + s / 2}, {x + s, y + s / 2}};
    window.paint_stroke(m, 1.2f, palette::TEXT);
  }
}

// The left press is stopped here so that a title strip beneath does not take it as the start of a
// window move. The glyph is painted later, so the canvas captures the flag by value; its 10 by 10
// area sits centred in the 46 by 36 button, 18 from the sides and 13 from top and bottom.
kit::Div window_control_button(std::string id, bool close, WindowAction action) {
  const kit::Rgba hover = close ? palette::DANGER : palette::CONTROL_HOVER;
  return kit::div()
      .id(std::move(id))
      .size(46, 36)
      .flex()
      .items_center()
      .justify_center()
      .hover([hover](kit::Style& s) { s.background = kit::Background::solid(hover); })
      .on_mouse_down(kit::MouseButton::Left, stop_mouse_down)
      .on_click(stop_then_call(std::move(action)))
      .child(kit::canvas([close](kit::Bounds b, kit::Window& w, kit::App&) { paint_window_glyph(close, b, w); })
                 .size(10, 10));
}

kit::AnyElement rise_in(std::uint64_t generation, std::uint32_t index, kit::AnyElement element) {
  return rising(generation, index, rise_box(std::move(element)));
}

// Takes the children by value and moves each one out, keeping their order. Three children get the
// indices 0, 1 and 2, and an empty list gives an empty list.
std::vector<kit::AnyElement> rise_children(std::uint64_t generation, std::vector<kit::AnyElement> children) {
  std::vector<kit::AnyElement> out;
  out.reserve(children.size());
  std::uint32_t i = 0;
  for (auto& c : children) out.push_back(rise_in(generation, i++, std::move(c)));
  return out;
}

}  // namespace vorn_launcher
