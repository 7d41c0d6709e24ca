// The single-line text field of the sign-in card: one kit entity per input box.
//
// Offsets are byte offsets into the UTF-8 content and lie on character boundaries. UTF-16 code
// units appear only at the platform text-input handler (field_input_handler.hpp). A masked field
// is drawn as one bullet (three bytes) per character, so its drawn text has offsets of its own:
// display offsets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "field/field_actions.hpp"
#include "kit/entity.hpp"
#include "kit/events.hpp"
#include "kit/executor.hpp"
#include "kit/focus.hpp"
#include "kit/geometry.hpp"
#include "kit/input_handler.hpp"
#include "kit/shaped_line.hpp"
#include "kit/subscription.hpp"

namespace kit {
class AnyElement;
class Div;
class Window;
}  // namespace kit

namespace vorn_launcher::field {

struct ByteRange {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ByteRange&) const = default;
  bool empty() const { return start >= end; }
  // The same span with start <= end.
  ByteRange sorted() const { return start <= end ? *this : ByteRange{end, start}; }
};

// The caret's blink half-period.
inline constexpr std::chrono::milliseconds kBlinkPeriod{530};

// "•", the masking bullet.
inline constexpr std::string_view kBullet = "\xE2\x80\xA2";

class Field {
 public:
  using Cx = kit::Context<Field>;

  // An empty field; a secret one starts masked. Starts no blink and requests no redraw.
  Field(std::string_view placeholder, bool secret, Cx& cx);

  // --- the record ---
  std::shared_ptr<const std::string> content;
  std::shared_ptr<const std::string> placeholder;
  bool secret = false;
  bool masked = false;
  ByteRange selected_range;
  bool selection_reversed = false;  // the caret is selected_range.start
  std::optional<ByteRange> marked_range;
  bool error = false;
  bool is_selecting = false;
  bool focused = false;  // as last seen by render or the window's focus observer
  std::uint64_t focus_changes = 0;
  bool caret_visible = true;
  std::optional<kit::Task<void>> blink_task;  // dropping it cancels the blink
  kit::FocusHandle focus_handle;
  // The window's focus observer, taken at the first render: the field hears that it lost the
  // focus also when it is no longer drawn, and drops its blink then.
  std::optional<kit::Subscription> focus_watch;
  std::optional<kit::ShapedLine> last_layout;  // display text of the last paint
  std::optional<kit::Bounds> last_bounds;      // window coordinates of the last paint

  // --- used by the launcher ---
  void clear(Cx& cx);
  void set_error(bool flag, Cx& cx);

  // --- editing primitives ---
  std::size_t cursor_offset() const;
  void move_to(std::size_t offset, Cx& cx);
  void select_to(std::size_t offset, Cx& cx);
  void restart_blink(Cx& cx);
  std::size_t previous_boundary(std::size_t offset) const;
  std::size_t next_boundary(std::size_t offset) const;
  kit::Utf16Range range_to_utf16(ByteRange range) const;
  // Each end on its own; the ends are not reordered here (callers sort a reversed range).
  ByteRange range_from_utf16(kit::Utf16Range range) const;
  std::size_t display_offset(std::size_t offset) const;
  std::size_t offset_from_display(std::size_t display) const;
  // The one replace primitive: `range`, else the marked text, else the selection.
  void replace_text_in_range(std::optional<kit::Utf16Range> range, std::string_view text, Cx& cx);
  // The composition update of the input handler.
  void replace_and_mark_text_in_range(std::optional<kit::Utf16Range> range, std::string_view text,
                                      std::optional<kit::Utf16Range> new_selection, Cx& cx);

  // What the text element draws: the content, its bullets, or the placeholder.
  std::string display_text() const;

  // --- action handlers (field_actions.cpp) ---
  void backspace(const Backspace&, Cx& cx);
  void delete_(const Delete&, Cx& cx);
  void left(const Left&, Cx& cx);
  void right(const Right&, Cx& cx);
  void select_left(const SelectLeft&, Cx& cx);
  void select_right(const SelectRight&, Cx& cx);
  void select_all(const SelectAll&, Cx& cx);
  void home(const Home&, Cx& cx);
  void end(const End&, Cx& cx);
  void show_character_palette(const ShowCharacterPalette&, kit::Window& window, Cx& cx);
  void paste(const Paste&, Cx& cx);
  void cut(const Cut&, Cx& cx);
  void copy(const Copy&, Cx& cx);

  // --- mouse, reveal and blink (field_mouse.cpp) ---
  void on_mouse_down(const kit::MouseDownEvent& event, kit::Window& window, Cx& cx);
  void on_mouse_up(const kit::MouseUpEvent& event, kit::Window& window, Cx& cx);
  void on_mouse_move(const kit::MouseMoveEvent& event, kit::Window& window, Cx& cx);
  void toggle_reveal(const kit::ClickEvent& event, kit::Window& window, Cx& cx);
  std::size_t index_for_mouse_position(kit::Point position) const;
  // One tick of the blink task: flip the caret and redraw.
  void blink_loop(Cx& cx);
  // Takes the window's focus as it is now: the ring's key and the blink follow a change.
  void sync_focus(kit::Window& window, Cx& cx);

  // --- the view (field_view.cpp) ---
  kit::AnyElement render(kit::Window& window, Cx& cx);

 private:
  std::string_view text() const { return *content; }
  void set_content(std::string text);
  // Replaces the given UTF-16 range (else the composition, else the selection) with `inserted`,
  // clears the error mark and restarts the blink; gives the byte range that was replaced.
  ByteRange splice(std::optional<kit::Utf16Range> range, const std::string& inserted, Cx& cx);
};

// The focus ring's animator: the outer box restyled for the eased progress `e` of the ring
// animation, from the focus and error flags captured when the view rendered.
kit::Div animate_field_ring(bool focused, bool error, kit::Div box, float e);

}  // namespace vorn_launcher::field
