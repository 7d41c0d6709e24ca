/*
 * Holds the text and selection of an input box and carries out its edits. The text is an immutable
 * shared string, replaced whole on a change. Both replace functions go through splice(), which
 * swaps the text and returns the replaced bytes, and then set the selection and the composition
 * mark to fit the new text. Positions are kept in bytes and converted where the platform counts
 * UTF-16 units or the drawn text is bullets.
 */
#include "field/field.hpp"

#include <algorithm>
#include <utility>

#include "field/text_units.hpp"

namespace vorn_launcher::field {

namespace {

// Gives content a real string from the start, since text() dereferences it without a null check.
const std::shared_ptr<const std::string>& empty_text() {
  static const auto empty = std::make_shared<const std::string>();
  return empty;
}

}  // namespace

Field::Field(std::string_view placeholder_text, bool is_secret, Cx& cx)
    : content(empty_text()),
      placeholder(std::make_shared<const std::string>(placeholder_text)),
      secret(is_secret),
      masked(is_secret),
      focus_handle(cx.focus_handle()) {}

void Field::set_content(std::string text) { content = std::make_shared<const std::string>(std::move(text)); }

void Field::clear(Cx& cx) {
  content = empty_text();
  // A secret that had been revealed is hidden again, while an ordinary field keeps its state.
  masked = masked || secret;
  marked_range.reset();
  selected_range = {0, 0};
  cx.notify();
}

void Field::set_error(bool flag, Cx& cx) {
  error = flag;
  cx.notify();
}

std::size_t Field::cursor_offset() const {
  return selection_reversed ? selected_range.start : selected_range.end;
}

void Field::move_to(std::size_t offset, Cx& cx) {
  offset = std::min(offset, text().size());
  selected_range = {offset, offset};
  restart_blink(cx);
  cx.notify();
}

// Moves the caret end and leaves the other end fixed. With 3 to 5 selected and the caret at 5, an
// offset of 1 first gives 3 to 1; the swap makes it 1 to 3 and sets selection_reversed, so the
// caret is at 1. An outdated flag on an empty selection is put right the same way.
void Field::select_to(std::size_t offset, Cx& cx) {
  offset = std::min(offset, text().size());
  if (selection_reversed) {
    selected_range.start = offset;
  } else {
    selected_range.end = offset;
  }
  if (selected_range.end < selected_range.start) {
    std::swap(selected_range.start, selected_range.end);
    selection_reversed = !selection_reversed;
  }
  cx.notify();
}

void Field::restart_blink(Cx& cx) {
  caret_visible = true;
  // Assigning drops the previous handle, which cancels its task.
  if (focused) {
    // Starting a new task also restarts the period, so the caret stays visible for a full 530 ms
    // after a move or an edit.
    blink_task = cx.every(kBlinkPeriod, [](Field& f, Cx& c) { f.blink_loop(c); });
  } else {
    blink_task.reset();
  }
}

void Field::blink_loop(Cx& cx) {
  caret_visible = !caret_visible;
  cx.notify();
}

std::size_t Field::previous_boundary(std::size_t offset) const { return previous_grapheme(text(), offset); }

std::size_t Field::next_boundary(std::size_t offset) const { return next_grapheme(text(), offset); }

// For a two-byte "é" followed by a four-byte emoji, byte offset 6 is UTF-16 offset 3: one unit and
// then a surrogate pair.
kit::Utf16Range Field::range_to_utf16(ByteRange range) const {
  return {utf16_units_before(text(), range.start), utf16_units_before(text(), range.end)};
}

ByteRange Field::range_from_utf16(kit::Utf16Range range) const {
  return {bytes_before_utf16(text(), range.start), bytes_before_utf16(text(), range.end)};
}

std::size_t Field::display_offset(std::size_t offset) const {
  if (!masked) return offset;
  // In a masked "aé", the end at byte 3 is two characters along, so its display offset is 6.
  return kBullet.size() * chars_before(text(), offset);
}

std::size_t Field::offset_from_display(std::size_t display) const {
  if (!masked) return display;
  // The division rounds down, so an offset inside a bullet goes to the start of its character: 7 /
  // 3 gives 2.
  return offset_after_chars(text(), display / kBullet.size());
}

std::string Field::display_text() const {
  if (text().empty()) return *placeholder;
  if (!masked) return std::string(text());
  std::string bullets;
  // Bullets are counted by character, not by grapheme, and must stay in step with display_offset()
  // and offset_from_display().
  const std::size_t n = char_count(text());
  bullets.reserve(n * kBullet.size());
  for (std::size_t i = 0; i < n; ++i) bullets += kBullet;
  return bullets;
}

// The range is resolved against the old text before that is replaced. The selection and mark still
// refer to the old text on return, so callers must set both.
ByteRange Field::splice(std::optional<kit::Utf16Range> range, const std::string& inserted, Cx& cx) {
  // A platform range may come reversed; it names the same span.
  const ByteRange r = (range ? range_from_utf16(*range) : marked_range.value_or(selected_range)).sorted();
  std::string next;
  next.reserve(text().size() - (r.end - r.start) + inserted.size());
  next.append(text().substr(0, r.start)).append(inserted).append(text().substr(r.end));
  set_content(std::move(next));
  error = false;
  restart_blink(cx);
  return r;
}

void Field::replace_text_in_range(std::optional<kit::Utf16Range> range, std::string_view new_text, Cx& cx) {
  // The platform and the clipboard hand over UTF-8, but nothing checks that they do.
  const std::string inserted = repair_utf8(new_text);
  const ByteRange r = splice(range, inserted, cx);
  const std::size_t p = r.start + inserted.size();
  selected_range = {p, p};
  marked_range.reset();
  cx.notify();
}

void Field::replace_and_mark_text_in_range(std::optional<kit::Utf16Range> range, std::string_view new_text,
                                           std::optional<kit::Utf16Range> new_selection, Cx& cx) {
  const std::string inserted = repair_utf8(new_text);
  const std::size_t s = splice(range, inserted, cx).start;
  if (inserted.empty()) {
    marked_range.reset();
  } else {
    marked_range = ByteRange{s, s + inserted.size()};
  }
  if (new_selection) {
    // The new selection counts from the start of the inserted text, not of the content. With s at
    // 4 and "né" inserted, unit 2 is byte 3 of the insertion and byte 7 of the content.
    ByteRange within{bytes_before_utf16(inserted, new_selection->start), bytes_before_utf16(inserted, new_selection->end)};
    within = within.sorted();
    selected_range = {s + within.start, s + within.end};
  } else {
    selected_range = {s + inserted.size(), s + inserted.size()};
  }
  cx.notify();
}

}  // namespace vorn_launcher::field
