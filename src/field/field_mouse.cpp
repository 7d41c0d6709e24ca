#include "field/field.hpp"
#include "field/text_units.hpp"
#include "kit/window.hpp"

namespace vorn_launcher::field {

void Field::on_mouse_down(const kit::MouseDownEvent& event, kit::Window& window, Cx& cx) {
  window.focus(focus_handle);
  is_selecting = true;
  const std::size_t i = index_for_mouse_position(event.position);
  // Shift extends from the anchor and keeps the blink phase; a plain press places a caret.
  if (event.modifiers.shift) {
    select_to(i, cx);
  } else {
    move_to(i, cx);
  }
}

void Field::on_mouse_up(const kit::MouseUpEvent&, kit::Window&, Cx&) { is_selecting = false; }

void Field::on_mouse_move(const kit::MouseMoveEvent& event, kit::Window&, Cx& cx) {
  if (is_selecting) select_to(index_for_mouse_position(event.position), cx);
}

void Field::toggle_reveal(const kit::ClickEvent&, kit::Window&, Cx& cx) {
  masked = !masked;
  cx.notify();
}

std::size_t Field::index_for_mouse_position(kit::Point position) const {
  if (!last_bounds || !last_layout) return 0;
  if (content->empty()) return 0;
  if (position.y < last_bounds->top()) return 0;
  if (position.y > last_bounds->bottom()) return content->size();
  const std::size_t d = last_layout->closest_index_for_x(position.x - last_bounds->left());
  // The line is the one last drawn; an edit since then may have put a character where the drawn
  // text had a boundary, and a caret must never split one.
  return floor_char_boundary(*content, offset_from_display(d));
}

}  // namespace vorn_launcher::field

namespace vorn_launcher::field {

void Field::sync_focus(kit::Window& window, Cx& cx) {
  const bool now_focused = window.is_focused(focus_handle);
  if (now_focused == focused) return;
  focused = now_focused;
  ++focus_changes;
  restart_blink(cx);
}

}  // namespace vorn_launcher::field
