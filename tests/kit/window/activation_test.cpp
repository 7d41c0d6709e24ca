// Activation as the system gives it: the keyboard focus taken away from the window and given back
// through the X server (real focus changes, also for a Windows program under Wine), heard by the
// activation observers; and the focus inside the window, which is the window's own.
#include <gtest/gtest.h>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"
#include "xdotool.hpp"

using kit::AnyElement;
using kit::App;

namespace {

TEST(WindowActivation, IsObservedAndFocusMovesInsideTheWindow) {
  auto h = kit_test::Harness::open("kit activation test",
                                   [](kit::Window&, App&) { return AnyElement(kit::div().size_full()); });
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->pump_until([&] { return h->window().frame_count() > 0; }));
  int calls = 0;
  bool last = false;
  auto sub = h->window().observe_activation([&](kit::Window& w, App&) {
    ++calls;
    last = w.is_active();
  });
  auto wid = kit_test::find_window("kit activation test");
  ASSERT_TRUE(wid);
  ASSERT_TRUE(kit_test::xdotool("windowfocus --sync " + *wid));
  ASSERT_TRUE(h->pump_until([&] { return h->window().is_active(); }));
  // Take the keyboard focus away (to the root window), then give it back.
  calls = 0;
  ASSERT_TRUE(kit_test::xdotool("windowfocus $(xwininfo -root | sed -n 's/.*Window id: \\(0x[0-9a-f]*\\).*/\\1/p')"));
  ASSERT_TRUE(h->pump_until([&] { return calls > 0 && !last; }));
  EXPECT_FALSE(h->window().is_active());
  // Back as a user brings it back: the focus and a click into the window (with no window manager
  // Wine activates a window again only on a click, X11 only on the focus).
  calls = 0;
  ASSERT_TRUE(h->run_while_pumping(
      [&] { return kit_test::xdotool("windowfocus --sync " + *wid + " mousemove --window " + *wid + " 20 20 click 1"); }));
  ASSERT_TRUE(h->pump_until([&] { return calls > 0 && last; }));
  EXPECT_TRUE(h->window().is_active());

  kit::FocusHandle a = h->app().new_focus_handle(), b = h->app().new_focus_handle();
  h->window().focus(a);
  EXPECT_TRUE(h->window().is_focused(a));
  EXPECT_FALSE(h->window().is_focused(b));
  h->window().focus(b);
  EXPECT_EQ(h->window().focused(), b);
  h->window().blur();
  EXPECT_FALSE(h->window().focused());
}

}  // namespace
