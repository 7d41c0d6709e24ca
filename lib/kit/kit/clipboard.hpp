// The system clipboard, one text item. Reading tells "no item" (none) from an empty text ("").
// SDL alone cannot (SDL_HasClipboardText is false for both), so under X11 the owner of the
// CLIPBOARD selection decides: no owner is no item; our own ownership is the text we wrote last.
// On Windows a CF_UNICODETEXT item is there or not (window/clipboard_windows.cpp).
// UI thread only; needs SDL's video subsystem.
#pragma once

#include <optional>
#include <string>

namespace kit {

class Clipboard {
 public:
  void write_text(std::string text);
  std::optional<std::string> read_text() const;

 private:
  std::optional<std::string> written_;  // our last write
  unsigned long owner_ = 0;             // X11: the window that owned CLIPBOARD right after that write
};

}  // namespace kit
