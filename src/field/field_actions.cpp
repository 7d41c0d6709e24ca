/*
 * Registers the field's actions with the kit and implements their handlers on Field. Apart from
 * copy and the character palette, the handlers come down to move_to(), select_to() or
 * replace_text_in_range(), which do the clamping, the redraw and the blink handling. Single steps
 * go by grapheme, so a letter and its combining accent are passed or deleted together.
 */
#include "field/field_actions.hpp"

#include <algorithm>
#include <string>

#include "field/field.hpp"
#include "kit/app.hpp"
#include "kit/window.hpp"

KIT_REGISTER_ACTION(vorn_launcher::field::Backspace);
KIT_REGISTER_ACTION(vorn_launcher::field::Delete);
KIT_REGISTER_ACTION(vorn_launcher::field::Left);
KIT_REGISTER_ACTION(vorn_launcher::field::Right);
KIT_REGISTER_ACTION(vorn_launcher::field::SelectLeft);
KIT_REGISTER_ACTION(vorn_launcher::field::SelectRight);
KIT_REGISTER_ACTION(vorn_launcher::field::SelectAll);
KIT_REGISTER_ACTION(vorn_launcher::field::Home);
KIT_REGISTER_ACTION(vorn_launcher::field::End);
KIT_REGISTER_ACTION(vorn_launcher::field::ShowCharacterPalette);
KIT_REGISTER_ACTION(vorn_launcher::field::Paste);
KIT_REGISTER_ACTION(vorn_launcher::field::Cut);
KIT_REGISTER_ACTION(vorn_launcher::field::Copy);

namespace vorn_launcher::field {

void Field::backspace(const Backspace&, Cx& cx) {
  // With nothing selected, the grapheme before the caret is selected first, so that the replace
  // has something to remove. An existing selection is deleted as it stands.
  if (selected_range.empty()) select_to(previous_boundary(cursor_offset()), cx);
  // Without a range this removes the composition instead, when one is marked.
  replace_text_in_range(std::nullopt, "", cx);
}

void Field::delete_(const Delete&, Cx& cx) {
  if (selected_range.empty()) select_to(next_boundary(cursor_offset()), cx);
  replace_text_in_range(std::nullopt, "", cx);
}

void Field::left(const Left&, Cx& cx) {
  // A selection collapses to its left edge without a further step: with 2 to 5 selected the caret
  // goes to 2, wherever it was before.
  move_to(selected_range.empty() ? previous_boundary(cursor_offset()) : selected_range.start, cx);
}

void Field::right(const Right&, Cx& cx) {
  move_to(selected_range.empty() ? next_boundary(cursor_offset()) : selected_range.end, cx);
}

void Field::select_left(const SelectLeft&, Cx& cx) { select_to(previous_boundary(cursor_offset()), cx); }

void Field::select_right(const SelectRight&, Cx& cx) { select_to(next_boundary(cursor_offset()), cx); }

void Field::select_all(const SelectAll&, Cx& cx) {
  // This puts the fixed end at 0, so the selection below grows from there and leaves the caret at
  // the end of the text.
  move_to(0, cx);
  select_to(content->size(), cx);
}

void Field::home(const Home&, Cx& cx) { move_to(0, cx); }

void Field::end(const End&, Cx& cx) { move_to(content->size(), cx); }

void Field::show_character_palette(const ShowCharacterPalette&, kit::Window& window, Cx&) {
  window.show_character_palette();
}

void Field::paste(const Paste&, Cx& cx) {
  std::optional<std::string> clip = cx.app().read_clipboard_text();
  // An absent clipboard text leaves the field as it is, whereas an empty one still goes through
  // the replace and removes the selection.
  if (!clip) return;
  // One line only: a line break becomes a space, carriage returns stay as they are.
  std::replace(clip->begin(), clip->end(), '\n', ' ');
  replace_text_in_range(std::nullopt, *clip, cx);
}

// The test is on masked, not secret, so a secret field can be copied from while it is revealed.
// The selection is already in bytes and needs no conversion for substr.
void Field::copy(const Copy&, Cx& cx) {
  // A secret never leaves a masked field.
  if (masked || selected_range.empty()) return;
  cx.app().write_clipboard_text(content->substr(selected_range.start, selected_range.end - selected_range.start));
}

// In a masked field this does nothing at all: the text is neither copied nor removed. Otherwise
// the range is turned into UTF-16 units for the replace, because an explicit range takes priority
// there over the composition.
void Field::cut(const Cut&, Cx& cx) {
  if (masked || selected_range.empty()) return;
  const ByteRange cut_range = selected_range;
  cx.app().write_clipboard_text(content->substr(cut_range.start, cut_range.end - cut_range.start));
  // Remove exactly what went to the clipboard, even while a composition is marked elsewhere.
  replace_text_in_range(range_to_utf16(cut_range), "", cx);
}

}  // namespace vorn_launcher::field
