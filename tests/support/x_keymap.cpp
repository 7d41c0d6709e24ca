/*
 * Decodes UTF-8 text into characters and gives those that no key of the X keyboard yields a spare
 * key each. map_characters_to_keys fetches the key table once, searches that local copy for
 * characters and spare keys, and writes each changed row to the copy and then to the server. The
 * copy therefore has to stay in step with the server until the last character.
 */
#include "x_keymap.hpp"

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

namespace kit_test {

namespace {

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: for é (C3 A9), C3 >> 5 is 6, so two bytes, and 3 << 6 | 29
    // (hex) is E9.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    char32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (int k = 1; k < len && i + std::size_t(k) < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3f);
    out.push_back(cp);
    i += std::size_t(len);
  }
  return out;
}

// Latin-1 characters have keysyms of the same value; the rest the Unicode keysym range.
KeySym keysym_of(char32_t cp) { return cp < 0x100 ? KeySym(cp) : KeySym(0x01000000 | cp); }

}  // namespace

bool map_characters_to_keys(std::string_view utf8, SpareKeys spare) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(d, &min_code, &max_code);
  int per_code = 0;
  KeySym* map = XGetKeyboardMapping(d, KeyCode(min_code), max_code - min_code + 1, &per_code);
  auto row = [&](int code) { return map + std::size_t(code - min_code) * std::size_t(per_code); };
  auto has = [&](KeySym ks) {
    for (int code = min_code; code <= max_code; ++code)
      for (int k = 0; k < per_code; ++k)
        if (row(code)[k] == ks) return true;
    return false;
  };
  bool ok = map != nullptr;
  const bool low = spare == SpareKeys::LowVendorKeys;
  const int step = low ? 1 : -1;
  int next = low ? min_code : max_code;
  // Vendor keys (XF86*): media and launcher keys that no test presses.
  auto spare_key = [&](int code) {
    for (int k = 0; k < per_code; ++k) {
      const KeySym ks = row(code)[k];
      if (ks != NoSymbol && !(low && (ks & 0xFFFF0000) == 0x10080000)) return false;
    }
    return true;
  };
  for (char32_t cp : code_points(utf8)) {
    if (!ok) break;
    KeySym ks = keysym_of(cp);
    if (has(ks)) continue;
    while (next >= min_code && next <= max_code && !spare_key(next)) next += step;
    if (next < min_code || next > max_code) {
      ok = false;
      break;
    }
    // Filling the local copy first lets has() find the character when the text repeats it.
    for (int k = 0; k < per_code; ++k) row(next)[k] = ks;  // the same with or without Shift
    XChangeKeyboardMapping(d, next, per_code, row(next), 1);
    next += step;
  }
  if (map) XFree(map);
  // Waits until the server has handled the changes.
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

}  // namespace kit_test
