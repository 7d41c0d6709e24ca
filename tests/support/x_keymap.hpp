// Gives characters that the test X server's keyboard lacks a key of their own, so that xdotool
// types them with a plain key press. Otherwise xdotool maps a spare key only for the moment of
// the press and maps it back at once; a loaded test machine can read the press after that and
// find no character on it. Each test runs on an X server of its own, so the change stays there.
// Kept apart from Xlib's header, whose names clash with the kit's.
#pragma once

#include <string_view>

namespace kit_test {

enum class SpareKeys {
  TopEmptyKeys,   // keys with nothing on them, from the highest keycode down
  LowVendorKeys,  // empty or vendor (XF86) keys from the lowest up: Wine gives keys past its few
                  // spare virtual keys no key code of Windows, and drops what they type
};

// `utf8`'s characters that no key gives yet get a spare key each. False when the display cannot
// be opened or no spare key is left.
bool map_characters_to_keys(std::string_view utf8, SpareKeys spare = SpareKeys::TopEmptyKeys);

}  // namespace kit_test
