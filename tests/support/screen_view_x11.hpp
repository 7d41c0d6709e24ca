// The X11 side of screen_view.hpp: the X server's view, over a connection of the test's own.
#pragma once

#include <cstdint>
#include <vector>

// After the kit's headers: Xlib's macros (None, Display) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kit_test {

class ScreenView {
 public:
  ScreenView() : d_(XOpenDisplay(nullptr)) {}
  ~ScreenView() {
    if (d_) XCloseDisplay(d_);
  }
  ScreenView(const ScreenView&) = delete;
  ScreenView& operator=(const ScreenView&) = delete;
  bool ok() const { return d_ != nullptr; }

  MapState map_state(std::uint64_t xid) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, ::Window(xid), &a)) return MapState::Unknown;
    return a.map_state == IsViewable ? MapState::Viewable : a.map_state == IsUnmapped ? MapState::Unmapped
                                                                                        : MapState::Unknown;
  }
  // The window's pixels as the screen shows them, 0xRRGGBB, rows top-down.
  std::vector<std::uint32_t> pixels(std::uint64_t xid, int w, int h) {
    std::vector<std::uint32_t> out;
    XImage* img = XGetImage(d_, ::Window(xid), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!img) return out;
    out.reserve(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) out.push_back(std::uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF);
    XDestroyImage(img);
    return out;
  }

 private:
  ::Display* d_;
};

}  // namespace kit_test
