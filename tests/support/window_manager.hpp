// Waiting for the window manager (openbox) of a test's own X server to take over the display.
#pragma once

#include <unistd.h>

#include "own_display.hpp"

// Last among the includes: Xlib defines macros (None, Bool) that clash with the kit's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace kit_test {

inline bool wait_for_window_manager() {
  for (int i = 0; i < 60; ++i) {
    if (Display* d = XOpenDisplay(nullptr)) {
      Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
      Atom type;
      int format;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data);
      if (data) XFree(data);
      XCloseDisplay(d);
      if (n == 1) return true;
    }
    usleep(50000);
  }
  return false;
}

// An X server of the test's own with openbox on it. Many servers starting side by side now and
// then leave openbox without its display: such a try is stopped and made again.
inline bool start_display_with_window_manager(OwnDisplay& display) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (display.start(true) && wait_for_window_manager()) return true;
    display.stop();
  }
  return false;
}

}  // namespace kit_test
