/*
 * Builds keystrokes from two sources, the text notation such as "ctrl-shift-a" and SDL key events,
 * and writes them back as text. Both routes must yield the same key names and modifier flags,
 * because a binding is found by comparing a parsed keystroke with a pressed one. The name tables
 * for parsing and the SDL switch therefore have to change together.
 */
#include "kit/keystroke.hpp"

#include <SDL_keyboard.h>

#include <array>
#include <utility>

namespace kit {

namespace {

// Each name here is also returned by `sdl_key_name`; one added only here would parse but never
// arrive from the keyboard. The array size must follow the list.
constexpr std::array<std::string_view, 27> kNamedKeys = {
    "space", "enter", "tab", "backspace", "delete", "escape", "insert", "left", "right",
    "up", "down", "home", "end", "pageup", "pagedown", "f1", "f2", "f3", "f4",
    "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12",
};
constexpr std::string_view kPunctuation = "-=[]\\;',./`";

bool is_key_name(std::string_view key) {
  if (key.size() == 1) {
    const char c = key[0];
    // Upper case is refused: a capital is written "shift-a", not "A".
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kPunctuation.find(c) != std::string_view::npos;
  }
  for (std::string_view named : kNamedKeys)
    if (named == key) return true;
  return false;
}

// The flag a modifier word sets, or null when the word is not a modifier.
bool* modifier_flag(Modifiers& m, std::string_view word) {
  if (word == "ctrl") return &m.control;
  // "secondary" is the usual shortcut modifier; this kit runs on Linux and Windows: Control.
  if (word == "secondary") return &m.control;
  if (word == "alt") return &m.alt;
  if (word == "shift") return &m.shift;
  // Three spellings share one flag, so "cmd-win-a" is rejected by `parse` as a repeated modifier.
  if (word == "cmd" || word == "super" || word == "win") return &m.platform;
  if (word == "fn") return &m.function;
  return nullptr;
}

std::optional<std::string_view> sdl_key_name(SDL_Keycode code) {
  if (code >= SDLK_a && code <= SDLK_z) return std::nullopt;  // handled by the caller
  switch (code) {
    case SDLK_SPACE: return "space";
    case SDLK_RETURN:
    // Both Enter keys give the same name, so one binding serves the two.
    case SDLK_KP_ENTER: return "enter";
    case SDLK_TAB: return "tab";
    case SDLK_BACKSPACE: return "backspace";
    case SDLK_DELETE: return "delete";
    case SDLK_ESCAPE: return "escape";
    case SDLK_INSERT: return "insert";
    case SDLK_LEFT: return "left";
    case SDLK_RIGHT: return "right";
    case SDLK_UP: return "up";
    case SDLK_DOWN: return "down";
    case SDLK_HOME: return "home";
    case SDLK_END: return "end";
    case SDLK_PAGEUP: return "pageup";
    case SDLK_PAGEDOWN: return "pagedown";
    case SDLK_F1: return "f1";
    case SDLK_F2: return "f2";
    case SDLK_F3: return "f3";
    case SDLK_F4: return "f4";
    case SDLK_F5: return "f5";
    case SDLK_F6: return "f6";
    case SDLK_F7: return "f7";
    case SDLK_F8: return "f8";
    case SDLK_F9: return "f9";
    case SDLK_F10: return "f10";
    case SDLK_F11: return "f11";
    case SDLK_F12: return "f12";
    case SDLK_MINUS: return "-";
    case SDLK_EQUALS: return "=";
    case SDLK_LEFTBRACKET: return "[";
    case SDLK_RIGHTBRACKET: return "]";
    case SDLK_BACKSLASH: return "\\";
    case SDLK_SEMICOLON: return ";";
    case SDLK_QUOTE: return "'";
    case SDLK_COMMA: return ",";
    case SDLK_PERIOD: return ".";
    case SDLK_SLASH: return "/";
    case SDLK_BACKQUOTE: return "`";
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<Keystroke, std::string> Keystroke::parse(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  Keystroke out;
  std::string_view rest = text;
  // Every "word-" prefix must be a modifier; what follows the last one is the key, which may
  // itself be "-" (as in "ctrl--").
  for (;;) {
    const std::size_t dash = rest.find('-');
    // A dash at position 0 is the key itself. For "ctrl--" the first pass finds the dash at 4 and
    // strips "ctrl-", leaving "-", which stops the loop here.
    if (dash == std::string_view::npos || dash == 0) break;
    const std::string_view word = rest.substr(0, dash);
    // Points into `out.modifiers`, so setting it below records the modifier in the result and lets
    // a repeat be noticed.
    bool* flag = modifier_flag(out.modifiers, word);
    if (!flag) return std::unexpected("unknown modifier \"" + std::string(word) + "\" in keystroke " + quoted);
    if (*flag) return std::unexpected("modifier \"" + std::string(word) + "\" given twice in keystroke " + quoted);
    *flag = true;
    rest.remove_prefix(dash + 1);
  }
  // Reached by empty text and by a trailing separator, as in "ctrl-".
  if (rest.empty()) return std::unexpected("keystroke " + quoted + " has no key");
  if (!is_key_name(rest)) return std::unexpected("unknown key \"" + std::string(rest) + "\" in keystroke " + quoted);
  out.key = std::string(rest);
  return out;
}

std::optional<Keystroke> Keystroke::from_sdl(std::int32_t sdl_keycode, std::uint16_t sdl_keymod) {
  Keystroke out;
  const SDL_Keycode code = sdl_keycode;
  // SDL's codes for letters and digits equal their ASCII values, so the cast gives the lower-case
  // name directly. Shift shows up only in the modifiers.
  if (code >= SDLK_a && code <= SDLK_z) {
    out.key = std::string(1, static_cast<char>(code));
  } else if (code >= SDLK_0 && code <= SDLK_9) {
    out.key = std::string(1, static_cast<char>(code));
  } else if (auto name = sdl_key_name(code)) {
    out.key = std::string(*name);
  } else {
    return std::nullopt;  // modifier keys alone, keys without a name in the notation
  }
  // Each mask covers the left and right key alike. Lock states such as Caps Lock and Num Lock are
  // not looked at, so they don't stop a binding from matching.
  out.modifiers.control = (sdl_keymod & KMOD_CTRL) != 0;
  out.modifiers.alt = (sdl_keymod & KMOD_ALT) != 0;
  out.modifiers.shift = (sdl_keymod & KMOD_SHIFT) != 0;
  out.modifiers.platform = (sdl_keymod & KMOD_GUI) != 0;
  return out;
}

// Modifiers come out in a fixed order under one spelling each, whatever was typed:
// "shift-secondary-a" parses and prints as "ctrl-shift-a". The result of a parsed keystroke can be
// parsed again.
std::string Keystroke::to_string() const {
  std::string out;
  if (modifiers.control) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.shift) out += "shift-";
  if (modifiers.platform) out += "cmd-";
  if (modifiers.function) out += "fn-";
  out += key;
  return out;
}

}  // namespace kit
