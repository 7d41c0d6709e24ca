// Reads a window's icon property, apart from the tests: Xlib's macros clash with the launcher's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace launcher_test {

std::optional<std::vector<unsigned long>> window_icon(std::uint64_t xid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::vector<unsigned long>> out;
  if (XGetWindowProperty(d, ::Window(xid), XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False, XA_CARDINAL,
                         &type, &format, &n, &after, &data) == Success &&
      data && format == 32 && n > 0) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
    out.emplace(items, items + n);
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}

}  // namespace launcher_test
