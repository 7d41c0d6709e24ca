// What the screen shows of a window, asked of the display server rather than of the program:
// whether the window is mapped, and its pixels. The window is given by its native handle.
#pragma once

#include <cstdint>
#include <vector>

namespace kit_test {

enum class MapState { Unknown, Unmapped, Viewable };

}  // namespace kit_test

#ifdef _WIN32
#include "screen_view_windows.hpp"
#else
#include "screen_view_x11.hpp"
#endif
