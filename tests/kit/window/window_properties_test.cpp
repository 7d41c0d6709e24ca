// What the desktop reads off the window: the icon given in the options, and no request to bypass
// the compositor (a desktop window, not a full-screen game).
#include <gtest/gtest.h>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"

// After the kit's headers: Xlib's macros (None, Display) would clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using kit::AnyElement;
using kit::App;

namespace {

// The CARDINAL items of a property of the window, none when it is not set.
std::optional<std::vector<unsigned long>> cardinals(std::uint64_t xid, const char* name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::vector<unsigned long>> out;
  if (XGetWindowProperty(d, ::Window(xid), XInternAtom(d, name, False), 0, 1 << 20, False, XA_CARDINAL, &type,
                         &format, &n, &after, &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
    out.emplace(items, items + n);
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return out;
}

// One app for all the windows of a test: SDL starts once.
struct WindowProperties : ::testing::Test {
  std::unique_ptr<App> app = App::create({}).value();

  kit::Window* open(const kit::WindowOptions& options) {
    auto handle = app->open_window(options, [](kit::Window&, App& a) {
      struct Empty {
        AnyElement render(kit::Window&, kit::Context<Empty>&) { return AnyElement(kit::div()); }
      };
      return kit::any_view<Empty, AnyElement>(a.new_entity<Empty>([](kit::Context<Empty>&) { return Empty{}; }));
    });
    return handle ? kit::find_window(*app, *handle) : nullptr;
  }
};

TEST_F(WindowProperties, TheIconOptionReachesTheDesktopAsGiven) {
  kit::WindowOptions options;
  options.title = "kit icon test";
  kit::WindowIcon icon{2, 1, {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80}};  // red, half-clear blue
  options.icon = icon;
  kit::Window* w = open(options);
  ASSERT_TRUE(w);
  ASSERT_NE(w->native_handle(), 0u);
  auto prop = cardinals(w->native_handle(), "_NET_WM_ICON");
  ASSERT_TRUE(prop);
  // Width, height, then ARGB pixels.
  ASSERT_EQ(prop->size(), 4u);
  EXPECT_EQ((*prop)[0], 2u);
  EXPECT_EQ((*prop)[1], 1u);
  EXPECT_EQ((*prop)[2] & 0xffffffffu, 0xffff0000u);
  EXPECT_EQ((*prop)[3] & 0xffffffffu, 0x800000ffu);
}

TEST_F(WindowProperties, NoIconOptionSetsNoIconAndNoWindowAsksToBypassTheCompositor) {
  struct Case {
    const char* name;
    std::optional<kit::WindowIcon> icon;
  };
  const Case cases[] = {
      {"no icon", std::nullopt},
      {"pixels that do not fill the size", kit::WindowIcon{4, 4, std::vector<std::uint8_t>(12, 0xff)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit::WindowOptions options;
    options.title = "kit properties test";
    options.icon = c.icon;
    kit::Window* w = open(options);
    ASSERT_TRUE(w);
    ASSERT_NE(w->native_handle(), 0u);
    EXPECT_FALSE(cardinals(w->native_handle(), "_NET_WM_ICON"));
    auto bypass = cardinals(w->native_handle(), "_NET_WM_BYPASS_COMPOSITOR");
    EXPECT_TRUE(!bypass || bypass->empty() || (*bypass)[0] == 0) << "asks the compositor to step aside";
    w->close();
    app->run_turn();
  }
}

}  // namespace
