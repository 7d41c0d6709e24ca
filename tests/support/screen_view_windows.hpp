// The Windows side of screen_view.hpp, under Wine: the window's X window, asked of the X server
// through the host's X tools (xwininfo, ImageMagick's import). Wine keeps the X window's id in a
// property of the HWND.
#pragma once

#include <windows.h>
// Leftovers of 16-bit pointers that would take the name from the tests' own functions.
#undef near
#undef far

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_shell.hpp"

namespace kit_test {

class ScreenView {
 public:
  bool ok() const { return true; }

  MapState map_state(std::uint64_t hwnd) {
    const auto xid = x_window(hwnd);
    if (!xid) return MapState::Unmapped;  // Wine makes the X window when it is first shown
    std::string out;
    if (host_shell("xwininfo -id " + std::to_string(xid) + " | sed -n 's/^ *Map State: //p'", &out) != 0)
      return MapState::Unknown;
    if (out.starts_with("IsViewable")) return MapState::Viewable;
    if (out.starts_with("IsUnMapped")) return MapState::Unmapped;
    return MapState::Unknown;
  }
  // The window's pixels as the screen shows them, 0xRRGGBB, rows top-down.
  std::vector<std::uint32_t> pixels(std::uint64_t hwnd, int w, int h) {
    std::vector<std::uint32_t> out;
    const auto xid = x_window(hwnd);
    if (!xid) return out;
    const std::string file = "/tmp/kit-screen-" + std::to_string(GetCurrentProcessId()) + ".rgb";
    if (host_shell("import -window " + std::to_string(xid) + " -crop " + std::to_string(w) + "x" +
                   std::to_string(h) + "+0+0 -depth 8 rgb:" + file) != 0)
      return out;
    std::ifstream f("Z:" + file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    f.close();
    DeleteFileA(("Z:" + file).c_str());
    if (bytes.size() != std::size_t(w) * std::size_t(h) * 3) return out;
    out.reserve(std::size_t(w) * std::size_t(h));
    for (std::size_t i = 0; i < bytes.size(); i += 3)
      out.push_back(std::uint32_t(std::uint8_t(bytes[i])) << 16 | std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 |
                    std::uint8_t(bytes[i + 2]));
    return out;
  }

 private:
  static std::uint64_t x_window(std::uint64_t hwnd) {
    return std::uint64_t(reinterpret_cast<std::uintptr_t>(
        GetPropA(reinterpret_cast<HWND>(std::uintptr_t(hwnd)), "__wine_x11_whole_window")));
  }
};

}  // namespace kit_test
