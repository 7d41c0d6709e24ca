// What needs a window manager: moving the window from a drag on its own title strip (by
// `start_move` and by the system's hit test on a drag area), and minimizing it (openbox on an X
// server of the test's own, so that it reaches no other display).
#include <gtest/gtest.h>
#include <unistd.h>

#include "kit/animation.hpp"
#include "kit/div.hpp"
#include "kit_window_harness.hpp"
#include "xdotool.hpp"
#include "own_display.hpp"
#include "window_manager.hpp"  // last: it brings Xlib

using kit::AnyElement;
using kit::App;
using kit::MouseButton;

namespace {

// Each test gets its own display, window manager and window. The handlers in the tree only count,
// and the tests wait on those counters because input arrives asynchronously.
class WindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display must be up before the harness opens its window, or the window would not land on
    // it.
    ASSERT_TRUE(kit_test::start_display_with_window_manager(display_)) << "no X server with openbox";
    h_ = kit_test::Harness::open("kit move test", [this](kit::Window&, App&) {
      return AnyElement(
          kit::div().size_full().relative()
              .child(kit::div().absolute().top(0).left(0).right(92).h(36)
                         .on_mouse_down(MouseButton::Left, [this](const kit::MouseDownEvent&, kit::Window& w, App&) {
                           // Counting first lets a test see that the press has arrived. The
                           // propagation is stopped before the window manager takes over the
                           // pointer.
                           ++strip_presses_;
                           w.stop_propagation();
                           w.start_move();
                         }))
              .child(kit::div().absolute().left(400).top(300).size(100).on_click(
                  [this](const kit::ClickEvent&, kit::Window&, App&) { ++button_clicks_; }))
              // A drag area with a button of its own inside.
              .child(kit::div().absolute().left(0).bottom(0).w(300).h(40).window_drag_area().child(
                  kit::div().absolute().left(250).top(0).size(40).on_click(
                      [this](const kit::ClickEvent&, kit::Window&, App&) { ++area_button_clicks_; })))
              .child(animate_ ? AnyElement(kit::div().size(10).with_animation(
                                    kit::AnimationId("spin"), kit::Animation(1.0).repeat(),
                                    [](kit::Div d, float t) { return std::move(d).left(100 * t); }))
                              : AnyElement()));
    });
    ASSERT_TRUE(h_);
    // A drawn frame shows that the window is up before it is looked up by its title.
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > 0; }));
    auto wid = kit_test::find_window("kit move test");
    ASSERT_TRUE(wid);
    wid_ = *wid;
  }

  void TearDown() override {
    // The window goes first, while the display it is connected to still runs.
    h_.reset();
    display_.stop();
  }

  bool xdo(const std::string& args) {
    // The tool runs while the app keeps handling events, so the window can respond to the input
    // during the call.
    return h_->run_while_pumping([args] { return kit_test::xdotool(args); });
  }

  kit_test::OwnDisplay display_;
  std::unique_ptr<kit_test::Harness> h_;
  std::string wid_;
  int strip_presses_ = 0;
  int button_clicks_ = 0;
  int area_button_clicks_ = 0;
  // Read when the tree renders, so setting it takes effect only with the next redraw.
  bool animate_ = false;
};

TEST_F(WindowManagerTest, DraggingTheStripMovesTheWindowByThePointersTravel) {
  // Gives the window manager time to place the window, so that its own placement is not counted as
  // travel.
  h_->pump(std::chrono::milliseconds(300));
  const kit::Point before = h_->window().bounds().origin;
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 200 12 mousedown 1"));
  // The pointer may move only after the press has reached the strip, because that handler starts
  // the move.
  ASSERT_TRUE(h_->pump_until([&] { return strip_presses_ == 1; }));
  h_->pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(xdo("mousemove_relative --sync 100 50"));
  h_->pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(h_->pump_until([&] { return h_->window().bounds().origin != before; }));
  // The wait above ends at the first change of position; this pause lets the last one arrive
  // before the distance is measured.
  h_->pump(std::chrono::milliseconds(200));
  const kit::Point after = h_->window().bounds().origin;
  EXPECT_EQ(after.x - before.x, 100);
  EXPECT_EQ(after.y - before.y, 50);

  // No release came after the move; the next press and release still make a click.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 450 350 click 1"));
  // (450, 350) is the middle of the button at 400..500 by 300..400.
  ASSERT_TRUE(h_->pump_until([&] { return button_clicks_ == 1; }));
  EXPECT_EQ(strip_presses_, 1);
}

TEST_F(WindowManagerTest, DraggingADragAreaMovesTheWindowThroughTheHitTest) {
  ASSERT_TRUE(h_->window().has_drag_hit_test());
  h_->pump(std::chrono::milliseconds(300));
  const kit::Point before = h_->window().bounds().origin;
  // The area covers the bottom 40 rows, and x 100 is clear of its button at 250..290.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 100 580 mousedown 1"));
  h_->pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(xdo("mousemove_relative --sync 60 -40"));
  h_->pump(std::chrono::milliseconds(200));
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(h_->pump_until([&] { return h_->window().bounds().origin != before; }));
  h_->pump(std::chrono::milliseconds(200));
  const kit::Point after = h_->window().bounds().origin;
  EXPECT_EQ(after.x - before.x, 60);
  EXPECT_EQ(after.y - before.y, -40);
  // The strip's handler never ran, so the move came from the hit test and not from start_move.
  EXPECT_EQ(strip_presses_, 0);

  // A button inside the area is clicked, not dragged.
  ASSERT_TRUE(xdo("mousemove --window " + wid_ + " --sync 270 580 click 1"));
  ASSERT_TRUE(h_->pump_until([&] { return area_button_clicks_ == 1; }));
  h_->pump(std::chrono::milliseconds(100));
  // The same origin as before the click: the press on the button did not start a drag.
  EXPECT_EQ(h_->window().bounds().origin, after);
}

TEST_F(WindowManagerTest, AMinimisedWindowDrawsNoFramesUntilRestored) {
  animate_ = true;
  h_->window().request_redraw();
  // Several frames show that the animation is driving the drawing; without that, the still count
  // below would prove nothing.
  ASSERT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > 5; }));
  h_->window().minimize();
  ASSERT_TRUE(h_->pump_until([&] { return !h_->window().is_visible(); }));
  // Lets a frame already under way finish before the count is taken.
  h_->pump(std::chrono::milliseconds(100));
  const std::uint64_t minimised = h_->window().frame_count();
  h_->pump(std::chrono::milliseconds(700));
  EXPECT_EQ(h_->window().frame_count(), minimised) << "an animation drew while minimised";

  SDL_RestoreWindow(h_->window().sdl_window());
  // More than two further frames show the animation running again, not just one repaint of the
  // restored window.
  EXPECT_TRUE(h_->pump_until([&] { return h_->window().frame_count() > minimised + 2; }, std::chrono::seconds(3)))
      << "not drawn again once restored";
}

TEST_F(WindowManagerTest, MinimizeIconifiesTheWindowAndKeepsItOpen) {
  h_->pump(std::chrono::milliseconds(200));
  h_->window().minimize();
  // Minimizing goes through the window manager, so the flag is awaited rather than read at once.
  ASSERT_TRUE(h_->pump_until([&] { return (SDL_GetWindowFlags(h_->window().sdl_window()) & SDL_WINDOW_MINIMIZED) != 0; }));
  EXPECT_FALSE(h_->window().close_requested());
  // The app still finds the window by its id, so it was not dropped from the app's windows.
  EXPECT_NE(h_->app().window(kit::WindowHandle{h_->window().sdl_window_id()}), nullptr);
}

}  // namespace
