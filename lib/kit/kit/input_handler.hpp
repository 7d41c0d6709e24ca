// The platform text-input handler: how typed characters and input-method compositions reach the
// focused element. A focused element registers one while it paints (Window::handle_input); the
// window calls it for SDL's text events until the next paint. Every range and index counts UTF-16
// code units of the element's real text; texts are UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "kit/geometry.hpp"

namespace kit {

struct Utf16Range {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Utf16Range&) const = default;
  bool empty() const { return start >= end; }
};

// A selection as the platform sees it: when reversed, the caret is at range.start.
struct Utf16Selection {
  Utf16Range range;
  bool reversed = false;
  bool operator==(const Utf16Selection&) const = default;
};

class InputHandler {
 public:
  virtual ~InputHandler() = default;

  virtual Utf16Selection selected_text_range() = 0;
  virtual std::optional<Utf16Range> marked_text_range() = 0;
  // `adjusted` receives the range actually served.
  virtual std::optional<std::string> text_for_range(Utf16Range range, Utf16Range& adjusted) = 0;
  // Committed text: replaces `range`, else the marked text, else the selection.
  virtual void replace_text_in_range(std::optional<Utf16Range> range, const std::string& text) = 0;
  // A composition update; `new_selection` counts from the start of `text`.
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, const std::string& text,
                                              std::optional<Utf16Range> new_selection) = 0;
  virtual void unmark_text() = 0;
  virtual std::optional<Bounds> bounds_for_range(Utf16Range range, Bounds element_bounds) = 0;
  virtual std::optional<std::size_t> character_index_for_point(Point point) = 0;
  // Whether typed text is wanted at all; the window keeps SDL's text input off when not.
  virtual bool accepts_text_input() { return true; }
};

}  // namespace kit
