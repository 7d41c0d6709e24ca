// What a window is opened with (`App::open_window`), and the value that names an open window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/geometry.hpp"

namespace kit {

// Straight-alpha RGBA pixels, rows top-down, width × height × 4 bytes.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowOptions {
  std::string title;                  // as the system shows it (taskbar, window list)
  Size size{960, 600};                // logical pixels
  std::optional<Point> position;      // none: centred on the primary display
  std::optional<Size> min_size;       // none: no minimum
  bool resizable = true;
  bool minimizable = true;
  bool movable = true;
  bool focus = true;                  // take the keyboard focus when opened
  bool show = true;                   // shown, with its first frame drawn (else hidden)
  bool transparent_titlebar = false;  // the window's own content is drawn under the title area
  std::string app_id;                 // the window class / application id the desktop groups by
  std::optional<WindowIcon> icon;     // none: the desktop's default icon
};

// Names an open window by its SDL window id; stays a plain value after the window has closed
// (`App::window` then gives null).
struct WindowHandle {
  std::uint32_t sdl_window_id = 0;
  bool operator==(const WindowHandle&) const = default;
};

class App;
class Window;

// The open window behind `handle`, or null once it closed or asked to close. The window
// module's; `Task::then_in` and `Context::every_in` reach their window through it.
Window* find_window(App& app, WindowHandle handle);

}  // namespace kit
