// Keystrokes in the kit's notation: modifiers joined to the key with "-", e.g. "shift-left",
// "secondary-a", "ctrl-cmd-space". Modifiers: ctrl, alt, shift, cmd (also super, win), fn, and
// secondary, the platform's usual shortcut modifier (ctrl on Linux and Windows). Keys are
// lowercase: letters, digits, named keys (space, enter, tab, backspace, delete, escape, insert,
// left, right, up, down, home, end, pageup, pagedown, f1-f12) and the punctuation keys
// - = [ ] \ ; ' , . / `
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kit {

struct Modifiers {
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // cmd / super / win
  bool function = false;
  bool operator==(const Modifiers&) const = default;
};

struct Keystroke {
  Modifiers modifiers;
  std::string key;

  static std::expected<Keystroke, std::string> parse(std::string_view text);

  // From an SDL key event's keysym (SDL_Keycode and SDL_Keymod as plain integers, so this header
  // does not pull in SDL). None for keys the notation has no name for, and for modifier keys
  // pressed alone. Lock keys (caps, num) are ignored.
  static std::optional<Keystroke> from_sdl(std::int32_t sdl_keycode, std::uint16_t sdl_keymod);

  // Canonical text: "ctrl-alt-shift-cmd-fn-" in that order, then the key.
  std::string to_string() const;

  bool operator==(const Keystroke&) const = default;
};

}  // namespace kit
