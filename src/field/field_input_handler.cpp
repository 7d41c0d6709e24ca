/*
 * Serves the platform's text-input queries and edits for one field. Each call runs as an update
 * through the weak handle, and a query falls back to an empty or missing result when that update
 * yields nothing. Queries turn UTF-16 ranges into byte ranges of the content and back, while edits
 * pass their ranges unchanged to the field's own methods. The position queries rely on the layout
 * stored by the last paint.
 */
#include "field/field_input_handler.hpp"

#include "field/text_units.hpp"

namespace vorn_launcher::field {

kit::Utf16Selection FieldInputHandler::selected_text_range() {
  return field_
      .update([](Field& f, Field::Cx&) {
        return kit::Utf16Selection{f.range_to_utf16(f.selected_range), f.selection_reversed};
      })
      .value_or(kit::Utf16Selection{});
}

std::optional<kit::Utf16Range> FieldInputHandler::marked_text_range() {
  // The update wraps the inner optional in a second one and value_or flattens them, so a field
  // that is gone and a field without a composition look alike to the caller.
  return field_
      .update([](Field& f, Field::Cx&) -> std::optional<kit::Utf16Range> {
        if (!f.marked_range) return std::nullopt;
        return f.range_to_utf16(*f.marked_range);
      })
      .value_or(std::nullopt);
}

std::optional<std::string> FieldInputHandler::text_for_range(kit::Utf16Range range, kit::Utf16Range& adjusted) {
  auto served = field_.update([&](Field& f, Field::Cx&) {
    // A reversed platform range is served as the same span, in order.
    const ByteRange r = f.range_from_utf16(range).sorted();
    adjusted = f.range_to_utf16(r);
    // The real text also in a masked field: the input method works on what was typed.
    return f.content->substr(r.start, r.end - r.start);
  });
  // A field that is gone gives an empty string, not nullopt, and leaves `adjusted` as the caller
  // set it.
  if (!served) return std::string();
  return served;
}

void FieldInputHandler::replace_text_in_range(std::optional<kit::Utf16Range> range, const std::string& text) {
  field_.update([&](Field& f, Field::Cx& cx) { f.replace_text_in_range(range, text, cx); });
}

void FieldInputHandler::replace_and_mark_text_in_range(std::optional<kit::Utf16Range> range, const std::string& text,
                                                       std::optional<kit::Utf16Range> new_selection) {
  field_.update([&](Field& f, Field::Cx& cx) { f.replace_and_mark_text_in_range(range, text, new_selection, cx); });
}

void FieldInputHandler::unmark_text() {
  // The underline goes with the next redraw; nothing asks for one here.
  field_.update([](Field& f, Field::Cx&) { f.marked_range.reset(); });
}

std::optional<kit::Bounds> FieldInputHandler::bounds_for_range(kit::Utf16Range range, kit::Bounds element_bounds) {
  return field_
      .update([&](Field& f, Field::Cx&) -> std::optional<kit::Bounds> {
        if (!f.last_layout) return std::nullopt;
        const ByteRange r = f.range_from_utf16(range).sorted();
        // The layout measures from the start of the line, so the element's left edge is added
        // below. Display offsets are needed because the line was shaped from the display text.
        const float xs = f.last_layout->x_for_index(f.display_offset(r.start));
        const float xe = f.last_layout->x_for_index(f.display_offset(r.end));
        return kit::Bounds::from_corners({element_bounds.left() + xs, element_bounds.top()},
                                         {element_bounds.left() + xe, element_bounds.bottom()});
      })
      .value_or(std::nullopt);
}

std::optional<std::size_t> FieldInputHandler::character_index_for_point(kit::Point point) {
  return field_
      .update([&](Field& f, Field::Cx&) -> std::optional<std::size_t> {
        // Unlike a mouse press, which snaps to the nearest index, a point outside the drawn bounds
        // gets no answer.
        if (!f.last_bounds || !f.last_bounds->contains(point)) return std::nullopt;
        if (!f.last_layout) return std::nullopt;
        const auto d = f.last_layout->index_for_x(point.x - f.last_bounds->left());
        if (!d) return std::nullopt;
        // Two conversions: display offset to content byte, then byte to UTF-16 units. In an
        // unmasked "äöü" the third character starts at byte 4, which is unit 2.
        return utf16_units_before(*f.content, f.offset_from_display(*d));
      })
      .value_or(std::nullopt);
}

}  // namespace vorn_launcher::field
