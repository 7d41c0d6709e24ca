// The platform window as the system sees it: title, application id (WM_CLASS), fixed size hints,
// no decorations, the native handle, minimizing and closing. Activation: activation_test.cpp.
#include <gtest/gtest.h>

#include <SDL.h>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"
#include "xdotool.hpp"

// After the kit: Xlib's macros and its `Window` would clash with the kit's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using kit::AnyElement;
using kit::App;

namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = kit_test::Harness::open("kit platform test", [](kit::Window&, App&) { return AnyElement(kit::div().size_full()); });
    ASSERT_TRUE(h_);
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > 0; }));
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_) XCloseDisplay(display_);
  }
  std::unique_ptr<kit_test::Harness> h_;
  Display* display_ = nullptr;
};

TEST_F(PlatformTest, TheSystemSeesTitleApplicationIdAndAFixedUndecoratedWindow) {
  auto wid = kit_test::find_window("kit platform test");
  ASSERT_TRUE(wid);
  const ::Window xid = std::stoul(*wid);
  EXPECT_EQ(h_->window().native_handle(), std::uint64_t(xid));

  XClassHint hint{};
  ASSERT_NE(XGetClassHint(display_, xid, &hint), 0);
  EXPECT_STREQ(hint.res_class, "com.tarvo.vorn.launcher");
  EXPECT_STREQ(hint.res_name, "com.tarvo.vorn.launcher");
  XFree(hint.res_name);
  XFree(hint.res_class);

  XSizeHints size{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display_, xid, &size, &supplied), 0);
  ASSERT_TRUE(size.flags & PMinSize);
  ASSERT_TRUE(size.flags & PMaxSize);
  EXPECT_EQ(size.min_width, 960);
  EXPECT_EQ(size.min_height, 600);
  EXPECT_EQ(size.max_width, 960);
  EXPECT_EQ(size.max_height, 600);

  Uint32 flags = SDL_GetWindowFlags(h_->window().sdl_window());
  EXPECT_TRUE(flags & SDL_WINDOW_BORDERLESS);
  EXPECT_FALSE(flags & SDL_WINDOW_RESIZABLE);
  EXPECT_TRUE(flags & SDL_WINDOW_SHOWN);
  EXPECT_EQ(h_->window().viewport_size(), (kit::Size{960, 600}));
  EXPECT_EQ(h_->window().scale_factor(), 1.0f);
  // Centred on the 1280 x 800 screen.
  EXPECT_EQ(h_->window().bounds().origin, (kit::Point{160, 100}));
}

TEST_F(PlatformTest, CloseRemovesTheWindowAndTellsTheObservers) {
  int closed = 0;
  auto sub = h_->app().on_window_closed([&](App&) { ++closed; });
  std::uint32_t id = h_->window().sdl_window_id();
  h_->window().close();
  h_->app().run_turn();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(h_->app().window(kit::WindowHandle{id}), nullptr);
}

// Reading the clipboard tells "no item" from "an empty text".
TEST_F(PlatformTest, ClipboardKeepsNoItemAndEmptyTextApart) {
  h_->app().write_clipboard_text("copied code");
  EXPECT_EQ(h_->app().read_clipboard_text(), "copied code");
  // Another program reads it while we serve the selection.
  std::string seen;
  h_->run_while_pumping([&] {
    seen = kit_test::shell_output("xclip -o -selection clipboard");
    return true;
  });
  EXPECT_EQ(seen, "copied code");
  h_->app().write_clipboard_text("");
  auto empty = h_->app().read_clipboard_text();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");

  // Another program takes the clipboard: its text is read.
  ASSERT_EQ(std::system("printf 'from xclip' | xclip -i -selection clipboard -quiet >/dev/null 2>&1 &"), 0);
  ASSERT_TRUE(h_->pump_until([&] { return h_->app().read_clipboard_text() == "from xclip"; }));

  // Nobody owns it: no item at all.
  XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), None, CurrentTime);
  XSync(display_, False);
  EXPECT_EQ(h_->app().read_clipboard_text(), std::nullopt);
}

}  // namespace
